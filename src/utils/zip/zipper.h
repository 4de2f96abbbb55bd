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
// or entry-count limits make the whole unpacking fail with nothing written. Files are written
// without following links already in the destination.

#include "utils/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tolvi {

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
    Error UnzipFile(void* archive, const ZipEntry& entry, int destFd, char* buffer, size_t bufferSize);
};

} // namespace tolvi
