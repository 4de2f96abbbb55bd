#pragma once

// The word table applied to recognised text and to results: blocked words are removed, replaced
// words swapped. Rows scoped "固定翻译" are the engine clients' business and are not applied here.
//
//   const std::string source = TextFilter(ocrText, kScopeSource);       // the cycle, the manga OCR
//   const std::string shown  = TextFilter(result, kScopeTranslation);   // the fan-out

#include "core/config/user_config.h"

#include <string>
#include <string_view>

namespace tolvi {

inline constexpr const char* kScopeSource = "原文";
inline constexpr const char* kScopeTranslation = "译文";

// The rows of `table` in order: a row of fewer than two cells, or whose word is empty, is
// skipped; a row of three cells carries its scope in the third, any other row counts as "原文".
// A row applies when its scope is `scope` and its word occurs in `text` (the input, not the
// running result); every occurrence in the running result is then replaced. A result that would
// be empty gives `text` unchanged.
std::string TextFilter(const WordTable& table, const std::string& text, std::string_view scope);

// The same with the user's word table (UserConfig.Filter).
std::string TextFilter(const std::string& text, std::string_view scope);

} // namespace tolvi
