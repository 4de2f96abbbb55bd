#pragma once

// The first-use guide of real-time mode: four speech bubbles, one at a time, each pointing at a
// button of the translation window, with "跳过", "上一步" and "下一步". While it runs the
// translation window keeps its tool bar shown and takes no input, and the range frame is hidden.
// The caller saves RealTimeGuideDisplayed right after starting it, so it runs once per
// installation whether finished or skipped.
//
//   InitGuide();            // CreateUI, once, after the translation window
//   ShowRealTimeGuide();    // the login or the mode window, the first time

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tolvi {

// One bubble: a frameless top-level window with its picture, text and three buttons.
struct GuideBubble {
    QPointer<QWidget> Widget;
    QPointer<QLabel> Label;
    QPointer<QPushButton> SkipButton;
    QPointer<QPushButton> BackButton;
    QPointer<QPushButton> NextButton;
};

struct GuideRealTime {
    GuideBubble Left;  // LeftGuideWidget, LeftGuideLabel
    GuideBubble Right; // RightGuideWidget, RightGuideLabel

    // Builds both bubbles hidden (GUI thread; a second call changes nothing).
    void RealTimeUI();
};

// The process-wide record and the current step (1 to 4; GUI thread).
GuideRealTime& GlobalGuideRealTime();
int RealTimeGuideStep();

// Builds the guides (GUI thread).
void InitGuide();

void ShowRealTimeGuide();
void ClickRealTimeGuideSkipButton();
// Moves by `delta` steps; below the first stays at the first, past the last ends the guide.
void ChangeRealTimeGuideContent(int delta);

// The rich text of a step (1 to 4), blue button names and the counter after two line breaks.
QString RealTimeGuideText(int step);

} // namespace tolvi
