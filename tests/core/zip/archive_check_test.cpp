/*
 * Checks the digest and signature tests made on an archive file. Expected digests and signatures
 * are made here directly with OpenSSL from the bytes in memory, then compared with what the
 * checked functions get from the file. Each good case is paired with a small change to the file,
 * signature or key. Malformed arguments must give Invalid and a missing file NotFound, so a caller
 * can tell these from each other.
 */
#include "core/archive_check.h"
#include "core/zip/zip_fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <memory>

using namespace tolvi;
using namespace tolvi::testing;
namespace fs = std::filesystem;

namespace {

// Hashes the whole text in one call, as a reference that shares no reading loop with
// FileDigestHex.
std::string OneShotDigest(const std::string& bytes, const EVP_MD* md)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        char two[3];
        // Two digits with a leading zero, so byte 10 becomes "0a"; the third place in the buffer
        // is for the ending zero.
        snprintf(two, sizeof two, "%02x", out[i]);
        hex += two;
    }
    return hex;
}

std::string Upper(std::string text)
{
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, so the character goes through
        // unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A key pair made anew for each use, so no key is stored with the tests. Copies share the one
// OpenSSL key, which is freed with the last of them.
struct KeyPair {
    std::shared_ptr<EVP_PKEY> key;

    static KeyPair Make(int type = EVP_PKEY_ED25519)
    {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(type, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        if (type == EVP_PKEY_RSA) {
            // The size of the modulus applies to RSA alone; Ed25519 keys have a fixed size.
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048);
        }
        EVP_PKEY_keygen(ctx.get(), &made);
        return {std::shared_ptr<EVP_PKEY>(made, EVP_PKEY_free)};
    }

    std::string Raw() const
    {
        // An Ed25519 public key is 32 bytes. RSA keys have no such raw form, so the RSA case below
        // uses Pem.
        std::string raw(32, '\0');
        size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
        return raw;
    }

    std::string Pem() const
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
        return std::string(data, static_cast<size_t>(size));
    }

    std::string Sign(const std::string& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing, and it signs the message in one
        // call rather than in pieces.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        std::string sig(64, '\0');
        size_t size = sig.size();
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return sig;
    }
};

} // namespace

TEST(ArchiveCheck, DigestsAreStreamedAndComparedWithoutCase)
{
    fs::create_directories("check");
    std::string content(700000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // The pattern repeats every 251 bytes, a prime, so a read block of a power-of-two size
        // that is lost, doubled or swapped changes the digest.
        content[i] = static_cast<char>(i * 31 % 251);
    }
    WriteFile("check/archive.zip", content);
    std::string changed = content;
    // One flipped bit far into the file, which a digest of only the first part would miss.
    changed[500000] ^= 1;
    WriteFile("check/changed.zip", changed);

    for (const auto& [kind, md] :
         {std::pair{DigestKind::MD5, EVP_md5()}, std::pair{DigestKind::SHA256, EVP_sha256()}}) {
        const std::string expected = OneShotDigest(content, md);
        EXPECT_EQ(FileDigestHex("check/archive.zip", kind).value, expected);
        EXPECT_FALSE(CheckFileDigest("check/archive.zip", kind, expected));
        EXPECT_FALSE(CheckFileDigest("check/archive.zip", kind, Upper(expected)));
        EXPECT_TRUE(CheckFileDigest("check/changed.zip", kind, expected)) << "a one-byte change is seen";
        EXPECT_EQ(CheckFileDigest("check/archive.zip", kind, "").Kind(), ErrorKind::Invalid);
        // Two digits short, so the expected text is refused as no digest of this kind; the next
        // case has the right length but "zz" is not hexadecimal.
        EXPECT_EQ(CheckFileDigest("check/archive.zip", kind, expected.substr(2)).Kind(), ErrorKind::Invalid);
        EXPECT_EQ(CheckFileDigest("check/archive.zip", kind, "zz" + expected.substr(2)).Kind(),
                  ErrorKind::Invalid);
        EXPECT_EQ(CheckFileDigest("check/missing.zip", kind, expected).Kind(), ErrorKind::NotFound);
    }
    EXPECT_EQ(FileDigestHex("check/archive.zip", DigestKind::MD5).value.size(), 32u);
}

TEST(ArchiveCheck, Ed25519SignatureOfTheWholeFile)
{
    fs::create_directories("sig");
    const std::string content = "update archive bytes " + std::string(100000, 'u');
    WriteFile("sig/update.zip", content);
    WriteFile("sig/empty.zip", "");
    std::string changed = content;
    changed[7] ^= 0x20;
    WriteFile("sig/changed.zip", changed);

    const KeyPair signer = KeyPair::Make();
    const KeyPair stranger = KeyPair::Make();
    const std::string sig = signer.Sign(content);
    std::string badSig = sig;
    badSig[10] ^= 1;

    // The key may be given as its 32 raw bytes or as PEM text, with the same outcome.
    EXPECT_FALSE(CheckFileSignature("sig/update.zip", sig, signer.Raw()));
    EXPECT_FALSE(CheckFileSignature("sig/update.zip", sig, signer.Pem()));
    // An empty file is no special case: its signature over no bytes holds.
    EXPECT_FALSE(CheckFileSignature("sig/empty.zip", signer.Sign(""), signer.Raw()));

    EXPECT_TRUE(CheckFileSignature("sig/changed.zip", sig, signer.Raw())) << "one byte of the file changed";
    EXPECT_TRUE(CheckFileSignature("sig/update.zip", badSig, signer.Raw()))
        << "one byte of the signature changed";
    EXPECT_TRUE(CheckFileSignature("sig/update.zip", sig, stranger.Raw())) << "another key";
    EXPECT_EQ(CheckFileSignature("sig/missing.zip", sig, signer.Raw()).Kind(), ErrorKind::NotFound);

    EXPECT_EQ(CheckFileSignature("sig/update.zip", sig.substr(0, 63), signer.Raw()).Kind(),
              ErrorKind::Invalid);
    EXPECT_EQ(CheckFileSignature("sig/update.zip", sig, "").Kind(), ErrorKind::Invalid);
    EXPECT_EQ(CheckFileSignature("sig/update.zip", sig, signer.Raw().substr(1)).Kind(), ErrorKind::Invalid);
    // This PEM text is a valid public key, but of another algorithm, so it counts as a bad
    // argument and not as a failed signature.
    EXPECT_EQ(CheckFileSignature("sig/update.zip", sig, KeyPair::Make(EVP_PKEY_RSA).Pem()).Kind(),
              ErrorKind::Invalid);
}
