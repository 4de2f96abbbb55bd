/*
 * Finds where updates are described and downloads them, and tells whether a program is still
 * running. The lookup collects candidate addresses from two DNS sources, asks them in order and
 * ends at a built-in address. Failures of the DNS addresses only move it on, while the last
 * address decides the final result. Requests and the large download use separate clients because
 * their time limits differ widely.
 */
#include "update_net.h"

#include "core/config/endpoints.h"
#include "core/failure.h"
#include "core/http/downloader.h"
#include "core/logger/logger.h"
#include "core/platform/processes.h"
#include "core/redact.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <set>
#include <unistd.h>

namespace tolvi::kestrune {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kClientTimeout(5000);
constexpr milliseconds kTxtBudget(500);
// A download that receives nothing for this long has stalled; the archive may be large and the
// line slow, so there is no bound on the whole transfer.
constexpr std::chrono::seconds kStallTimeout(60);
// The client needs some overall limit, so one year (8760 hours) stands for none; kStallTimeout is
// what ends a dead transfer.
constexpr std::chrono::hours kNoOverallLimit(24 * 365);

bool IsHttps(const std::string& url)
{
    return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

} // namespace

bool IsProcessExists(std::string_view name, ProcessTable& table)
{
    const std::vector<ProcessInfo> processes = table.List();
    // A list that was read properly holds at least the calling process, so an empty one means the
    // read failed.
    if (processes.empty()) {
        LogWarning("进程列表无法读取, 按未运行处理", {{"name", std::string(name)}});
        return false;
    }
    // Only this user's program holds the installation's files; another user's is not waited for.
    const uid_t uid = getuid();
    for (const auto& p : processes) {
        if (p.Uid == uid && SameProgramName(p.Name, name)) {
            return true;
        }
    }
    return false;
}

const HttpClient& DefaultClient()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const HttpClient client(PlatformTransport(), kClientTimeout);
    return client;
}

Result<std::string> Get(const std::string& url, const HttpClient& client)
{
    return HttpsOnlyGet(url, client);
}

Result<std::string> Post(const std::string& url, const RequestBody& body, const HeaderMap& headers,
                         const HttpClient& client)
{
    return NormalPost(url, body, headers, client);
}

Error DownloadFile(const std::string& url, const std::string& path, std::shared_ptr<ProgressWriter> writer)
{
    if (!IsHttps(url)) {
        return Error("更新包下载地址不是HTTPS地址: " + RedactUrl(url), ErrorKind::Invalid);
    }
    // Static because the downloader stores only a pointer to the client.
    static const HttpClient client(PlatformTransport(), kNoOverallLimit);
    GrabDownloader downloader;
    downloader.Client.Http = &client;
    downloader.Client.UserAgent = "Kestrune/" TOLVI_VERSION;
    downloader.Client.StallTimeout = kStallTimeout;
    downloader.Progress = writer ? std::move(writer) : std::make_shared<ProgressWriter>();
    Error err = downloader.DownloadWithGrab(url, path);
    // Only the text of a status error is replaced, with the address redacted; other errors pass
    // through unchanged.
    if (err.Kind() == ErrorKind::Status) {
        return err.WithText(
            fmt::format("download {} error: http code is {}", RedactUrl(url), err.HttpStatus()));
    }
    return err;
}

std::vector<std::string> GetDictAddrFromAliTXT()
{
    // This client has its own short limit so that an unreachable resolver delays the lookup by
    // half a second at most before the next source is tried.
    const HttpClient client(PlatformTransport(), kTxtBudget);
    const std::string url = "https://" + GetEndpoint(Endpoints::DohResolverIP) +
                            "/resolve?name=" + QueryEscape(GetEndpoint(Endpoints::ConfigCentreTxtName)) +
                            "&type=TXT";
    auto reply = kestrune::Get(url, client);
    if (reply.error) {
        // Failure and an empty record look the same to GetDictInfo, which then goes on to the
        // system resolver.
        return {};
    }
    return DecodeAliDNSTxt(reply.value);
}

namespace {

// The bare request without prefix or failure handling. GetDictInfo uses it for the DNS addresses,
// whose failures it words and logs itself, and TolviGetDictInfo wraps it for the built-in one.
Result<TolviShowDictResponse> FetchDictInfo(const std::string& url)
{
    auto reply = kestrune::Post(url, "", {}, DefaultClient());
    if (reply.error) {
        return reply.error;
    }
    return DecodeShowDict(reply.value);
}

} // namespace

Result<TolviShowDictResponse> TolviGetDictInfo(const std::string& url)
{
    return WithFailurePrefix("获取配置中心信息失败: %v", [&] { return FetchDictInfo(url); });
}

Result<TolviShowDictResponse> GetDictInfo()
{
    // Shared by both passes, so an address is asked once even if both sources list it: after A and
    // B fail, a second list of B and C asks only C.
    std::set<std::string> tried;
    auto firstTable =
        [&](const std::vector<std::string>& urls) -> std::optional<Result<TolviShowDictResponse>> {
        for (const auto& url : urls) {
            // The address comes from plain DNS and leads to the update's address: only https.
            if (!IsHttpsUrl(url)) {
                LogWarning("配置中心TXT记录不是HTTPS地址, 已跳过");
                continue;
            }
            if (!tried.insert(url).second) {
                continue;
            }
            // A listed address that fails is followed by the next one and the built-in one, as in
            // the program: only the built-in address's failure is an error.
            auto reply = FetchDictInfo(url);
            if (reply.error) {
                reply.error = reply.error.Wrap("获取配置中心信息失败: %v");
            }
            // The table decides, not the absence of an error: a reply that decodes but carries no
            // table also leads to the next address, without a log line.
            if (!reply.value.Result.DictInfo.empty()) {
                return reply;
            }
            if (reply.error) {
                LogInfo("config-centre TXT entry failed, trying the next address: " + reply.error.Text());
            }
        }
        return std::nullopt;
    };
    if (auto found = firstTable(GetDictAddrFromAliTXT())) {
        return *found;
    }
    // The system resolver is queried only when the first list gave no table.
    if (auto found = firstTable(GetDictAddrFromLocalTXT())) {
        return *found;
    }
    return TolviGetDictInfo(GetEndpoint(Endpoints::ConfigCentreFallbackURL));
}

} // namespace tolvi::kestrune
