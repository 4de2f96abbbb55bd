#include "core/config/dict_info_config.h"

#include "core/atomic_file.h"
#include "core/background.h"
#include "core/config/endpoints.h"
#include "core/config/local_yaml_config.h"
#include "core/failure.h"
#include "core/http/dns_message.h"
#include "core/http/http.h"
#include "core/http/name_server.h"
#include "core/logger/logger.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tolvi {

ConfigStore<DictInfoConfig> GlobalDictInfoConfig;

namespace {

using std::chrono::milliseconds;

// Given to the HTTP client of the HTTPS look-up and, separately, to the wait for the name server,
// so the look-ups do not share one allowance.
constexpr milliseconds kTxtBudget(500);
constexpr milliseconds kRetryPause(500);
constexpr int kTries = 3;
constexpr std::string_view kEmptyTable = "空参数, 获取不到有效的配置中心配置";
constexpr std::string_view kDecodeFailed = "解析字典表配置失败: %v";

const char* JsonType(const nlohmann::json& j)
{
    return j.type_name();
}

// Reads an optional field of a reply object the way a strict decoder does: absent or null keeps
// the value, a value of another type is an error.
template <typename T> Error ReadField(const nlohmann::json& obj, const char* key, T& out)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        return {};
    }
    // Only text and integers are supported. The integer test is strict: 1.0, true and "1" are all
    // errors for a number field, and out is left unchanged.
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) {
            return Error(std::string("cannot decode ") + JsonType(*it) + " into text field " + key,
                         ErrorKind::Decode);
        }
        out = it->template get<std::string>();
    } else {
        if (!it->is_number_integer()) {
            return Error(std::string("cannot decode ") + JsonType(*it) + " into number field " + key,
                         ErrorKind::Decode);
        }
        out = it->template get<T>();
    }
    return {};
}

// Asks the name server of the SystemResolver entry as it is at the time of each look-up.
class ResolverTxtLookup final : public TxtLookup {
public:
    Result<std::vector<std::string>> LookupTxt(const std::string& name) override
    {
        // Whatever kind of error the query gave, callers see ErrorKind::Resolve with the name that
        // was looked up.
        auto records = QueryNameServer(name, dns::TypeTXT);
        if (!records.Ok()) {
            return Error("TXT lookup of " + name + ": " + records.error.Text(), ErrorKind::Resolve);
        }
        std::vector<std::string> out;
        for (auto& r : records.value) {
            out.push_back(std::move(r.data));
        }
        return out;
    }
};

// The mutex guards only the pointer, not the look-up itself: callers copy the pointer out and run
// LookupTxt without the lock, so a slow query does not hold up GetTxtLookup or SetTxtLookup.
struct LookupSlot {
    std::mutex mutex;
    std::shared_ptr<TxtLookup> lookup = std::make_shared<ResolverTxtLookup>();
};

LookupSlot& Slot()
{
    // Never deleted, so a detached thread that still runs while the program exits cannot find the
    // slot destroyed.
    static auto* slot = new LookupSlot;
    return *slot;
}

// The least a table needs to count as usable. The fetched table and the cached one both have to
// pass it.
bool HasServiceUrls(const DictInfoConfig& c)
{
    return !c.TolviLogin.empty() && !c.TolviSendEmail.empty();
}

} // namespace

// Decodes only the envelope; Result.DictInfo stays a string for DecodeDictInfo. When a field has
// the wrong type, the fields read so far are returned together with the error, so a caller must
// test the error before using the value.
Result<TolviShowDictResponse> DecodeShowDict(std::string_view body)
{
    TolviShowDictResponse out;
    try {
        const auto j = nlohmann::json::parse(body);
        if (!j.is_object()) {
            return Error(std::string("cannot decode ") + JsonType(j) + " into the config-centre reply",
                         ErrorKind::Decode);
        }
        // The braced list runs all four reads before the loop starts, so a bad Code does not keep
        // Message from being filled. The first error in list order is the one returned.
        for (Error err : {ReadField(j, "Code", out.Code), ReadField(j, "Status", out.Status),
                          ReadField(j, "RequestID", out.RequestID), ReadField(j, "Message", out.Message)}) {
            if (err) {
                return {out, err};
            }
        }
        if (auto it = j.find("Result"); it != j.end() && !it->is_null()) {
            if (!it->is_object()) {
                return {out, Error("cannot decode " + std::string(JsonType(*it)) + " into Result",
                                   ErrorKind::Decode)};
            }
            if (Error err = ReadField(*it, "DictInfo", out.Result.DictInfo)) {
                return {out, err};
            }
        }
    } catch (const std::exception& e) {
        return {out, Error(json_record::ErrorText(e), ErrorKind::Decode)};
    }
    return out;
}

