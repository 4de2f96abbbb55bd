#include "wiring.h"

#include "config/dict_info_config.h"
#include "config/user_config.h"
#include "model/language_tables.h"
#include "ui/guide/guide.h"
#include "ui/message/message.h"
#include "ui/mode/mode.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QMessageBox>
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

    // Real-time mode: the translation window, the mode choice and the first-use guide.
    handoff::BuildMode.Set([] { GlobalMode().UI(); });
    handoff::InitTranslation.Set(&InitTranslation);
    handoff::InitGuide.Set(&InitGuide);
    handoff::ShowTranslationWindow.Set([] {
        if (QWidget* window = GlobalTranslation().Window) {
            window->show();
        }
    });
    handoff::ShowModeWindow.Set([] {
        if (QWidget* window = GlobalMode().Window) {
            window->show();
            window->activateWindow();
        }
    });
    handoff::ShowTransQuitBox.Set([] { ShowMessageBox(GlobalTranslation().TransQuitBox); });
    handoff::ShowRealTimeGuide.Set(&ShowRealTimeGuide);
    handoff::RefreshTranslationStyleSheet.Set(&RefreshTranslationStyleSheet);
    handoff::ConnectTextAreaChanged.Set([] { ConnectTextAreaChanged(true); });
}

} // namespace tolvi
