#pragma once

// The comic first-use guide: five speech bubbles inside the workbench window, one at a time, each
// pointing at the control to use next, over a grey layer (GuideMask of the workbench). The login
// and the mode choice start it once per installation (MangaGuideDisplayed of the local settings).
//
//   MangaUI();           // after the workbench window exists (GUI thread, once)
//   ShowMangaGuide();    // step 1
//
// "上一步" and "下一步" move one step back or on; "跳过", or "下一步" on the last step, ends it.

#include <QPointer>

#include <atomic>

class QLabel;
class QPushButton;
class QTextBrowser;
class QWidget;

namespace tolvi {

// One bubble: its picture, text box and the three buttons.
struct MangaGuideBubble {
    QPointer<QWidget> Widget;
    QPointer<QLabel> Picture;
    QPointer<QTextBrowser> Text;
    QPointer<QPushButton> SkipButton;
    QPointer<QPushButton> BackButton;
    QPointer<QPushButton> NextButton;
};

struct GuideManga {
    QPointer<QWidget> LeftGuideWidget;
    QPointer<QTextBrowser> LeftGuideText;
    QPointer<QWidget> RightGuideWidget;
    QPointer<QTextBrowser> RightGuideText;
    QPointer<QWidget> DownGuideWidget;
    QPointer<QTextBrowser> DownGuideText;
    MangaGuideBubble Left, Right, Down;
};

// The process-wide record.
GuideManga& GlobalGuideManga();

// The current step, 1 to 5.
extern std::atomic<int> MangaGuideStep;
inline constexpr int kMangaGuideSteps = 5;

// Builds the three hidden bubbles as children of the workbench window (GUI thread; a second call
// or a call before the workbench exists changes nothing).
void MangaUI();
// Shows the grey layer and step 1.
void ShowMangaGuide();
// Hides the three bubbles and the grey layer.
void ClickMangaGuideSkipButton();
// Moves the guide by `delta` steps (0 redraws the current one); below 1 stays at 1, past the last
// step ends the guide.
void ChangeMangaGuideContent(int delta);

} // namespace tolvi