// Discovered URLs lead to the login endpoint and to downloaded programs: only https ones count.
bool IsHttpsUrl(const std::string& url)
{
    if (url.size() <= 8) {
        return false;
    }
    std::string scheme = url.substr(0, 8);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
    if (scheme != "https://" || url[8] == '/' || url[8] == ':') {
        return false;
    }
    return std::none_of(url.begin(), url.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c));
    });
}

// The single list of key and member pairs behind both EncodeDictInfo and DecodeDictInfo: a field
// added here is read from the reply and kept in the cache, while one left out is silently ignored
// by both. The keys are the wire and file format, so changing a spelling loses the value stored
// under the old one.
const std::vector<DictInfoField>& DictInfoFields()
{
    static const std::vector<DictInfoField> fields = {
        {"aliyun_tutorial", &DictInfoConfig::AliyunTutorial},
        {"baidu_tutorial", &DictInfoConfig::BaiduTutorial},
        {"bilibili_video", &DictInfoConfig::BilibiliVideo},
        {"caiyun_tutorial", &DictInfoConfig::CaiyunTutorial},
        {"chatgpt_tutorial", &DictInfoConfig::ChatgptTutorial},
        {"tolvi_get_config", &DictInfoConfig::TolviGetConfig},
        {"tolvi_get_inform", &DictInfoConfig::TolviGetInform},
        {"tolvi_home_page", &DictInfoConfig::TolviHomePage},
        {"tolvi_login", &DictInfoConfig::TolviLogin},
        {"tolvi_modify_email", &DictInfoConfig::TolviModifyEmail},
        {"tolvi_modify_password", &DictInfoConfig::TolviModifyPassword},
        {"tolvi_qq_group", &DictInfoConfig::TolviQqGroup},
        {"tolvi_register", &DictInfoConfig::TolviRegister},
        {"tolvi_save_settin", &DictInfoConfig::TolviSaveSettin},
        {"tolvi_send_email", &DictInfoConfig::TolviSendEmail},
        {"tolvi_send_msm", &DictInfoConfig::TolviSendMsm},
        {"tolvi_trans", &DictInfoConfig::TolviTrans},
        {"huoshan_tutorial", &DictInfoConfig::HuoshanTutorial},
        {"latest_version_v2", &DictInfoConfig::LatestVersionV2},
        {"manga_font_file_url", &DictInfoConfig::MangaFontFileUrl},
        {"manga_font_list", &DictInfoConfig::MangaFontList},
        {"manga_ocr", &DictInfoConfig::MangaOcr},
        {"manga_text_inpaint", &DictInfoConfig::MangaTextInpaint},
        {"manga_text_render", &DictInfoConfig::MangaTextRender},
        {"manga_tutorial", &DictInfoConfig::MangaTutorial},
        {"ocr_host", &DictInfoConfig::OcrHost},
        {"ocr_install_url", &DictInfoConfig::OcrInstallUrl},
        {"ocr_login", &DictInfoConfig::OcrLogin},
        {"ocr_node", &DictInfoConfig::OcrNode},
        {"ocr_server", &DictInfoConfig::OcrServer},
        {"online_ocr_v3", &DictInfoConfig::OnlineOcrV3},
        {"qq_group_number", &DictInfoConfig::QqGroupNumber},
        {"tencent_tutorial", &DictInfoConfig::TencentTutorial},
        {"tutorial_url", &DictInfoConfig::TutorialUrl},
        {"tutorials_baidu_ocr", &DictInfoConfig::TutorialsBaiduOcr},
        {"tutorials_offline_ocr", &DictInfoConfig::TutorialsOfflineOcr},
        {"tutorials_online_ocr", &DictInfoConfig::TutorialsOnlineOcr},
        {"update_version_v2", &DictInfoConfig::UpdateVersionV2},
        {"update_version_zip", &DictInfoConfig::UpdateVersionZip},
        {"update_version_message_v2", &DictInfoConfig::UpdateVersionMessageV2},
        {"xiaoniu_tutorial", &DictInfoConfig::XiaoniuTutorial},
        {"youdao_tutorial", &DictInfoConfig::YoudaoTutorial},
        {"private_trans_tutorial", &DictInfoConfig::PrivateTransTutorial},
        {"offline_trans_tutorial", &DictInfoConfig::OfflineTransTutorial},
        {"llama_trans_tutorial", &DictInfoConfig::LlamaTransTutorial},
        {"tgw_trans_tutorial", &DictInfoConfig::TgwTransTutorial},
        {"offline_tts_url", &DictInfoConfig::OfflineTTSURL},
        {"offline_rdr_url", &DictInfoConfig::OfflineRDRURL},
        {"offline_ppc_url", &DictInfoConfig::OfflinePPCURL},
        {"ppc_url", &DictInfoConfig::PpcURL},
        {"ppc_wss", &DictInfoConfig::PpcWss},
        {"ppc_md5", &DictInfoConfig::PpcMd5},
        {"tolvi_refresh_token", &DictInfoConfig::TolviRefreshToken},
        {"offline_ocr_md5", &DictInfoConfig::OfflineOcrMd5},
        {"new_ocr_install_url", &DictInfoConfig::NewOcrInstallUrl},
        {"new_offline_ppc_url", &DictInfoConfig::NewOfflinePPCURL},
        {"new_offline_tts_url", &DictInfoConfig::NewOfflineTTSURL},
        {"offline_tts_md5", &DictInfoConfig::OfflineTTSMd5},
        {"offline_rdr_v2", &DictInfoConfig::OfflineRdrV2},
        {"font_fix", &DictInfoConfig::FontFix},
        {"chromium_url", &DictInfoConfig::ChromiumURL},
        {"chromium_version", &DictInfoConfig::ChromiumVersion},
        {"tolvi_modify_password_with_token", &DictInfoConfig::ModifyPasswordWithToken},
        {"tolvi_modify_mobile", &DictInfoConfig::TolviModifyMobile},
        {"tolvi_apply_del_account", &DictInfoConfig::TolviApplyDelAccount},
        {"general_llm_tutorial", &DictInfoConfig::GeneralLLMTutorial},
        {"manga_ocr_v3", &DictInfoConfig::MangaOcrV3},
        {"manga_ipt_v3", &DictInfoConfig::MangaIptV3},
    };
    return fields;
}

