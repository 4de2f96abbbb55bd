#pragma once

// Standard base64 (RFC 4648 alphabet, with "=" padding).

#include "core/result.h"

#include <string>
#include <string_view>

namespace tolvi {

std::string EncodeBase64(std::string_view bytes);

// Decodes the whole text or nothing: line breaks are skipped, any other character outside the
// alphabet, a missing or misplaced "=" or a cut-off group gives an ErrorKind::Decode error.
Result<std::string> DecodeBase64(std::string_view text);

} // namespace tolvi
