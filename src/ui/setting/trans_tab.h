#pragma once

// The translation-source page's engine rows: status chips, dialog openers and the status probes.
//
// A chip reads "可使用", "未配置" (no key stored) or "不可用" (a stored key whose test failed, with
// the failure's line under the row); for the seven key engines "未配置" keeps the switch off and
// the workbench from choosing the engine, while "不可用" leaves both to the user. The probes run as
// background tasks and set their chip on the GUI thread; when two probes of one engine overlap, only the one
// started last sets the chip, so a slow probe with an old key never overwrites the answer for the new one.

#include <string>

class QLabel;

namespace tolvi {

inline constexpr const char* kStatusUsable = "可使用";
inline constexpr const char* kStatusNotConfigured = "未配置";
inline constexpr const char* kStatusFailed = "不可用";

// Sets a chip to usable or not configured (GUI thread).
void SetStatusLabel(QLabel* label, bool usable);
// Sets a chip to a failed test of a stored key and shows the failure's line (GUI thread).
void SetStatusFailure(QLabel* label, const std::string& line);
// The failure line shown under a chip, or null while the chip shows none.
QLabel* StatusFailureLine(QLabel* label);

// The eight status probes (each meant for a background task of its own).
void RefreshAliyunStatus();
void RefreshTencentStatus();
void RefreshBaiduStatus();
void RefreshCaiyunStatus();
void RefreshYoudaoStatus();
void RefreshXiaoniuStatus();
void RefreshHuoshanStatus();
void RefreshTolviStatus();

// The dialog openers of the rows, also reached from the workbench and the key-missing box: each
// fills its dialog from the settings and shows it (the clicked flag is ignored). GUI thread.
void ClickAliyunConfigButton(bool checked = false);
void ClickBaiduConfigButton(bool checked = false);
void ClickCaiyunConfigButton(bool checked = false);
void ClickHuoshanConfigButton(bool checked = false);
void ClickTencentConfigButton(bool checked = false);
void ClickXiaoniuConfigButton(bool checked = false);
void ClickYoudaoConfigButton(bool checked = false);
void ClickLlamaConfigButton(bool checked = false);
void ClickTgwConfigButton(bool checked = false);
void ClickChatGPTConfigButton(bool checked = false);
void ClickGeneralLLMConfigButton_1(bool checked = false);
void ClickGeneralLLMConfigButton_2(bool checked = false);

// The chip text of an engine by its display name ("百度", "彩云", ...); empty when the engine has
// no chip. GUI thread.
std::string TransEngineStatus(const std::string& displayName);
// Opens the key or LLM dialog of an engine by its display name (GUI thread).
void OpenTransKeyDialog(const std::string& displayName);

// Registers the page's, the popup's and the key dialogs' hand-offs (start-up).
void WireEnginePage();

} // namespace tolvi