std::string EncodeDictInfo(const DictInfoConfig& config)
{
    // The ordered type keeps the keys in the order of DictInfoFields, so the cache file has a
    // stable layout.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& f : DictInfoFields()) {
        out[std::string(f.key)] = config.*f.member;
    }
    // With the replace handler, invalid UTF-8 in a value becomes a replacement character; the
    // default handler would throw out of this function.
    return out.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error DecodeDictInfo(std::string_view json, DictInfoConfig& config)
{
    // Works on a copy so that config changes completely or not at all. Starting from the current
    // values means that a key absent from the JSON, or null in it, keeps what config had.
    DictInfoConfig next = config;
    try {
        const auto j = nlohmann::json::parse(json);
        if (!j.is_object()) {
            return Error(std::string("cannot decode ") + JsonType(j) + " into the table", ErrorKind::Decode);
        }
        for (const auto& f : DictInfoFields()) {
            if (Error err = ReadField(j, std::string(f.key).c_str(), next.*f.member)) {
                return err;
            }
        }
    } catch (const std::exception& e) {
        return Error(json_record::ErrorText(e), ErrorKind::Decode);
    }
    config = std::move(next);
    return {};
}

// Returns a shared owner, so a look-up in progress keeps its object alive even when SetTxtLookup
// replaces it meanwhile.
std::shared_ptr<TxtLookup> GetTxtLookup()
{
    LookupSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.lookup;
}

// A null pointer restores the default resolver, so the slot never holds null and callers need no
// check.
void SetTxtLookup(std::shared_ptr<TxtLookup> lookup)
{
    LookupSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    slot.lookup = lookup ? std::move(lookup) : std::make_shared<ResolverTxtLookup>();
}

