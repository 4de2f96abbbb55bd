/*
 * Packs this build's programs into one zip, signs a manifest of it for each channel and serves the
 * results over https. Start makes the mark first, then the server with its routes, and last two
 * threads, one that packs and one that listens. Request handlers and the packing thread meet in
 * EnsureBuilt, whose mutex lets one build run while the others wait. After a build has succeeded
 * the archive, manifests and signatures are not written again, so handlers read them without the
 * lock.
 */
#include "release.h"

#include "core/archive_check.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/platform/temp_folder.h"
#include "core/zip/zip_writer.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::standin {

namespace fs = std::filesystem;

namespace {

// The position is also the index into m_manifests and m_signatures, so a further channel needs
// longer arrays and loop bounds too.
constexpr std::string_view kChannels[2] = {"v2", "zip"};

// The files of an installation (the programs and the default font) and their modes.
struct Shipped {
    const char* name;
    unsigned mode;
};
// Each name serves twice: as the path below programsFolder and as the entry's name in the archive.
constexpr Shipped kShipped[] = {{"TolviTranslator", 0755},
                                {"Kestrune", 0755},
                                {"update_public_keys", 0644},
                                {"rdr/fonts/Noto_Sans_SC/NotoSansSC-Regular.otf", 0644}};

} // namespace

std::string ManifestJson(std::string_view channel, std::string_view version, std::string_view sha256Hex,
                         uint64_t size, std::string_view product)
{
    // The library sorts object keys, and dump() without an indent adds no blanks. The signature
    // covers exactly these bytes, so they must be served unchanged.
    nlohmann::json j = {{"channel", channel},
                        {"file_sha256", sha256Hex},
                        {"file_size", size},
                        {"product", product},
                        {"version", version}};
    return j.dump();
}

Result<std::string> SignEd25519(std::string_view privateKeyPem, std::string_view message)
{
    BIO* bio = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // A key that cannot be read and a key of another type end here alike; EVP_PKEY_free accepts
    // null.
    if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return Error("not an Ed25519 private key", ErrorKind::Invalid);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    size_t length = signature.size();
    // Ed25519 hashes the message itself, so no digest is named, and OpenSSL offers it only as this
    // one-shot call.
    const bool ok =
        ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok || length != 64) {
        return Error("signing failed");
    }
    return signature;
}

std::string NextVersion(std::string_view version)
{
    const size_t dot = version.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? version : version.substr(dot + 1);
    int number = 0;
    // "6.1.9" gives the last part 9 and so "6.1.10"; "7" without a dot gives "8". Reading stops at
    // the first non-digit, and a part without leading digits counts as 0.
    std::from_chars(last.data(), last.data() + last.size(), number);
    return std::string(version.substr(0, dot == std::string_view::npos ? 0 : dot + 1)) +
           std::to_string(number + 1);
}

ReleaseServer::ReleaseServer(ReleaseOptions options) : m_options(std::move(options))
{
    if (m_options.version.empty()) {
        m_options.version = NextVersion(TOLVI_VERSION);
    }
}

ReleaseServer::~ReleaseServer()
{
    // The threads use this object, and destroying a std::thread that is still joinable ends the
    // process.
    Stop();
}

// Runs with m_buildMutex held by EnsureBuilt. The key is read first, so that a bad path fails
// before the long packing.
Error ReleaseServer::Build()
{
    auto key = ReadWholeFile(m_options.signingKeyFile);
    if (!key.Ok()) {
        return key.error;
    }
    // Built in this process's private folder: a name in the shared temp folder could meet another
    // stand-in's (one in its own process namespace has the same small process number).
    const std::string& scratch = PrivateTempFolder();
    if (scratch.empty()) {
        return Error("the release cannot be built: no private temporary folder");
    }
    const fs::path archivePath = fs::path(scratch) / "release.zip";
    // Stored, not compressed: the archive travels only over loopback, and compressing the whole
    // build takes many seconds of processor time.
    ZipWriter zip(ZipPacking::Store);
    if (auto err = zip.Open(archivePath.string())) {
        return err;
    }
    for (const auto& file : kShipped) {
        const fs::path source = fs::path(m_options.programsFolder) / file.name;
        // A program that was not built is left out of the archive and does not fail the release.
        if (fs::exists(source)) {
            if (auto err = zip.AddFile(file.name, source.string(), file.mode)) {
                return err;
            }
        }
    }
    if (!m_mark.empty()) {
        if (auto err = zip.AddBytes(kMarkName, m_mark)) {
            return err;
        }
    }
    // A zip's directory is written at its end, so the archive must be closed before it is read and
    // hashed.
    if (auto err = zip.Close()) {
        return err;
    }
    // Both results are taken before the file is removed and checked after it, so a failed read
    // leaves no scratch file behind.
    auto bytes = ReadWholeFile(archivePath.string());
    auto digest = FileDigestHex(archivePath.string(), DigestKind::SHA256);
    std::error_code ec;
    fs::remove(archivePath, ec);
    if (!bytes.Ok()) {
        return bytes.error;
    }
    if (!digest.Ok()) {
        return digest.error;
    }
    m_archive = std::move(bytes.value);
    for (size_t i = 0; i < 2; ++i) {
        // The channels share one archive, hence one digest and size, but the channel's name is in
        // the signed text and so each needs its own signature.
        m_manifests[i] = ManifestJson(kChannels[i], m_options.version, digest.value, m_archive.size());
        auto signature = SignEd25519(key.value, m_manifests[i]);
        if (!signature.Ok()) {
            return signature.error.Wrap(m_options.signingKeyFile + ": %v");
        }
        m_signatures[i] = EncodeBase64(signature.value);
    }
    return {};
}

