#pragma once

// TransProcessTab: the batch progress panel, a floating panel inside the workbench over the page
// area. It shows the state picture, the overall progress over all pages, the five steps of the
// current page with their dots and elapsed times, and a coloured log. It carries the batch's stop
// flag (set from its stop box) and the flag that remembers whether any step failed.
//
//   GlobalTransProcessTab().ResetProgress(pages.size());      // the batch starts (any thread)
//   {
//       StepTimerScope timer(StepKey::Ocr);                     // "识别" counts while it lives
//       ok = ...;
//       GlobalTransProcessTab().SetPartStatus("ocr", ok);
//   }
//   GlobalTransProcessTab().SetMessageText("p01.jpg 翻译成功", "green");
//   GlobalTransProcessTab().SetProgress(100.0 * done / pages.size(), "3/10");
//   if (GlobalTransProcessTab().StopSign) break;              // after each page
//   GlobalTransProcessTab().EndBatch();                         // on every way out
//
// Every method may be called from any thread: the widget work runs on the GUI thread, queued in
// call order. The step clocks are one 100 ms timer on the GUI thread.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;

namespace tolvi {

class TransProcessTab;

// The five steps of a page, in panel order: "超分", "识别", "擦除", "翻译", "渲染".
enum class StepKey { Isr = 0, Ocr, Ipt, Nlp, Rdr };
inline constexpr int kStepCount = 5;

// The panel's widget: its resize runs the panel's layout.
class TransProcessWidget : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TransProcessWidget)

public:
    TransProcessWidget(TransProcessTab* owner, QWidget* parent) : QWidget(parent), m_owner(owner) {}

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TransProcessTab* m_owner;
};

class TransProcessTab {
public:
    TransProcessTab() = default;
    TransProcessTab(const TransProcessTab&) = delete;
    TransProcessTab& operator=(const TransProcessTab&) = delete;

    // Builds the hidden panel on `parent` (the workbench window); `pageList` is the page list
    // whose height sets the expanded height. GUI thread, once.
    void NewTransProcessTab(QWidget* parent, QWidget* pageList);

    // Clears StopSign and IsError, greys the dots, sets the time labels to "- s", the bar to 0,
    // the progress text to "0/<n>" and the title line to "0/<n>   翻译进行中...", clears the log,
    // shows the running picture and marks the batch as running.
    void ResetProgress(int pages);
    // Sets the bar and the progress text ("3/10"). At 100 or more the title line reads the text
    // and "   翻译完成!" and the batch counts as ended; below it reads "   翻译进行中..." and the
    // dots and time labels are reset for the next page.
    void SetProgress(double percent, const QString& text);
    // A step's result: its dot turns done or failed ("isr", "ocr", "ipt", "nlp", "rdr"; other keys
    // change no dot). The first failure since the reset sets IsError and shows the error picture.
    void SetPartStatus(const QString& key, bool success);
    // Appends one log line in `color` ("red", "green"); the text is shown as typed, never as markup.
    void SetMessageText(const QString& text, const QString& color);
    // Shows the end picture of a batch: success when no step failed, else the error picture stays.
    void ShowEndPicture();
    // The batch has ended (finished, stopped or failed); closing the panel no longer asks.
    void EndBatch();

    // The clock of one step: its time label counts "%.1f s" from now until StopStepTimer.
    void StartStepTimer(StepKey step);
    void StopStepTimer(StepKey step);

    // Handlers (GUI thread).
    void ClickCloseButton();  // hides when no batch runs (or the bar is full), else asks
    void ClickResizeButton(); // collapses to the title line, or expands
    void ResizeEvent();       // keeps the expanded panel at least 450 high and lays it out
    bool IsCollapsed() const;

    // Fields, GUI thread unless said otherwise.
    QPointer<TransProcessWidget> Window;
    QPointer<QLabel> ImageLabel;
    QPointer<QProgressBar> ProgressBar;
    QPointer<QLabel> ProgressLabel;
    QPointer<QLabel> IsrIconLabel, OcrIconLabel, IptIconLabel, NlpIconLabel, RdrIconLabel;
    QPointer<QLabel> IsrTimeLabel, OcrTimeLabel, IptTimeLabel, NlpTimeLabel, RdrTimeLabel;
    QPointer<QTextBrowser> MessageText;
    QPointer<QPushButton> ResizeButton;
    QPointer<QLabel> ProcessTitleLabel;
    QPixmap NorDotPixmap, FinDotPixmap, ErrDotPixmap;
    QPointer<QPushButton> CloseButton;
    QPointer<QLabel> EntiretyBgLabel, NowPageBgLabel;
    QPointer<QLabel> ProcessLabel, DetailLabel;
    QPointer<QMessageBox> StopBox;
    std::atomic<bool> StopSign{false}; // any thread: the user asked the batch to stop
    std::atomic<bool> IsError{false};  // any thread: a step failed in this batch
    std::atomic<bool> BatchRunning{false};

    QLabel* IconLabel(StepKey step) const;
    QLabel* TimeLabel(StepKey step) const;

private:
    void ResetSteps();
    void RefreshProcessBarTimeLabel();
    void FinishStep(StepKey step, std::chrono::steady_clock::time_point end);
    void SetStatePicture(const QString& file);

    QPointer<QWidget> m_pageList;
    QPointer<QTimer> m_stepTicker;
    std::array<std::optional<std::chrono::steady_clock::time_point>, kStepCount> m_stepStart;
    QPointer<QLabel> m_overallTitle, m_pageTitle;
    std::array<QPointer<QLabel>, kStepCount> m_stepNames;
    std::array<QPointer<QLabel>, kStepCount - 1> m_stepLines;
    QString m_statePicture;
};

// The process-wide panel (built by the workbench's UI).
TransProcessTab& GlobalTransProcessTab();

// Runs a step's clock for the lifetime of the scope (every way out stops it).
class StepTimerScope {
public:
    explicit StepTimerScope(StepKey step) : m_step(step) { GlobalTransProcessTab().StartStepTimer(step); }
    ~StepTimerScope() { GlobalTransProcessTab().StopStepTimer(m_step); }
    StepTimerScope(const StepTimerScope&) = delete;
    StepTimerScope& operator=(const StepTimerScope&) = delete;

private:
    StepKey m_step;
};

// Styles a label as a 2-pixel line in #E5E6EB.
void NewProcessLine(QLabel* label);

} // namespace tolvi
