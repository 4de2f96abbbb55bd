/*
 * Computes file digests and verifies detached Ed25519 signatures through OpenSSL. The digest path
 * streams the file through one hash context, turns the result into lower-case hex and compares it
 * with the expected text. The signature path needs the whole message at once, so a file is mapped
 * into memory first, while an in-memory message is passed as it stands; both end in the same
 * verification routine. Malformed expected values, keys and signatures are refused before the file
 * is opened.
 */
#include "core/archive_check.h"

#include "core/zip/fd_util.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace tolvi {

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr size_t kEd25519KeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;

// These deleters let unique_ptr release the OpenSSL objects on every early return.
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const char* DigestName(DigestKind kind)
{
    return kind == DigestKind::MD5 ? "MD5" : "SHA-256";
}

// True for empty text as well, so the caller's length check is what refuses an empty value.
bool IsHex(std::string_view text)
{
    for (const char c : text) {
        // The cast matters because a char may be negative for bytes from 0x80 up, and isxdigit is
        // undefined for such values.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

Pkey ParsePublicKey(std::string_view key)
{
    // Length alone selects the format: a PEM block cannot be this short, as its BEGIN line already
    // takes 26 characters.
    if (key.size() == kEd25519KeySize) {
        return Pkey(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())));
    if (!bio) {
        return nullptr;
    }
    Pkey parsed(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The PEM reader accepts other key types too, such as RSA, so the type is checked separately.
    if (!parsed || EVP_PKEY_get_id(parsed.get()) != EVP_PKEY_ED25519) {
        // OpenSSL's error queue belongs to the thread; entries left here could be mistaken for the
        // failure of a later call.
        ERR_clear_error();
        return nullptr;
    }
    return parsed;
}

// The whole file mapped read-only: Ed25519 signs the message in one pass, and mapping spares
// copying an archive of hundreds of MB onto the heap.
class MappedFile {
public:
    Error Open(const std::string& path)
    {
        UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!fd || fstat(fd.Get(), &st) != 0) {
            return ErrnoFailure("读取文件失败", path, errno);
        }
        m_size = static_cast<size_t>(st.st_size);
        // mmap rejects a zero length, so an empty file succeeds without a mapping and Data()
        // supplies a valid pointer.
        if (m_size == 0) {
            return {};
        }
        // The mapping outlives the descriptor, which is closed when this method returns.
        void* data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        if (data == MAP_FAILED) {
            // Keeps the size in step with the null pointer; otherwise Data() would offer its
            // single fallback byte with the file's full length.
            m_size = 0;
            return ErrnoFailure("读取文件失败", path, errno);
        }
        m_data = data;
        return {};
    }
    ~MappedFile()
    {
        if (m_data != nullptr) {
            munmap(m_data, m_size);
        }
    }

    const unsigned char* Data() const
    {
        static const unsigned char kEmpty = 0;
        return m_data != nullptr ? static_cast<const unsigned char*>(m_data) : &kEmpty;
    }
    size_t Size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace

Result<std::string> FileDigestHex(const std::string& path, DigestKind kind)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return ErrnoFailure("读取文件失败", path, errno);
    }
    MdCtx ctx(EVP_MD_CTX_new());
    const EVP_MD* md = kind == DigestKind::MD5 ? EVP_md5() : EVP_sha256();
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return Error(fmt::format("计算{}失败: {}", DigestName(kind), path));
    }
    const Error read = ReadChunks(fd.Get(), path, kChunk, [&](const char* data, size_t size) {
        EVP_DigestUpdate(ctx.get(), data, size);
        return Error();
    });
    if (read) {
        return read;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) {
        return Error(fmt::format("计算{}失败: {}", DigestName(kind), path));
    }
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // Two digits per byte, zero-padded: byte 10 becomes "0a". Without the padding the text
        // could come out shorter than the expected value and never match.
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

Error CheckFileDigest(const std::string& path, DigestKind kind, std::string_view expectedHex)
{
    // Hex takes two digits per byte: 16 bytes for MD5 give 32, 32 bytes for SHA-256 give 64.
    const size_t wanted = kind == DigestKind::MD5 ? 32 : 64;
    if (expectedHex.size() != wanted || !IsHex(expectedHex)) {
        return Error(fmt::format("无效的{}校验值: \"{}\"", DigestName(kind), expectedHex),
                     ErrorKind::Invalid);
    }
    auto actual = FileDigestHex(path, kind);
    if (!actual.Ok()) {
        return actual.error;
    }
    // The computed digest is lower case, so an expected "AB" must become "ab" before comparing.
    if (actual.value != Lower(expectedHex)) {
        return Error(fmt::format("文件校验失败: {}的{}为{}, 应为{}", path, DigestName(kind), actual.value,
                                 Lower(expectedHex)));
    }
    return {};
}

namespace {

Error VerifySignature(const unsigned char* message, size_t size, std::string_view signature,
                      std::string_view publicKey, const std::string& what)
{
    Pkey key = ParsePublicKey(publicKey);
    if (!key) {
        return Error("无效的Ed25519公钥", ErrorKind::Invalid);
    }
    if (signature.size() != kEd25519SignatureSize) {
        return Error(fmt::format("无效的Ed25519签名: 长度为{}字节", signature.size()), ErrorKind::Invalid);
    }
    MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
    // separate digest for it.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return Error(fmt::format("文件签名校验失败: {}", what));
    }
    const int verified = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                          signature.size(), message, size);
    // A mismatch gives 0 and other failures may give a negative value, so only exactly 1 counts as
    // verified.
    if (verified != 1) {
        ERR_clear_error();
        return Error(fmt::format("文件签名校验失败: {}", what));
    }
    return {};
}

} // namespace

Error CheckFileSignature(const std::string& path, std::string_view signature, std::string_view publicKey)
{
    // VerifySignature repeats these two checks for CheckSignature's sake; doing them here first
    // reports bad arguments as Invalid even when the file is missing, and spares the mapping.
    if (!ParsePublicKey(publicKey)) {
        return Error("无效的Ed25519公钥", ErrorKind::Invalid);
    }
    if (signature.size() != kEd25519SignatureSize) {
        return Error(fmt::format("无效的Ed25519签名: 长度为{}字节", signature.size()), ErrorKind::Invalid);
    }
    MappedFile file;
    if (auto err = file.Open(path)) {
        return err;
    }
    return VerifySignature(file.Data(), file.Size(), signature, publicKey, path);
}

Error CheckSignature(std::string_view message, std::string_view signature, std::string_view publicKey,
                     const std::string& what)
{
    // An empty string_view may hold a null pointer, so a zero-length message points at this byte
    // instead, which is not read.
    static const unsigned char kEmpty = 0;
    const auto* data = message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
    return VerifySignature(data, message.size(), signature, publicKey, what);
}

} // namespace tolvi
