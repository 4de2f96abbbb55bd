#pragma once

// The local-engine log window and the program's tray icon. One tab per local engine program shows
// its live output; the tray icon brings the window back and offers the second way to quit.
//
//   ClearEngineTab(EngineLog::OCR);                                      // any thread
//   AppendEngineStatus(EngineLog::OCR, "本地OCR运行中...", StatusColor::Green);
//   AppendEngineOutput(EngineLog::OCR, line);                            // program output
//
// Writes are handed to the GUI thread in call order, so the lines of one program keep their order.
// Program output is always shown as plain text: an engine's line (or a renderer's error JSON that
// carries translated text) can hold markup, and it is shown as the characters it is. Only the
// status lines written by this program are coloured.

#include "core/logger/logger.h"

#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

class QCloseEvent;
class QShowEvent;
class QTabWidget;
class QTextEdit;

namespace tolvi {

// The most paragraphs a tab keeps; older lines are dropped first.
inline constexpr int kEngineTabMaxLines = 200;

// The log window's title, which says where the window is found again after a close: the tray
// where the desktop has one, else the 运行日志 buttons (the settings' local OCR page and the
// workbench).
QString EngineLogTitle(bool trayAvailable);

// Closing the log window only hides it: it retreats to the tray, or where there is none, to the
// 运行日志 buttons.
class OfflineModelWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(OfflineModelWindow)

public:
    OfflineModelWindow() = default;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

struct OfflineModel {
    QPointer<OfflineModelWindow> Window;
    QPointer<QSystemTrayIcon> TrayIcon;
    QPointer<QTabWidget> Tabs;
    QPointer<QTextEdit> OCRText; // "本地OCR"
    QPointer<QTextEdit> TTSText; // "本地朗读"
    QPointer<QTextEdit> RDRText; // "漫画渲染"
    QPointer<QTextEdit> PPCText; // "漫画加速"
    QPointer<QTextEdit> ISRText; // "漫画超分"

    // Builds the hidden window, its five tabs and the tray icon, and shows the tray icon (GUI
    // thread; a second call changes nothing).
    void UI();
    // The view of one engine's tab; null before UI.
    QTextEdit* View(EngineLog log) const;
};

// The process-wide record.
OfflineModel& GlobalOfflineModel();

// The tray icon's activation handler: a plain click shows and activates the log window; double
// and middle clicks and context requests do nothing here.
void ConnectActivated(QSystemTrayIcon::ActivationReason reason);

enum class StatusColor { Green, Red };

// Writers for any thread (no-ops before UI).
void ClearEngineTab(EngineLog log);
// One line of a program's output, as plain text.
void AppendEngineOutput(EngineLog log, const QString& line);
// One of this program's status lines ("本地OCR运行中..."), in green or red.
void AppendEngineStatus(EngineLog log, const QString& line, StatusColor color);

// Hides the tray icon (the quit boxes and the login window's close do it before the event loop
// ends).
void HideTrayIcon();

} // namespace tolvi
