// Exports and the page-list menu: names per source folder with and without renaming, numbered
// collisions, both zip forms read back by independent readers, the project zip's scope, removal
// of page folders that never follows links, deleting rows, the ISR-only refusal, and Up/Down.

#include "../foundation/gui_test_util.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_export.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/page_store.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvi::manga {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// Saves a 30 by 20 red image and creates missing parent folders first. The codec comes from
// `format`, not from the suffix. The path is returned so that calls can be nested in a page list.
QString Write(const QString& path, const char* format = "PNG")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(path, format)) << path.toStdString();
    return path;
}

// A page with its rendered image (".png" unless `jpeg`).
QString RenderedPage(const QString& page, bool jpeg = false)
{
    // Returns the source page, not its render. For "/ch1/a.png" it leaves the scan,
    // "/ch1/tolvi_manga/a.png" and "/ch1/tolvi_manga/tmp/a_thumb.png", the layout that the project
    // zip and the cache removal are checked against.
    Write(page);
    const QString stem = QFileInfo(page).completeBaseName();
    Write(QFileInfo(page).absolutePath() + "/tolvi_manga/" + stem + (jpeg ? ".jpeg" : ".png"),
          jpeg ? "JPEG" : "PNG");
    Write(QFileInfo(page).absolutePath() + "/tolvi_manga/tmp/" + stem + "_thumb.png");
    return page;
}

