// Page import: the sources (folder, list file, history entry, drop) with awkward names, the import
// task's order, numbering, duplicates and refusal of a second import, the reduced working copy of
// an over-limit page, the import history, and the page label.

#include "../foundation/gui_test_util.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_export.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/page_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace tolvi::manga {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

void WritePng(const QString& path, int w = 40, int h = 60)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

void WriteText(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList Names(const QStringList& paths)
{
    QStringList names;
    for (const QString& p : paths) {
        names << QFileInfo(p).fileName();
    }
    return names;
}

QStringList Rows()
{
    QStringList rows;
    QListWidget* list = GlobalManga().ImageListWidget;
    for (int i = 0; i < list->count(); ++i) {
        rows << list->item(i)->text();
    }
    return rows;
}

class PageImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        ClearListOnImport = true;
        ClearImageListWidget();
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.MangaDirPath.clear(); });
        GlobalUserConfig.Update([](UserConfig& c) { c.MangaInputThumbnailImageCount = 100; });
    }
    void TearDown() override
    {
        ASSERT_TRUE(PumpUntil([] { return !ImportRunning; }));
        ClearListOnImport = true;
        ClearImageListWidget();
        PickPaths = [](const PathAsk&) { return QStringList(); };
    }
    // Imports and waits for the task to finish and its rows to arrive.
    void Import(const QString& entry, const QStringList& pages)
    {
        ASSERT_TRUE(StartImport(entry, pages));
        ASSERT_TRUE(PumpUntil([] { return !ImportRunning; }));
        QCoreApplication::processEvents();
    }
    QString Make(const QString& rel)
    {
        const QString path = root + "/" + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        WritePng(path);
        return path;
    }
    QTemporaryDir dir;
    QString root;
};

TEST_F(PageImportTest, SourcesKeepOnlyPageFilesWhateverTheirNames)
{
    for (const char* name :
         {"第1话/01 封面.png", "第1话/a%20b.jpg", "第1话/x.Png", "第1话/notes.txt", "第1话/tolvi_manga/p.png",
          "第1话/tolvi_manga/tmp/q.png", "other/tmp/t.png", "c2/9.webp"}) {
        Make(QString::fromUtf8(name));
    }
    const QString ch1 = root + QString::fromUtf8("/第1话");

    // A folder: one level, exact extensions.
    EXPECT_EQ(Names(FolderPages(ch1)), (QStringList{"01 封面.png", "a%20b.jpg"}));
    // The page folder and its work folder are refused by name; a plain "tmp" folder is not.
    Result<QStringList> refused = PagesOfChosenFolder(ch1 + "/tolvi_manga");
    EXPECT_EQ(refused.error.Text(), "不能选择tolvi_manga目录");
    EXPECT_EQ(PagesOfChosenFolder(ch1 + "/tolvi_manga/tmp").error.Text(), "不能选择tmp目录");
    EXPECT_EQ(Names(PagesOfChosenFolder(root + "/other/tmp").value), QStringList{"t.png"});
    EXPECT_TRUE(PagesOfChosenFolder(root + "/gone").error);

    // A list file with CRLF ends, a relative line, a failing line, a file of another type, then
    // an empty line that ends the list before a valid folder.
    const QString list = root + "/list.txt";
    WriteText(list,
              QString::fromUtf8(
                  "第1话\r\n%1/c2\r\nmissing dir\r\n第1话/notes.txt\r\n第1话/x.Png\r\n\r\nother/tmp\r\n")
                  .arg(root)
                  .toUtf8());
    QStringList failed;
    Result<QStringList> listed = PagesOfListFile(list, failed);
    ASSERT_TRUE(listed.Ok()) << listed.error.Text();
    EXPECT_EQ(Names(listed.value), (QStringList{"01 封面.png", "a%20b.jpg", "9.webp"}));
    EXPECT_EQ(failed, QStringList{"1. missing dir"});
    for (const QString& page : listed.value) {
        EXPECT_TRUE(QFileInfo(page).isAbsolute() && QFileInfo::exists(page)) << page.toStdString();
    }

    // A history entry: a folder, a page file, and a file of another type that an edited history
    // could name.
    EXPECT_EQ(Names(InputImageFromHistoryPath(ch1).value), (QStringList{"01 封面.png", "a%20b.jpg"}));
    EXPECT_EQ(InputImageFromHistoryPath(ch1 + "/notes.txt").value, QStringList());
    EXPECT_TRUE(InputImageFromHistoryPath(root + "/gone").error);

    // A drop as X11 sends it: percent-encoded URLs; "%20" in a real file name stays "%20".
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(ch1 + QString::fromUtf8("/01 封面.png")),
                  QUrl::fromLocalFile(ch1 + "/a%20b.jpg"), QUrl::fromLocalFile(root + "/c2"),
                  QUrl::fromLocalFile(ch1 + "/x.Png"), QUrl::fromLocalFile(ch1 + "/tolvi_manga"),
                  QUrl::fromLocalFile(root + "/gone.png"), QUrl(QStringLiteral("https://127.0.0.1/p.png"))});
    const QByteArray wire = drop.data(QStringLiteral("text/uri-list"));
    ASSERT_TRUE(wire.contains("%E5%B0%81") && wire.contains("%2520") && wire.contains("\r\n"));
    QMimeData received;
    received.setData(QStringLiteral("text/uri-list"), wire);
    EXPECT_EQ(Names(PagesOfDrop(DroppedPaths(&received))),
              (QStringList{"01 封面.png", "a%20b.jpg", "9.webp"}));

    // The file dialog's choice passes the same extension check.
    PickPaths = [&](const PathAsk& ask) {
        EXPECT_EQ(ask.kind, PathAsk::Files);
        EXPECT_TRUE(ask.filter.startsWith(QStringLiteral("图片类型(*")));
        return QStringList{ch1 + "/x.Png", ch1 + "/./a%20b.jpg"};
    };
    EXPECT_EQ(InputImageFromFile().value, QStringList{ch1 + "/a%20b.jpg"});
}

