/*
 * Builds a zip archive through minizip in a temporary file and renames it to its final path once
 * it is complete. Both Add methods run the same course: Begin checks the name and opens the entry,
 * Write feeds the bytes, and the entry is closed. A non-null m_zip marks an archive in progress,
 * and Discard relies on it to know whether there is anything to clean up. m_failure holds a failed
 * Add, so a caller may ignore single results and still learn of it from Close.
 */
#include "core/zip/zip_writer.h"

#include "core/zip/fd_util.h"
#include "core/zip/zipper.h"

#include <fmt/format.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace tolvi {

namespace {

constexpr unsigned long kFlagUtf8 = 0x0800;
// "Made by" Unix, so that unpackers take the mode bits of the external attributes.
constexpr unsigned long kMadeByUnix = (3 << 8) | 20;
// The classic zip size fields have 32 bits and this value is their marker for "see the zip64
// field", so an entry of exactly this size needs zip64 already.
constexpr uint64_t kZip64Threshold = 0xffffffffu;
// Bounds the read buffer in AddFile and the length of a single minizip call.
constexpr size_t kChunk = 256 * 1024;

zip_fileinfo FileInfo(time_t mtime, unsigned mode)
{
    zip_fileinfo info{};
    struct tm local {};
    // Zip's DOS dates carry no time zone and are taken as local time.
    localtime_r(&mtime, &local);
    // DOS dates start in 1980.
    const bool early = local.tm_year + 1900 < 1980;
    // minizip takes the full year and counts months from 0, as struct tm does, so only the year is
    // shifted. A file from 1975 becomes 1 January 1980, 00:00:00.
    info.tmz_date.tm_year = early ? 1980 : static_cast<unsigned>(local.tm_year + 1900);
    info.tmz_date.tm_mon = early ? 0 : static_cast<unsigned>(local.tm_mon);
    info.tmz_date.tm_mday = early ? 1 : static_cast<unsigned>(local.tm_mday);
    info.tmz_date.tm_hour = early ? 0 : static_cast<unsigned>(local.tm_hour);
    info.tmz_date.tm_min = early ? 0 : static_cast<unsigned>(local.tm_min);
    info.tmz_date.tm_sec = early ? 0 : static_cast<unsigned>(local.tm_sec);
    // Unix mode bits go in the upper 16 bits: 0755 becomes 0100755, the regular-file type
    // included, shifted up. The mask drops set-uid, set-gid and sticky bits.
    info.external_fa = static_cast<unsigned long>(S_IFREG | (mode & 0777)) << 16;
    return info;
}

} // namespace

ZipWriter::~ZipWriter()
{
    Discard();
}

void ZipWriter::Discard()
{
    // After Close, or without an Open, m_zip is null and nothing is touched. The result of
    // zipClose does not matter as the file is deleted.
    if (m_zip != nullptr) {
        zipClose(m_zip, nullptr);
        m_zip = nullptr;
        unlink(m_tmpPath.c_str());
    }
}

Error ZipWriter::Open(const std::string& path)
{
    if (m_zip != nullptr) {
        return Error("压缩包已在写入中", ErrorKind::Invalid);
    }
    const std::filesystem::path target(path);
    // The temporary file sits in the target's folder because rename cannot cross file systems:
    // "out/a.zip" is built as "out/.a.zip." plus six characters, which mkstemp fills in within
    // `tmp`.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(mkstemp(tmp.data()));
    if (!fd) {
        return ErrnoFailure("创建压缩包失败", path, errno);
    }
    // mkstemp creates the file readable by its owner alone, and the rename in Close would carry
    // that over to the finished archive.
    if (fchmod(fd.Get(), 0644) != 0) {
        // Saved first, since unlink may change errno.
        const int err = errno;
        unlink(tmp.c_str());
        return ErrnoFailure("创建压缩包失败", path, err);
    }
    // The descriptor only served to create the file under a unique name; minizip opens it again by
    // path.
    fd.Reset();
    m_zip = zipOpen64(tmp.c_str(), APPEND_STATUS_CREATE);
    if (m_zip == nullptr) {
        unlink(tmp.c_str());
        return Error(fmt::format("创建压缩包失败: {}", path));
    }
    m_path = path;
    m_tmpPath = tmp;
    // Clearing the failure and the claimed names lets one writer make another archive after Close.
    m_failure = Error();
    m_claimed.clear();
    return {};
}

Error ZipWriter::Fail(Error err)
{
    // Kept as well as returned: later Adds and Close look at m_failure.
    m_failure = err;
    return err;
}

