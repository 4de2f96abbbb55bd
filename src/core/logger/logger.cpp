// The main JSON log and the five engine logs. Our own small writer on fmt: the line formats (sorted
// keys, the <>& escapes, the logfmt quoting) and the rotated file names are fixed, and a general
// logging library would have to be bent to each of them.
#include "core/logger/logger.h"

#include "core/logger/log_format.h"
#include "core/logger/rotating_file.h"

#include <array>
#include <ctime>
#include <map>
#include <mutex>

namespace tolvi {

namespace {

// The logs live for the whole process and are never destroyed, so that a thread still logging
// while the process exits never meets a dead object.
RotatingFile& MainLog()
{
    static auto* log = new RotatingFile;
    return *log;
}

std::array<RotatingFile, 5>& EngineLogs()
{
    static auto* logs = new std::array<RotatingFile, 5>;
    return *logs;
}

// The enumerator's value is the array index, so EngineLog and the array size of five must change
// together.
RotatingFile& EngineFile(EngineLog log)
{
    return EngineLogs()[static_cast<size_t>(log)];
}

// Values the next set-up copies into its Options, guarded by their own mutex. An empty clock or a
// size of 0 stands for the default.
struct TestSettings {
    std::mutex mutex;
    LogClock clock;
    std::uint64_t max_size = 0;
};

TestSettings& Settings()
{
    static auto* settings = new TestSettings;
    return *settings;
}

// Copies the test settings under their lock. A max_size of 0 passes through, and
// RotatingFile::Open turns it into the default limit. The clock is filled in here already because
// SetLog calls it before Open runs.
RotatingFile::Options MakeOptions(const std::string& folder, std::string name, bool remove_old_rotated)
{
    RotatingFile::Options options;
    options.folder = folder;
    options.name = std::move(name);
    options.remove_old_rotated = remove_old_rotated;
    {
        auto& settings = Settings();
        std::lock_guard lock(settings.mutex);
        options.clock = settings.clock;
        options.max_size = settings.max_size;
    }
    if (!options.clock) {
        options.clock = [] { return std::chrono::system_clock::now(); };
    }
    return options;
}

// The switch has no default, so a compiler can warn when a new level lacks a name; the last return
// covers values outside the enum.
const char* LevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Panic:
        return "panic";
    case LogLevel::Fatal:
        return "fatal";
    case LogLevel::Error:
        return "error";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Info:
        return "info";
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Trace:
        return "trace";
    }
    return "info";
}

bool IsStandardKey(std::string_view key)
{
    return key == "level" || key == "msg" || key == "source" || key == "time";
}

void SetEngineLog(EngineLog log, const std::string& folder, const char* name)
{
    // POSIX does not oblige localtime_r to load the time zone, so it is loaded before any local
    // stamp is made.
    tzset();
    // With false, rotation deletes no old copies of engine logs; those go by file age when SetLog
    // purges the folder.
    EngineFile(log).Open(MakeOptions(folder, name, false));
}

} // namespace

