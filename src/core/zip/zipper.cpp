#include "core/zip/zipper.h"

#include "core/atomic_file.h"
#include "core/logger/logger.h"
#include "core/zip/fd_util.h"

#include <fmt/format.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvi {

// One entry of the archive as the pre-pass checked it.
struct ZipEntry {
    std::string Name;               // the stored name, decoded
    std::vector<std::string> Parts; // cleaned path segments below the destination
    bool IsFolder = false;
    mode_t Mode = 0644;
    uint64_t Size = 0; // declared unpacked size
    uint64_t CompressedSize = 0;
    uint64_t LocalHeader = 0; // offset of the entry's local header
    unsigned long Method = 0;
    unsigned long Crc = 0;
};

namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMacOs = 19;
constexpr unsigned long kDosFolderAttribute = 0x10;
constexpr unsigned long kFlagEncrypted = 0x1;

// Decodes entry names written by Chinese archivers, which store GB18030 without saying so.
class Gb18030Decoder {
public:
    Gb18030Decoder() : m_cd(iconv_open("UTF-8", "GB18030")) {}
    ~Gb18030Decoder()
    {
        if (m_cd != kNoConverter) {
            iconv_close(m_cd);
        }
    }
    Gb18030Decoder(const Gb18030Decoder&) = delete;
    Gb18030Decoder& operator=(const Gb18030Decoder&) = delete;

    // The UTF-8 text, or nothing when the bytes are not valid GB18030.
    std::optional<std::string> Decode(std::string_view raw)
    {
        if (m_cd == kNoConverter) {
            return std::nullopt;
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // A GB18030 character of n bytes becomes at most n + 1 bytes of UTF-8.
        std::string out(raw.size() * 2 + 4, '\0');
        char* in = const_cast<char*>(raw.data());
        size_t inLeft = raw.size();
        char* to = out.data();
        size_t toLeft = out.size();
        if (iconv(m_cd, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1) ||
            iconv(m_cd, nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1)) {
            return std::nullopt;
        }
        out.resize(out.size() - toLeft);
        return out;
    }

private:
    static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
    iconv_t m_cd;
};

bool IsAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Bytes that may not be valid UTF-8, made safe for a log line.
std::string Printable(std::string_view raw)
{
    std::string out;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x80) {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", byte);
        }
    }
    return out;
}

bool IsUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80           ? 1
                           : (c >> 5) == 0x6  ? 2
                           : (c >> 4) == 0xE  ? 3
                           : (c >> 3) == 0x1E ? 4
                                              : 0;
        if (len == 0 || i + len > text.size()) {
            return false;
        }
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// An entry name: the stored bytes when the general-purpose flag word is not 0; otherwise UTF-8
// when the archive's flag-0 names all are (Info-ZIP on Linux stores them so without the flag),
// else GB18030, as Chinese archivers on Windows store them. The choice is made once per archive,
// so one folder never splits into two spellings.
std::string EntryName(std::string_view raw, unsigned long flag, bool flagZeroIsUtf8, Gb18030Decoder& gb18030)
{
    if (flag != 0 || IsAscii(raw) || flagZeroIsUtf8) {
        return std::string(raw);
    }
    if (auto decoded = gb18030.Decode(raw)) {
        return *decoded;
    }
    LogWarning("压缩包条目名称不是有效的GB18030编码, 按原样使用", {{"name", Printable(raw)}});
    return std::string(raw);
}

} // namespace

const char* CheckZipEntryName(const std::string& name, std::vector<std::string>& parts)
{
    if (name.empty()) {
        return "名称为空";
    }
    if (name.find('\0') != std::string::npos) {
        return "名称含空字符";
    }
    if (name[0] == '/' || name[0] == '\\') {
        return "绝对路径";
    }
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        return "含盘符";
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string segment = name.substr(start, end - start);
        if (segment == "..") {
            return "含上级目录\"..\"";
        }
        if (!segment.empty() && segment != ".") {
            parts.push_back(std::move(segment));
        }
        start = end + 1;
    }
    return nullptr;
}

bool ClaimZipEntryPath(std::map<std::string, bool>& claimed, const std::vector<std::string>& parts,
                       bool folder)
{
    std::string path;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            path += '/';
        }
        path += parts[i];
        const bool asFolder = folder || i + 1 < parts.size();
        const auto [it, fresh] = claimed.emplace(path, asFolder);
        if (!fresh && !(it->second && asFolder)) {
            return false;
        }
    }
    return true;
}