Error ZipWriter::Begin(const std::string& name, long long mtime, bool large, unsigned mode)
{
    if (m_zip == nullptr) {
        return Error("压缩包未打开", ErrorKind::Invalid);
    }
    if (m_failure) {
        return m_failure;
    }
    // What our own unpacker would refuse is never written: such an archive could not be used.
    std::vector<std::string> parts;
    const char* why = CheckZipEntryName(name, parts);
    // A trailing slash would make the entry a folder, as in "a/", and this writer adds only files.
    if (why == nullptr && (parts.empty() || name.back() == '/' || name.back() == '\\')) {
        why = "不是文件名";
    }
    // Claimed only once the name has passed the checks above, so `parts` is known to be usable
    // here.
    if (why == nullptr && !ClaimZipEntryPath(m_claimed, parts, false)) {
        why = "重复的条目";
    }
    if (why != nullptr) {
        return Fail(Error(fmt::format("无效的压缩包条目名称\"{}\": {}", name, why), ErrorKind::Invalid));
    }
    const zip_fileinfo info = FileInfo(static_cast<time_t>(mtime), mode);
    const bool store = m_packing == ZipPacking::Store;
    // The negative window size gives raw deflate data, as zip entries have no zlib header. `large`
    // must be settled now, because the entry's header is written before its data.
    const int rc = zipOpenNewFileInZip4_64(
        m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, store ? 0 : Z_DEFLATED,
        store ? Z_NO_COMPRESSION : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
        nullptr, 0, kMadeByUnix, kFlagUtf8, large ? 1 : 0);
    if (rc != ZIP_OK) {
        return Fail(Error(fmt::format("写入压缩包失败: {}: {}", m_path, name)));
    }
    return {};
}

Error ZipWriter::Write(const char* data, size_t size)
{
    // minizip takes an unsigned length, so large data goes in pieces: 600 KiB is written as 256,
    // 256 and 88. Size 0 writes nothing and leaves an empty entry.
    while (size > 0) {
        const size_t n = std::min(size, kChunk);
        if (zipWriteInFileInZip(m_zip, data, static_cast<unsigned>(n)) != ZIP_OK) {
            return Fail(Error(fmt::format("写入压缩包失败: {}", m_path)));
        }
        data += n;
        size -= n;
    }
    return {};
}

Error ZipWriter::AddBytes(const std::string& name, std::string_view bytes, unsigned mode)
{
    if (auto err = Begin(name, time(nullptr), bytes.size() >= kZip64Threshold, mode)) {
        return err;
    }
    if (auto err = Write(bytes.data(), bytes.size())) {
        return err;
    }
    if (zipCloseFileInZip(m_zip) != ZIP_OK) {
        return Fail(Error(fmt::format("写入压缩包失败: {}: {}", m_path, name)));
    }
    return {};
}

Error ZipWriter::AddFile(const std::string& name, const std::string& sourcePath, unsigned mode)
{
    // Begin checks both again, but here they must come before the source is opened: an unreadable
    // file would otherwise replace the earlier failure in m_failure.
    if (m_zip == nullptr) {
        return Error("压缩包未打开", ErrorKind::Invalid);
    }
    if (m_failure) {
        return m_failure;
    }
    UniqueFd in(open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in || fstat(in.Get(), &st) != 0) {
        return Fail(ErrnoFailure("读取文件失败", sourcePath, errno));
    }
    if (auto err = Begin(name, st.st_mtime, static_cast<uint64_t>(st.st_size) >= kZip64Threshold, mode)) {
        return err;
    }
    const Error read = ReadChunks(in.Get(), sourcePath, kChunk,
                                  [&](const char* data, size_t size) { return Write(data, size); });
    if (read) {
        // A read error has not been recorded yet; an error from Write has, and is merely stored
        // again.
        return Fail(read);
    }
    if (zipCloseFileInZip(m_zip) != ZIP_OK) {
        return Fail(Error(fmt::format("写入压缩包失败: {}: {}", m_path, name)));
    }
    return {};
}

Error ZipWriter::Close()
{
    if (m_zip == nullptr) {
        return Error("压缩包未打开", ErrorKind::Invalid);
    }
    const int rc = zipClose(m_zip, nullptr);
    // Cleared whatever the result, so the destructor does not close the archive twice. Discard
    // then no longer removes the temporary file, which is why each failure below unlinks it.
    m_zip = nullptr;
    if (m_failure || rc != ZIP_OK) {
        unlink(m_tmpPath.c_str());
        // An earlier failed Add goes first, as it names the entry or source at fault.
        return m_failure ? m_failure : Error(fmt::format("写入压缩包失败: {}", m_path));
    }
    // Replaces an existing archive in one step: other programs see the old file or the finished
    // new one, never a part.
    if (rename(m_tmpPath.c_str(), m_path.c_str()) != 0) {
        const int err = errno;
        unlink(m_tmpPath.c_str());
        return ErrnoFailure("写入压缩包失败", m_path, err);
    }
    return {};
}

} // namespace tolvi
