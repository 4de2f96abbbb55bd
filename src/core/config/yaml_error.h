#pragma once

// What a YAML parser error says, in the program's words, with line and column as an editor counts
// them ("第 2 行第 10 列: 方括号 [ 没有闭合"); yaml-cpp's own words go to the log.

#include <yaml-cpp/exceptions.h>

#include <string>

namespace tolvi {

std::string YamlErrorText(const YAML::Exception& e);

} // namespace tolvi
