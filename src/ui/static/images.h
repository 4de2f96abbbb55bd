#pragma once

// The built-in pictures. Every picture is compiled in as a Qt resource (":/tolvi/<folder>/<file>")
// and written under ./config/<folder>/ at start-up when the file is missing, then loaded back from
// disk, so a user may replace any picture with a file of the same name. "other/loading.gif" and
// "icon/color_palette.svg" are rewritten at every start.
//
//   button->setIcon(Icon("play"));                        // ./config/icon/play.png at 20 x 20
//   label->setPixmap(Pixmap("other/manga_success.png"));
//   edit->setCursor(EditCursor());
//   QPixmap bg = CreatePixmap("./config/background/login.png", ":/tolvi/background/login.png",
//                             500, 566, true);             // a window's own picture
//
// Icons take a user colour through the recoloured SVGs (GetCustomColor*), cached in the private
// temp folder of this process.

#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tolvi {

// Writes every missing picture under `configDir` (./config) and loads the shared icons, cursors
// and pixmaps. GUI thread, at start-up after the Qt application exists.
void InitStaticImages(const QString& configDir = QStringLiteral("./config"));
// Only the part of it that every window and box takes from the first one on: the application
// icon and the cursors. The start-up loads these before the login window and the rest (large
// backgrounds that take a good part of a second to decode) once the login window is on screen.
void InitBaseImages(const QString& configDir = QStringLiteral("./config"));

// The window icon of every window and box (icon/logo.ico) and the cursor of every window
// (icon/mouse_normal.png). Empty until InitBaseImages or InitStaticImages ran.
const QIcon& AppIcon();
const QCursor& AppCursor();
const QCursor& HideCursor();     // icon/mouse_hide.png: over push buttons
const QCursor& EditCursor();     // icon/mouse_edit.png: over text fields and editable items
const QCursor& QuestionCursor(); // icon/mouse_question.png: over help marks
const QCursor& HorizontalResizeCursor();
const QCursor& VerticalResizeCursor();

// A shared icon by its file's base name ("play", "logo", "manga_close"); an empty icon for an
// unknown name.
QIcon Icon(const QString& name);
// A shared pixmap by its path below ./config ("background/register.png"); empty when unknown.
QPixmap Pixmap(const QString& file);

// Every file that InitStaticImages writes, as paths below ./config, in writing order.
QStringList StaticImageFiles();
// The resource path of a file below ./config (":/tolvi/icon/play.png").
QString StaticResourcePath(const QString& file);

// Writes the resource `resource` to `path` when no file is there yet (folders 0755, file 0644).
// A file that exists is never touched; failures are ignored.
void CreateFileFromResource(const QString& path, const QString& resource);
// Writes `resource` to `path` unless it is there, then loads the file. With both sizes above 0 the
// picture is scaled smoothly into that box (times ScreenRate, truncated, when `scaleByScreen`),
// keeping its aspect ratio.
QPixmap CreatePixmap(const QString& path, const QString& resource, int width, int height, bool scaleByScreen);
// An icon holding `pixmap` for the normal mode and the off state.
QIcon CreateIcon(const QPixmap& pixmap);

// The SVG texts of the palette icon and of the square swatch.
const QByteArray& PaletteSvg();
const QByteArray& SquareSvg();

// A colour is accepted as "#" and six hexadecimal digits; anything else becomes "#5B8FF9"
// (colours come from synchronised settings and end up in a file name and in SVG markup).
QString SanitizeColor(const QString& color);

// The SVG with every six-digit fill set to `color` (an empty colour leaves it unchanged), written
// once as "<name>_<color>.svg" in the private temp folder and loaded from there.
QIcon GetCustomColorSvgIcon(const QString& color, const QByteArray& svg, const QString& name);
QPixmap GetCustomColorSvgPixmap(const QString& color, const QByteArray& svg, const QString& name);
// The square swatch in `color` (always recoloured, cached as "square_color").
QIcon GetCustomColorSquareIcon(const QString& color);
// The palette in `color`; with `whiteCheck`, white or a colour within CIE94 distance 3 of white
// gives the fixed icon/color_palette.png instead.
QIcon GetCustomColorPaletteIcon(const QString& color, bool whiteCheck);
// True for a colour that the palette's white check treats as white.
bool IsNearWhite(const QString& color);

} // namespace tolvi
