#pragma once

// Builds test archives with minizip's writer, with exact control over what a hostile or foreign
// archiver could put there: raw name bytes, the general-purpose flag word, the "made by" host,
// external attributes and declared sizes.

#include <minizip/zip.h>

#include <cstdint>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace tolvi::testing {

constexpr unsigned long kMadeByDos = 20;
constexpr unsigned long kMadeByUnix = (3 << 8) | 20;

struct FixtureEntry {
    std::string name; // raw bytes as stored
    std::string content;
    unsigned long flag = 0;
    unsigned long madeBy = kMadeByDos;
    unsigned long externalAttributes = 0;
    // Stores the content raw and declares this unpacked size (and the content's real CRC).
    std::optional<uint64_t> declaredSize;
};

inline FixtureEntry UnixEntry(std::string name, std::string content, mode_t mode)
{
    FixtureEntry e{std::move(name), std::move(content)};
    e.madeBy = kMadeByUnix;
    e.externalAttributes = static_cast<unsigned long>(mode) << 16;
    return e;
}

inline void MakeZip(const std::string& path, const std::vector<FixtureEntry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.tmz_date = {0, 0, 12, 1, 0, 2024};
        info.external_fa = e.externalAttributes;
        const bool raw = e.declaredSize.has_value();
        const int method = raw ? 0 : Z_DEFLATED;
        if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                    Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, e.madeBy, e.flag, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())) != ZIP_OK) {
            throw std::runtime_error("cannot write " + e.name);
        }
        if (raw) {
            const auto crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                   static_cast<uInt>(e.content.size()));
            zipCloseFileInZipRaw64(zip, *e.declaredSize, crc);
        } else {
            zipCloseFileInZip(zip);
        }
    }
    zipClose(zip, nullptr);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Replaces every occurrence of `from` in the file by `to` (same length): for bytes that minizip's
// writer cannot produce itself, such as a NUL inside a name or a damaged entry.
inline void PatchFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = ReadFile(path);
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
    }
    WriteFile(path, bytes);
}

inline std::string ToGb18030(const std::string& utf8)
{
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    std::string out(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    iconv(cd, &in, &inLeft, &to, &toLeft);
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

} // namespace tolvi::testing