// Names come back sorted, folders included, so an unexpected extra entry fails an exact
// comparison. Hidden entries are not listed.
QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// The entry names of an archive as Python's zipfile decodes them (UTF-8 flag honoured), after
// its own CRC test; "unzip -t" tests it again.
QStringList PythonZipNames(const QString& archive)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    // The checks here are EXPECT because gtest's ASSERT macros need a void function, and this one
    // returns the names.
    EXPECT_TRUE(unzip.waitForFinished(20000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
    QProcess py;
    // The script also fails on a non-ASCII entry name whose UTF-8 flag (0x800) is unset, since a
    // reader would then decode that name in a legacy code page.
    py.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                        "for i in z.infolist():\n    assert i.flag_bits & 0x800 or i.filename.isascii()\n"
                        "    print(i.filename)"),
         archive});
    EXPECT_TRUE(py.waitForFinished(20000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    QStringList names =
        QString::fromUtf8(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorting drops the archive's own entry order, so expected lists must be in QStringList sort
    // order too.
    names.sort();
    return names;
}

// Turns source pages into the paths of their renders. A page without a render is dropped: the
// folder test passes seven pages and expects six images.
std::vector<std::string> Images(const QStringList& pages)
{
    return RenderedImages(pages);
}

class PageExportTest : public ::testing::Test {
protected:
    // The configuration and the manga state are process-wide, so the values the exports depend on
    // are set again before every test. A test may then change the extension or the stop sign
    // without affecting the next one in this fixture.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path();
        out = root + "/out";
        QDir().mkpath(out);
        GlobalUserConfig.Update([](UserConfig& c) {
            c.OutputExt = ".png";
            c.OutputQuality = 90;
            c.MangaOutputRenameUse = false;
        });
        GlobalManga().StopSign = false;
    }
    void TearDown() override
    {
        GlobalUserConfig.Update([](UserConfig& c) { c.MangaOutputRenameUse = false; });
        DeleteProcessFilesOnExport = false;
        // Tests install lambdas that capture their locals or the fixture by reference. Leaving one
        // in place would let a later export call into destroyed objects.
        PickExportFolder = [](const QString&, const QString&) { return QString(); };
        ClearImageListWidget();
    }
    // Deletes the whole tree when the fixture is destroyed, so tests need not remove their own
    // files.
    QTemporaryDir dir;
    QString root;
    QString out;
};

TEST_F(PageExportTest, FolderFormNamesByStemOrPositionAndNumbersCollisions)
{
    // Indexes matter below: images 0 to 2 come from ch1, 3 and 4 from ch2, and 5 from the second
    // folder named ch1. The unrendered page takes no index.
    const QStringList pages = {
        RenderedPage(root + "/ch1/a.png"),          RenderedPage(root + "/ch1/b.png", true),
        RenderedPage(root + "/ch1/c.png"),          RenderedPage(root + "/ch2/a.png"),
        RenderedPage(root + "/ch2/b.png"),          Write(root + "/ch2/unrendered.png"),
        RenderedPage(root + "/elsewhere/ch1/a.png")};
    const std::vector<std::string> images = Images(pages);
    ASSERT_EQ(images.size(), 6u);
    EXPECT_EQ(SourceFolderName(images[0]), "ch1");

    ASSERT_FALSE(OutPutImageToDir(out.toStdString(), images));
    // Two different source folders are both called ch1, so the later one gets "_2" instead of
    // being merged into the first, where its a.png would clash.
    EXPECT_EQ(Listing(out), (QStringList{"tolvi_ch1", "tolvi_ch1_2", "tolvi_ch2"}));
    EXPECT_EQ(Listing(out + "/tolvi_ch1"), (QStringList{"a.png", "b.png", "c.png"}));
    // The reader identifies the format by content, so JPEG bytes merely given a .png name would be
    // reported as jpeg here.
    EXPECT_EQ(QImageReader(out + "/tolvi_ch1/b.png").format(), "png"); // the JPEG render re-encoded
    EXPECT_EQ(Listing(out + "/tolvi_ch1_2"), QStringList{"a.png"});

    GlobalUserConfig.Update([](UserConfig& c) { c.MangaOutputRenameUse = true; });
    const QString renamed = root + "/renamed";
    QDir().mkpath(renamed);
    // The first five images leave out the second ch1, so no numbered folder arises. Positions
    // restart in each source folder: ch1 gives 1 to 3, ch2 gives 1 and 2.
    ASSERT_FALSE(OutPutImageToDir(renamed.toStdString(),
                                  std::vector<std::string>(images.begin(), images.begin() + 5)));
    EXPECT_EQ(Listing(renamed + "/tolvi_ch1"), (QStringList{"1.png", "2.png", "3.png"}));
    EXPECT_EQ(Listing(renamed + "/tolvi_ch2"), (QStringList{"1.png", "2.png"}));

    // A page rendered as JPEG and exported as WebP.
    GlobalUserConfig.Update([](UserConfig& c) {
        c.OutputExt = ".webp";
        c.MangaOutputRenameUse = false;
    });
    const QString webp = root + "/webp";
    QDir().mkpath(webp);
    ASSERT_FALSE(OutPutImageToDir(webp.toStdString(), {images[1]}));
    EXPECT_EQ(QImageReader(webp + "/tolvi_ch1/b.webp").format(), "webp");

    // A stop ends the export after the image in hand.
    GlobalUserConfig.Update([](UserConfig& c) { c.OutputExt = ".png"; });
    const QString stopped = root + "/stopped";
    QDir().mkpath(stopped);
    // The sign is already set when the export starts, yet a.png is still written, and stopping is
    // not reported as an error.
    GlobalManga().StopSign = true;
    ASSERT_FALSE(OutPutImageToDir(stopped.toStdString(), images));
    EXPECT_EQ(Listing(stopped + "/tolvi_ch1"), QStringList{"a.png"});
    GlobalManga().StopSign = false;
}

TEST_F(PageExportTest, ZipFormsReadBackAndRefuseAnExistingArchive)
{
    // Both the folder and one page have non-ASCII names, so the archive's file name and its entry
    // names are each exercised. The pages are deliberately not in sorted order.
    const QStringList pages = {RenderedPage(root + QString::fromUtf8("/第1话/01.png")),
                               RenderedPage(root + QString::fromUtf8("/第1话/封面.png")),
                               RenderedPage(root + QString::fromUtf8("/第1话/02.png"))};
    Write(root + QString::fromUtf8("/第1话/notes/secret.png"));              // another subfolder: left out
    QFile::link(root + "/out", root + QString::fromUtf8("/第1话/link.png")); // a link: left out
    // This link sits deeper, inside the page folder. Its target holds the first archive by the
    // time the project zip is made, so a walk that followed links would pack that archive as well.
    QFile::link(root + "/out", root + QString::fromUtf8("/第1话/tolvi_manga/tmp/loop"));
    const std::vector<std::string> images = Images(pages);

    ASSERT_FALSE(OutPutImageToZip(out.toStdString(), images));
    const QString zip = out + QString::fromUtf8("/tolvi_第1话.zip");
    // The plain form is flat: just the renders, named by stem, with no folder prefix, scans or
    // thumbnails.
    EXPECT_EQ(PythonZipNames(zip), (QStringList{"01.png", "02.png", QString::fromUtf8("封面.png")}));
    // A second export to the same place must fail and name the full path. Archives are not
    // numbered the way export folders are.
    const Error again = OutPutImageToZip(out.toStdString(), images);
    EXPECT_EQ(again.Text(), "file already exists: " + zip.toStdString());

    // The project zip has the same file name as the plain one, so exporting into the first folder
    // would be refused as already existing.
    const QString projectOut = root + "/project";
    QDir().mkpath(projectOut);
    ASSERT_FALSE(OutPutImageToProject(projectOut.toStdString(), images));
    const QString top = QString::fromUtf8("第1话/");
    // Nine entries in all: three scans, three renders and three thumbnails, under the source
    // folder's name. The notes subfolder, both links and bare folder entries must not appear.
    QStringList expected = {top + "01.png", top + "02.png", top + QString::fromUtf8("封面.png")};
    for (const char* stem : {"01", "02", "封面"}) {
        expected << top + "tolvi_manga/" + QString::fromUtf8(stem) + ".png"
                 << top + "tolvi_manga/tmp/" + QString::fromUtf8(stem) + "_thumb.png";
    }
    expected.sort();
    EXPECT_EQ(PythonZipNames(projectOut + QString::fromUtf8("/tolvi_第1话.zip")), expected);
    // No partly written archive may remain beside the finished one.
    EXPECT_TRUE(QDir(projectOut).entryList(QDir::Files).filter(QStringLiteral(".part")).isEmpty());
}

TEST_F(PageExportTest, PageFolderRemovalNeverFollowsLinks)
{
    const QString page = RenderedPage(root + "/ch/a.png");
    const QString keep = Write(root + "/precious/keep.png");
    // The removal has to delete this link itself. Descending through it would erase keep.png,
    // which lies outside the page folder.
    ASSERT_TRUE(QFile::link(root + "/precious", root + "/ch/tolvi_manga/tmp/planted"));
    ClearTolviMangaCache(Images({page}));
    EXPECT_FALSE(QFileInfo::exists(root + "/ch/tolvi_manga"));
    EXPECT_TRUE(QFileInfo::exists(keep));
    EXPECT_TRUE(QFileInfo::exists(page));

    // A link named "tolvi_manga" is not a page folder: its target is left whole.
    Write(root + "/real/p.png");
    ASSERT_TRUE(QFile::link(root + "/precious", root + "/real/tolvi_manga"));
    // The path given does lead to an existing file, but through the link, so a check of the
    // folder's name alone would not protect the target.
    ClearTolviMangaCache({(root + "/real/tolvi_manga/keep.png").toStdString()});
    EXPECT_TRUE(QFileInfo::exists(keep));
}

TEST_F(PageExportTest, MenuExportsAndClearsOnlyAfterACompletedExport)
{
    BoxCatcher boxes;
    // The row exists but has no render yet, so the export stops with a message box. The row stays
    // in the list and is used again once the render has been added.
    ImageListWidgetAddItem(QStringLiteral("1. a.png"), Write(root + "/ch/a.png"));
    ClickOutputImageMenu(QStringLiteral("导出到指定文件夹"));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "导出失败");
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), "没有可以导出的译图文件");

    RenderedPage(root + "/ch/a.png");
    DeleteProcessFilesOnExport = true;
    PickExportFolder = [&](const QString&, const QString&) { return out; };
    ClickOutputImageMenu(QStringLiteral("导出到指定文件夹"));
    // The page folder is deleted after the export completes, so its disappearance is the signal to
    // wait for. The exported image can then be checked without waiting.
    ASSERT_TRUE(PumpUntil([&] { return !QFileInfo::exists(root + "/ch/tolvi_manga"); }));
    EXPECT_TRUE(QFileInfo::exists(out + "/tolvi_ch/a.png"));
    // Still the one box from the failed attempt; success is announced by the toast instead.
    EXPECT_EQ(boxes.Seen.size(), 1u);
    const QPushButton* toast = GlobalManga().ToastButton;
    ASSERT_NE(toast, nullptr);
    // The text is polled because it may be set later than the folder's removal.
    EXPECT_TRUE(PumpUntil([&] { return toast->text().trimmed() == "已导出到 " + out + "/tolvi_ch"; }))
        << toast->text().toStdString();

    // These files are never created: the text is built from the paths. Folders a and b mean two
    // archives, so the message names the first and gives the count.
    const std::vector<std::string> two = {(root + "/a/tolvi_manga/1.png").toStdString(),
                                          (root + "/b/tolvi_manga/1.png").toStdString()};
    EXPECT_EQ(ExportedToastText("/o", two, true), "已导出到 /o/tolvi_a.zip 等 2 个压缩包");
}

