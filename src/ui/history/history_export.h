#pragma once

// The exports of the whole translation store: TXT, CSV (with the UTF-8 byte-order mark) and XLSX.
// Each writer reads the store page by page in id order, so memory holds one page at a time, and
// writes into a temporary file beside the target that is renamed over it at the end: a failed
// export leaves the earlier file (or none) under the chosen name, never half a file.
//
//   if (Error err = CreateCSVWriter(folder + "/栗糕翻译历史.csv")) { ... "导出失败: %v" ... }
//
// The writers block; the history window runs them on a background task.

#include "core/db/translations.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// Up to `limit` rows with an id above `afterID`, in id order.
using TranslationPageReader =
    std::function<Result<std::vector<Translations>>(int64_t afterID, int64_t limit)>;

// The process-wide store (core/db/sqlite.h).
TranslationPageReader StorePageReader();

inline constexpr int64_t kExportPageSize = 10000;

// The engine's display name, or the stored key itself when the table has none.
std::string EngineDisplayName(std::string_view transType);

// One CSV field: a field beginning with "=", "+", "-", "@", a tab or a carriage return gets a
// single quote in front, so spreadsheets show it as text instead of running it as a formula; then
// it is enclosed in double quotes (inner quotes doubled) when it holds a comma, a double quote, a
// carriage return or a line feed, or begins with white space; else unchanged.
std::string CsvField(std::string_view field);

Error CreateTxtWriter(const std::string& path, const TranslationPageReader& read = StorePageReader());
Error CreateCSVWriter(const std::string& path, const TranslationPageReader& read = StorePageReader());
// Every XLSX cell is a text cell; a NUL in a text is dropped, and a text over the 32,767
// characters a cell holds is cut there (logged once per export) instead of failing the export.
Error CreateXlsxWriter(const std::string& path, const TranslationPageReader& read = StorePageReader());

} // namespace tolvi
