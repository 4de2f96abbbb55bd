#include "wiring.h"

#include "config/dict_info_config.h"
#include "config/user_config.h"
#include "model/language_tables.h"
#include "ui/guide/guide_manga.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/manga_setting.h"
#include "ui/windows/handoff.h"

#include <QWidget>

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

    // The comic workbench, with its first-use guide built right after it: the guide's bubbles
    // are children of the workbench window.
    handoff::InitManga.Set([] {
        manga::Init();
        MangaUI();
    });
    handoff::ShowMangaWindow.Set([] {
        if (QWidget* window = manga::GlobalManga().Window.data()) {
            window->show();
            window->activateWindow();
        }
    });
    handoff::MangaSetConfig.Set([] { manga::SetConfig(); });
    manga_handoff::InitMangaSetting.Set([] { manga::GlobalMangaSetting().UI(); });
    manga_handoff::MangaSettingSetConfig.Set([] { manga::GlobalMangaSetting().SettingSetConfig(); });
    handoff::ShowMangaGuide.Set([] { ShowMangaGuide(); });
}

} // namespace tolvi
