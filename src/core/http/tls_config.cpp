/*
 * Keeps the choice of trust store as a shared pointer under a mutex, null for the system store,
 * and hands out shared ownership, so a request can go on reading a bundle that another thread has
 * just replaced.
 */
#include "core/http/tls_config.h"

namespace tolvi {

// Generated at build time from the system's certificate bundle.
extern const char* const kEmbeddedRootCABundle;
extern const unsigned long kEmbeddedRootCABundleSize;

void TlsConfig::UseSystemStore()
{
    std::lock_guard lock(m_mutex);
    m_bundle.reset();
}

void TlsConfig::UseBundle(std::string pem)
{
    auto bundle = std::make_shared<const std::string>(std::move(pem));
    std::lock_guard lock(m_mutex);
    m_bundle = std::move(bundle);
}

std::shared_ptr<const std::string> TlsConfig::Bundle() const
{
    std::lock_guard lock(m_mutex);
    return m_bundle;
}

TlsConfig& SharedTlsConfig()
{
    static TlsConfig config;
    return config;
}

std::string_view EmbeddedRootCABundle()
{
    return {kEmbeddedRootCABundle, kEmbeddedRootCABundleSize};
}

} // namespace tolvi