TEST_F(PageImportTest, ImportSortsNaturallyNumbersRowsAndSkipsListedPages)
{
    const QStringList pages = {Make("ch/10.png"), Make("ch/1.png"), Make("ch/2.png")};
    Import(QStringLiteral("导入文件夹"), pages);
    EXPECT_EQ(Rows(), (QStringList{"1. 1.png", "2. 2.png", "3. 10.png"}));
    EXPECT_EQ(Names(ImagePathList), (QStringList{"1.png", "2.png", "10.png"}));
    for (const QString& page : ImagePathList) {
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(GetThumbImagePath(page.toStdString()))));
    }
    EXPECT_FALSE(GlobalManga().ImageListWidget->item(0)->icon().isNull());
    EXPECT_TRUE(PumpUntil([] { return GlobalManga().ImageListWidget->currentRow() == 0; }))
        << "the first imported page is chosen";
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.LastMangaDirPath; }),
              (root + "/ch").toStdString());

    // Clear-on-import off: the same pages add nothing; a bulk (text-only) import numbers on.
    ClearListOnImport = false;
    EXPECT_FALSE(StartImport(QString(), pages));
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaInputThumbnailImageCount = 1; });
    Import(QString(), {Make("ch/3.png"), Make("ch/20.png"), pages[0]});
    EXPECT_EQ(Rows().mid(3), (QStringList{"4. 3.png", "5. 20.png"}));
    EXPECT_TRUE(PumpUntil([] { return GlobalManga().ImageListWidget->currentRow() == 3; }));
    EXPECT_EQ(Names(ImagePathList).mid(3), (QStringList{"3.png", "20.png"}));
    EXPECT_TRUE(GlobalManga().ImageListWidget->item(3)->icon().isNull());
    EXPECT_FALSE(
        QFileInfo::exists(QString::fromStdString(GetThumbImagePath(ImagePathList[3].toStdString()))));

    // Pages that would share a store with a listed page are refused by name.
    BoxCatcher boxes;
    Make("ch/1.jpg");
    EXPECT_FALSE(StartImport(QString(), {root + "/ch/1.jpg"}));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_TRUE(boxes.Seen[0].text.contains(root + "/ch/1.jpg"));

    // One import at a time.
    ImportRunning = true;
    EXPECT_FALSE(StartImport(QString(), {Make("ch/30.png")}));
    ImportRunning = false;
    EXPECT_EQ(ImagePathList.size(), 5);
}

TEST_F(PageImportTest, PageBesideATranslatedNamesakeIsRefusedWithAnEmptyList)
{
    // p.jpg was translated in an earlier run; the list was emptied by this import.
    const QString jpg = Make("s/p.jpg");
    const QString png = Make("s/p.png");
    const QString q = Make("s/q.png");
    const QString lone = Make("s/r.png");
    QDir().mkpath(root + "/s/tolvi_manga/tmp");
    WriteText(root + "/s/tolvi_manga/tmp/p.json", "{}");
    WritePng(root + "/s/tolvi_manga/r.png");
    BoxCatcher boxes;
    Import(QString(), {png, q, lone});
    // The store of "p" may be p.jpg's, so p.png does not take it; r.png's results are its own.
    EXPECT_EQ(Names(ImagePathList), (QStringList{"q.png", "r.png"}));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_TRUE(boxes.Seen[0].text.contains(png));
    EXPECT_FALSE(boxes.Seen[0].text.contains(q));
    // Without a store the first of the two namesakes is taken as before.
    QFile::remove(root + "/s/tolvi_manga/tmp/p.json");
    Import(QString(), {jpg, png});
    EXPECT_EQ(Names(ImagePathList), QStringList{"p.jpg"});
}

