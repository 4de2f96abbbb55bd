#include "api/engine_failure.h"

#include "api/call_spacer.h"
#include "api/llm_chat.h"
#include "core/logger/logger.h"
#include "core/redact.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <regex>

namespace tolvi::api {

namespace {

// What the last exchange of this thread went through. An engine call runs on one thread from its
// first request to its result, so the note it reads is its own.
struct ExchangeNote {
    int curlCode = CURLE_OK;
    long verifyResult = X509_V_OK;
    std::chrono::seconds retryAfter{-1};
};

thread_local ExchangeNote t_note;

constexpr const char* kEmptyTranslation = "返回的译文为空";

// libcurl's verdict before it has the chain's (it checks the name first and records the chain's
// verdict only once the name matched).
constexpr long kVerdictNotRecorded = 1;

// The certificate's reason in words; a refused certificate whose chain passed, or whose chain's
// verdict was never recorded, failed on its name.
std::string TlsLine(const ExchangeNote& note)
{
    switch (note.verifyResult) {
    case X509_V_OK:
    case kVerdictNotRecorded:
        if (note.curlCode == CURLE_PEER_FAILED_VERIFICATION) {
            return "安全连接失败, 服务器的证书与服务地址不符, 请检查服务地址和代理";
        }
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "安全连接失败, 服务器的证书已过期, 请检查电脑的日期和时间";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "安全连接失败, 服务器的证书尚未生效, 请检查电脑的日期和时间";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "安全连接失败, 服务器的证书与服务地址不符, 请检查服务地址和代理";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "安全连接失败, 服务器的证书是自签名证书, 不受信任, 请检查网络和代理";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "安全连接失败, 服务器的证书签发者不受信任, 请检查网络和代理";
    default:
        break;
    }
    return "安全连接失败, 请检查网络和代理后重试";
}

std::string StatusLine(int status)
{
    if (status == 401 || status == 403) {
        return fmt::format("密钥无效或没有访问权限(HTTP {}), 请检查密钥", status);
    }
    if (status == 404) {
        return "服务地址不存在(HTTP 404), 请检查服务地址";
    }
    if (status == 429) {
        return "请求过于频繁(HTTP 429)";
    }
    if (status >= 500) {
        return fmt::format("翻译服务器出错(HTTP {}), 请稍后重试", status);
    }
    if (status >= 400) {
        return fmt::format("请求被拒绝(HTTP {})", status);
    }
    return fmt::format("无法处理的响应(HTTP {})", status);
}

// The line of a failure that came out of the transport, a failing status or the decoder; empty
// for the vendors' refusals and the system's own texts, which are lines already.
std::string LineOf(const Error& failure, const ExchangeNote& note)
{
    switch (failure.Kind()) {
    case ErrorKind::Connect:
        return "无法连接到服务器, 请检查网络和服务地址";
    case ErrorKind::ProxyConnect:
        return "无法连接到代理, 请检查代理设置";
    case ErrorKind::Resolve:
        return "无法解析服务器的域名, 请检查网络和DNS设置";
    case ErrorKind::Timeout:
    case ErrorKind::TimeoutRewritten:
        return "调用超时, 请尝试重试";
    case ErrorKind::Tls:
        return TlsLine(note);
    case ErrorKind::Status:
        return StatusLine(failure.HttpStatus());
    case ErrorKind::EmptyBody:
        return "服务器返回了空的内容";
    case ErrorKind::Decode:
        return "无法读取服务器返回的内容, 请检查服务地址";
    case ErrorKind::TooLarge:
        return "服务器返回的内容过大, 已停止读取";
    default:
        break;
    }
    switch (note.curlCode) {
    case CURLE_OK:
        return {};
    case kRefusedByTransport:
        return failure.Kind() == ErrorKind::Invalid ? "服务地址无效, 请检查服务地址"
                                                    : "与服务器的通信失败, 请稍后重试";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return "连接被服务器中断, 请稍后重试";
    default:
        return "与服务器的通信失败, 请稍后重试";
    }
}

std::string Seconds(std::chrono::steady_clock::duration wait)
{
    // Rounded up: "0 秒" would read as now.
    const auto whole = std::chrono::ceil<std::chrono::seconds>(wait);
    return std::to_string(std::max<std::int64_t>(1, whole.count()));
}

// The addresses in a text without their queries: a GET engine sends the user's text there.
std::string WithoutQueries(const std::string& text)
{
    static const std::regex query(R"((https?://[^\s"?#]*)\?[^\s"#]*)");
    return std::regex_replace(text, query, "$1?***");
}

} // namespace

std::string EngineFailureLine(const Error& failure)
{
    const std::string line = LineOf(failure, t_note);
    return line.empty() ? failure.Text() : line;
}

void NoteExchange(int curlCode, long verifyResult, std::chrono::seconds retryAfter)
{
    t_note = {curlCode, verifyResult, retryAfter};
}

namespace detail {

Error BeginEngineCall(std::string_view prefix, std::string_view engine)
{
    t_note = {};
    const auto remaining = SharedEngineBackoff().Remaining(engine);
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
        return {};
    }
    Error waiting =
        Error(fmt::format("请求过于频繁, 将于 {} 秒后再次请求", Seconds(remaining)), ErrorKind::Refused)
            .Wrap(prefix);
    LogInfo(waiting.Text());
    return waiting;
}

void FinishEngineCall(std::string_view prefix, std::string_view engine, std::string_view source,
                      Result<std::string>& result, const std::source_location& where)
{
    if (!result.error && IsBlank(result.value) && !IsBlank(source)) {
        result.error = Error(kEmptyTranslation);
    }
    // Any answer but a 429 ends the back-off: the peer no longer asks to wait.
    if (result.error.HttpStatus() != 429) {
        SharedEngineBackoff().Answered(engine);
    }
    if (!result.error) {
        return;
    }
    const Error& failure = result.error;
    std::string line = EngineFailureLine(failure);
    if (failure.HttpStatus() == 429) {
        const auto wait = SharedEngineBackoff().Refused(engine, t_note.retryAfter);
        line += fmt::format(", {} 秒后再试", Seconds(wait));
    }
    LogFields fields;
    if (line != failure.Text()) {
        fields.push_back({"detail", WithoutQueries(RedactText(CutText(failure.Text(), 1024)))});
    }
    if (failure.HttpStatus() != 0) {
        fields.push_back({"status", std::to_string(failure.HttpStatus())});
    }
    result.error = failure.WithText(std::move(line)).Wrap(prefix);
    result.value.clear();
    LogError(result.error.Text(), fields, where);
}

} // namespace detail

} // namespace tolvi::api
