#pragma once

// The trust store of the shared transports. By default TLS peers are verified against the
// system store (Debian's ca-certificates); start-up may switch to the bundle of public root
// certificates built into the program, and tests switch to a test CA. Every request reads the
// store anew, so a switch applies to every transport at once, also to connections opened later
// by the transports built before it. Verification itself is never switched off.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvi {

class TlsConfig {
public:
    // Verify against the system store.
    void UseSystemStore();
    // Verify against the certificates of this PEM text alone.
    void UseBundle(std::string pem);
    // The PEM text in use, or null while the system store is in use.
    std::shared_ptr<const std::string> Bundle() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::string> m_bundle;
};

// The one trust store shared by DefaultTransport, SkipTlsHttpTransport, DownloadHttpTransport
// and the DNS-over-HTTPS client.
TlsConfig& SharedTlsConfig();

// The bundle of public root certificates embedded at build time (PEM).
std::string_view EmbeddedRootCABundle();

} // namespace tolvi