std::vector<std::string> DecodeAliDNSTxt(std::string_view body)
{
    AliDNSResp resp;
    try {
        const auto j = nlohmann::json::parse(body);
        if (!j.is_object()) {
            return {};
        }
        if (auto answers = j.find("Answer"); answers != j.end() && !answers->is_null()) {
            // An Answer that is not an array makes get throw, which the handler below turns into
            // an empty list.
            for (const auto& a : answers->get<std::vector<nlohmann::json>>()) {
                AliDNSAnswer answer;
                // One malformed answer discards the whole reply, so the caller gets either every
                // entry or none.
                if (!a.is_object() || ReadField(a, "data", answer.data)) {
                    return {};
                }
                resp.Answer.push_back(std::move(answer));
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> out;
    for (auto& a : resp.Answer) {
        std::erase(a.data, '"');
        out.push_back(std::move(a.data));
    }
    return out;
}

// Asks by host name first and by IP address only if that request fails, so the second attempt
// works without resolving the resolver's own name. A reply that arrives but cannot be decoded
// gives an empty list without a second request.
std::vector<std::string> GetDictAddrFromAliTXT()
{
    const HttpClient client(DefaultTransport(), kTxtBudget);
    const std::string path =
        "/resolve?name=" + QueryEscape(GetEndpoint(Endpoints::ConfigCentreTxtName)) + "&type=TXT";
    auto reply = Get("https://" + GetEndpoint(Endpoints::DohResolverHost) + path, client);
    if (reply.error) {
        reply = Get("https://" + GetEndpoint(Endpoints::DohResolverIP) + path, client);
    }
    if (reply.error) {
        return {};
    }
    return DecodeAliDNSTxt(reply.value);
}

std::vector<std::string> GetDictAddrFromLocalTXT()
{
    // Shared with the task because the wait below may give up first: the late thread then still
    // has a valid promise to fill, and its result is dropped.
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    auto future = promise->get_future();
    // The look-up and the name are captured on the calling thread, so a later SetTxtLookup does
    // not affect a query already started.
    RunBackground(
        [promise, lookup = GetTxtLookup(), name = GetEndpoint(Endpoints::ConfigCentreTxtName)] {
            auto found = lookup->LookupTxt(name);
            promise->set_value(found.Ok() ? std::move(found.value) : std::vector<std::string>{});
        },
        "txt-lookup");
    // Leaves the thread running. Waiting for it to end would tie the caller to the name server's
    // own delay.
    if (future.wait_for(kTxtBudget) != std::future_status::ready) {
        return {};
    }
    return future.get();
}

namespace {

// Fails at three levels: the request, the decoding, and a reply whose Code is not 0, where the
// service's Message becomes an ErrorKind::Refused error. The error carries no prefix yet; both
// callers add it themselves.
Result<TolviShowDictResponse> FetchDictInfo(const std::string& url)
{
    auto reply = Post(url, "", {{"User-Agent", "TolviTranslator/" TOLVI_VERSION}}, DefaultClient());
    if (reply.error) {
        return reply.error;
    }
    auto resp = DecodeShowDict(reply.value);
    if (resp.error) {
        return resp;
    }
    if (resp.value.Code != 0) {
        return {resp.value, Error(resp.value.Message, ErrorKind::Refused)};
    }
    return resp;
}

} // namespace

Result<TolviShowDictResponse> TolviGetDictInfo(const std::string& url)
{
    return WithFailurePrefix("获取配置中心信息失败: %v", [&] { return FetchDictInfo(url); });
}

// Tries each address once and returns the first reply with Code 0. The table inside that reply is
// not examined here; ReadDictConfig does that.
Result<TolviShowDictResponse> GetDictInfo()
{
    std::set<std::string> tried;
    Result<TolviShowDictResponse> last =
        Error("获取配置中心信息失败: no config-centre URL", ErrorKind::NotFound);
    auto tryAll = [&](const std::vector<std::string>& urls) {
        for (const auto& url : urls) {
            if (!IsHttpsUrl(url)) {
                LogWarning("config-centre TXT entry is not an https URL, skipped");
                continue;
            }
            // Both sources often list the same addresses. If the first gives A and B and both
            // fail, and the second gives B and C, only C is requested in the second round.
            if (!tried.insert(url).second) {
                continue;
            }
            // A listed address that fails is followed by the next one and the built-in one: only
            // the last failure is one.
            last = FetchDictInfo(url);
            if (last.Ok()) {
                return true;
            }
            last.error = last.error.Wrap("获取配置中心信息失败: %v");
            LogInfo("config-centre TXT entry failed, trying the next address: " + last.error.Text());
        }
        return false;
    };
    // The name server is asked only when the HTTPS look-up gave no address that worked, because ||
    // stops at the first success.
    if (tryAll(GetDictAddrFromAliTXT()) || tryAll(GetDictAddrFromLocalTXT())) {
        return last;
    }
    const std::string fallback = GetEndpoint(Endpoints::ConfigCentreFallbackURL);
    // The built-in address was already among the TXT entries and failed, so its repeat is skipped
    // and the latest failure is returned.
    if (!tried.insert(fallback).second) {
        return last;
    }
    return TolviGetDictInfo(fallback);
}

Error ReadDictConfig()
{
    auto reply = GetDictInfo();
    if (reply.error) {
        return reply.error;
    }
    // The current table is the base, so keys the reply lacks keep their present values, and a
    // table that fails to decode leaves the global one untouched.
    DictInfoConfig next = GlobalDictInfoConfig.Snapshot();
    if (Error err = DecodeDictInfo(reply.value.Result.DictInfo, next)) {
        return err.Wrap(kDecodeFailed);
    }
    GlobalDictInfoConfig.Set(next);
    if (!HasServiceUrls(next)) {
        return Error(std::string(kEmptyTable), ErrorKind::Invalid);
    }
    return {};
}

// Failures are only logged: the table in memory is already in use, and the cache matters only to a
// later start. The folder must exist before the file is written, and both modes limit access to
// the owner.
void SaveDictConfig()
{
    const std::filesystem::path path(DictInfoCachePath);
    if (Error err = CreateFolders(path.parent_path().string(), 0700)) {
        LogWarning("保存配置中心缓存失败: " + err.Text());
        return;
    }
    if (Error err = WriteFileAtomic(path.string(), EncodeDictInfo(GlobalDictInfoConfig.Snapshot()), 0600)) {
        LogWarning("保存配置中心缓存失败: " + err.Text());
    }
}

namespace config {

Error Init()
{
    return Init([] { return ReadLocalYamlConfig(kLocalYamlConfigPath); });
}

// Local settings come first, and an error from them ends the start-up before any request is made;
// an empty function skips that step. Success means that a usable table is in place, whether
// fetched or cached.
Error Init(const std::function<Error()>& readLocalSettings)
{
    if (readLocalSettings) {
        if (Error err = readLocalSettings()) {
            LogError(err.Text());
            return err;
        }
    }
    Error last;
    for (int i = 0; i < kTries; ++i) {
        last = ReadDictConfig();
        if (!last) {
            // Reached only after ReadDictConfig has checked the service URLs, so a table without
            // them does not replace a good cache.
            SaveDictConfig();
            return {};
        }
        LogWarning("加载配置中心失败: " + last.Text());
        // The pause follows every failed try, the third included, so a full failure adds 3 * 500 =
        // 1500 ms before the cache is read.
        std::this_thread::sleep_for(kRetryPause);
    }
    // With no cache to fall back on, the error of the last try says more than a missing file
    // would.
    if (!std::filesystem::exists(DictInfoCachePath)) {
        return last;
    }
    // The cache stands in only when it is a usable table: an empty or broken one would start the
    // program with no service URLs at all.
    auto cached = ReadWholeFile(DictInfoCachePath);
    if (!cached.Ok()) {
        return cached.error;
    }
    DictInfoConfig table = GlobalDictInfoConfig.Snapshot();
    if (Error err = DecodeDictInfo(cached.value, table)) {
        return err.Wrap(kDecodeFailed);
    }
    // Checked before Set, so a cache without the service URLs is refused and never reaches the
    // global table.
    if (!HasServiceUrls(table)) {
        return Error(std::string(kEmptyTable), ErrorKind::Invalid);
    }
    GlobalDictInfoConfig.Set(std::move(table));
    LogWarning("配置中心不可用, 使用缓存的配置");
    return {};
}

} // namespace config

} // namespace tolvi