Error ReleaseServer::EnsureBuilt()
{
    // Held for the whole build: a second caller waits, then finds m_built set. After a failure
    // m_built stays false and the next caller tries again.
    std::lock_guard lock(m_buildMutex);
    if (!m_built) {
        if (Error err = Build()) {
            return err.Wrap("the release could not be built: %v");
        }
        m_built = true;
        m_ready = true;
    }
    return {};
}

Error ReleaseServer::Start()
{
    // The archive (the whole build) is packed and signed beside the serving, so that neither the
    // start nor the first update waits for it; a key that cannot be read fails here all the same.
    if (auto key = ReadWholeFile(m_options.signingKeyFile); !key.Ok()) {
        return key.error.Wrap("the release could not be built: %v");
    }
    // The mark must exist before the packing thread starts, since Build reads it there.
    // Nanoseconds are padded to nine digits: 5 ns gives ".000000005", which cannot be taken for
    // ".5".
    struct stat program {};
    if (::stat((fs::path(m_options.programsFolder) / "TolviTranslator").c_str(), &program) == 0) {
        m_mark = nlohmann::json{{"build", fmt::format("{} {}.{:09}", program.st_size, program.st_mtim.tv_sec,
                                                      program.st_mtim.tv_nsec)},
                                {"version", m_options.version}}
                     .dump();
    }
    m_server = std::make_unique<httplib::SSLServer>(m_options.certFile.c_str(), m_options.keyFile.c_str());
    if (!m_server->is_valid()) {
        return Error("the release server could not be set up (certificate or key unreadable?)");
    }
    m_server->set_keep_alive_max_count(1);
    for (size_t i = 0; i < 2; ++i) {
        // ArchiveUrl builds the same path, so the two must change together.
        const std::string base =
            fmt::format("/release/{}/TolviTranslator-{}.zip", kChannels[i], m_options.version);
        // Each answer waits for the one build; a failed build answers 500.
        const auto serve = [this](const std::string& (ReleaseServer::*part)(size_t) const, size_t channel,
                                  const char* type) {
            return [this, part, channel, type](const httplib::Request&, httplib::Response& res) {
                if (Error err = EnsureBuilt()) {
                    res.status = 500;
                    res.set_content(err.Text(), "text/plain");
                    return;
                }
                res.set_content((this->*part)(channel), type);
            };
        };
        m_server->Get(base, serve(&ReleaseServer::Archive, i, "application/zip"));
        m_server->Get(base + ".manifest.json", serve(&ReleaseServer::Manifest, i, "application/json"));
        m_server->Get(base + ".manifest.sig", serve(&ReleaseServer::Signature, i, "text/plain"));
    }
    // The port is bound before any thread starts, so a failure here leaves nothing to join and
    // ArchiveUrl is usable when Start returns.
    m_port = m_server->bind_to_any_port(m_options.host);
    if (m_port <= 0) {
        return Error("the release server cannot listen on " + m_options.host);
    }
    m_packer = std::thread([this] {
        const Error err = EnsureBuilt();
        if (m_options.onPacked) {
            m_options.onPacked(err);
        }
    });
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Once Start returns, a Stop that follows at once meets a server that is running.
    while (!m_server->is_running() && m_thread.joinable()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

void ReleaseServer::Stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
    // Packing is not cancelled, so Stop waits for a build in progress.
    if (m_packer.joinable()) {
        m_packer.join();
    }
}

bool ReleaseServer::InstalledIn(const std::string& installation) const
{
    auto text = ReadWholeFile((fs::path(installation) / kMarkName).string());
    // The whole text is compared, so another version or a rebuilt program counts as not installed;
    // an empty mark matches nothing.
    return text.Ok() && !m_mark.empty() && text.value == m_mark;
}

std::string ReleaseServer::ArchiveUrl(std::string_view channel) const
{
    return fmt::format("https://{}:{}/release/{}/TolviTranslator-{}.zip", m_options.host, m_port, channel,
                       m_options.version);
}

} // namespace tolvi::standin
