#pragma once

// The typesetting page: one self-contained HTML document (typesetting_page.html beside this
// file), built into the program and served unchanged for every renderer instance.

#include <memory>
#include <string>

namespace tolvi::rdrv2::page {

// The page's bytes; read once, shared by every reader.
std::shared_ptr<const std::string> TypesettingPage();

} // namespace tolvi::rdrv2::page
