#pragma once

// Writes a zip archive (the workbench's exports). Entry names are UTF-8 and marked as such with
// the general-purpose flag 0x0800, so every unpacker shows them right. The archive is built in a
// temporary file beside its path and appears there only when Close succeeds; a failed or
// abandoned archive leaves nothing behind.
//
//   ZipWriter zip;
//   if (auto err = zip.Open(path)) return err;
//   if (auto err = zip.AddFile("第1话/001.png", pagePath)) return err;
//   return zip.Close();

#include "core/result.h"

#include <map>
#include <string>
#include <string_view>

namespace tolvi {

// How the entries' bytes are written: compressed, or stored as they are (much quicker to write,
// for an archive that only travels over this machine).
enum class ZipPacking { Deflate, Store };

class ZipWriter {
public:
    explicit ZipWriter(ZipPacking packing = ZipPacking::Deflate) : m_packing(packing) {}
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a new archive that will replace `path` on Close.
    Error Open(const std::string& path);
    // Adds the file at `sourcePath` under the entry name `name` ("/" separates folders), with the
    // permission bits `mode` (0755 for a program). A name that the unpacker refuses (empty,
    // absolute, with a drive letter or a ".." segment, a folder name, one already added) is
    // refused here.
    Error AddFile(const std::string& name, const std::string& sourcePath, unsigned mode = 0644);
    // Adds `bytes` under the entry name `name`, with the same name rules.
    Error AddBytes(const std::string& name, std::string_view bytes, unsigned mode = 0644);
    // Finishes the archive and puts it at its path. After any failed Add (a refused name, a
    // source file that cannot be read, a write error) later Adds return that failure, and Close
    // discards the archive and returns it.
    Error Close();

private:
    Error Fail(Error err);
    Error Begin(const std::string& name, long long mtime, bool large, unsigned mode);
    Error Write(const char* data, size_t size);
    void Discard();

    ZipPacking m_packing;
    void* m_zip = nullptr;
    std::string m_path;
    std::string m_tmpPath;
    Error m_failure;
    std::map<std::string, bool> m_claimed; // entry paths so far, for the duplicate check
};

} // namespace tolvi
