/*
 * Unpacks the built-in pictures into the configuration folder and loads them from there into one
 * store, which the getters read. InitBaseImages sets the folder that the paths are built on;
 * InitStaticImages calls it first and then loads the rest. Getters that read the store answer with
 * empty objects while there is none. A separate path recolours SVG pictures on demand: it replaces
 * their fill colours, keeps the result as a file in the private temp folder and lets Qt load that
 * file.
 */
#include "ui/static/images.h"

#include "core/platform/temp_folder.h"
#include "image/color.h"

#include "core/atomic_file.h"
#include "core/model/flags.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

// The pictures live in a static library, whose resource registration the linker would drop:
// register them explicitly (outside any namespace, as Qt requires).
static void RegisterImageResources()
{
    // ReadResource comes through here on each call, so the registration has to be cheap to repeat
    // and sound from several threads.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(images); });
}

namespace tolvi {

namespace {

// One square icon. The name has neither folder nor extension; IconFile adds both, and the bare
// name is the key under which Icon() finds it.
struct IconSpec {
    const char* name;
    int size; // design pixels, square
};

// The icons of ./config/icon, by design size. All are PNG files except the logo.
constexpr IconSpec kIcons[] = {
    {"logo", 20},
    {"minimize_pink", 20},
    {"close_pink", 20},
    {"close_eyes", 20},
    {"open_eyes", 20},
    {"play", 20},
    {"text_edit", 20},
    {"setting", 20},
    {"screenshot", 20},
    {"text_lib", 20},
    {"multiregion", 20},
    {"read", 20},
    {"lock", 20},
    {"unlock", 20},
    {"history", 20},
    {"image", 20},
    {"minimize_white", 20},
    {"ocr", 20},
    {"online_ocr", 20},
    {"offline_ocr", 20},
    {"translate", 20},
    {"function", 20},
    {"about", 20},
    {"baidu_ocr", 20},
    {"refresh", 20},
    {"private_trans", 20},
    {"question", 20},
    {"font", 20},
    {"translation_frame", 20},
    {"shortcut_key", 20},
    {"auto_mode", 20},
    {"history_record", 20},
    {"other", 20},
    {"home", 20},
    {"github", 20},
    {"tutorial", 20},
    {"bilibili", 20},
    {"group", 20},
    {"blog", 20},
    {"music", 20},
    {"checkmark", 20},
    {"close", 20},
    {"magnifying_glass", 20},
    {"loudspeaker_black", 20},
    {"image_blue", 20},
    {"folder", 20},
    {"model", 20},
    {"expand", 20},
    {"speed_up", 20},
    {"super_resolution", 20},
    {"auto_adapt", 20},
    {"color_palette", 20},
    {"my", 20},
    {"toast_right", 20},
    {"toast_normal", 20},
    {"toast_error", 20},
    {"minifying_glass", 20},
    {"add", 20},
    {"render", 20},
    {"manga_resize", 20},
    {"start_use", 20},
    {"manga_tab", 20},
    {"drop_down", 20},
    {"pull_up", 20},
    {"close_white", 15},
    {"manga_hotkey", 15},
    {"manga_log", 15},
    {"manga_history", 15},
    {"manga_multiple_choice_off", 15},
    {"manga_multiple_choice_on", 15},
    {"manga_trash_can", 15},
    {"manga_close", 10},
    {"manga_minimize", 10},
    {"font_style", 50},
};

// The names double as keys for CursorOrEmpty, so a renamed entry must be renamed in its getter
// too, which would otherwise return an empty cursor.
constexpr const char* kCursors[] = {"mouse_normal", "mouse_hide", "mouse_edit", "mouse_question"};
constexpr int kCursorSize = 30;

// One picture with its path relative to the configuration folder. That path, extension included,
// is also the key for Pixmap().
struct PixmapSpec {
    const char* file;
    int width; // design pixels; 0 keeps the natural size
    int height;
};

constexpr PixmapSpec kPixmaps[] = {
    {"background/register.png", 0, 0},
    {"other/manga_process.png", 0, 0},
    {"other/manga_success.png", 0, 0},
    {"other/manga_error.png", 0, 0},
    {"background/manga_trans.png", 0, 0},
    {"background/real_time_trans.png", 0, 0},
    {"icon/start_use_arrow.png", 40, 20},
    {"icon/start_use_serial_1.png", 20, 20},
    {"icon/start_use_serial_2.png", 20, 20},
    {"icon/start_use_serial_3.png", 20, 20},
    {"icon/start_use_serial_4.png", 20, 20},
    {"icon/start_use_serial_5.png", 20, 20},
    {"background/start_use_real_time.png", 0, 0},
    {"background/start_use_manga.png", 0, 0},
};

// Read by other windows through their paths (style sheets, the OCR test, the end-of-batch sound).
constexpr const char* kFilesOnly[] = {
    "background/setting.png",    "icon/slider.png",         "other/image.jpg",
    "icon/manga_down_arrow.png", "icon/manga_up_arrow.png", "other/finish.wav",
};

// Rewritten at every start.
constexpr const char* kRewritten[] = {"other/loading.gif", "icon/color_palette.svg"};

// Stands in for a colour that is not "#" and six hex digits; see SanitizeColor.
constexpr const char* kDefaultColor = "#5B8FF9";

QString IconFile(const IconSpec& entry)
{
    const QString name = QString::fromLatin1(entry.name);
    // "play" becomes "icon/play.png", while "logo" becomes "icon/logo.ico".
    return QStringLiteral("icon/") + name + (name == QLatin1String("logo") ? ".ico" : ".png");
}

// The loaded pictures and the folder they came from. No lock guards it, so it belongs to the GUI
// thread, as pixmaps do.
struct Store {
    QString configDir;
    QHash<QString, QIcon> icons;
    QHash<QString, QPixmap> pixmaps;
    QHash<QString, QCursor> cursors;
    QCursor hResize{Qt::SizeHorCursor};
    QCursor vResize{Qt::SizeVerCursor};
};

// Freed with the Qt application: pixmaps must not outlive it.
std::unique_ptr<Store> g_store;

void FreeStore()
{
    g_store.reset();
}

Store& TheStore()
{
    if (!g_store) {
        g_store = std::make_unique<Store>();
        // Qt runs this routine while the application object is being destroyed. It is added once
        // for each store created, not on each access.
        qAddPostRoutine(FreeStore);
    }
    return *g_store;
}

template <typename T> const T& Empty()
{
    // The object is never deleted, so the returned reference stays valid through shutdown, and no
    // icon or cursor destructor runs after the Qt application has gone.
    static const T* empty = new T();
    return *empty;
}

const QCursor& CursorOrEmpty(const char* name)
{
    if (g_store) {
        // The result is a reference into the hash: it holds until the cursors are loaded again or
        // the store is freed, so a caller that keeps it longer should copy it.
        auto it = g_store->cursors.constFind(QString::fromLatin1(name));
        if (it != g_store->cursors.constEnd()) {
            return it.value();
        }
    }
    return Empty<QCursor>();
}

QByteArray ReadResource(const QString& resource)
{
    // A ":/" path cannot be opened before the registration, and this function can be reached
    // before InitBaseImages, for instance through PaletteSvg.
    RegisterImageResources();
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).path();
    const std::string folderPath = QFile::encodeName(folder).toStdString();
    // A folder that cannot be created ends the write without a message; CreatePixmap then loads
    // the picture from the resources.
    if (CreateFolders(folderPath, 0755)) {
        return;
    }
    // Copies cut short by a kill at an earlier start would stay beside the pictures for good.
    RemoveStaleTemporariesOnce(folderPath);
    (void)WriteFileAtomic(QFile::encodeName(path).toStdString(),
                          std::string_view(bytes.constData(), bytes.size()), 0644);
}

QString ConfigPath(const QString& file)
{
    // Creates the store if there is none, with an empty folder. The path would then start at "/",
    // so configDir must be set before this is used.
    return TheStore().configDir + QLatin1Char('/') + file;
}

bool IsAppIcon(const IconSpec& entry)
{
    return std::string_view(entry.name) == "logo";
}

void LoadIcon(Store& store, const IconSpec& entry)
{
    const QString file = IconFile(entry);
    // The same relative path names the file on disk and the built-in resource; only the prefix
    // differs.
    const QPixmap pix =
        CreatePixmap(ConfigPath(file), StaticResourcePath(file), entry.size, entry.size, true);
    store.icons.insert(QString::fromLatin1(entry.name), CreateIcon(pix));
}

// The recoloured SVG's file, written on first use.
QString RecolouredSvgFile(const QString& color, const QByteArray& svg, const QString& name, bool always)
{
    // An empty colour stays empty and means "keep the fills of the SVG"; a malformed one such as
    // "red" becomes the default colour. Only a checked value gets into the file name and the SVG
    // text.
    const QString safe = color.isEmpty() ? QString() : SanitizeColor(color);
    const QString folder = QString::fromStdString(PrivateTempFolder());
    // Without a temp folder the result is an empty path, which the callers turn into an empty icon
    // or pixmap.
    if (folder.isEmpty()) {
        return {};
    }
    // Name and colour together identify the cached file: "color_palette" with "#FF0000" gives
    // "color_palette_#FF0000.svg". Two different SVGs must not share a name, or the second would
    // be shown with the first one's file.
    const QString path = folder + QLatin1Char('/') + name + QLatin1Char('_') + safe + QStringLiteral(".svg");
    // An existing file is returned without a look at its contents, so a changed SVG does not show
    // under the same name and colour while the old file remains.
    if (QFileInfo::exists(path)) {
        return path;
    }
    QByteArray text = svg;
    // Replaces each fill written as "#" and six hex digits in double quotes, so a picture of
    // several colours becomes a single-coloured one. Other forms, such as fill="none", stay. With
    // always set, the replacement runs for an empty colour as well.
    if (!safe.isEmpty() || always) {
        static const QRegularExpression fill(QStringLiteral("fill=\"#[0-9a-fA-F]{6}\""));
        QString s = QString::fromUtf8(text);
        s.replace(fill, QStringLiteral("fill=\"%1\"").arg(safe));
        text = s.toUtf8();
    }
    (void)WriteFileAtomic(QFile::encodeName(path).toStdString(),
                          std::string_view(text.constData(), text.size()), 0644);
    return path;
}

} // namespace

