#pragma once

// Puts the files of an update archive into the installation without ever leaving a mix of old
// and new files: every entry is checked and unpacked into a staging folder first; then each file
// replaces its target by rename, the replaced file kept under a backup name; when any step fails,
// every replaced file comes back and every new one goes, so the installation is as before.
//
//   Installer installer;                      // Zip's counters feed the console bar
//   if (auto err = installer.Install("/proc/self/fd/5", ".")) ...
//
// The user's data stays the user's: files that already exist below "config", "db" and "logs"
// are never replaced by an archive entry (a new file there is added).

#include "core/result.h"
#include "core/zip/zipper.h"

#include <string>
#include <vector>

namespace tolvi::kestrune {

inline constexpr const char* kStagingFolder = ".update-staging";
inline constexpr const char* kBackupFolder = ".update-backup";

class Installer {
public:
    // Progress of the unpacking into the staging folder.
    Zipper Zip;

    // Unpacks `archivePath` into `installFolder` as described above.
    Error Install(const std::string& archivePath, const std::string& installFolder);

private:
    struct Replaced {
        std::string target;
        std::string backup; // empty: the target did not exist before
    };

    Error MoveIntoPlace(const std::string& installFolder);
    void Rollback();

    std::vector<Replaced> m_replaced;
    std::vector<std::string> m_createdFolders;
};

} // namespace tolvi::kestrune
