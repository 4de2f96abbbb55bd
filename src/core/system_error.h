#pragma once

// The operating system's reasons for a failed file or process operation, in the program's words.
// The system's own text (strerror, in the language of the locale) is not what the user reads: it
// goes to the log, beside the failure's own entry.
//
//   if (rename(from, to) != 0) {
//       return Error(WriteErrorText("rename " + to, errno));   // "rename x: 磁盘只读"
//   }

#include <string>
#include <string_view>
#include <system_error>

namespace tolvi {

// The reason for errno `err` ("磁盘已满", "磁盘只读", "文件或文件夹不存在", ...); an errno without
// words of its own is named by its number.
std::string SystemErrorReason(int err);

// The reason a write failed with `err`, as the user is told it: a refused access is a missing
// right to write.
std::string WriteFailureReason(int err);

// "<what>: <reason>" for a failure with errno `err`; the system's own text is logged.
std::string SystemErrorText(std::string_view what, int err);
// The same for a write.
std::string WriteErrorText(std::string_view what, int err);
// The same for a std::filesystem failure: an errno through the table, any other code in its own
// words.
std::string SystemErrorText(std::string_view what, const std::error_code& ec);

} // namespace tolvi