void InitBaseImages(const QString& configDir)
{
    RegisterImageResources();
    Store& store = TheStore();
    store.configDir = configDir;

    // Only the logo is loaded here; InitStaticImages skips it in turn, so it is not loaded twice.
    for (const IconSpec& entry : kIcons) {
        if (IsAppIcon(entry)) {
            LoadIcon(store, entry);
        }
    }
    for (const char* name : kCursors) {
        const QString file = QStringLiteral("icon/") + QLatin1String(name) + QStringLiteral(".png");
        const QPixmap pix =
            CreatePixmap(ConfigPath(file), StaticResourcePath(file), kCursorSize, kCursorSize, false);
        // The hot spot is the top left corner, so the pictures must have their tip there. The size
        // does not follow the screen rate, unlike that of the icons.
        store.cursors.insert(QString::fromLatin1(name), QCursor(pix, 0, 0));
    }
    store.hResize = QCursor(Qt::SizeHorCursor);
    store.vResize = QCursor(Qt::SizeVerCursor);
}

void InitStaticImages(const QString& configDir)
{
    // Comes first because it sets the folder that ConfigPath needs for each file below.
    InitBaseImages(configDir);
    Store& store = TheStore();
    for (const IconSpec& entry : kIcons) {
        if (!IsAppIcon(entry)) {
            LoadIcon(store, entry);
        }
    }
    for (const PixmapSpec& entry : kPixmaps) {
        const QString file = QString::fromLatin1(entry.file);
        // Entries of width 0 keep their natural size and are not scaled by the screen rate. The 40
        // by 20 arrow, at a rate of 1.5, is fitted into 60 by 30.
        store.pixmaps.insert(file, CreatePixmap(ConfigPath(file), StaticResourcePath(file), entry.width,
                                                entry.height, entry.width > 0));
    }
    for (const char* name : kFilesOnly) {
        const QString file = QString::fromLatin1(name);
        // Only puts the file on disk; nothing is kept in the store, since other code opens it by
        // its path.
        CreateFileFromResource(ConfigPath(file), StaticResourcePath(file));
    }
    for (const char* name : kRewritten) {
        const QString file = QString::fromLatin1(name);
        // The SVG lies under "svg/" in the resources but under "icon/" on disk, so its resource
        // path cannot be derived from the file name.
        const QString resource = file.endsWith(QLatin1String(".svg"))
                                     ? QStringLiteral(":/tolvi/svg/color_palette.svg")
                                     : StaticResourcePath(file);
        // Writes without checking for an existing file, so changes made to these copies last only
        // until the next start.
        WriteBytes(ConfigPath(file), ReadResource(resource));
    }
}

