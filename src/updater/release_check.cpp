/*
 * Decides whether an offered update archive may be used, in two stages. Before the archive is
 * judged, the trusted keys are read from disk, then the manifest and its signature are fetched and
 * checked into a ReleaseManifest. CheckArchive later compares the downloaded file with the size
 * and digest in that manifest, so it proves nothing unless the manifest came through
 * CheckManifest. No state is kept between the calls; the caller carries keys and manifest from one
 * to the next.
 */
#include "release_check.h"

#include "core/archive_check.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/version.h"
#include "update_net.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::kestrune {

namespace {

constexpr size_t kManifestLimit = 64 * 1024;
constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

std::string Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The URL of a file published beside the archive: the suffix goes before any query.
std::string Beside(const std::string& archiveUrl, std::string_view suffix)
{
    const size_t query = archiveUrl.find_first_of("?#");
    if (query == std::string::npos) {
        return archiveUrl + std::string(suffix);
    }
    return archiveUrl.substr(0, query) + std::string(suffix) + archiveUrl.substr(query);
}

Error Invalid(std::string text)
{
    return Error(std::move(text), ErrorKind::Invalid);
}

// Shared by the manifest and the signature. The scheme is tested before any request is sent, and a
// reply of exactly 65536 bytes still passes the limit.
Result<std::string> FetchSmall(const std::string& url)
{
    if (url.compare(0, 8, "https://") != 0) {
        return Invalid("更新包签名信息地址不是HTTPS地址");
    }
    auto reply = kestrune::Get(url, DefaultClient());
    if (reply.error) {
        return reply.error;
    }
    if (reply.value.size() > kManifestLimit) {
        return Invalid("更新包签名信息过大");
    }
    return reply;
}

} // namespace

Result<std::vector<std::string>> ReadTrustedKeys(const std::string& path)
{
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined also counts as missing. The
    // empty list is no error here, but FetchManifest and CheckManifest both refuse it.
    if (!std::filesystem::exists(path, ec)) {
        return std::vector<std::string>{};
    }
    auto text = ReadWholeFile(path);
    if (!text.Ok()) {
        return text.error;
    }
    std::vector<std::string> keys;
    std::string_view rest = text.value;
    while (!rest.empty()) {
        const size_t eol = rest.find('\n');
        const std::string line = Trim(rest.substr(0, eol));
        // The rest moves past the newline before the line is looked at, so a PEM body starts right
        // at the front of it. A last line without a newline leaves it empty and ends the loop.
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line == kPemBegin) {
            const size_t end = rest.find(kPemEnd);
            if (end == std::string_view::npos) {
                return Error(fmt::format("{}: PEM公钥不完整", path), ErrorKind::Decode);
            }
            // The BEGIN line is already consumed, so the block is put together again from its two
            // markers and the text between them. Scanning resumes directly after the END marker.
            keys.push_back(fmt::format("{}\n{}{}\n", kPemBegin, rest.substr(0, end), kPemEnd));
            rest = rest.substr(end + kPemEnd.size());
            continue;
        }
        auto raw = DecodeBase64(line);
        // One unreadable line fails the whole file instead of being dropped, so a damaged key is
        // reported rather than silently ignored. A raw key of 32 bytes takes 44 base64 characters.
        if (!raw.Ok() || raw.value.size() != 32) {
            return Error(fmt::format("{}: 无效的公钥\"{}\"", path, line), ErrorKind::Decode);
        }
        keys.push_back(std::move(raw.value));
    }
    return keys;
}

std::string ManifestUrl(const std::string& archiveUrl)
{
    return Beside(archiveUrl, ".manifest.json");
}

std::string SignatureUrl(const std::string& archiveUrl)
{
    return Beside(archiveUrl, ".manifest.sig");
}

