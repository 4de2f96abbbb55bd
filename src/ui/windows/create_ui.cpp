/*
 * Builds the program's windows in one pass and then hands the login code the steps of its
 * post-login refresh. CreateUI calls some builders directly and the others through hand-offs, so
 * those have to be set before it runs. ConnectLoginRefresh comes last and only stores the steps;
 * none of them runs here.
 */
#include "ui/windows/create_ui.h"

#include "core/config/user_config.h"
#include "ui/login/login.h"
#include "ui/offline_model/offline_model.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

namespace tolvi {

namespace {

// Captures the hand-off by reference, so whatever it holds at the time of the call is used. The
// object must outlive the returned function, as the globals passed here do.
std::function<void()> Step(Handoff<void()>& handoff)
{
    return [&handoff] { handoff(); };
}

void ConnectLoginRefresh()
{
    LoginRefreshSteps steps;
    steps.RefreshTranslationStyleSheet = Step(handoff::RefreshTranslationStyleSheet);
    // FixedHeightUse is read when the refresh runs, not now, so the configuration in force at that
    // moment decides.
    steps.ConnectTextAreaChanged = [] {
        if (!GlobalUserConfig.Read([](const UserConfig& c) { return c.FixedHeightUse; })) {
            handoff::ConnectTextAreaChanged();
        }
    };
    steps.SettingSetConfig = Step(handoff::SettingSetConfig);
    steps.MangaSetConfig = Step(handoff::MangaSetConfig);
    steps.StatusProbes = {
        Step(handoff::RefreshAliyunStatus),  Step(handoff::RefreshTencentStatus),
        Step(handoff::RefreshBaiduStatus),   Step(handoff::RefreshCaiyunStatus),
        Step(handoff::RefreshYoudaoStatus),  Step(handoff::RefreshXiaoniuStatus),
        Step(handoff::RefreshHuoshanStatus), Step(handoff::RefreshTolviStatus),
    };
    SetLoginRefreshSteps(std::move(steps));
}

} // namespace

void CreateUI()
{
    GlobalLogin().UI();
    handoff::BuildRegister();
    handoff::BuildMode();
    handoff::InitTranslation();
    handoff::BuildRangeFrame();
    handoff::InitSetting();
    handoff::BuildTextLib();
    handoff::BuildDesc();
    handoff::BuildEdit();
    handoff::BuildHistory();
    handoff::BuildKeyDialogs();
    handoff::InitAccount();
    GlobalOfflineModel().UI();
    if (ProgressBar* progress = GlobalProgressBar(); progress != nullptr) {
        progress->UI();
        progress->Type.clear();
    }
    handoff::BuildMultiRange();
    handoff::BuildShortcutKey();
    handoff::InitManga();
    handoff::BuildScreenshot();
    handoff::InitGuide();
    ConnectLoginRefresh();
}

} // namespace tolvi
