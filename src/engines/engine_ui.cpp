#include "engines/engine_ui.h"

#include <mutex>

namespace tolvi::offline {

namespace {

// Before the windows exist (and in programs without them) the boxes are logged and the user's
// answer to a question is the safe default.
class LoggingUi : public EngineUi {
public:
    void ShowBox(const std::string& title, const std::string& text) override
    {
        LogInfo("engine message", {{"title", title}, {"text", text}});
    }
    // False makes CheckAVX fail, so an interactive start or install on a CPU without AVX stops
    // here.
    bool AskAvx(const std::string&, const std::string&) override { return false; }
    void Offer(const std::string& title, const std::string&, const std::string&, std::function<void()>,
               std::function<void()>) override
    {
        // Neither callback runs, so an unseen offer installs and starts nothing.
        LogInfo("engine offer not shown", {{"title", title}});
    }
    void ProgressStart(const std::string&, const std::string&, std::shared_ptr<ProgressWriter>) override {}
    void ProgressUpdate(int, const std::string&, const std::string&) override {}
    void ProgressFinish() override {}
    void SetRunButtonEnabled(Engine, bool) override {}
    void ClearLog(EngineLog) override {}
    void AppendLog(EngineLog, const std::string&) override {}
    void AppendStatus(EngineLog, const std::string&, bool) override {}
};

std::mutex g_lock;
std::shared_ptr<EngineUi> g_ui;

} // namespace

void SetEngineUi(std::shared_ptr<EngineUi> ui)
{
    std::lock_guard lock(g_lock);
    g_ui = std::move(ui);
}

std::shared_ptr<EngineUi> Ui()
{
    static const std::shared_ptr<EngineUi> fallback = std::make_shared<LoggingUi>();
    std::lock_guard lock(g_lock);
    // The caller gets its own reference: a task such as Monitor keeps using the side it fetched,
    // even after SetEngineUi swaps it.
    return g_ui ? g_ui : fallback;
}

} // namespace tolvi::offline
