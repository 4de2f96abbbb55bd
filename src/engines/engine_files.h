#pragma once

// The record of an installed engine folder's files. Once an archive's main program has passed
// the config centre's checksum, the SHA-256 of every file the archive brought is written to
// ".installed-files.json" in the engine folder; a program from that folder starts only while its
// file still has the recorded digest, so no program of a downloaded archive runs unchecked (the
// super-resolution program beside the accelerator included).
//
//   if (Error err = RecordEngineFiles(EnginePath("ppc"))) ...          // at install time
//   if (CheckRecordedFile(EnginePath("ppc"), "startISR.exe") != RecordedFile::Matches) ...

#include "core/result.h"

#include <string>

namespace tolvi::offline {

// The record's file name inside the engine folder.
inline constexpr const char* kEngineFilesRecord = ".installed-files.json";

// Writes the record of every regular file below `folder`, all levels deep (links are left out, so
// nothing can be started through one), atomically with mode 0644.
Error RecordEngineFiles(const std::string& folder);

enum class RecordedFile {
    Matches,     // the file has the digest recorded for it
    NotRecorded, // no record, a record that does not read, or the file is not in it
    Changed,     // recorded, but the file is gone, no regular file any more, or has another digest
};

// How the file at `relative` below `folder` ("/"-separated) compares with the folder's record
// entry `recordedAs` (the same name when empty: a file the caller itself renamed keeps its old
// entry). Digests are kept per file identity (device, inode, size, modification and change times),
// so a program started once per page is hashed once while it stays the same file.
RecordedFile CheckRecordedFile(const std::string& folder, const std::string& relative,
                               const std::string& recordedAs = {});

// True when the folder's record names `relative`, without reading the file.
bool IsRecordedFile(const std::string& folder, const std::string& relative);

} // namespace tolvi::offline
