#pragma once

#include <string>
#include <string_view>

namespace tolvi {

// The text without the characters "/", blank, line feed, carriage return and tab at both ends.
// All of them are ASCII, so cutting UTF-8 bytes never splits a character.
std::string Strip(std::string_view text);

} // namespace tolvi
