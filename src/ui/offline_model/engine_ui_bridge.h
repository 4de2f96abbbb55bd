#pragma once

// The windows' side of the local engine programs: their message boxes, the shared progress
// window, the settings window's run buttons and the log window's tabs.
//
//   offline::SetEngineUi(std::make_shared<EngineUiBridge>());   // start-up, GUI thread

#include "engines/engine_ui.h"

#include <QString>

#include <functional>

class QMessageBox;

namespace tolvi {

class EngineUiBridge : public offline::EngineUi {
public:
    void ShowBox(const std::string& title, const std::string& text) override;
    bool AskAvx(const std::string& title, const std::string& text) override;
    void Offer(const std::string& title, const std::string& text, const std::string& acceptText,
               std::function<void()> onAccept, std::function<void()> onIgnore) override;
    void ProgressStart(const std::string& title, const std::string& type,
                       std::shared_ptr<ProgressWriter> writer) override;
    void ProgressUpdate(int value, const std::string& amount, const std::string& percent) override;
    void ProgressFinish() override;
    void SetRunButtonEnabled(offline::Engine engine, bool enabled) override;
    void ClearLog(EngineLog log) override;
    void AppendLog(EngineLog log, const std::string& line) override;
    void AppendStatus(EngineLog log, const std::string& line, bool green) override;
};

// The styled offer box ("更新提醒" with `acceptText` and "忽略"), not yet shown (GUI thread).
// Pressing a button runs its function and closes the box.
QMessageBox* MakeEngineOfferBox(const QString& title, const QString& text, const QString& acceptText,
                                std::function<void()> onAccept, std::function<void()> onIgnore);

} // namespace tolvi
