#pragma once

// The settings window with its translation-source page, the help popup and the key dialogs,
// built once per test program, as start-up builds them.

#include "../foundation/gui_test_util.h"
#include "core/config/user_config.h"
#include "ui/desc/desc.h"
#include "ui/key/engine_key/engine_keys.h"
#include "ui/setting/setting.h"
#include "ui/setting/trans_tab.h"

#include <QFile>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <string>

namespace tolvi::test {

inline Setting& EnginePage()
{
    static bool built = false;
    if (!built) {
        WireEnginePage();
        InitSetting();
        BuildDesc();
        BuildKeyDialogs();
        built = true;
    }
    return GlobalSetting();
}

// A fresh settings record with the documented defaults, put into the page.
inline void FreshSettings(const std::function<void(UserConfig&)>& change = {})
{
    EnginePage();
    GlobalUserConfig.Set({});
    UserConfigConvert("{}");
    if (change) {
        GlobalUserConfig.Update(change);
    }
    SetTransTabConfig();
}

// Waits until the popup has appended `count` more results.
class DescResults {
public:
    DescResults()
    {
        SetDescResultHook([this] { ++m_count; });
    }
    ~DescResults() { SetDescResultHook({}); }
    bool WaitFor(int count)
    {
        return PumpUntil([&] { return m_count.load() >= count; });
    }

private:
    std::atomic<int> m_count{0};
};

// Starts one engine test and waits for its result in the popup.
inline bool RunTestAndWait(const std::function<void()>& launch)
{
    DescResults results;
    launch();
    return results.WaitFor(1);
}

// Saves a picture of `widget` under $TOLVI_SHOT_DIR when that is set (for looking at it).
inline void Shot(QWidget* widget, const char* name)
{
    const char* dir = std::getenv("TOLVI_SHOT_DIR");
    if (dir == nullptr || widget == nullptr) {
        return;
    }
    widget->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

inline std::string SampleImageBase64()
{
    QFile file(QStringLiteral(":/tolvi/other/image.jpg"));
    file.open(QIODevice::ReadOnly);
    return file.readAll().toBase64().toStdString();
}

} // namespace tolvi::test
