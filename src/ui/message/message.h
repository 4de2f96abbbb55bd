#pragma once

// Message boxes. Every box has one look, made by MessageBox (GUI thread). Two shared boxes serve
// the whole program: CreateMessageBox shows one without waiting, ExecMessageBox runs the other
// modally. Both may be called from any thread; the box is handled on the GUI thread through the
// signal hub, and the title and text of the latest request win (a request while a shared box is
// open replaces its title and text).
//
// Box texts are plain text: outside text (service notices, engine errors) is never read as HTML.
//
// Every box stays in sight: one that opens goes where it covers no open box, and the open boxes
// stay above the program's other windows (the always-on-top ones included), the modal ones above
// the rest and otherwise the latest shown or clicked on top.

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace tolvi {

// A new parentless, non-modal, stay-on-top, fixed-size box with the application icon and cursor
// and "font-size: 10pt"; no buttons (the caller adds them). Unless its owner moves it, it opens
// over the middle of the window it concerns (the active window, else the translation window while
// that shows), clear of that window's title bar and top row of controls, inside the available area
// of its screen. GUI thread only.
QMessageBox* MessageBox();

// Makes the two shared boxes, each with one "OK" button, and starts keeping every box in sight.
// GUI thread, once at start-up, after the application.
void InitMessageBoxes();
QMessageBox* SharedMessageBox();
QMessageBox* SharedExecMessageBox();

// Shows the shared non-modal box with `title` and `text`; returns at once.
void CreateMessageBox(const QString& title, const QString& text);
void CreateMessageBox(const std::string& title, const std::string& text);
void CreateMessageBox(const char* title, const char* text);

// The same on the modal box. On the GUI thread it returns when the box is closed; from any other
// thread it returns at once.
void ExecMessageBox(const QString& title, const QString& text);
void ExecMessageBox(const std::string& title, const std::string& text);
void ExecMessageBox(const char* title, const char* text);

// The title and text of the latest request.
QString MessageBoxTitle();
QString MessageBoxText();

// Handlers of MessageBoxSignal and ExecMessageBoxSignal (GUI thread).
void CreateSignalMessageBox(const QString& uuid);
void ExecSignalMessageBox(const QString& uuid);

// Puts `title` and `text` into `box` and sizes it to them: as wide as the text, the title and the
// title bar's controls need, a long text wrapped at the width Qt gives message boxes (at most
// 500 pixels), so a box that showed a short text earlier shows a long one whole.
void FillMessageBox(QMessageBox* box, const QString& title, const QString& text);

// Activates and shows a box without waiting (guard and confirmation boxes use it).
void ShowMessageBox(QMessageBox* box);
// Shows a box that the program raises by itself, not in answer to what the user just did (the
// update offer at start-up), without waiting: it comes up like any box but leaves the keyboard to
// the window the user types in, so that no key meant for that window presses one of its buttons;
// a click on it gives it the keyboard.
void ShowMessageBoxWithoutFocus(QMessageBox* box);
// Runs a box modally (GUI thread) and returns when it is closed; the shown hook sees it once its
// event loop runs.
void ExecShownMessageBox(QMessageBox* box);

// The open boxes bottom to top, as they are kept: the others in the order they were shown or
// clicked, then the modal ones.
std::vector<QWidget*> OpenMessageBoxes();
// Raises the open boxes in that order. Runs by itself whenever a box or another window of the
// program is shown or activated; code that raises windows of its own calls it after them.
void RaiseMessageBoxes();

// Test seam: called with every box right after it is shown (for a modal box: once its event loop
// runs), so a test can read it and press one of its buttons. Empty to switch off.
void SetMessageBoxShownHook(std::function<void(QMessageBox*)> hook);

// Presses the button of `box` whose text is `text`; false when there is none.
bool ClickMessageBoxButton(QMessageBox* box, const QString& text);

} // namespace tolvi