namespace {

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Programs of archives made on Windows carry no mode bits; they still have to start here.
bool IsProgram(const std::vector<std::string>& parts)
{
    const std::string leaf = Lower(parts.back());
    if (leaf.ends_with(".exe") || leaf.ends_with(".cmd")) {
        return true;
    }
    return leaf.find('.') == std::string::npos && parts.size() >= 2 &&
           Lower(parts[parts.size() - 2]) == "bin";
}

Error Refuse(const std::string& name, std::string_view why)
{
    return Error(fmt::format("拒绝解压不安全的条目\"{}\": {}", Printable(name), why), ErrorKind::Invalid);
}

Error Corrupt(const std::string& what)
{
    return Error(fmt::format("压缩包已损坏: {}", Printable(what)), ErrorKind::Decode);
}

Error WriteFailure(const std::string& name, int err)
{
    return ErrnoFailure("解压文件失败", Printable(name), err);
}

constexpr uint64_t kZip64Marker = 0xffffffff;

uint64_t LittleEndian(const unsigned char* at, size_t bytes)
{
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) {
        value = (value << 8) | at[i];
    }
    return value;
}

// The sizes and the local header offset that a zip64 extra field (0x0001) carries for the fields
// the central directory marks with 0xffffffff, in the order the format gives them. minizip's
// reader does not apply it, so it would report 4294967295 bytes for every such entry.
bool ApplyZip64Extra(std::string_view extra, uint64_t& size, uint64_t& compressed, uint64_t& offset)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        const uint64_t id = LittleEndian(bytes + at, 2);
        const size_t length = LittleEndian(bytes + at + 2, 2);
        if (at + 4 + length > extra.size()) {
            return false;
        }
        if (id == 0x0001) {
            size_t field = at + 4;
            for (uint64_t* value : {&size, &compressed, &offset}) {
                if (*value != kZip64Marker) {
                    continue;
                }
                if (field + 8 > at + 4 + length) {
                    return false;
                }
                *value = LittleEndian(bytes + field, 8);
                field += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    return size != kZip64Marker && compressed != kZip64Marker && offset != kZip64Marker;
}

// One central directory record as minizip iterates them, with the fields it does not hand out.
struct RawEntry {
    std::string name;
    unz_file_info64 info{};
    uint64_t localHeader = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
};

// Reads the record minizip stands on: its info, name and extra field, and the local header
// offset from the record itself (at `position`, the record's place in the file).
Result<RawEntry> ReadRawEntry(unzFile zip, int fd, uint64_t index, std::vector<char>& name,
                              std::vector<char>& extra)
{
    RawEntry raw;
    unz64_file_pos position{};
    if (unzGetCurrentFileInfo64(zip, &raw.info, name.data(), name.size(), extra.data(), extra.size(), nullptr,
                                0) != UNZ_OK ||
        unzGetFilePos64(zip, &position) != UNZ_OK) {
        return Corrupt(fmt::format("第{}个条目无法读取", index + 1));
    }
    unsigned char record[46];
    if (pread(fd, record, sizeof record, static_cast<off_t>(position.pos_in_zip_directory)) !=
            static_cast<ssize_t>(sizeof record) ||
        std::memcmp(record, "PK\x01\x02", 4) != 0) {
        return Corrupt(fmt::format("第{}个条目无法读取", index + 1));
    }
    raw.name.assign(name.data(), std::min<size_t>(raw.info.size_filename, name.size()));
    raw.size = LittleEndian(record + 24, 4);
    raw.compressed = LittleEndian(record + 20, 4);
    raw.localHeader = LittleEndian(record + 42, 4);
    const std::string_view extraField(extra.data(), std::min<size_t>(raw.info.size_file_extra, extra.size()));
    if (!ApplyZip64Extra(extraField, raw.size, raw.compressed, raw.localHeader)) {
        return Corrupt(raw.name.empty() ? fmt::format("第{}个条目无法读取", index + 1) : raw.name);
    }
    return raw;
}

// Reads the central directory and checks every entry before anything is written.
Result<std::vector<ZipEntry>> ReadEntries(unzFile zip, int fd, uint64_t count, const UnzipLimits& limits)
{
    std::vector<RawEntry> raws;
    raws.reserve(count);
    std::vector<char> nameBuffer(65536);
    std::vector<char> extraBuffer(65536);
    bool flagZeroIsUtf8 = true;
    for (uint64_t i = 0; i < count; ++i) {
        if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) {
            return Corrupt(fmt::format("第{}个条目无法读取", i + 1));
        }
        auto raw = ReadRawEntry(zip, fd, i, nameBuffer, extraBuffer);
        if (!raw.Ok()) {
            return raw.error;
        }
        if (raw.value.info.flag == 0 && !IsAscii(raw.value.name) && !IsUtf8(raw.value.name)) {
            flagZeroIsUtf8 = false;
        }
        raws.push_back(std::move(raw.value));
    }

    std::vector<ZipEntry> entries;
    entries.reserve(count);
    Gb18030Decoder gb18030;
    std::map<std::string, bool> claimed;
    uint64_t total = 0;
    for (const RawEntry& raw : raws) {
        const unz_file_info64& info = raw.info;
        ZipEntry entry;
        entry.Name = EntryName(raw.name, info.flag, flagZeroIsUtf8, gb18030);
        if (const char* why = CheckZipEntryName(entry.Name, entry.Parts)) {
            return Refuse(entry.Name, why);
        }
        const unsigned host = (info.version >> 8) & 0xff;
        const auto unixMode = static_cast<mode_t>((info.external_fa >> 16) & 0xffff);
        const mode_t type = unixMode & S_IFMT;
        const bool hasUnixMode = (host == kHostUnix || host == kHostMacOs) && (unixMode & 0777) != 0;
        if (type == S_IFLNK) {
            return Refuse(entry.Name, "链接");
        }
        if (hasUnixMode && type != 0 && type != S_IFREG && type != S_IFDIR) {
            return Refuse(entry.Name, "特殊文件");
        }
        const char last = entry.Name.back();
        entry.IsFolder = last == '/' || last == '\\' || (info.external_fa & kDosFolderAttribute) != 0 ||
                         (hasUnixMode && type == S_IFDIR);
        if (!entry.IsFolder) {
            if (entry.Parts.empty()) {
                return Refuse(entry.Name, "名称为空");
            }
            if ((info.flag & kFlagEncrypted) != 0) {
                return Refuse(entry.Name, "已加密");
            }
            if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
                return Refuse(entry.Name, fmt::format("不支持的压缩方式{}", info.compression_method));
            }
            entry.Size = raw.size;
            entry.CompressedSize = raw.compressed;
            entry.LocalHeader = raw.localHeader;
            entry.Method = info.compression_method;
            entry.Crc = info.crc;
            entry.Mode = hasUnixMode ? (unixMode & 0755) : (IsProgram(entry.Parts) ? 0755 : 0644);
        }
        if (entry.Size > limits.MaxTotalBytes - total) {
            return Error(fmt::format("压缩包解压后超过{}字节的上限", limits.MaxTotalBytes),
                         ErrorKind::Invalid);
        }
        total += entry.Size;
        if (!ClaimZipEntryPath(claimed, entry.Parts, entry.IsFolder)) {
            return Refuse(entry.Name, "重复的条目");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Opens the folder `name` inside `parent`, creating it when missing, without following a link.
UniqueFd OpenFolderAt(int parent, const std::string& name)
{
    if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return UniqueFd();
    }
    return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Creates a fresh temporary file beside `leaf` in the folder `dir`.
UniqueFd CreateTemporary(int dir, const std::string& leaf, std::string& tmpName)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 16; ++attempt) {
        tmpName = fmt::format(".{}.{:016x}.part", leaf.substr(0, 200), random());
        UniqueFd fd(openat(dir, tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();
}

// minizip cannot open an archive that is nothing but its end record (it never looks for the record
// at offset 0), so an empty archive is recognised here.
bool IsEmptyArchive(const std::string& path)
{
    constexpr size_t kEndRecordSize = 22;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.Get(), &st) != 0 || st.st_size < static_cast<off_t>(kEndRecordSize) ||
        st.st_size > static_cast<off_t>(kEndRecordSize + 0xffff)) {
        return false;
    }
    unsigned char end[kEndRecordSize];
    if (pread(fd.Get(), end, sizeof end, 0) != static_cast<ssize_t>(sizeof end)) {
        return false;
    }
    const auto le16 = [&](size_t at) { return static_cast<unsigned>(end[at] | (end[at + 1] << 8)); };
    return std::memcmp(end, "PK\x05\x06", 4) == 0 && le16(8) == 0 && le16(10) == 0 &&
           le16(20) == static_cast<unsigned>(st.st_size) - kEndRecordSize;
}

// The end of central directory record, with its comment, must end exactly where the file ends,
// and a zip64 locator in front of it must point at a zip64 end record that ends where the locator
// begins: a file cut short (even by its last byte) or with bytes appended is damaged, though the
// record's signature alone may still be found in it.
bool EndRecordFitsTheFile(int fd)
{
    constexpr size_t kEndRecordSize = 22;
    constexpr size_t kLocatorSize = 20;
    constexpr size_t kZip64EndFixedSize = 12; // signature and the size field, not counted in it
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEndRecordSize)) {
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const size_t tail = static_cast<size_t>(std::min<uint64_t>(size, kLocatorSize + kEndRecordSize + 0xffff));
    std::vector<unsigned char> bytes(tail);
    if (pread(fd, bytes.data(), tail, static_cast<off_t>(size - tail)) != static_cast<ssize_t>(tail)) {
        return false;
    }
    for (size_t at = tail - kEndRecordSize + 1; at-- > 0;) {
        if (std::memcmp(bytes.data() + at, "PK\x05\x06", 4) != 0 ||
            at + kEndRecordSize + LittleEndian(bytes.data() + at + 20, 2) != tail) {
            continue;
        }
        if (at < kLocatorSize || std::memcmp(bytes.data() + at - kLocatorSize, "PK\x06\x07", 4) != 0) {
            return true;
        }
        const uint64_t locator = size - tail + at - kLocatorSize;
        const uint64_t zip64End = LittleEndian(bytes.data() + at - kLocatorSize + 8, 8);
        unsigned char head[kZip64EndFixedSize];
        if (zip64End >= locator ||
            pread(fd, head, sizeof head, static_cast<off_t>(zip64End)) != static_cast<ssize_t>(sizeof head)) {
            return false;
        }
        return std::memcmp(head, "PK\x06\x06", 4) == 0 &&
               zip64End + kZip64EndFixedSize + LittleEndian(head + 4, 8) == locator;
    }
    return false;
}