// The everyday road: a page translated, its list exported into its own folder, the folder
// imported again. The export lies beside the scan under the scan's stem; the scan comes back with
// its store whatever the two names sort like, and the box names the export as skipped.
TEST_F(PageImportTest, ReimportAfterAnExportIntoThePagesFolderKeepsThePageAndSkipsItsExport)
{
    const struct {
        const char* scan;
        const char* render; // in the project folder
        const char* ext;    // of the export
        const char* exported;
    } cases[] = {
        {"p1.jpg", "p1.png", ".png", "p1.png"}, // the export sorts after the scan
        {"q.png", "q.jpeg", ".jpeg", "q.jpeg"}, // and before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scan);
        const QString folder = root + "/" + QFileInfo(c.scan).completeBaseName();
        const QString scan = Make(QFileInfo(folder).fileName() + "/" + c.scan);
        QDir().mkpath(folder + "/tolvi_manga/tmp");
        WriteText(folder + "/tolvi_manga/tmp/" + QFileInfo(c.scan).completeBaseName() + ".json", "{}");
        QImage rendered(40, 60, QImage::Format_RGB32);
        rendered.fill(Qt::yellow);
        ASSERT_TRUE(rendered.save(folder + "/tolvi_manga/" + c.render));
        GlobalUserConfig.Update([&c](UserConfig& u) { u.OutputExt = c.ext; });

        Import(QStringLiteral("导入文件"), {scan});
        GlobalManga().ImageListWidget->setCurrentRow(0);
        PickExportFolder = [&folder](const QString&, const QString&) { return folder; };
        ImageListWidgetMenuAction(QStringLiteral("导出译图"));
        const QString exported = folder + "/" + c.exported;
        ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(exported); }));

        ClearImageListWidget();
        BoxCatcher boxes;
        PickPaths = [&folder](const PathAsk&) { return QStringList{folder}; };
        ClickInputImageMean(QStringLiteral("导入文件夹"));
        ASSERT_TRUE(PumpUntil([] { return !ImportRunning && ImagePathList.size() == 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(Names(ImagePathList), QStringList{c.scan});
        ASSERT_EQ(boxes.Seen.size(), 1u);
        EXPECT_EQ(boxes.Seen[0].title, "部分图片未导入");
        EXPECT_EQ(
            boxes.Seen[0].text.trimmed(),
            QStringLiteral("以下图片是同一文件夹中同名原图导出的译图，已跳过，原图及其翻译记录保持不变：\n") +
                exported);
    }
    GlobalUserConfig.Update([](UserConfig& u) { u.OutputExt = ".png"; });
    PickExportFolder = [](const QString&, const QString&) { return QString(); };
}

TEST_F(PageImportTest, StopEndsAThumbnailImportAfterTheCurrentPage)
{
    QStringList pages;
    for (int i = 1; i <= 4; ++i) {
        pages << Make(QStringLiteral("stop/%1.png").arg(i));
    }
    // Run on this thread, so the stop is set as the first row arrives, inside the first group.
    QListWidget* list = GlobalManga().ImageListWidget;
    const QMetaObject::Connection stop = QObject::connect(list->model(), &QAbstractItemModel::rowsInserted,
                                                          [] { GlobalManga().StopSign = true; });
    GlobalManga().StopSign = false;
    InputImageProcess(QString(), pages, true);
    QObject::disconnect(stop);
    GlobalManga().StopSign = false;
    EXPECT_EQ(Rows(), QStringList{"1. 1.png"});
}

TEST_F(PageImportTest, OverLimitPageGetsAReducedCopyAndStaysByteIdentical)
{
    // A small picture with trailing bytes past its end: over the limit, yet quick to decode.
    const QString page = Make("big/p.png");
    const QString webp = root + "/big/w.webp";
    QImage(40, 60, QImage::Format_RGB32).save(webp, "WEBP");
    for (const QString& path : {page, webp}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(kPageSizeLimit + 1024, '\0'));
    }
    QFile original(page);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    EXPECT_FALSE(PreparePageRow(page).isEmpty());
    const std::string reduced = GetReducedImagePath(page.toStdString());
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(reduced)));
    EXPECT_LT(QFileInfo(QString::fromStdString(reduced)).size(), kPageSizeLimit);
    EXPECT_EQ(GetWorkingImagePath(page.toStdString()), reduced);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);

    // WebP pages are never reduced.
    PreparePageRow(webp);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(GetReducedImagePath(webp.toStdString()))));
}