const QIcon& AppIcon()
{
    // Asks g_store directly instead of TheStore(), so a call before start-up or after shutdown
    // does not create a store.
    if (g_store) {
        auto it = g_store->icons.constFind(QStringLiteral("logo"));
        if (it != g_store->icons.constEnd()) {
            return it.value();
        }
    }
    return Empty<QIcon>();
}

const QCursor& AppCursor()
{
    return CursorOrEmpty("mouse_normal");
}

const QCursor& HideCursor()
{
    return CursorOrEmpty("mouse_hide");
}

const QCursor& EditCursor()
{
    return CursorOrEmpty("mouse_edit");
}

const QCursor& QuestionCursor()
{
    return CursorOrEmpty("mouse_question");
}

const QCursor& HorizontalResizeCursor()
{
    return g_store ? g_store->hResize : Empty<QCursor>();
}

const QCursor& VerticalResizeCursor()
{
    return g_store ? g_store->vResize : Empty<QCursor>();
}

QIcon Icon(const QString& name)
{
    // An unknown name gives an empty icon. The key is the bare name, such as "play", without
    // folder or extension.
    return g_store ? g_store->icons.value(name) : QIcon();
}

QPixmap Pixmap(const QString& file)
{
    // Here the key is the whole relative path, such as "other/manga_error.png"; an unknown one
    // gives a null pixmap.
    return g_store ? g_store->pixmaps.value(file) : QPixmap();
}

