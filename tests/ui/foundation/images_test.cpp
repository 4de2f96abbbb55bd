/*
 * Checks how the built-in pictures are written to disk, kept, scaled and recoloured. The start-up
 * tests call InitStaticImages on a folder under the working directory, then compare the files
 * there with the built-in resources through ModeOf and Bytes. The SVG tests look instead at what
 * the recolouring functions leave in the private temp folder. The screen rate and the loaded
 * pictures belong to the whole process, so a test stores its rate before the call and the fixture
 * puts both back afterwards.
 */
#include "core/model/flags.h"
#include "core/platform/temp_folder.h"
#include "ui/static/images.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvi {
namespace {

// Permission bits of a path, without the file type bits that st_mode also carries. A path that
// can't be examined gives 0, which fails the comparisons with 0755, 0644 and 0700.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// A file that can't be opened gives an empty array, the same as an empty file, so the first-start
// test asserts existence before it compares contents.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pixel sizes the windows and style sheets rely on.
const std::map<QString, QSize> kDocumentedSizes = {
    {"icon/logo.ico", {256, 256}},
    {"background/register.png", {1200, 763}},
    {"other/manga_process.png", {567, 567}},
    {"other/manga_success.png", {598, 598}},
    {"other/manga_error.png", {551, 551}},
    {"background/manga_trans.png", {804, 804}},
    {"icon/start_use_arrow.png", {32, 18}},
    {"icon/start_use_serial_1.png", {16, 16}},
    {"icon/start_use_serial_5.png", {16, 16}},
    {"background/start_use_real_time.png", {2771, 948}},
    {"background/start_use_manga.png", {2580, 738}},
    {"background/setting.png", {2067, 1200}},
    {"icon/slider.png", {256, 256}},
    {"other/image.jpg", {896, 164}},
    {"icon/manga_down_arrow.png", {1000, 1000}},
    {"icon/manga_up_arrow.png", {1000, 1000}},
    {"other/loading.gif", {150, 150}},
};

class ImagesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Back to the pictures the other tests use.
        ScreenRate.store(1.0);
        // The rate is already 1.0 when the pictures are set up again. The call without a folder is
        // the one main makes, so it replaces the folder a test had chosen.
        InitStaticImages();
    }
};

TEST_F(ImagesTest, AFirstStartWritesEveryFileAndEachLoads)
{
    const QString dir = QDir::currentPath() + "/first";
    // The working directory may still hold this folder from an earlier run, and existing files
    // would turn this into a later start, which keeps them.
    QDir(dir).removeRecursively();
    InitStaticImages(dir);
    const QStringList files = StaticImageFiles();
    // The groups add up to 100 files; adding or dropping a built-in file has to change this sum.
    EXPECT_EQ(files.size(), 74 + 4 + 14 + 6 + 2);
    for (const char* folder : {"icon", "background", "other"}) {
        EXPECT_EQ(ModeOf(dir + "/" + folder), 0755u) << folder;
    }
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QString path = dir + "/" + file;
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(ModeOf(path), 0644u);
        // The palette SVG is written under icon/ but its resource lies under svg/, so it is the
        // one file whose two paths differ.
        EXPECT_EQ(Bytes(path), Bytes(StaticResourcePath(
                                   file == "icon/color_palette.svg" ? "svg/color_palette.svg" : file)));
        // Sounds are in the list too and can't go through the image reader. A WAV file has "RIFF"
        // in bytes 0 to 3, a size in bytes 4 to 7, which is skipped, and "WAVEfmt " from byte 8.
        if (file.endsWith(".wav")) {
            const QByteArray wav = Bytes(path);
            EXPECT_TRUE(wav.startsWith("RIFF") && wav.mid(8, 8) == "WAVEfmt ");
            continue;
        }
        QImageReader reader(path);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        // A picture without an entry in the table only has to load.
        const auto documented = kDocumentedSizes.find(file);
        if (documented != kDocumentedSizes.end()) {
            EXPECT_EQ(image.size(), documented->second);
        }
    }
    EXPECT_EQ(QImageReader(dir + "/other/image.jpg").format(), "jpeg");
    QImageReader gif(dir + "/other/loading.gif");
    EXPECT_TRUE(gif.supportsAnimation());
    EXPECT_GT(gif.imageCount(), 1);
}