// Fields are encoded into a sorted map, then joined into the text before and after "time", so that
// only the stamp is left to fill in under the file's lock. With fields url and code, `before`
// holds code, level, msg and source, and `after` holds url.
void LogWrite(LogLevel level, std::string_view msg, const LogFields& fields,
              const std::source_location& where)
{
    if (level == LogLevel::Trace) {
        return;
    }
    RotatingFile& log = MainLog();
    // Skips the formatting while the log is closed. Write checks again under the lock, so a Close
    // in between just drops the entry.
    if (!log.IsOpen()) {
        return;
    }
    // Every key but "time" is known now; the time is stamped under the file's lock.
    std::map<std::string, std::string> entry;
    for (const auto& field : fields) {
        std::string value;
        logformat::AppendJsonString(value, field.value);
        // When two fields share a key, the later one wins.
        entry[IsStandardKey(field.key) ? "fields." + field.key : field.key] = std::move(value);
    }
    logformat::AppendJsonString(entry["level"], LevelName(level));
    logformat::AppendJsonString(entry["msg"], msg);
    logformat::AppendJsonString(entry["source"], logformat::SourcePlace(where));

    std::string before = "{";
    std::string after;
    for (const auto& [key, value] : entry) {
        // No key equals "time" here, since such a field was renamed "fields.time"; the else branch
        // holds only keys that sort after it.
        if (key < "time") {
            if (before.size() > 1) {
                before += ',';
            }
            logformat::AppendJsonString(before, key);
            before += ':';
            before += value;
        } else {
            after += ',';
            logformat::AppendJsonString(after, key);
            after += ':';
            after += value;
        }
    }
    before += ','; // level, msg and source always come before time
    // The callback runs before Write returns, so capturing locals by reference is fine. It holds
    // the file's non-recursive mutex and must not log to the same file. Stamping under that lock
    // keeps the stamps in the order of the lines.
    log.Write([&](LogTime now) {
        std::string line = before;
        line += "\"time\":\"";
        line += logformat::MainLogTime(now);
        line += '"';
        line += after;
        line += "}\n";
        return line;
    });
}

void EngineLogWrite(EngineLog which, std::string_view msg)
{
    RotatingFile& log = EngineFile(which);
    if (!log.IsOpen()) {
        return;
    }
    std::string quoted;
    logformat::AppendLogfmtValue(quoted, msg);
    log.Write([&](LogTime now) {
        std::string line = "time=";
        // The stamp contains colons, which are outside the unquoted set, so it comes out in
        // quotes.
        logformat::AppendLogfmtValue(line, logformat::Rfc3339Time(now));
        line += " level=info msg=";
        line += quoted;
        line += '\n';
        return line;
    });
}

// The file is named after the date of this call and keeps that name past midnight; a restart on
// the same day appends to it. The purge comes before Open, and a folder that does not exist yet is
// simply skipped there and created by Open.
void SetLog(const std::string& folder)
{
    tzset();
    RotatingFile::Options options = MakeOptions(folder, "", true);
    const LogTime now = options.clock();
    PurgeOldLogFiles(folder, now);
    options.name = logformat::LocalDate(now) + ".log";
    MainLog().Open(std::move(options));
}

void SetOfflineOCRLog(const std::string& folder)
{
    SetEngineLog(EngineLog::OCR, folder, "ocr.log");
}

void SetOfflineTTSLog(const std::string& folder)
{
    SetEngineLog(EngineLog::TTS, folder, "tts.log");
}

void SetOfflineRDRLog(const std::string& folder)
{
    SetEngineLog(EngineLog::RDR, folder, "rdr.log");
}

void SetOfflinePPCLog(const std::string& folder)
{
    SetEngineLog(EngineLog::PPC, folder, "ppc.log");
}

void SetOfflineISRLog(const std::string& folder)
{
    SetEngineLog(EngineLog::ISR, folder, "isr.log");
}

// SetLog has to come first because its purge goes by modification time. An engine log idle for
// eight days would otherwise be opened and then unlinked, and its new lines would go to a file
// without a name.
void LogInit(const std::string& folder)
{
    SetLog(folder);
    SetOfflineOCRLog(folder);
    SetOfflineTTSLog(folder);
    SetOfflineRDRLog(folder);
    SetOfflinePPCLog(folder);
    SetOfflineISRLog(folder);
}

// Files that are already open keep the clock they copied at set-up.
void SetLogClockForTest(LogClock clock)
{
    auto& settings = Settings();
    std::lock_guard lock(settings.mutex);
    settings.clock = std::move(clock);
}

void SetLogMaxFileSizeForTest(std::uint64_t bytes)
{
    auto& settings = Settings();
    std::lock_guard lock(settings.mutex);
    settings.max_size = bytes;
}

void CloseLogsForTest()
{
    MainLog().Close();
    for (auto& log : EngineLogs()) {
        log.Close();
    }
}

} // namespace tolvi
