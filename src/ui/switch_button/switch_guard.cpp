#include "ui/switch_button/switch_guard.h"

#include "model/flags.h"

#include <mutex>

namespace tolvi {

namespace {

std::mutex g_mutex;
std::shared_ptr<SwitchGuardContext> g_context;

} // namespace

bool SwitchGuardContext::CoverModeOn() const
{
    return IsCoverMode.load();
}

void SetSwitchGuardContext(std::shared_ptr<SwitchGuardContext> context)
{
    std::lock_guard lock(g_mutex);
    g_context = std::move(context);
}

std::shared_ptr<SwitchGuardContext> GetSwitchGuardContext()
{
    std::lock_guard lock(g_mutex);
    if (!g_context) {
        g_context = std::make_shared<SwitchGuardContext>();
    }
    return g_context;
}

std::string OfflineOCRProcessName(const std::string& commandPath)
{
    const auto slash = commandPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? commandPath : commandPath.substr(slash + 1);
    for (size_t at = name.find(".cmd"); at != std::string::npos; at = name.find(".cmd", at + 4)) {
        name.replace(at, 4, ".exe");
    }
    return name;
}

} // namespace tolvi