// A failed ASSERT here returns from this helper only; the calling test carries on.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so equal bytes alone do not prove that a file
// exists.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page list's export into the pages' own folder in their own format: the scans, a file of
// the user's that has an export's name, and an imported page whose file is gone all keep their
// names; each export takes the next free "_N".
TEST_F(PageExportTest, PageListExportNeverReplacesAFileOrAnImportedPage)
{
    const QString ch = root + "/ch";
    for (const char* name : {"a", "c"}) {
        const QString page = RenderedPage(ch + "/" + name + ".png");
        ImageListWidgetAddItem(QString::fromLatin1(name), page);
        // Replaces the scan with plain text after the render is made, so any overwrite of the scan
        // by an export shows up in its bytes.
        WriteBytes(page, QByteArray("scan ") + name);
    }
    ImageListWidgetAddItem(QStringLiteral("d"), RenderedPage(root + "/other/d.png"));
    WriteBytes(ch + "/a_2.png", "the user's own");
    // The file goes but its row stays, so the name c.png must still count as taken and the export
    // becomes c_2.png.
    QFile::remove(ch + "/c.png");
    PickExportFolder = [&](const QString&, const QString&) { return ch; };
    ClickMultipleChoiceButton();
    ClickSelectAllButton(true);
    ImageListWidgetMenuAction(QStringLiteral("导出译图"));
    // d is the last row and its name is free in this folder. The checks below do not wait, so they
    // rely on the rows being exported in list order.
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo::exists(ch + "/d.png"); }));
    ClickMultipleChoiceButton();

    EXPECT_EQ(ReadBytes(ch + "/a.png"), "scan a");
    EXPECT_EQ(ReadBytes(ch + "/a_2.png"), "the user's own");
    EXPECT_FALSE(QFileInfo::exists(ch + "/c.png"));
    // a.png is the scan and a_2.png the user's file, so the next free name is a_3.png. With
    // matching formats the render arrives byte for byte, not re-encoded.
    EXPECT_EQ(ReadBytes(ch + "/a_3.png"), ReadBytes(ch + "/tolvi_manga/a.png"));
    EXPECT_EQ(ReadBytes(ch + "/c_2.png"), ReadBytes(ch + "/tolvi_manga/c.png"));
    // Nothing else, no scratch file left behind.
    EXPECT_EQ(QDir(ch).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"a.png", "a_2.png", "a_3.png", "c_2.png", "d.png"}));
}

