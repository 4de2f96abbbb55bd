#pragma once

// A certificate authority made at test time with OpenSSL: a fresh EC P-256 root per instance and
// server certificates for any host names and IP addresses. Nothing is read from or written to
// disk.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvi::testkit {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A server certificate with its key, ready for TestServer.
struct ServerCert {
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
    std::string certPem;
    std::string keyPem;
};

class TestCA {
public:
    explicit TestCA(const std::string& commonName = "Tolvi Test Root");

    // The root certificate as PEM: what a trust store must hold to accept this CA's servers.
    const std::string& CaPem() const { return m_caPem; }

    // A certificate valid for every name in `dnsNames` and every address in `ips`
    // ("127.0.0.1", "::1"), valid from an hour ago for a day, or between the given offsets from
    // now in seconds (an expired certificate, one not yet valid).
    ServerCert Issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips = {},
                     long validFrom = -3600, long validUntil = 24 * 3600) const;

private:
    X509Ptr m_cert;
    KeyPtr m_key;
    std::string m_caPem;
};

} // namespace tolvi::testkit
