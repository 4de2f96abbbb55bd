#include "standin_engines.h"

#include "core/atomic_file.h"
#include "core/file_utils.h"
#include "core/platform/temp_folder.h"
#include "core/zip/zip_writer.h"

#include <filesystem>
#include <initializer_list>

namespace tolvi::standin {

namespace {

std::string Pack(const std::string& program, std::initializer_list<const char*> names)
{
    // In this process's private folder: another stand-in in its own process namespace may have
    // the same process number.
    const std::string& scratch = PrivateTempFolder();
    if (scratch.empty()) {
        return {};
    }
    const std::string path = scratch + "/engine.zip";
    ZipWriter zip;
    bool ok = !zip.Open(path);
    // Every file is a program that starts, the one beside the main program included.
    for (const char* name : names) {
        ok = ok && !zip.AddFile(name, program, 0755);
    }
    ok = !zip.Close() && ok;
    Result<std::string> bytes = ReadWholeFile(path);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ok && bytes.Ok() ? bytes.value : std::string();
}

} // namespace

EngineArchives PackEngineArchives(const std::string& program)
{
    EngineArchives out;
    Result<std::string> md5 = FileMD5(program);
    if (!md5.Ok()) {
        return out;
    }
    out.Ocr = Pack(program, {"startOCR.exe"});
    out.Tts = Pack(program, {"startTTS.exe"});
    out.Ppc = Pack(program, {"startPPC.exe", "startISR.exe"});
    if (!out.Ocr.empty() && !out.Tts.empty() && !out.Ppc.empty()) {
        out.Md5 = md5.value;
    }
    return out;
}

} // namespace tolvi::standin