TEST_F(PageExportTest, MenuDeletesChosenRowsAndRefusesIsrOnlyWhenOff)
{
    Manga& m = GlobalManga();
    ClearImageListWidget();
    for (int i = 1; i <= 5; ++i) {
        // One arg() call fills both %1 markers, giving "3. p3.png" for i = 3. The paths need not
        // exist for these list actions.
        ImageListWidgetAddItem(QStringLiteral("%1. p%1.png").arg(i), QStringLiteral("/c/p%1.png").arg(i));
    }
    ClickMultipleChoiceButton();
    EXPECT_FALSE(m.SelectAllButton->isHidden());
    // Rows count from zero, so 1 and 3 are p2 and p4.
    m.ImageListWidget->item(1)->setSelected(true);
    m.ImageListWidget->item(3)->setSelected(true);
    ImageListWidgetMenuAction(QStringLiteral("删除"));
    EXPECT_EQ(ImagePathList, (QStringList{"/c/p1.png", "/c/p3.png", "/c/p5.png"}));
    // Remaining rows keep their original label: p3 moves up to row 1 but still reads "3.".
    EXPECT_EQ(m.ImageListWidget->item(1)->text(), "3. p3.png");

    // Up and Down.
    m.ImageListWidget->setCurrentRow(-1);
    ChangeImageListWidgetItem(QStringLiteral("last"));
    EXPECT_EQ(m.ImageListWidget->currentRow(), -1);
    ChangeImageListWidgetItem(QStringLiteral("next"));
    EXPECT_EQ(m.ImageListWidget->currentRow(), 0);
    ChangeImageListWidgetItem(QStringLiteral("last"));
    EXPECT_EQ(m.ImageListWidget->currentRow(), 0);
    m.ImageListWidget->setCurrentRow(2);
    ChangeImageListWidgetItem(QStringLiteral("next"));
    EXPECT_EQ(m.ImageListWidget->currentRow(), 2);

    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRUse = false; });
    BoxCatcher boxes;
    ImageListWidgetMenuAction(QStringLiteral("只进行原图超分"));
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "翻译失败");

    QString revealed;
    RevealInFileManager = [&](const QString& p) { revealed = p; };
    // Checking the button selects all three remaining rows. The reveal action then takes the first
    // of them, and the later delete empties the list.
    m.SelectAllButton->setChecked(true);
    ImageListWidgetMenuAction(QStringLiteral("打开图片所在位置"));
    EXPECT_EQ(revealed, "/c/p1.png");
    // The previous lambda refers to a local string, so it is replaced before that string goes out
    // of scope.
    RevealInFileManager = [](const QString&) {};

    ImageListWidgetMenuAction(QStringLiteral("删除"));
    EXPECT_TRUE(ImagePathList.isEmpty());
    // An empty list brings the background label back. isHidden() reads the widget's own state, so
    // it works even if the window was never shown.
    EXPECT_FALSE(m.BgLabel->isHidden());
    ClickMultipleChoiceButton();
    EXPECT_TRUE(m.SelectAllButton->isHidden());
    // The widgets outlive this test, so the button is unchecked again for whichever test uses them
    // next.
    m.SelectAllButton->setChecked(false);
}

} // namespace
} // namespace tolvi::manga
