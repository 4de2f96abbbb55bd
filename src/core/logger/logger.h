#pragma once

// The process-wide logs: one JSON-lines main log (`Logger`) and five plain-text logs of the local
// engine programs. Any thread may write to any log at any time; logging never fails its caller.
//
//   LogInfo("OCR ready");
//   LogError(fmt::format("连接Sqlite失败: {}", err.Text()));
//   LogError("下载文件失败: " + err.Text(), {{"url", RedactUrl(url)}});
//
// Every entry carries the caller's place ("db/sqlite.cpp:57:SqliteInit()") in its "source" field,
// taken from the call site through std::source_location.
//
// Main-log line (keys sorted, <>& escaped as \u003c \u003e \u0026):
//   {"level":"info","msg":"OCR ready","source":"offline/ocr.cpp:88:StartOCR()","time":"2025-10-21 13:45:02"}
// Engine-log line (logfmt; a value is quoted unless it is made of [A-Za-z0-9-._/@^+] only):
//   time="2025-10-21T13:45:02+08:00" level=info msg="OCR ready on 127.0.0.1:6666"
//
// Every file rotates before a write would take it past 100 MiB: "ocr.log" becomes
// "ocr-2025-10-21T13-45-02.123.log" and a fresh "ocr.log" is started.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi {

// Panic and Fatal are levels of the log only: they never end the process.
enum class LogLevel { Panic, Fatal, Error, Warning, Info, Debug, Trace };

// One extra field of a main-log entry ("url" of the downloader).
struct LogField {
    std::string key;
    std::string value;
};
using LogFields = std::vector<LogField>;

// Writes one entry to the main log. `fields` are added beside level, msg, source and time; a field
// named like one of those four is written as "fields.<name>" so that it cannot replace them. The
// main log is at debug level: Trace entries are dropped.
void LogWrite(LogLevel level, std::string_view msg, const LogFields& fields = {},
              const std::source_location& where = std::source_location::current());

inline void LogError(std::string_view msg, const LogFields& fields = {},
                     const std::source_location& where = std::source_location::current())
{
    LogWrite(LogLevel::Error, msg, fields, where);
}
inline void LogWarning(std::string_view msg, const LogFields& fields = {},
                       const std::source_location& where = std::source_location::current())
{
    LogWrite(LogLevel::Warning, msg, fields, where);
}
inline void LogInfo(std::string_view msg, const LogFields& fields = {},
                    const std::source_location& where = std::source_location::current())
{
    LogWrite(LogLevel::Info, msg, fields, where);
}
inline void LogDebug(std::string_view msg, const LogFields& fields = {},
                     const std::source_location& where = std::source_location::current())
{
    LogWrite(LogLevel::Debug, msg, fields, where);
}

// The five engine logs (info level, logfmt lines, rotating files in the log folder).
enum class EngineLog { OCR, TTS, RDR, PPC, ISR };

// Writes one line to an engine log.
void EngineLogWrite(EngineLog log, std::string_view msg);

// Sets up every log in `folder` (the main log and the five engine logs), after removing files
// older than seven days. Called once, first thing at start-up. Until it runs, entries are dropped.
void LogInit(const std::string& folder = "./logs");

// Removes the regular files of `folder` last modified more than seven days ago, creates the folder
// and opens the main log "<start date>.log" in it (appending when it exists). Nothing is logged
// while the old files are removed.
void SetLog(const std::string& folder = "./logs");

// Open one engine log each ("ocr.log", "tts.log", "rdr.log", "ppc.log", "isr.log" in `folder`).
void SetOfflineOCRLog(const std::string& folder = "./logs");
void SetOfflineTTSLog(const std::string& folder = "./logs");
void SetOfflineRDRLog(const std::string& folder = "./logs");
void SetOfflinePPCLog(const std::string& folder = "./logs");
void SetOfflineISRLog(const std::string& folder = "./logs");

// Seams for tests. Both apply to the logs set up after the call; an empty clock and a size of 0
// restore the system clock and the 100 MiB limit.
using LogClock = std::function<std::chrono::system_clock::time_point()>;
void SetLogClockForTest(LogClock clock);
void SetLogMaxFileSizeForTest(std::uint64_t bytes);
// Closes every log; entries are dropped again until the next set-up.
void CloseLogsForTest();

} // namespace tolvi