// Writes the unpacked bytes of `entry` to `outFd`, read straight from the archive at the offsets
// the central directory gives (zip64 ones included); more bytes than declared, a short stream or
// a wrong CRC is a damaged entry, and a write failure is reported as such.
Error CopyEntryData(int archiveFd, const ZipEntry& entry, int outFd, char* buffer, size_t bufferSize)
{
    unsigned char local[30];
    if (pread(archiveFd, local, sizeof local, static_cast<off_t>(entry.LocalHeader)) !=
            static_cast<ssize_t>(sizeof local) ||
        std::memcmp(local, "PK\x03\x04", 4) != 0) {
        return Corrupt(entry.Name);
    }
    uint64_t in =
        entry.LocalHeader + sizeof local + LittleEndian(local + 26, 2) + LittleEndian(local + 28, 2);
    uint64_t compressedLeft = entry.CompressedSize;
    const size_t half = bufferSize / 2;
    char* input = buffer;
    char* output = buffer + half;
    uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto emit = [&](const char* data, size_t n) -> Error {
        written += n;
        if (written > entry.Size) {
            return Corrupt(entry.Name);
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        if (!WriteAll(outFd, data, n)) {
            return WriteFailure(entry.Name, errno);
        }
        return {};
    };
    auto readMore = [&](size_t& got) -> bool {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(compressedLeft, half));
        const ssize_t n = pread(archiveFd, input, want, static_cast<off_t>(in));
        if (n <= 0) {
            return false;
        }
        got = static_cast<size_t>(n);
        in += got;
        compressedLeft -= got;
        return true;
    };

    if (entry.Method == 0) {
        if (entry.CompressedSize != entry.Size) {
            return Corrupt(entry.Name);
        }
        while (compressedLeft > 0) {
            size_t got = 0;
            if (!readMore(got)) {
                return Corrupt(entry.Name);
            }
            if (Error err = emit(input, got)) {
                return err;
            }
        }
    } else {
        z_stream zs{};
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
            return Corrupt(entry.Name);
        }
        struct End {
            z_stream* zs;
            ~End() { inflateEnd(zs); }
        } end{&zs};
        for (bool done = false; !done;) {
            if (zs.avail_in == 0) {
                size_t got = 0;
                if (compressedLeft == 0 || !readMore(got)) {
                    return Corrupt(entry.Name); // the stream ends before its end marker
                }
                zs.next_in = reinterpret_cast<Bytef*>(input);
                zs.avail_in = static_cast<uInt>(got);
            }
            zs.next_out = reinterpret_cast<Bytef*>(output);
            zs.avail_out = static_cast<uInt>(half);
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                return Corrupt(entry.Name);
            }
            done = rc == Z_STREAM_END;
            if (Error err = emit(output, half - zs.avail_out)) {
                return err;
            }
        }
    }
    if (written != entry.Size || crc != entry.Crc) {
        return Corrupt(entry.Name);
    }
    return {};
}

} // namespace