TEST_F(PageImportTest, HistoryKeepsTenNewestAndDoesNotReorder)
{
    for (int i = 1; i <= 11; ++i) {
        AddHistoryInputPath(Make(QStringLiteral("h%1/1.png").arg(i)), QStringLiteral("导入文件夹"));
    }
    auto history = [] {
        return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.MangaDirPath; });
    };
    ASSERT_EQ(history().size(), 10u);
    EXPECT_EQ(history().front(), (root + "/h11").toStdString());
    EXPECT_EQ(history().back(), (root + "/h2").toStdString());
    AddHistoryInputPath(root + "/h5/1.png", QStringLiteral("导入文件夹"));
    EXPECT_EQ(history().front(), (root + "/h11").toStdString());
    // A file import records the file; a drop records nothing.
    AddHistoryInputPath(root + "/h1/1.png", QStringLiteral("导入文件"));
    EXPECT_EQ(history().front(), (root + "/h1/1.png").toStdString());
    AddHistoryInputPath(root + "/h3/1.png", QString());
    EXPECT_EQ(history().front(), (root + "/h1/1.png").toStdString());

    // A history entry that vanished is refused and taken out of the history.
    QDir(root + "/h1").removeRecursively();
    BoxCatcher boxes;
    ClickInputImageMean(root + "/h1/1.png");
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "导入失败");
    EXPECT_NE(history().front(), (root + "/h1/1.png").toStdString());
}

TEST_F(PageImportTest, ChosenWorkFolderIsRefusedWithABox)
{
    Make("ch/tolvi_manga/tmp/a.png");
    PickPaths = [&](const PathAsk&) { return QStringList{root + "/ch/tolvi_manga/tmp"}; };
    BoxCatcher boxes;
    ClickInputImageMean(QStringLiteral("导入文件夹"));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "导入失败");
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), "不能选择tmp目录");
    EXPECT_FALSE(ImportRunning);
}

TEST_F(PageImportTest, PageLabelCountsCurrentRowAndPages)
{
    Import(QString(), {Make("l/1.png"), Make("l/2.png")});
    // The import chooses its first page.
    ASSERT_TRUE(PumpUntil([] { return GlobalManga().PageLabel->text() == "当前页：1/2"; }));
    GlobalManga().ImageListWidget->setCurrentRow(-1);
    RefreshPageLabel();
    EXPECT_EQ(GlobalManga().PageLabel->text(), "当前页：0/2");
    GlobalManga().ImageListWidget->setCurrentRow(1);
    ASSERT_TRUE(PumpUntil([] { return GlobalManga().PageLabel->text() == "当前页：2/2"; }));
}

TEST_F(PageImportTest, ChoosingAPageAfterAnImportShowsTheViews)
{
    Manga& m = GlobalManga();
    // Emptying the list hides the views; the import's choice of its first page shows them again.
    ClearImageListWidget();
    EXPECT_TRUE(m.ShowSrcImageScrollArea->isHidden());
    EXPECT_TRUE(m.ShowTgtImageScrollArea->isHidden());
    Import(QString(), {Make("v/1.png")});
    ASSERT_TRUE(PumpUntil([&] { return m.ImageListWidget->currentRow() == 0; }));
    EXPECT_FALSE(m.ShowSrcImageScrollArea->isHidden());
    EXPECT_FALSE(m.ShowTgtImageScrollArea->isHidden());
}

} // namespace
} // namespace tolvi::manga

namespace tolvi::manga {
namespace {

// A picture of the workbench after a real import, for a person to look at. Run with
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/manga/test_ui_manga
//       --gtest_also_run_disabled_tests --gtest_filter='*ImportScreenshot*'
TEST_F(PageImportTest, DISABLED_ImportScreenshot)
{
    if (qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        GTEST_SKIP();
    }
    QStringList pages;
    const QColor tints[] = {Qt::blue, Qt::red, Qt::darkGreen, Qt::magenta};
    for (int i = 1; i <= 12; ++i) {
        const QString path = root + QStringLiteral("/第1话/%1.png").arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage page(600, 850, QImage::Format_RGB32);
        page.fill(tints[i % 4].lighter(160));
        page.save(path);
        pages << path;
    }
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    Import(QStringLiteral("导入文件夹"), pages);
    m.ImageListWidget->setCurrentRow(2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(m.Window->grab().save(qEnvironmentVariable("TOLVI_SHOT_DIR") + "/workbench_imported.png"));
    m.Window->hide();
}

} // namespace
} // namespace tolvi::manga
