#pragma once

// Unpacking of the downloaded archives (local engine programs, the browser, updates) with
// progress counters that a monitor task reads while the unpacking runs on a background task.
//
//   Zipper zipper;
//   zipper.Cancelled = [&] { return writer.IsCancelled(); };
//   if (auto err = zipper.Unzip("ocr/ocr.zip", "ocr")) { ... }
//
// Every entry is checked before the first byte is written: a name that is absolute, carries a
// drive letter, climbs with a ".." segment ("/" and "\" both count as separators) or holds a NUL,
// a link or special file, a duplicate, an encrypted entry, and an archive over the caller's size
// or entry-count limits (counted with the real sizes, zip64 ones included) make the whole
// unpacking fail with nothing written. Files are written
// without following links already in the destination.

#include "core/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolvi {

// Why the entry name `name` may not be unpacked (a Chinese reason), or null when it is safe; fills
// `parts` with its segments, "/" and "\" both separating them, empty and "." segments dropped.
const char* CheckZipEntryName(const std::string& name, std::vector<std::string>& parts);

// Records in `claimed` (path -> is a folder) that `parts` names a file or a folder; false when the
// archive already claims that path in a way that clashes (the same file twice, a file where a
// folder must be).
bool ClaimZipEntryPath(std::map<std::string, bool>& claimed, const std::vector<std::string>& parts,
                       bool folder);

// Caps that keep a hostile or broken archive from filling the disk.
struct UnzipLimits {
    uint64_t MaxTotalBytes = uint64_t{8} << 30; // sum of the entries' unpacked sizes
    uint64_t MaxEntries = 200000;
};

struct ZipEntry;

class Zipper {
public:
    // Number of entries of the archive, set when it is opened.
    std::atomic<int> Total{0};
    // Entries written so far.
    std::atomic<int> Completed{0};
    // Completed / Total × 100, updated after each entry.
    std::atomic<double> Progress{0.0};

    UnzipLimits Limits;
    // Asked between entries; true stops the unpacking with ErrorKind::Cancelled (entries written
    // so far stay).
    std::function<bool()> Cancelled;

    // Unpacks every entry of `archivePath` under `destFolder` (created when missing), in the
    // archive's order. A refused archive gives ErrorKind::Invalid and writes nothing; a failure
    // while writing stops at that entry, earlier entries stay on disk.
    Error Unzip(const std::string& archivePath, const std::string& destFolder);

private:
    Error UnzipFile(int archiveFd, const ZipEntry& entry, int destFd, char* buffer, size_t bufferSize);
};

} // namespace tolvi
