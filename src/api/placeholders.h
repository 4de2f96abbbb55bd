#pragma once

// Fixed translations of the word table: rows of exactly three texts whose scope is "固定翻译".
// Before a text goes to an engine each fixed word is hidden behind the placeholder "{i}" (i being
// the row's position in the whole table) or replaced by the user's translation outright; after the
// engine answers each placeholder is put back as the user's translation.
//
// Each operation walks the table once in row order and replaces only text that came from the
// caller: what an earlier row inserted is never matched again. Without that rule a fixed word "1"
// or "{" would eat into the placeholders of other rows and the user would see them mangled.

#include <string>
#include <string_view>
#include <vector>

namespace tolvi::api {

// The word table as the user settings hold it: each row is source word, replacement, scope.
using WordTable = std::vector<std::vector<std::string>>;

// The scope of a fixed-translation row.
inline constexpr std::string_view FixedTranslationScope = "固定翻译";

// Every fixed row's source word becomes that row's placeholder "{i}".
std::string SrcFilterFormat(std::string_view text, const WordTable& filter);

// Every fixed row's placeholder "{i}" becomes that row's replacement.
std::string TgtFilterFormat(std::string_view text, const WordTable& filter);

// Every fixed row's source word becomes that row's replacement directly.
std::string SrcFilterReplace(std::string_view text, const WordTable& filter);

} // namespace tolvi::api
