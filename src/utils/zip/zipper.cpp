#include "utils/zip/zipper.h"

#include "utils/atomic_file.h"
#include "utils/logger/logger.h"
#include "utils/zip/fd_util.h"

#include <fmt/format.h>
#include <minizip/unzip.h>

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
    unz64_file_pos Position{};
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

// An entry name: GB18030 when the general-purpose flag word is 0, the stored bytes otherwise.
std::string EntryName(std::string_view raw, unsigned long flag, Gb18030Decoder& gb18030)
{
    if (flag != 0 || IsAscii(raw)) {
        return std::string(raw);
    }
    if (auto decoded = gb18030.Decode(raw)) {
        return *decoded;
    }
    LogWarning("压缩包条目名称不是有效的GB18030编码, 按原样使用", {{"name", Printable(raw)}});
    return std::string(raw);
}

// Why `name` may not be unpacked, or null when it is safe; fills `parts` with its segments, "/"
// and "\" both separating them, empty and "." segments dropped.
const char* CheckName(const std::string& name, std::vector<std::string>& parts)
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

// Records that `parts` names a file or a folder; false when the archive already claims that path
// in a way that clashes (the same file twice, a file where a folder must be).
bool Claim(std::map<std::string, bool>& claimed, const std::vector<std::string>& parts, bool folder)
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

// Reads the central directory and checks every entry before anything is written.
Result<std::vector<ZipEntry>> ReadEntries(unzFile zip, uint64_t count, const UnzipLimits& limits)
{
    std::vector<ZipEntry> entries;
    entries.reserve(count);
    Gb18030Decoder gb18030;
    std::map<std::string, bool> claimed;
    uint64_t total = 0;
    std::vector<char> raw(65536);
    for (uint64_t i = 0; i < count; ++i) {
        if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) {
            return Corrupt(fmt::format("第{}个条目无法读取", i + 1));
        }
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, raw.data(), raw.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
            return Corrupt(fmt::format("第{}个条目无法读取", i + 1));
        }
        ZipEntry entry;
        entry.Name = EntryName(std::string_view(raw.data(), info.size_filename), info.flag, gb18030);
        if (const char* why = CheckName(entry.Name, entry.Parts)) {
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
            entry.Size = info.uncompressed_size;
            entry.Mode = hasUnixMode ? (unixMode & 0755) : (IsProgram(entry.Parts) ? 0755 : 0644);
        }
        if (entry.Size > limits.MaxTotalBytes - total) {
            return Error(fmt::format("压缩包解压后超过{}字节的上限", limits.MaxTotalBytes),
                         ErrorKind::Invalid);
        }
        total += entry.Size;
        if (!Claim(claimed, entry.Parts, entry.IsFolder)) {
            return Refuse(entry.Name, "重复的条目");
        }
        if (unzGetFilePos64(zip, &entry.Position) != UNZ_OK) {
            return Corrupt(entry.Name);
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

    auto entries = ReadEntries(zip.get(), global.number_entry, Limits);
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
        if (auto err = UnzipFile(zip.get(), entries.value[i], dest.Get(), buffer.data(), buffer.size())) {
            return err;
        }
        const int done = static_cast<int>(i + 1);
        Completed = done;
        Progress = done * 100.0 / total;
    }
    return {};
}

Error Zipper::UnzipFile(void* archive, const ZipEntry& entry, int destFd, char* buffer, size_t bufferSize)
{
    auto* zip = static_cast<unzFile>(archive);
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

    if (unzGoToFilePos64(zip, &entry.Position) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
        return Corrupt(entry.Name);
    }
    // The content goes to a temporary file that then replaces the target: a running program or a
    // read-only file can be replaced, a link at the target is replaced rather than followed, and a
    // failed entry leaves no half-written file.
    const std::string& leaf = entry.Parts.back();
    std::string tmpName;
    UniqueFd out = CreateTemporary(dir.Get(), leaf, tmpName);
    if (!out) {
        const int err = errno;
        unzCloseCurrentFile(zip);
        return WriteFailure(entry.Name, err);
    }
    auto discard = [&](Error err) {
        out.Reset();
        unlinkat(dir.Get(), tmpName.c_str(), 0);
        unzCloseCurrentFile(zip);
        return err;
    };
    uint64_t written = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer, static_cast<unsigned>(bufferSize));
        if (n < 0) {
            return discard(Corrupt(entry.Name));
        }
        if (n == 0) {
            break;
        }
        written += static_cast<uint64_t>(n);
        if (written > entry.Size) {
            return discard(Corrupt(entry.Name));
        }
        if (!WriteAll(out.Get(), buffer, static_cast<size_t>(n))) {
            return discard(WriteFailure(entry.Name, errno));
        }
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK || written != entry.Size) {
        return discard(Corrupt(entry.Name));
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
