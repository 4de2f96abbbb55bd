#pragma once

// The text encoding of the local engine programs' console output. The programs were made for
// a Chinese Windows console and print in its code page (GBK), so their lines are decoded from it;
// a build whose programs print UTF-8 would change only this file.

#include <string>
#include <string_view>

namespace tolvi {

// `bytes` decoded as the "gbk" decoder of the WHATWG Encoding Standard decodes them, as UTF-8:
// ASCII as it is, 0x80 as U+20AC, two- and four-byte sequences through the GB18030 tables, and
// U+FFFD for each sequence that is not valid (a byte that cannot continue a sequence starts the
// next one when it is ASCII). When no decoder is available the bytes come back unchanged.
std::string DecodeConsoleText(std::string_view bytes);

} // namespace tolvi