QStringList StaticImageFiles()
{
    // Built from the same tables that the loading uses, so a new row in one of them shows up here
    // without further work. The paths are relative to the configuration folder.
    QStringList files;
    for (const IconSpec& entry : kIcons) {
        files << IconFile(entry);
    }
    for (const char* name : kCursors) {
        files << QStringLiteral("icon/") + QLatin1String(name) + QStringLiteral(".png");
    }
    for (const PixmapSpec& entry : kPixmaps) {
        files << QString::fromLatin1(entry.file);
    }
    for (const char* name : kFilesOnly) {
        files << QString::fromLatin1(name);
    }
    for (const char* name : kRewritten) {
        files << QString::fromLatin1(name);
    }
    return files;
}

QString StaticResourcePath(const QString& file)
{
    // "icon/play.png" becomes ":/tolvi/icon/play.png".
    return QStringLiteral(":/tolvi/") + file;
}

void CreateFileFromResource(const QString& path, const QString& resource)
{
    // A file that is already there is kept whatever it contains, so a picture the user has
    // replaced survives the next start.
    if (QFileInfo::exists(path)) {
        return;
    }
    const QByteArray bytes = ReadResource(resource);
    // Writing an empty file would do lasting harm: the check above would find it at later starts
    // and never unpack the picture again.
    if (bytes.isEmpty()) {
        return;
    }
    WriteBytes(path, bytes);
}