Result<ReleaseManifest> CheckManifest(const std::string& manifest, const std::string& signatureBase64,
                                      const std::vector<std::string>& keys, const std::string& channel,
                                      const std::string& latest, const std::string& installed)
{
    if (keys.empty()) {
        return Invalid("未配置更新包签名公钥");
    }
    // Only the signature text is trimmed, since a published file often ends with a newline. The
    // manifest must stay byte for byte as fetched, because the signature covers those exact bytes.
    // A decoded Ed25519 signature has 64 bytes.
    auto signature = DecodeBase64(Trim(signatureBase64));
    if (!signature.Ok() || signature.value.size() != 64) {
        return Invalid("更新包签名校验失败: 签名格式无效");
    }
    bool verified = false;
    for (const auto& key : keys) {
        // CheckSignature returns an Error, so a false value means the key matched. One matching
        // key is enough, which lets old and new keys be listed side by side.
        if (!CheckSignature(manifest, signature.value, key, "更新包签名信息")) {
            verified = true;
            break;
        }
    }
    if (!verified) {
        return Invalid("更新包签名校验失败");
    }

    ReleaseManifest out;
    try {
        // Parsing comes after the signature check, so unsigned text is never interpreted.
        const auto j = nlohmann::json::parse(manifest);
        // A missing field or one of another type becomes an empty string, which the check after
        // the parse rejects. A top-level value that is not an object finds no fields and ends the
        // same way.
        const auto text = [&](const char* key) {
            const auto it = j.find(key);
            return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        out.Product = text("product");
        out.Channel = text("channel");
        out.Version = text("version");
        out.FileSha256 = text("file_sha256");
        // A negative or fractional size is not an unsigned number and leaves FileSize at -1, which
        // is refused below.
        if (const auto it = j.find("file_size"); it != j.end() && it->is_number_unsigned()) {
            out.FileSize = it->get<int64_t>();
        }
    } catch (const std::exception&) {
        return Invalid("更新包签名信息无效");
    }
    if (out.Product.empty() || out.Channel.empty() || out.Version.empty() || out.FileSha256.size() != 64 ||
        out.FileSize < 0) {
        return Invalid("更新包签名信息无效");
    }
    if (out.Product != kProductName) {
        return Invalid(fmt::format("更新包不属于本产品: {}", out.Product));
    }
    if (out.Channel != channel) {
        return Invalid(fmt::format("更新包渠道不符: {}, 应为{}", out.Channel, channel));
    }
    if (out.Version != latest) {
        return Invalid(fmt::format("更新包版本{}与最新版本号{}不符", out.Version, latest));
    }
    if (!IsNewerVersion(out.Version, installed)) {
        return Invalid(fmt::format("更新包版本{}不高于当前版本{}", out.Version, installed));
    }
    return out;
}

Result<ReleaseManifest> FetchManifest(const std::string& archiveUrl, const std::vector<std::string>& keys,
                                      const std::string& channel, const std::string& latest,
                                      const std::string& installed)
{
    // Repeats the test of CheckManifest so that without keys no request is made.
    if (keys.empty()) {
        return Invalid("未配置更新包签名公钥");
    }
    auto manifest = FetchSmall(ManifestUrl(archiveUrl));
    if (!manifest.Ok()) {
        return manifest.error.Wrap("未找到更新包签名信息: %v");
    }
    auto signature = FetchSmall(SignatureUrl(archiveUrl));
    if (!signature.Ok()) {
        return signature.error.Wrap("未找到更新包签名信息: %v");
    }
    return CheckManifest(manifest.value, signature.value, keys, channel, latest, installed);
}

Error CheckArchive(int fd, const ReleaseManifest& manifest)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Error("读取更新包失败");
    }
    // The cheap size comparison comes first, so a truncated download is refused without hashing
    // it.
    if (static_cast<int64_t>(st.st_size) != manifest.FileSize) {
        return Invalid(fmt::format("更新包大小不符: {}字节, 应为{}字节", st.st_size, manifest.FileSize));
    }
    // The digest is read through the open descriptor, so the file checked is the file unpacked.
    if (CheckFileDigest(fmt::format("/proc/self/fd/{}", fd), DigestKind::SHA256, manifest.FileSha256)) {
        return Invalid("更新包哈希不匹配");
    }
    return {};
}

} // namespace tolvi::kestrune
