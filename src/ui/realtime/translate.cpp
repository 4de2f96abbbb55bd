#include "ui/realtime/translate.h"

#include "api/aliyun.h"
#include "api/baidu.h"
#include "api/caiyun.h"
#include "api/chatgpt.h"
#include "api/engine_http.h"
#include "api/huoshan.h"
#include "api/llm_chat.h"
#include "api/llm_local.h"
#include "api/microsoft.h"
#include "api/tencent.h"
#include "api/translation_bound.h"
#include "api/xiaoniu.h"
#include "api/youdao.h"
#include "api/zelquorn_ocr.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/db/sqlite.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/text_filter.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>

namespace tolvi {

namespace {

std::atomic<int64_t> g_lookupNs{0};
std::atomic<int64_t> g_longestCallNs{0};

constexpr const char* kNoEngine = "未开启任何翻译源, 无法翻译, 请在[设置]-[翻译设定]内开启至少一种翻译源";

// A chat-model slot's request for the real-time source: no delay, the user's word table and target.
api::ChatGPTNLPArgs GeneralArgs(const GeneralLLMKey& slot, const UserConfig& cfg, const std::string& source)
{
    api::ChatGPTNLPArgs a = api::ChatArgsFromKey(slot);
    a.Text = source;
    a.DelayTime = 0;
    a.Filter = cfg.Filter;
    a.Language = cfg.TransLanguage;
    return a;
}

api::ChatGPTNLPArgs ChatArgs(const UserConfig& cfg, const std::string& source)
{
    return GeneralArgs(ChatgptKey(cfg), cfg, source);
}

Result<std::string> TolviCall(const UserConfig& cfg, const std::string& source)
{
    ZelquornNLPRequest request;
    request.Token = GlobalLocalYamlConfig.Read([](const auto& c) { return c.UserToken; });
    request.Texts = api::SplitLines(source);
    request.To = cfg.TransLanguage;
    request.Filter = cfg.Filter;
    const std::string url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviTrans; });
    return api::ZelquornNLP(url, std::move(request));
}

std::vector<TranslationEngine> MakeEngines()
{
    using C = const UserConfig&;
    using S = const std::string&;
    return {
        {"microsoft", [](C c) { return c.MicrosoftUse; }, true,
         [](C c, S s) { return api::MicrosoftNLP(c.TransLanguage, s, c.Filter); }},
        {"tolvi", [](C c) { return c.TolviUse; }, true, &TolviCall},
        {"tencent", [](C c) { return c.TencentUse; }, true,
         [](C c, S s) {
             return api::TencentNLP(c.TencentAPI.Key, c.TencentAPI.Secret, s, c.TransLanguage, c.Filter);
         }},
        {"baidu", [](C c) { return c.BaiduUse; }, true,
         [](C c, S s) {
             return api::BaiduNLP(c.BaiduAPI.Key, c.BaiduAPI.Secret, c.TransLanguage, s, c.Filter);
         }},
        {"caiyun", [](C c) { return c.CaiyunPrivateUse; }, true,
         [](C c, S s) {
             api::CaiyunNLPRequest request;
             request.Source = api::SplitLines(s);
             request.TransType = c.TransLanguage;
             request.Filter = c.Filter;
             return api::CaiyunNLP(c.CaiyunAPI, std::move(request));
         }},
        {"chatgpt", [](C c) { return c.ChatgptPrivateUse; }, false,
         [](C c, S s) { return api::ChatGPTNLP(ChatArgs(c, s)); }},
        {"aliyun", [](C c) { return c.AliyunPrivateUse; }, true,
         [](C c, S s) {
             return api::AliyunNLP(c.AliyunAPI.Key, c.AliyunAPI.Secret, c.TransLanguage, s, c.Filter);
         }},
        {"youdao", [](C c) { return c.YoudaoPrivateUse; }, true,
         [](C c, S s) {
             return api::YoudaoNLP(c.YoudaoAPI.Key, c.YoudaoAPI.Secret, c.TransLanguage, s, c.Filter);
         }},
        {"xiaoniu", [](C c) { return c.XiaoniuPrivateUse; }, true,
         [](C c, S s) { return api::XiaoniuNLP(c.XiaoniuAPI, s, c.TransLanguage, c.Filter); }},
        {"huoshan", [](C c) { return c.HuoshanPrivateUse; }, true,
         [](C c, S s) {
             return api::HuoshanNLP(c.HuoshanAPI.Key, c.HuoshanAPI.Secret, c.TransLanguage, s, c.Filter);
         }},
        {"tgw", [](C c) { return c.TgwUse; }, true,
         [](C c, S s) { return api::TgwNLP(c.TgwApiAddr, s, c.Language, c.Filter); }},
        {"llama", [](C c) { return c.LlamaUse; }, true,
         [](C c, S s) { return api::LlamaNLP(c.LlamaApiAddr, s, c.Filter); }},
        {"general_llm_1", [](C c) { return c.GeneralLLMKey_1.SwitchUse; }, false,
         [](C c, S s) { return api::ChatGPTNLP(GeneralArgs(c.GeneralLLMKey_1, c, s)); }},
        {"general_llm_2", [](C c) { return c.GeneralLLMKey_2.SwitchUse; }, false,
         [](C c, S s) { return api::ChatGPTNLP(GeneralArgs(c.GeneralLLMKey_2, c, s)); }},
    };
}

} // namespace

const std::vector<TranslationEngine>& TranslationEngines()
{
    static const std::vector<TranslationEngine> engines = MakeEngines();
    return engines;
}

