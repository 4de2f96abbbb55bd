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

#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi {

enum class LogLevel { Panic, Fatal, Error, Warning, Info, Debug, Trace };

// One extra field of a main-log entry ("url" of the downloader).
struct LogField {
    std::string key;
    std::string value;
};
using LogFields = std::vector<LogField>;

// Writes one entry to the main log. `fields` are added beside level, msg, source and time.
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

} // namespace tolvi
