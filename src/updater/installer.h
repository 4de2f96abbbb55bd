#pragma once

// Puts the files of an update archive into the installation without ever leaving a mix of old
// and new files: every entry is checked and unpacked into a staging folder first; then each file
// replaces its target by rename, the replaced file kept under a backup name; when any step fails,
// every replaced file comes back and every new one goes, so the installation is as before. The
// plan is journaled before the first rename (core/update_journal.h): an updater killed half-way
// leaves what the next start needs to roll the replace back.
//
//   Installer installer;                      // Zip's counters feed the console bar
//   if (auto err = installer.Install("/proc/self/fd/5", ".")) ...
//
// The user's data stays the user's: "config/config.yaml", the per-user settings files
// "config/<user>.json" and files below "db" and "logs" that already exist are never replaced by
// an archive entry (a new file there is added); every other file of the release, the pictures
// below "config" included, replaces the old one.

#include "core/result.h"
#include "core/update_journal.h"
#include "core/zip/zipper.h"

#include <string>

namespace tolvi::kestrune {

inline constexpr const char* kStagingFolder = kUpdateStagingFolder;
inline constexpr const char* kBackupFolder = kUpdateBackupFolder;

class Installer {
public:
    // Progress of the unpacking into the staging folder.
    Zipper Zip;

    // Unpacks `archivePath` into `installFolder` as described above.
    Error Install(const std::string& archivePath, const std::string& installFolder);

private:
    // What the staged files will do to the installation; refuses, before anything is changed, a
    // file that would replace a folder or go below something that is no folder.
    Result<UpdatePlan> Plan(const std::string& installFolder);
    Error MoveIntoPlace(const std::string& installFolder, const UpdatePlan& plan);
};

} // namespace tolvi::kestrune
