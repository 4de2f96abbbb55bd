/*
 * Builds a throwaway certificate authority in memory and issues TLS server certificates from it.
 * The constructor makes a P-256 key and a self-signed root; Issue makes a fresh key for each
 * server certificate, names the root as its issuer and signs it with the root's key. Both share
 * the helpers for keys, blank certificates, extensions and PEM text.
 */
#include "fakes/test_ca.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tolvi::testkit {

namespace {

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("EC key generation failed");
    }
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    // The context lets values such as "hash" and "keyid" be computed from the subject's key and
    // the issuer's certificate, so the subject's public key must be set before this runs.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) {
        throw std::runtime_error("bad certificate extension " + value);
    }
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509Ptr NewCert(EVP_PKEY* key, const std::string& commonName)
{
    X509Ptr cert(X509_new());
    // The field counts from 0: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial encodes in at most 16 bytes: a first byte of 0xFF becomes
    // 0x7F and needs no zero byte before it.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

std::string CertPem(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // Copied before the BIO is freed, because data points into its buffer.
    std::string out(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
}

std::string KeyPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
}

} // namespace

TestCA::TestCA(const std::string& commonName) : m_key(NewKey())
{
    m_cert = NewCert(m_key.get(), commonName);
    X509_set_issuer_name(m_cert.get(), X509_get_subject_name(m_cert.get()));
    AddExtension(m_cert.get(), m_cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(m_cert.get(), m_cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(m_cert.get(), m_cert.get(), NID_subject_key_identifier, "hash");
    // Signed last, as the signature covers every field and extension set above.
    X509_sign(m_cert.get(), m_key.get(), EVP_sha256());
    m_caPem = CertPem(m_cert.get());
}

ServerCert TestCA::Issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips,
                         long validFrom, long validUntil) const
{
    KeyPtr key = NewKey();
    const std::string cn = !dnsNames.empty() ? dnsNames.front() : !ips.empty() ? ips.front() : "server";
    X509Ptr cert = NewCert(key.get(), cn);
    // Both are seconds from now and replace NewCert's day-long default; a negative validUntil
    // gives a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validUntil);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(m_cert.get()));
    std::string san;
    for (const auto& n : dnsNames) {
        san += (san.empty() ? "DNS:" : ",DNS:") + n;
    }
    for (const auto& ip : ips) {
        san += (san.empty() ? "IP:" : ",IP:") + ip;
    }
    AddExtension(cert.get(), m_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), m_cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), m_cert.get(), NID_ext_key_usage, "serverAuth");
    // Taken from the root's subject key identifier, which the constructor adds; "always" makes
    // this throw if the root had none.
    AddExtension(cert.get(), m_cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) {
        AddExtension(cert.get(), m_cert.get(), NID_subject_alt_name, san);
    }
    X509_sign(cert.get(), m_key.get(), EVP_sha256());
    ServerCert out;
    out.certPem = CertPem(cert.get());
    out.keyPem = KeyPem(key.get());
    // Ownership moves to the result here, so the PEM texts are written first, while cert and key
    // still hold their objects.
    out.cert = std::shared_ptr<X509>(cert.release(), X509Free());
    out.key = std::shared_ptr<EVP_PKEY>(key.release(), KeyFree());
    return out;
}

} // namespace tolvi::testkit