MemoryHits LookUpMemory(const std::string& sourceText, const UserConfig& cfg)
{
    if (!cfg.TransHistoryUse || cfg.TransLanguage != "CHS") {
        return {};
    }
    MemoryHits hits = SelectTranslations(sourceText, cfg.TransLanguage);
    if (!hits.empty() || cfg.TransHistoryPerfectUse) {
        return hits;
    }
    const double minimum =
        static_cast<double>(GlobalLocalYamlConfig.Read([](const auto& c) { return c.SimilarScore; }));
    if (minimum >= 100) {
        return hits;
    }
    const std::string similar = SelectTransDataBySimilarity(sourceText, minimum, cfg.TransLanguage);
    if (!similar.empty()) {
        hits = SelectTranslations(similar, cfg.TransLanguage);
    }
    return hits;
}

EngineRun RunEngine(const TranslationEngine& engine, const std::string& sourceText, const UserConfig& cfg,
                    const MemoryHits& hits, uint64_t shownFirst)
{
    std::string result;
    bool failed = false;
    bool store = false;
    bool cut = false;
    // A blank row (stored before an empty answer counted as a failure) is never served.
    auto hit = engine.LooksUpMemory ? hits.find(engine.Id) : hits.end();
    if (hit != hits.end() && api::IsBlank(hit->second)) {
        hit = hits.end();
    }
    if (hit != hits.end()) {
        // A row stored before translations were bounded is cut as an answer would be.
        api::BoundedTranslation bounded = api::BoundTranslation(sourceText, hit->second);
        result = std::move(bounded.Text);
        cut = bounded.Cut;
    } else {
        const auto start = std::chrono::steady_clock::now();
        Result<std::string> answer = engine.Call(cfg, sourceText);
        const int64_t took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        for (int64_t longest = g_longestCallNs.load();
             took > longest && !g_longestCallNs.compare_exchange_weak(longest, took);) {
        }
        if (answer.error) {
            result = answer.error.Text();
            failed = true;
        } else {
            // Cut before anything else reads it: the filter, the display and the store all get
            // the bounded text only.
            api::BoundedTranslation bounded = api::BoundTranslation(sourceText, std::move(answer.value));
            result = std::move(bounded.Text);
            cut = bounded.Cut;
            // Only a translation is remembered: an empty answer is no result of the source.
            store = !api::IsBlank(result);
        }
    }
    // Nothing of the result reaches the display's state before the line it shows first: the
    // display decides on that line with the error flag. Only the call runs meanwhile.
    ResultQueue.WaitTaken(shownFirst);
    std::string shown = TextFilter(cfg.Filter, result, kScopeTranslation);
    if (cut) {
        shown += "\n";
        shown += api::kTranslationCutNotice;
    }
    if (failed) {
        RealTime.MarkTransError();
    } else {
        RealTime.SetLastTranslation(shown, engine.Id);
    }
    EngineRun run;
    run.Shown = ResultQueue.Post({shown, engine.Id});
    if (store) {
        run.Store = TranslationStore::Row{sourceText, engine.Id, std::move(result), cfg.TransLanguage};
    }
    return run;
}

void Translate(const std::string& sourceText, uint64_t shownFirst)
{
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    std::vector<const TranslationEngine*> on;
    for (const auto& engine : TranslationEngines()) {
        if (engine.IsOn(cfg)) {
            on.push_back(&engine);
        }
    }
    if (on.empty()) {
        RealTime.MarkTransError();
        ResultQueue.Put({kNoEngine, "original"});
        return;
    }
    // The hits of this call only: another call (the edit window's, a cycle's) has its own. Looked
    // up before the first engine starts: handing the tasks out costs the cycle's thread more than
    // the lookup, so the engines would wait longer for hits looked up after it.
    const auto lookupStart = std::chrono::steady_clock::now();
    const MemoryHits hits = LookUpMemory(sourceText, cfg);
    g_lookupNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - lookupStart)
            .count();
    g_longestCallNs = 0;
    std::latch done(static_cast<std::ptrdiff_t>(on.size()));
    std::mutex runsMutex;
    uint64_t lastShown = 0;
    std::vector<TranslationStore::Row> rows;
    for (const TranslationEngine* engine : on) {
        RunOnSpareThread(
            [engine, &sourceText, &cfg, &hits, &done, &runsMutex, &lastShown, &rows, shownFirst] {
                // The last use of this call's values on the engine's thread, however the task ends.
                struct CountDown {
                    std::latch& latch;
                    ~CountDown() { latch.count_down(); }
                } countDown{done};
                EngineRun run = RunEngine(*engine, sourceText, cfg, hits, shownFirst);
                std::lock_guard lock(runsMutex);
                lastShown = std::max(lastShown, run.Shown);
                if (run.Store) {
                    rows.push_back(std::move(*run.Store));
                }
            },
            "engine-task");
    }
    done.wait();
    // The memory's rows go to the store's writer thread in one transaction, queued while the
    // display takes the last result and before the call returns, so a lookup after it sees them.
    QueueTranslations(std::move(rows));
    // The engines hand their results over without waiting for the display, so the call ends once
    // the display has taken the last of them: one wake-up after the last answer instead of two.
    ResultQueue.WaitTaken(lastShown);
}

FanOutTimings LastFanOutTimings()
{
    return {std::chrono::nanoseconds(g_lookupNs.load()), std::chrono::nanoseconds(g_longestCallNs.load())};
}

} // namespace tolvi
