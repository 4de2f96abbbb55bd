/*
 * Answers the questions of the press guards from the settings records, the overlay flag and the
 * process table. Values are read afresh at each call, so a guard sees a changed key at the next
 * press. One shared context, guarded by g_mutex, serves all guards; it is created at first use
 * unless another was installed.
 */
#include "ui/switch_button/switch_guard.h"

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "core/platform/processes.h"

#include <mutex>

namespace tolvi {

namespace {

std::mutex g_mutex;
std::shared_ptr<SwitchGuardContext> g_context;

bool BothSet(const KeyPair& pair)
{
    return !pair.Key.empty() && !pair.Secret.empty();
}

} // namespace

bool SwitchGuardContext::BaiduOCRKeySet() const
{
    return GlobalUserConfig.Read(
        [](const UserConfig& c) { return !c.OCR.Key.empty() && !c.OCR.Secret.empty(); });
}

bool SwitchGuardContext::BaiduOCROn() const
{
    return GlobalUserConfig.Read([](const UserConfig& c) { return c.BaiduOCR; });
}

bool SwitchGuardContext::EngineKeySet(KeyEngine engine) const
{
    return GlobalUserConfig.Read([engine](const UserConfig& c) {
        switch (engine) {
        case KeyEngine::Huoshan:
            return BothSet(c.HuoshanAPI);
        case KeyEngine::Xiaoniu:
            return !c.XiaoniuAPI.empty();
        case KeyEngine::Baidu:
            return BothSet(c.BaiduAPI);
        case KeyEngine::Caiyun:
            return !c.CaiyunAPI.empty();
        case KeyEngine::Youdao:
            return BothSet(c.YoudaoAPI);
        case KeyEngine::Aliyun:
            return BothSet(c.AliyunAPI);
        case KeyEngine::Tencent:
            return BothSet(c.TencentAPI);
        }
        // Reached only for a value outside the enumeration, which counts as having no key.
        return false;
    });
}

bool SwitchGuardContext::CoverModeOn() const
{
    return IsCoverMode.load();
}

std::string SwitchGuardContext::OCRCommandPath() const
{
    return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.OCRCommandPath; });
}

bool SwitchGuardContext::IsProcessExists(const std::string& name) const
{
    // The qualifier is needed: the plain name would find this member and call it without end.
    return tolvi::IsProcessExists(name) != 0;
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
    // The caller gets shared ownership, so a context replaced in the meantime lives until its last
    // user lets go.
    return g_context;
}

std::string OfflineOCRProcessName(const std::string& commandPath)
{
    const auto slash = commandPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? commandPath : commandPath.substr(slash + 1);
    // Replaces each ".cmd", in lower case only, so "a.cmd.cmd" becomes "a.exe.exe" and "A.CMD"
    // stays. Both texts have four characters, so at + 4 is just past the replacement.
    for (size_t at = name.find(".cmd"); at != std::string::npos; at = name.find(".cmd", at + 4)) {
        name.replace(at, 4, ".exe");
    }
    return name;
}

} // namespace tolvi