Error Zipper::Unzip(const std::string& archivePath, const std::string& destFolder)
{
    struct Closer {
        void operator()(void* zip) const { unzClose(zip); }
    };
    std::unique_ptr<void, Closer> zip(unzOpen64(archivePath.c_str()));
    if (!zip && IsEmptyArchive(archivePath)) {
        Total = 0;
        return {};
    }
    if (!zip) {
        const ErrorKind kind =
            access(archivePath.c_str(), F_OK) == 0 ? ErrorKind::Decode : ErrorKind::NotFound;
        return Error(fmt::format("打开压缩包失败: {}", archivePath), kind);
    }
    UniqueFd archive(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archive) {
        return Error(fmt::format("打开压缩包失败: {}", archivePath), ErrorKind::NotFound);
    }
    if (!EndRecordFitsTheFile(archive.Get())) {
        return Corrupt(archivePath);
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        return Corrupt(archivePath);
    }
    const uint64_t maxEntries = std::min<uint64_t>(Limits.MaxEntries, INT_MAX);
    if (global.number_entry > maxEntries) {
        return Error(fmt::format("压缩包条目过多: {}个, 上限{}个", global.number_entry, maxEntries),
                     ErrorKind::Invalid);
    }
    const int total = static_cast<int>(global.number_entry);
    Total = total;

    auto entries = ReadEntries(zip.get(), archive.Get(), global.number_entry, Limits);
    if (!entries.Ok()) {
        return entries.error;
    }
    if (auto err = CreateFolders(destFolder, 0755)) {
        return err.Wrap("创建解压目录失败: %v");
    }
    UniqueFd dest(open(destFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dest) {
        return WriteFailure(destFolder, errno);
    }
    std::vector<char> buffer(kBufferSize);
    for (size_t i = 0; i < entries.value.size(); ++i) {
        if (Cancelled && Cancelled()) {
            return Error("解压已取消", ErrorKind::Cancelled);
        }
        if (auto err = UnzipFile(archive.Get(), entries.value[i], dest.Get(), buffer.data(), buffer.size())) {
            return err;
        }
        const int done = static_cast<int>(i + 1);
        Completed = done;
        Progress = done * 100.0 / total;
    }
    return {};
}

Error Zipper::UnzipFile(int archiveFd, const ZipEntry& entry, int destFd, char* buffer, size_t bufferSize)
{
    // The path is walked one folder at a time, so a link already in the destination cannot carry
    // the write elsewhere.
    const size_t folders = entry.IsFolder ? entry.Parts.size() : entry.Parts.size() - 1;
    UniqueFd dir(fcntl(destFd, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < folders && dir; ++i) {
        dir = OpenFolderAt(dir.Get(), entry.Parts[i]);
    }
    if (!dir) {
        return WriteFailure(entry.Name, errno);
    }
    if (entry.IsFolder) {
        return {};
    }

    // The content goes to a temporary file that then replaces the target: a running program or a
    // read-only file can be replaced, a link at the target is replaced rather than followed, and a
    // failed entry leaves no half-written file.
    const std::string& leaf = entry.Parts.back();
    std::string tmpName;
    UniqueFd out = CreateTemporary(dir.Get(), leaf, tmpName);
    if (!out) {
        return WriteFailure(entry.Name, errno);
    }
    auto discard = [&](Error err) {
        out.Reset();
        unlinkat(dir.Get(), tmpName.c_str(), 0);
        return err;
    };
    if (Error err = CopyEntryData(archiveFd, entry, out.Get(), buffer, bufferSize)) {
        return discard(err);
    }
    if (fchmod(out.Get(), entry.Mode) != 0 || close(out.Release()) != 0) {
        return discard(WriteFailure(entry.Name, errno));
    }
    if (renameat(dir.Get(), tmpName.c_str(), dir.Get(), leaf.c_str()) != 0) {
        return discard(WriteFailure(entry.Name, errno));
    }
    return {};
}

} // namespace tolvi
