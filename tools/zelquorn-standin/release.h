#pragma once

// A release on offer for the updater Kestrune: an archive of this build's programs, and for each
// channel ("v2", and "zip" for installations with the "vovev" marker) the manifest that names the
// product, channel, version, size and SHA-256 of the archive, signed with an Ed25519 key. Served
// over https from a server of its own:
//
//   ReleaseServer release({.programsFolder = "build/bin", .signingKeyFile = "...", ...});
//   if (Error err = release.Start()) ...
//   release.ArchiveUrl("v2");   // "https://127.0.0.1:P/release/v2/TolviTranslator-6.1.4.zip"
//   release.Ready();            // true once the archive is packed and signed
//   release.InstalledIn("run"); // the installation took this release: offer nothing newer
//
// The programs in the archive are this build's and report its version, so the archive also
// carries a mark (kMarkName) that names the release and the build it was packed from: an
// installation holding it has taken the release, which is then no longer offered to it.

#include "core/result.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tolvi::standin {

// The manifest text of a release, keys in order and no blanks, as the updater reads it.
std::string ManifestJson(std::string_view channel, std::string_view version, std::string_view sha256Hex,
                         uint64_t size, std::string_view product = "TolviTranslator");

// The 64-byte Ed25519 signature of `message` with the private key `privateKeyPem`.
Result<std::string> SignEd25519(std::string_view privateKeyPem, std::string_view message);

// This build's version with its last part raised by one ("6.1.3" -> "6.1.4").
std::string NextVersion(std::string_view version);

struct ReleaseOptions {
    std::string programsFolder; // holds TolviTranslator, Kestrune and update_public_keys
    std::string signingKeyFile; // the Ed25519 private key (PEM)
    std::string certFile;       // the server's TLS certificate and key (PEM)
    std::string keyFile;
    std::string version; // empty: NextVersion of this build's
    std::string host = "127.0.0.1";
    // Told on the packing thread when the archive has been packed (no error) or could not be.
    std::function<void(const Error&)> onPacked;
};

class ReleaseServer {
public:
    explicit ReleaseServer(ReleaseOptions options);
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // Serves the release on a free port and packs the archive and its signed manifests on a
    // thread of its own; a request that arrives before they are ready waits for them.
    Error Start();
    void Stop();

    // Whether the archive and its manifests are ready, so that a request is answered at once.
    bool Ready() const { return m_ready.load(); }
    const std::string& Version() const { return m_options.version; }
    std::string ArchiveUrl(std::string_view channel) const;

    // The file the archive adds to an installation.
    static constexpr const char* kMarkName = "standin-release.json";
    // Whether the installation folder holds this release's mark: this version, packed from the
    // programs as they were when it started (a new build is a new release).
    bool InstalledIn(const std::string& installation) const;

private:
    Error Build();
    Error EnsureBuilt();
    const std::string& Archive(size_t) const { return m_archive; }
    const std::string& Manifest(size_t channel) const { return m_manifests[channel]; }
    const std::string& Signature(size_t channel) const { return m_signatures[channel]; }

    std::mutex m_buildMutex;
    bool m_built = false;
    std::atomic<bool> m_ready{false};
    std::thread m_packer;

    ReleaseOptions m_options;
    // The mark's text, made at the start: the version and the size and time of the build's
    // TolviTranslator.
    std::string m_mark;
    std::string m_archive;
    std::string m_manifests[2];  // v2, zip
    std::string m_signatures[2]; // base64
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace tolvi::standin
