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

#include "utils/result.h"

#include <string>
#include <string_view>

namespace tolvi {

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a new archive that will replace `path` on Close.
    Error Open(const std::string& path);
    // Adds the file at `sourcePath` under the entry name `name` ("/" separates folders), with the
    // permission bits `mode` (0755 for a program).
    Error AddFile(const std::string& name, const std::string& sourcePath, unsigned mode = 0644);
    // Adds `bytes` under the entry name `name`.
    Error AddBytes(const std::string& name, std::string_view bytes, unsigned mode = 0644);
    // Finishes the archive and puts it at its path. After a failed Add, Close discards the
    // archive and returns that failure.
    Error Close();

private:
    Error Fail(Error err);
    Error Begin(const std::string& name, long long mtime, bool large, unsigned mode);
    Error Write(const char* data, size_t size);
    void Discard();

    void* m_zip = nullptr;
    std::string m_path;
    std::string m_tmpPath;
    Error m_failure;
};

} // namespace tolvi
