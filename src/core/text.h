#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi {

// The text without the characters "/", blank, line feed, carriage return and tab at both ends.
// All of them are ASCII, so cutting UTF-8 bytes never splits a character.
std::string Strip(std::string_view text);

// `text` with every occurrence of `word` replaced by `replacement`, left to right; text that a
// replacement brings in is not searched again. An empty `word` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view word, std::string_view replacement);

// Unicode white space (the characters with the White_Space property), as CSV readers trim it and
// as chat replies are stripped.
bool IsUnicodeSpace(char32_t cp);

// The number of characters (Unicode code points) of UTF-8 `text`.
size_t CountCharacters(std::string_view text);

// Cuts UTF-8 `text` to its first `limit` characters, never inside one; true when it was longer.
bool CutToCharacters(std::string& text, size_t limit);

// `text` safe inside HTML text and quoted attribute values: &, <, >, " and ' become entities.
std::string HtmlEscape(std::string_view text);

} // namespace tolvi
