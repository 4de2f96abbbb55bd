#pragma once

// The config centre: the table of service URLs, download links, engine checksums and the latest
// version that the program loads at start-up. The config centre's address is discovered: URLs
// published in a DNS TXT record (read over DNS-over-HTTPS, by the resolver's host name and then
// by its IP address, then through the system resolver), then a built-in fallback URL. The last
// table loaded is cached in ./config/dict_info.json and used when the config centre cannot be
// reached.
//
//   if (Error err = config::Init()) { ... "加载配置中心失败" ... }
//   const std::string loginUrl = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviLogin;
//   });

#include "core/config/config_store.h"
#include "core/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// Every field is a text; the JSON keys and their order are those of DictInfoFields().
struct DictInfoConfig {
    std::string AliyunTutorial;
    std::string BaiduTutorial;
    std::string BilibiliVideo;
    std::string CaiyunTutorial;
    std::string ChatgptTutorial;
    std::string TolviGetConfig;
    std::string TolviGetInform;
    std::string TolviHomePage;
    std::string TolviLogin;
    std::string TolviModifyEmail;
    std::string TolviModifyPassword;
    std::string TolviQqGroup;
    std::string TolviRegister;
    std::string TolviSaveSettin;
    std::string TolviSendEmail;
    std::string TolviSendMsm;
    std::string TolviTrans;
    std::string HuoshanTutorial;
    std::string LatestVersionV2;
    std::string MangaFontFileUrl;
    std::string MangaFontList;
    std::string MangaOcr;
    std::string MangaTextInpaint;
    std::string MangaTextRender;
    std::string MangaTutorial;
    std::string OcrHost;
    std::string OcrInstallUrl;
    std::string OcrLogin;
    std::string OcrNode;
    std::string OcrServer;
    std::string OnlineOcrV3;
    std::string QqGroupNumber;
    std::string TencentTutorial;
    std::string TutorialUrl;
    std::string TutorialsBaiduOcr;
    std::string TutorialsOfflineOcr;
    std::string TutorialsOnlineOcr;
    std::string UpdateVersionV2;
    std::string UpdateVersionZip;
    std::string UpdateVersionMessageV2;
    std::string XiaoniuTutorial;
    std::string YoudaoTutorial;
    std::string PrivateTransTutorial;
    std::string OfflineTransTutorial;
    std::string LlamaTransTutorial;
    std::string TgwTransTutorial;
    std::string OfflineTTSURL;
    std::string OfflineRDRURL;
    std::string OfflinePPCURL;
    std::string PpcURL;
    std::string PpcWss;
    std::string PpcMd5;
    std::string TolviRefreshToken;
    std::string OfflineOcrMd5;
    std::string NewOcrInstallUrl;
    std::string NewOfflinePPCURL;
    std::string NewOfflineTTSURL;
    std::string OfflineTTSMd5;
    std::string OfflineRdrV2;
    std::string FontFix;
    std::string ChromiumURL;
    std::string ChromiumVersion;
    std::string ModifyPasswordWithToken;
    std::string TolviModifyMobile;
    std::string TolviApplyDelAccount;
    std::string GeneralLLMTutorial;
    std::string MangaOcrV3;
    std::string MangaIptV3;
};

struct DictInfoField {
    std::string_view key;
    std::string DictInfoConfig::*member;
};

// The 68 fields in key order: the order of the cache file.
const std::vector<DictInfoField>& DictInfoFields();

// The table as JSON with four spaces of indentation, keys in order.
std::string EncodeDictInfo(const DictInfoConfig& config);
// Decodes a JSON object over `config`: keys it does not hold (and null values) keep their values,
// unknown keys are ignored, a value that is not a text is an error. On error `config` is unchanged.
Error DecodeDictInfo(std::string_view json, DictInfoConfig& config);

// The config centre's reply.
struct TolviShowDictResult {
    std::string DictInfo; // the JSON text of the table
};
struct TolviShowDictResponse {
    int Code = 0;
    std::string Status;
    std::string RequestID;
    TolviShowDictResult Result;
    std::string Message;
};

// The reply of the DNS-over-HTTPS JSON interface.
struct AliDNSAnswer {
    std::string data;
};
struct AliDNSResp {
    std::vector<AliDNSAnswer> Answer;
};

// The process-wide table.
extern ConfigStore<DictInfoConfig> GlobalDictInfoConfig;

// Where the last table loaded is kept.
inline constexpr const char* DictInfoCachePath = "./config/dict_info.json";

// The system resolver's TXT lookup: one text per record (its character-strings joined). Blocking;
// replaceable for tests.
class TxtLookup {
public:
    virtual ~TxtLookup() = default;
    virtual Result<std::vector<std::string>> LookupTxt(const std::string& name) = 0;
};

// The lookup in use: a plain DNS query of the SystemResolver entry's name server unless replaced.
std::shared_ptr<TxtLookup> GetTxtLookup();
// Replaces the lookup; null restores the system's.
void SetTxtLookup(std::shared_ptr<TxtLookup> lookup);

// The addresses in a DNS-over-HTTPS JSON answer: the data of every answer, in order, with its
// double quotes removed; none when the body is not such an answer.
std::vector<std::string> DecodeAliDNSTxt(std::string_view body);
// The config centre's reply decoded; the fields read so far come back also with a failure.
Result<TolviShowDictResponse> DecodeShowDict(std::string_view body);
// Whether a discovered address may be used: https, a host, no blanks or control characters.
bool IsHttpsUrl(const std::string& url);

// The TXT record of the config centre's name over DNS-over-HTTPS (JSON), by host name, then by
// IP; each request has 500 ms. The data of every answer with its double quotes removed.
std::vector<std::string> GetDictAddrFromAliTXT();
// The same record through the system resolver, waited for at most 500 ms (a late answer is
// dropped).
std::vector<std::string> GetDictAddrFromLocalTXT();
// One request to one config-centre URL; every failure is wrapped as "获取配置中心信息失败: %v" and
// logged. The reply's fields come back also with a failure.
Result<TolviShowDictResponse> TolviGetDictInfo(const std::string& url);
// The first good reply in discovery order: TXT over DNS-over-HTTPS, TXT through the system
// resolver, the fallback URL. Only https URLs from TXT records are used, and no URL is asked
// twice in one call.
Result<TolviShowDictResponse> GetDictInfo();
// Discovers the config centre, decodes its table into GlobalDictInfoConfig and checks that the
// login and e-mail-code URLs are there.
Error ReadDictConfig();
// Writes GlobalDictInfoConfig to the cache (atomically, mode 0600); failures are only logged.
void SaveDictConfig();

namespace config {

// The start-up load: the local settings (ReadLocalYamlConfig of ./config/config.yaml), then up to
// three tries of ReadDictConfig 500 ms apart (a pause also after the last), then the cache, which
// counts only when it decodes and holds the login and e-mail-code URLs.
Error Init();
// Init with another first step in place of reading the local settings (tests).
Error Init(const std::function<Error()>& readLocalSettings);

} // namespace config

} // namespace tolvi
