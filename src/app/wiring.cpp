#include "wiring.h"

#include "config/dict_info_config.h"
#include "config/user_config.h"
#include "model/language_tables.h"
#include "ui/offline_model/engine_ui_bridge.h"
#include "ui/windows/handoff.h"
#include "utils/offline/offline.h"

#include <memory>

namespace tolvi {

void WireModules()
{
    UserConfigDefaultSources sources;
    sources.nodeURL = [] {
        return GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.OnlineOcrV3; });
    };
    sources.isEngineDisplayName = [](std::string_view name) {
        return TransTypeReverseMap.find(name) != TransTypeReverseMap.end();
    };
    SetUserConfigDefaultSources(std::move(sources));

    // The windows and engines of other modules register their hand-offs (ui/windows/handoff.h)
    // here as they join the program.
    offline::SetEngineUi(std::make_shared<EngineUiBridge>());
    handoff::RunOCR.Set(offline::RunOCR);
    handoff::RunTTS.Set(offline::RunTTS);
    handoff::CloseOCR.Set(offline::CloseOCR);
    handoff::CloseTTS.Set(offline::CloseTTS);
    handoff::CloseRDR.Set(offline::CloseRDR);
    handoff::ClosePPC.Set(offline::ClosePPC);
}

} // namespace tolvi
