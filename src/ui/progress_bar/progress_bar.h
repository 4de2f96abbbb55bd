#pragma once

// ProgressBar: the one progress window shared by the local-engine installs (download, then
// unpacking) and the workbench's import and export. A job takes the window over, shows it, drives
// it and hides it; its close button never closes it but asks whether to stop the job:
//
//   auto writer = std::make_shared<ProgressWriter>();
//   GlobalProgressBar()->Start("下载OCR", "ocr", writer);          // any thread
//   GlobalProgressBar()->Update(42, "12.00/30.00MB", "42.00%");     // any thread
//   GlobalProgressBar()->Finish();                                   // any thread
//
// For the install types ("ocr", "tts", "ppc", "rdr_v2") the stop cancels the writer; for the
// workbench types ("manga_input_image", "manga_output_image") it sets MangaStopSign.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QCloseEvent;
class QLabel;
class QMessageBox;
class QProgressBar;

namespace tolvi {

class ProgressWriter;

// The workbench's stop flag: its import and export loops check it after each page and stop.
// The window never clears it: the workbench clears it when an export starts, not when an import
// starts (a stop asked for during an import thus also ends the next import at its first page).
extern std::atomic<bool> MangaStopSign;

class ProgressBar;

// The progress window; a close request goes to its record.
class ProgressWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(ProgressWindow)

public:
    explicit ProgressWindow(ProgressBar* owner) : m_owner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ProgressBar* m_owner;
};

class ProgressBar {
public:
    ProgressBar() = default;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar();

    // Builds the hidden window and its two stop boxes (GUI thread, once).
    void UI();
    // Bar 0, amount "0/0", percent "0%" (GUI thread).
    void ResetProgress();
    // The close handler: always refused; asks to stop the running job.
    void CloseEvent(QCloseEvent* event);

    // Job helpers for any thread; each hands its work to the GUI thread, in call order.
    // Sets title, type and writer, resets the labels and shows the window.
    void Start(const QString& title, const QString& type, std::shared_ptr<tolvi::ProgressWriter> writer = {});
    void Update(int percent, const QString& amount, const QString& percentText);
    void Finish();

    // The fields below are the GUI thread's; jobs change them through the helpers above.
    QPointer<ProgressWindow> Window;
    QPointer<QProgressBar> Bar; // 0..100, text hidden
    QPointer<QLabel> ProgressLabel;
    QPointer<QLabel> FileSizeLabel;
    std::shared_ptr<tolvi::ProgressWriter> ProgressWriter;
    QString Type;
    QPointer<QMessageBox> InstallStopBox;
    QPointer<QMessageBox> OperationStopBox;
};

// The process-wide progress window record (built by the window builder with UI).
ProgressBar* GlobalProgressBar();

} // namespace tolvi
