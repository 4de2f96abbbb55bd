#pragma once

// A comic page in a temporary folder with its rendered and erased images and its store, all
// synthetic: the page's pixel (x, y) is RGB(x, y, 7), the rendered page's RGB(x, y, 100) and the
// erased page's RGB(x, y, 150).

#include "core/config/dict_info_config.h"
#include "core/db/sqlite.h"
#include "fakes/testkit.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/page_store.h"
#include "ui/manga/style/text_block_tab.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <ostream>

inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << "QPoint(" << p.x() << ", " << p.y() << ")";
}

namespace tolvi {
inline void PrintTo(const MangaTextBlockCoordinate& c, std::ostream* os)
{
    for (const auto* corner : {&c.UpperLeft, &c.UpperRight, &c.LowerRight, &c.LowerLeft}) {
        *os << "[";
        for (int v : *corner) {
            *os << v << " ";
        }
        *os << "]";
    }
}
} // namespace tolvi

namespace tolvi::manga::fixture {

inline QRgb PixelOf(const QPoint& p, int k)
{
    return qRgb(p.x() % 256, p.y() % 256, k);
}

inline QImage Gradient(int w, int h, int k)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixel(x, y, PixelOf(QPoint(x, y), k));
        }
    }
    return image;
}

inline MangaTextBlockCoordinate Quad(std::vector<int> ul, std::vector<int> ur, std::vector<int> lr,
                                     std::vector<int> ll)
{
    return {std::move(ul), std::move(ur), std::move(lr), std::move(ll)};
}

inline MangaTextBlock Box(int x, int y, int w, int h)
{
    MangaTextBlock b;
    b.BlockCoordinate = Quad({x, y}, {x + w, y}, {x + w, y + h}, {x, y + h});
    b.ForegroundColor = {0, 0, 0};
    b.BackgroundColor = {255, 255, 255};
    b.Texts = {"t"};
    return b;
}

// A speech bubble of one line of `text`, its line 10 pixels inside its outline, at text size 40.
inline MangaTextBlock Bubble(int x, int y, int w, int h, const char* text)
{
    MangaTextBlock b = Box(x, y, w, h);
    b.Coordinate = {
        Quad({x + 10, y + 10}, {x + w - 10, y + 10}, {x + w - 10, y + h - 10}, {x + 10, y + h - 10})};
    b.Texts = {text};
    b.TextSize = 40;
    return b;
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class EditorPage {
public:
    EditorPage(int w, int h, const QString& name = QStringLiteral("p.png"))
    {
        m_page = m_dir.filePath(name);
        EXPECT_TRUE(Gradient(w, h, 7).save(m_page, "PNG"));
        EXPECT_TRUE(Gradient(w, h, 100).save(Rdr(), "PNG"));
        EXPECT_TRUE(Gradient(w, h, 150).save(Ipt(), "PNG"));
    }
    std::string Path() const { return m_page.toStdString(); }
    QString Page() const { return m_page; }
    QString Rdr() const { return QString::fromStdString(GetRdrImagePath(Path())); }
    QString Ipt() const { return QString::fromStdString(GetIptImagePath(Path())); }
    QByteArray RdrBytes() const { return ReadBytes(Rdr()); }
    std::string StoreText() const
    {
        return ReadBytes(QString::fromStdString(GetJsonFilePath(Path()))).toStdString();
    }
    void WriteStore(const std::vector<MangaTextBlock>& blocks, const std::vector<std::string>& texts) const
    {
        ASSERT_FALSE(SaveJsonData(Path(), blocks, texts));
    }

private:
    QTemporaryDir m_dir;
    QString m_page;
};

// What start-up does before the workbench opens: the built-in pictures, the boxes and the signal
// hub, then the workbench built once with the editor and the text-block panel wired in, and a
// fresh translation store in the test's working folder. After the application is made.
inline void StartWorkbench()
{
    GetScreenRate();
    GetCombinedScreenBounds();
    InitStaticImages();
    InitMessageBoxes();
    CreateSignalObject();
    PickPaths = [](const PathAsk&) { return QStringList(); };
    RevealInFileManager = [](const QString&) {};
    Init();
    InitTextBlockPanel();
    std::filesystem::remove_all("db");
    SqliteInit();
}

// The workbench at the tests' size, shown, with the edit status on, no edit mode and no edit
// running.
inline void ShowWorkbench()
{
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    for (QCheckBox* box : {m.ManualOCRButton.data(), m.AreaRecoverButton.data(), m.ManualIptButton.data(),
                           m.BrushDrawButton.data(), m.AddTextBlockButton.data()}) {
        box->setChecked(false);
    }
    m.EditStatusButton->setChecked(true);
    EditOperationRunning = false;
}

// `page` added to the image list and shown as its current row, the empty list's drop hint gone,
// as after an import.
inline void OpenPage(const QString& page)
{
    Manga& m = GlobalManga();
    m.ImageListWidget->addItem(page);
    ImagePathList << page;
    RefreshBgLabel();
    m.ImageListWidget->setCurrentRow(m.ImageListWidget->count() - 1);
}

// The online renderer: checks the request as the service would and answers with a green page.
struct RenderService {
    testkit::TestServer server;
    QByteArray green;
    explicit RenderService(QSize size = QSize(120, 80))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        QBuffer buffer(&green);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        server.Post("/manga_text_render", [this](const httplib::Request& req, httplib::Response& res) {
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (body.is_discarded() || !body.contains("inpainted_image") ||
                body["inpainted_image"].get<std::string>().empty() ||
                body["text_block"].size() != body["font_selector"].size()) {
                res.status = 400;
                return;
            }
            const std::string image = green.toBase64().toStdString();
            res.set_content(R"({"Code":0,"Data":{"rendered_image":")" + image + R"("}})", "application/json");
        });
        server.Start();
        GlobalDictInfoConfig.Update(
            [this](DictInfoConfig& c) { c.MangaTextRender = server.Url("/manga_text_render"); });
    }
};

} // namespace tolvi::manga::fixture