TEST_F(ImagesTest, SharedIconsAreScaledToTheirDesignSizeTimesTheRate)
{
    ScreenRate.store(1.5);
    InitStaticImages(QDir::currentPath() + "/scaled");
    struct Case {
        const char* name;
        int px;
    };
    // Sizes are in pixels at rate 1.5: a design size of 20 gives 30, and 50 gives 75. A design of
    // 15 gives 22.5, expected here as 22.
    for (const Case& c : {Case{"play", 30}, Case{"logo", 30}, Case{"close_white", 22},
                          Case{"manga_close", 15}, Case{"font_style", 75}}) {
        const QIcon icon = Icon(c.name);
        ASSERT_FALSE(icon.isNull()) << c.name;
        EXPECT_EQ(icon.availableSizes(), QList<QSize>({QSize(c.px, c.px)})) << c.name;
    }
    // The 40 x 20 design becomes a 60 x 30 frame. The 32 x 18 source can grow by 60/32 = 1.875
    // across but only 30/18 = 1.667 down, so the height decides and the width is 32 * 30/18 =
    // 53.3, cut to 53.
    EXPECT_EQ(Pixmap("icon/start_use_arrow.png").size(), QSize(53, 30)) << "into 40 x 20 design, aspect kept";
    EXPECT_EQ(Pixmap("icon/start_use_serial_3.png").size(), QSize(30, 30));
    EXPECT_EQ(Pixmap("background/register.png").size(), QSize(1200, 763)) << "natural size";
    EXPECT_EQ(AppCursor().pixmap().size(), QSize(30, 30)) << "cursors ignore the rate";
    EXPECT_EQ(AppCursor().hotSpot(), QPoint(0, 0));
    EXPECT_FALSE(EditCursor().pixmap().isNull());
    EXPECT_EQ(HorizontalResizeCursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(VerticalResizeCursor().shape(), Qt::SizeVerCursor);
    // An unknown name gives a null icon, not a failure.
    EXPECT_TRUE(Icon("no_such_icon").isNull());
}

TEST_F(ImagesTest, ALaterStartKeepsTheUsersFilesAndRewritesOnlyTheTwo)
{
    const QString dir = QDir::currentPath() + "/later";
    QDir(dir).removeRecursively();
    InitStaticImages(dir);

    // The user's own logo, a deleted picture and two edited rewritable files.
    QImage own(64, 64, QImage::Format_ARGB32);
    own.fill(Qt::red);
    QFile::remove(dir + "/icon/logo.ico");
    ASSERT_TRUE(own.save(dir + "/icon/logo.ico", "ico"));
    // The expected bytes are read back from disk, since they depend on how the ICO writer encodes
    // the image.
    const QByteArray userLogo = Bytes(dir + "/icon/logo.ico");
    QFile::remove(dir + "/icon/play.png");
    // The first two are rewritten at each start; image.jpg is the counterexample that must keep
    // its edit. Each QFile closes at the end of its round, so the text is on disk before the next
    // start.
    for (const char* file : {"/other/loading.gif", "/icon/color_palette.svg", "/other/image.jpg"}) {
        QFile f(dir + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("edited");
    }

    InitStaticImages(dir);
    EXPECT_EQ(Bytes(dir + "/icon/logo.ico"), userLogo);
    // The logo is one solid colour, so scaling 64 x 64 down to 20 x 20 can't change the centre
    // pixel.
    EXPECT_EQ(AppIcon().pixmap(20, 20).toImage().pixelColor(10, 10), QColor(Qt::red))
        << "the user's logo is used";
    EXPECT_TRUE(QFileInfo::exists(dir + "/icon/play.png")) << "a deleted picture comes back";
    EXPECT_EQ(Bytes(dir + "/other/image.jpg"), "edited") << "an existing file is never touched";
    EXPECT_EQ(Bytes(dir + "/other/loading.gif"), Bytes(":/tolvi/other/loading.gif"));
    EXPECT_EQ(Bytes(dir + "/icon/color_palette.svg"), PaletteSvg());
}

TEST_F(ImagesTest, TheTwoSvgTextsHaveTheirDocumentedShape)
{
    const QString palette = QString::fromUtf8(PaletteSvg());
    EXPECT_TRUE(palette.startsWith("<?xml"));
    EXPECT_TRUE(palette.contains("<!DOCTYPE svg"));
    EXPECT_TRUE(palette.contains("viewBox=\"0 0 1027 1024\""));
    // A single six-digit fill leaves a recolour just one colour to replace; the recolouring test
    // relies on this when it expects #5172B4 to be gone.
    EXPECT_EQ(palette.count(QRegularExpression("fill=\"#[0-9a-fA-F]{6}\"")), 1);
    EXPECT_TRUE(palette.contains("fill=\"#5172B4\""));
    const QString square = QString::fromUtf8(SquareSvg());
    EXPECT_TRUE(square.contains("viewBox=\"0 0 1024 1024\""));
    EXPECT_TRUE(square.contains("width=\"1000\"") && square.contains("height=\"1000\""));
    EXPECT_TRUE(square.contains("fill=\"#ffffff\""));
}

TEST_F(ImagesTest, RecolouredIconsGoToThePrivateFolderWithValidatedColours)
{
    const QString folder = QString::fromStdString(PrivateTempFolder());
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(ModeOf(folder), 0700u);
    // A second call must return the same folder, or the files written by the icon functions would
    // not be found under the path held here.
    EXPECT_EQ(QString::fromStdString(PrivateTempFolder()), folder);

    struct Case {
        QString color;
        QString used;
    };
    // Only "#" followed by exactly six hex digits passes, with its letter case kept. Names, five
    // or seven digits and trailing markup all give the default #5B8FF9.
    for (const Case& c : {Case{"#FF0000", "#FF0000"}, Case{"#a1b2c3", "#a1b2c3"}, Case{"red", "#5B8FF9"},
                          Case{"../../etc/x", "#5B8FF9"}, Case{"#12345", "#5B8FF9"},
                          Case{"#1234567", "#5B8FF9"}, Case{"#12345\"/>", "#5B8FF9"}}) {
        EXPECT_EQ(SanitizeColor(c.color), c.used) << c.color.toStdString();
    }

    const QIcon red = GetCustomColorSvgIcon("#FF0000", PaletteSvg(), "color_palette");
    EXPECT_FALSE(red.isNull());
    // The file name is the given name, an underscore and the colour that was used, so each colour
    // has its own file.
    const QByteArray written = Bytes(folder + "/color_palette_#FF0000.svg");
    EXPECT_TRUE(written.contains("fill=\"#FF0000\""));
    EXPECT_FALSE(written.contains("#5172B4"));
    EXPECT_FALSE(GetCustomColorSvgPixmap("#FF0000", PaletteSvg(), "color_palette").isNull());

    // An unsafe colour never names a file outside the folder nor reaches the markup.
    GetCustomColorSvgIcon("/../../evil\"", PaletteSvg(), "tool");
    EXPECT_TRUE(QFileInfo::exists(folder + "/tool_#5B8FF9.svg"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).filter("evil").size(), 0);

    // An empty colour leaves the text as it is; the swatch is recoloured all the same.
    GetCustomColorSvgIcon("", PaletteSvg(), "plain");
    EXPECT_EQ(Bytes(folder + "/plain_.svg"), PaletteSvg());
    GetCustomColorSquareIcon("");
    EXPECT_TRUE(Bytes(folder + "/square_color_.svg").contains("fill=\"\""));
    EXPECT_FALSE(GetCustomColorSquareIcon("#00FF00").isNull());
    EXPECT_TRUE(Bytes(folder + "/square_color_#00FF00.svg").contains("fill=\"#00FF00\""));
}

TEST_F(ImagesTest, ThePalettesWhiteCheckFallsBackToTheFixedIcon)
{
    // Every channel has to be high: #FCFDFF passes with a lowest channel of 252, #F0F0F0 fails
    // with 240, and #FFFF00 fails on its blue of 0. Text that is no colour counts as not white.
    for (const char* white : {"#ffffff", "#FFFFFF", "#FEFEFE", "#FCFDFF"}) {
        EXPECT_TRUE(IsNearWhite(white)) << white;
    }
    for (const char* colour : {"#F0F0F0", "#5B8FF9", "#FFFF00", "bad"}) {
        EXPECT_FALSE(IsNearWhite(colour)) << colour;
    }
    const QString folder = QString::fromStdString(PrivateTempFolder());
    // The private folder is shared by the whole process, so a leftover file is removed first. Its
    // absence after the first call and presence after the second then show which call wrote it.
    QFile::remove(folder + "/color_palette_#FEFEFE.svg");
    EXPECT_FALSE(GetCustomColorPaletteIcon("#FEFEFE", true).isNull());
    EXPECT_FALSE(QFileInfo::exists(folder + "/color_palette_#FEFEFE.svg")) << "the fixed PNG, not a recolour";
    GetCustomColorPaletteIcon("#FEFEFE", false);
    EXPECT_TRUE(QFileInfo::exists(folder + "/color_palette_#FEFEFE.svg"));
}

} // namespace
} // namespace tolvi
