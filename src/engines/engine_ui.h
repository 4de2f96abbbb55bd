#pragma once

// What the engine programs need of the windows: message boxes, the shared progress window, the
// settings window's run buttons and the log window's tabs. The engine layer sits below the
// windows, so it talks to them through this interface; the window layer registers the real one
// at start-up (ui/offline_model/engine_ui_bridge.h). Every call may come from any thread and
// returns without waiting, except AskAvx, which waits for the user's answer.

#include "core/logger/logger.h"

#include <functional>
#include <memory>
#include <string>

namespace tolvi {

class ProgressWriter;

namespace offline {

enum class Engine { OCR, TTS, PPC, RDR };

class EngineUi {
public:
    virtual ~EngineUi() = default;

    // The shared non-modal message box.
    virtual void ShowBox(const std::string& title, const std::string& text) = 0;
    // The modal styled box with "我想试试" and "取消": false only for "取消".
    virtual bool AskAvx(const std::string& title, const std::string& text) = 0;
    // A non-modal styled box with the buttons `acceptText` and "忽略". The pressed button's
    // function runs on the GUI thread; it must hand anything that waits to a background task.
    virtual void Offer(const std::string& title, const std::string& text, const std::string& acceptText,
                       std::function<void()> onAccept, std::function<void()> onIgnore) = 0;

    // The progress window: take it over with a title, type and writer, reset and show it; move
    // its bar and labels; hide it.
    virtual void ProgressStart(const std::string& title, const std::string& type,
                               std::shared_ptr<ProgressWriter> writer) = 0;
    virtual void ProgressUpdate(int value, const std::string& amount, const std::string& percent) = 0;
    virtual void ProgressFinish() = 0;

    // The settings window's run button of the OCR or TTS page.
    virtual void SetRunButtonEnabled(Engine engine, bool enabled) = 0;

    // The log window's tabs: clear, a line of program output, a green or red status line.
    virtual void ClearLog(EngineLog log) = 0;
    virtual void AppendLog(EngineLog log, const std::string& line) = 0;
    virtual void AppendStatus(EngineLog log, const std::string& line, bool green) = 0;
};

// Registers the windows' side (start-up, before any engine starts); an empty pointer puts back
// the default, which only logs.
void SetEngineUi(std::shared_ptr<EngineUi> ui);
// The registered side.
std::shared_ptr<EngineUi> Ui();

} // namespace offline
} // namespace tolvi
