#pragma once

// The text forms of the logs: the JSON escaping of the main log, the logfmt quoting of the engine
// logs, the caller's place and the time stamps. Pure functions, shared by the writers and tests.

#include <chrono>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvi::logformat {

using TimePoint = std::chrono::system_clock::time_point;

// Appends `text` as a JSON string (with its quotes). <, > and & become \u003c, \u003e and \u0026,
// control characters and U+2028/U+2029 \uXXXX escapes, and each byte that is not part of valid
// UTF-8 becomes U+FFFD. Other characters, Chinese included, stay raw UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `text` as a logfmt value: unquoted when it consists only of ASCII letters, digits and
// "-._/@^+" (the empty text included), otherwise in double quotes with backslash escapes.
void AppendLogfmtValue(std::string& out, std::string_view text);

// The bare name of a function from the compiler's full signature: "tolvi::Result<int>
// tolvi::SqliteInit(const std::string&)" gives "SqliteInit". A lambda gives the function that
// defines it.
std::string_view BareFunctionName(std::string_view signature);

// The last two parts of a source path ("db/sqlite.cpp"); a path with fewer than two "/" is whole.
std::string_view LastTwoPathParts(std::string_view path);

// "db/sqlite.cpp:57:SqliteInit()".
std::string SourcePlace(const std::source_location& where);

// Local time forms: "2025-10-21 13:45:02", "2025-10-21T13:45:02+08:00" (or "...Z" in UTC),
// "2025-10-21" and the rotation stamp "2025-10-21T13-45-02.123".
std::string MainLogTime(TimePoint t);
std::string Rfc3339Time(TimePoint t);
std::string LocalDate(TimePoint t);
std::string RotationStamp(TimePoint t);
// Reads a rotation stamp back as local time; nothing when `stamp` is not one.
std::optional<TimePoint> ParseRotationStamp(std::string_view stamp);

} // namespace tolvi::logformat