QPixmap CreatePixmap(const QString& path, const QString& resource, int width, int height, bool scaleByScreen)
{
    // Unpacks first and loads from disk afterwards, so a replaced copy on disk takes precedence
    // over the built-in picture.
    CreateFileFromResource(path, resource);
    QPixmap pix;
    // A copy that could not be written (a full disk, a run folder without write access) leaves
    // the built-in picture.
    if (!pix.load(path) && !pix.load(resource)) {
        return QPixmap();
    }
    // If either side is 0 the picture keeps its natural size, and scaleByScreen has no effect.
    if (width > 0 && height > 0) {
        double w = width;
        double h = height;
        if (scaleByScreen) {
            w *= ScreenRate.load();
            h *= ScreenRate.load();
        }
        // Width and height form a box the picture is fitted into: a 40 by 40 picture in a 40 by 20
        // box comes out as 20 by 20. Fractions are cut off, so 15 design pixels at a rate of 1.25
        // give 18, not 18.75.
        pix = pix.scaled(static_cast<int>(w), static_cast<int>(h), Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
    }
    return pix;
}

QIcon CreateIcon(const QPixmap& pixmap)
{
    QIcon icon;
    // Only the normal, off state gets a picture; Qt derives the others, such as the greyed one,
    // from it.
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    return icon;
}

const QByteArray& PaletteSvg()
{
    // Read once, on first use. Callers get a reference to the same bytes for the rest of the run.
    static const QByteArray svg = ReadResource(QStringLiteral(":/tolvi/svg/color_palette.svg"));
    return svg;
}

const QByteArray& SquareSvg()
{
    static const QByteArray svg = ReadResource(QStringLiteral(":/tolvi/svg/square_color.svg"));
    return svg;
}

QString SanitizeColor(const QString& color)
{
    static const QRegularExpression valid(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    // "#5b8ff9" passes unchanged, while "#FFF", a colour name or an empty text gives the default
    // colour.
    return valid.match(color).hasMatch() ? color : QString::fromLatin1(kDefaultColor);
}

QIcon GetCustomColorSvgIcon(const QString& color, const QByteArray& svg, const QString& name)
{
    // With false for the last argument, an empty colour yields the SVG with its own fills.
    const QString file = RecolouredSvgFile(color, svg, name, false);
    return file.isEmpty() ? QIcon() : QIcon(file);
}

QPixmap GetCustomColorSvgPixmap(const QString& color, const QByteArray& svg, const QString& name)
{
    const QString file = RecolouredSvgFile(color, svg, name, false);
    return file.isEmpty() ? QPixmap() : QPixmap(file);
}

QIcon GetCustomColorSquareIcon(const QString& color)
{
    const QString file = RecolouredSvgFile(color, SquareSvg(), QStringLiteral("square_color"), true);
    return file.isEmpty() ? QIcon() : QIcon(file);
}

bool IsNearWhite(const QString& color)
{
    // Pure white is answered at once, without the conversion to Lab; a mixed-case spelling such as
    // "#ffFFff" takes the long way to the same result.
    if (color == QLatin1String("#ffffff") || color == QLatin1String("#FFFFFF")) {
        return true;
    }
    static const QRegularExpression valid(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    // Text that is not a six-digit colour counts as not near white, so the caller goes on to
    // recolour, where the default colour takes its place.
    if (!valid.match(color).hasMatch()) {
        return false;
    }
    // Drops the "#" and reads the rest as one hex number, from which the shifts take the channels:
    // "#FAFBFC" gives 250, 251 and 252.
    const uint rgb = color.mid(1).toUInt(nullptr, 16);
    const LabColor lab = Rgb2lab((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    const LabColor white = Rgb2lab(255, 255, 255);
    // Compares by colour distance instead of by channel; white itself has distance 0, and a
    // distance of exactly 3.0 still counts as near.
    return DeltaE(white.L, white.A, white.B, lab.L, lab.A, lab.B) <= 3.0;
}

QIcon GetCustomColorPaletteIcon(const QString& color, bool whiteCheck)
{
    if (whiteCheck && IsNearWhite(color)) {
        // Checks g_store first because ConfigPath would otherwise create a store without a folder;
        // with none, the built-in picture is used directly.
        const QString fixed = g_store ? ConfigPath(QStringLiteral("icon/color_palette.png"))
                                      : StaticResourcePath(QStringLiteral("icon/color_palette.png"));
        return QIcon(fixed);
    }
    return GetCustomColorSvgIcon(color, PaletteSvg(), QStringLiteral("color_palette"));
}

} // namespace tolvi
