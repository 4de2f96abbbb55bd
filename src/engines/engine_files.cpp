/*
 * Keeps a JSON record of SHA-256 digests for the regular files under a folder and later tells
 * whether a file still matches its entry. RecordEngineFiles walks the tree and writes the record;
 * the two query functions read it back through ReadRecord on each call, so a rewritten record
 * takes effect at once. Digests of checked files go through a process-wide cache guarded by a
 * mutex, while recording hashes each file afresh.
 */
#include "engines/engine_files.h"

#include "core/archive_check.h"
#include "core/atomic_file.h"
#include "core/system_error.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace tolvi::offline {

namespace {

namespace fs = std::filesystem;

// Far above the record of any engine archive; a larger file is no record of ours.
constexpr off_t kMaxRecordBytes = 16 * 1024 * 1024;

std::string RecordPath(const std::string& folder)
{
    return folder + "/" + kEngineFilesRecord;
}

// Nothing is returned when the record is absent, a link, too large or not the expected JSON, and
// callers treat that as "not recorded". A digest that is not a string drops just its own entry.
std::optional<std::map<std::string, std::string>> ReadRecord(const std::string& folder)
{
    const std::string path = RecordPath(folder);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) {
        return std::nullopt;
    }
    Result<std::string> text = ReadWholeFile(path);
    if (!text.Ok()) {
        return std::nullopt;
    }
    // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object
    // test below.
    const nlohmann::json doc = nlohmann::json::parse(text.value, nullptr, false);
    if (!doc.is_object() || !doc.contains("sha256") || !doc["sha256"].is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> digests;
    for (const auto& [name, digest] : doc["sha256"].items()) {
        if (digest.is_string()) {
            digests[name] = digest.get<std::string>();
        }
    }
    return digests;
}

struct Identity {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
    timespec Changed;
    bool operator==(const Identity& o) const
    {
        return Device == o.Device && Inode == o.Inode && Size == o.Size &&
               Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec &&
               Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
    }
};

// The file's SHA-256, kept while the file stays the same: any write, rename onto it or change of
// its mode moves its change time, which no caller can set back.
std::optional<std::string> CachedSha256(const std::string& path, const struct stat& st)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<Identity, std::string>> cache;
    // The identity comes from the caller's lstat, made before hashing. If the file changes in
    // between, the digest is stored under the old identity, so the next lookup misses and hashes
    // again.
    const Identity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    {
        std::lock_guard guard(lock);
        auto it = cache.find(path);
        if (it != cache.end() && it->second.first == id) {
            return it->second.second;
        }
    }
    // Hashing runs outside the lock so a large file doesn't hold up other lookups; two threads may
    // both hash the same file.
    Result<std::string> digest = FileDigestHex(path, DigestKind::SHA256);
    if (!digest.Ok()) {
        return std::nullopt;
    }
    std::lock_guard guard(lock);
    cache[path] = {id, digest.value};
    return digest.value;
}

} // namespace

Error RecordEngineFiles(const std::string& folder)
{
    nlohmann::json digests = nlohmann::json::object();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links, so links have to be ruled out first.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
            continue;
        }
        const std::string relative = fs::relative(it->path(), folder, ec).generic_string();
        if (ec) {
            break;
        }
        // The record is rewritten below, so a digest of its previous content would be stale at
        // once.
        if (relative == kEngineFilesRecord) {
            continue;
        }
        Result<std::string> digest = FileDigestHex(it->path().string(), DigestKind::SHA256);
        if (!digest.Ok()) {
            return digest.error.Wrap("记录程序文件校验值失败: %v");
        }
        digests[relative] = digest.value;
    }
    if (ec) {
        return Error(SystemErrorText("记录程序文件校验值失败", ec));
    }
    const nlohmann::json doc = {{"sha256", digests}};
    return WriteFileAtomic(RecordPath(folder), doc.dump(1, '\t') + "\n", 0644)
        .Wrap("记录程序文件校验值失败: %v");
}

// `recordedAs` names the entry to compare with when the file lies under another name: relative
// "a.new" with recordedAs "a" hashes a.new against a's digest. A recorded file that is missing or
// can't be hashed counts as Changed, not NotRecorded.
RecordedFile CheckRecordedFile(const std::string& folder, const std::string& relative,
                               const std::string& recordedAs)
{
    const auto record = ReadRecord(folder);
    if (!record) {
        return RecordedFile::NotRecorded;
    }
    const auto entry = record->find(recordedAs.empty() ? relative : recordedAs);
    if (entry == record->end()) {
        return RecordedFile::NotRecorded;
    }
    // A link is never recorded: what it points at may be anything.
    const std::string path = folder + "/" + relative;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return RecordedFile::Changed;
    }
    const auto digest = CachedSha256(path, st);
    return digest && *digest == entry->second ? RecordedFile::Matches : RecordedFile::Changed;
}

// Consults the record alone, so a file deleted since still counts.
bool IsRecordedFile(const std::string& folder, const std::string& relative)
{
    const auto record = ReadRecord(folder);
    return record && record->count(relative) > 0;
}

} // namespace tolvi::offline
