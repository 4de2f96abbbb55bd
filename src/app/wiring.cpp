#include "wiring.h"

#include "config/dict_info_config.h"
#include "config/user_config.h"
#include "model/language_tables.h"
#include "ui/setting/setting_wiring.h"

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
    WireSettingWindow();
}

} // namespace tolvi
