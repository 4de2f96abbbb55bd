/*
 * Defines the shared objects through which the workbench calls functions that other modules
 * register. Each object is built from the text of its own identifier, and its template argument
 * fixes the signature that both caller and registered function must follow. The header declares
 * the same objects extern, so a signature changed here without the header no longer compiles.
 * Nothing is registered or called here.
 */
#include "ui/manga/manga_handoff.h"

namespace tolvi::manga_handoff {

Handoff<bool()> CheckIsUpdatePPC("CheckIsUpdatePPC");
Handoff<void()> CreateInstallPPCMessage("CreateInstallPPCMessage");
Handoff<void()> UpdatePPC("UpdatePPC");
Handoff<void()> RunPPC("RunPPC");
Handoff<void()> ShowInstallRdrV2MsgBox("ShowInstallRdrV2MsgBox");
Handoff<void()> RunRDR("RunRDR");
Handoff<void()> RunRdrV2("RunRdrV2");
Handoff<bool()> RDRRunning("RDRRunning");
Handoff<bool()> RdrV2Ready("RdrV2Ready");
// The request is a non-const reference, so changes the registered function makes to it reach the
// caller; both strings are read-only.
Handoff<Error(MangaRdrRequest&, const std::string&, const std::string&, int)> RdrV2("RdrV2");
Handoff<bool(const std::string&)> RdrV2CheckFontAvailable("RdrV2CheckFontAvailable");
Handoff<Error(const std::string&)> RdrV2FixFont("RdrV2FixFont");
Handoff<void(const std::vector<std::string>&, const std::string&)> BatchTransProcess("BatchTransProcess");
Handoff<void(std::uint64_t login)> ClearHotkeysRegistered("ClearHotkeysRegistered");
Handoff<void()> SaveUserConfig("SaveUserConfig");
Handoff<void(const std::string&)> ShowSettingWindow("ShowSettingWindow");
Handoff<void()> ShowHistoryWindow("ShowHistoryWindow");
Handoff<void()> ShowTextLibWindow("ShowTextLibWindow");
Handoff<std::string(const std::string&)> TransEngineStatus("TransEngineStatus");
Handoff<void(const std::string&)> OpenTransKeyDialog("OpenTransKeyDialog");
Handoff<void()> InitMangaSetting("InitMangaSetting");
Handoff<void()> MangaSettingSetConfig("MangaSettingSetConfig");
Handoff<Error(const EditRegion&)> ManualOCR("ManualOCR");
Handoff<Error(const EditRegion&)> AreaRecover("AreaRecover");
Handoff<Error(const EditRegion&)> AddTextBlock("AddTextBlock");
Handoff<void(const manga::TextBlockData&)> FillTextBlockPanel("FillTextBlockPanel");
// The optional separates having no edit from an edit whose fields happen to be empty.
Handoff<std::optional<manga::BlockEdit>()> TakeBlockEdit("TakeBlockEdit");
Handoff<void(const manga::BlockEdit&, const Result<QRect>&)> BlockEditSaved("BlockEditSaved");
Handoff<Error(bool)> SaveBlockEdits("SaveBlockEdits");

} // namespace tolvi::manga_handoff
