#pragma once

// Checks of a downloaded archive before it is unpacked or run: its checksum against the value the
// config centre publishes, and a detached Ed25519 signature against a public key the caller holds.
//
//   if (auto err = CheckFileDigest("ocr/ocr.zip", DigestKind::MD5, dict.OcrMd5)) return err;
//   if (auto err = CheckFileSignature("update.zip", signature, updateKey)) return err;

#include "core/result.h"

#include <string>
#include <string_view>

namespace tolvi {

enum class DigestKind { MD5, SHA256 };

// The digest of the file's content as lower-case hex, read in chunks (archives are hundreds of MB).
Result<std::string> FileDigestHex(const std::string& path, DigestKind kind);

// Success when the file's digest equals `expectedHex` (upper or lower case). An empty or malformed
// expected value is refused with ErrorKind::Invalid; it never counts as a match.
Error CheckFileDigest(const std::string& path, DigestKind kind, std::string_view expectedHex);

// Success when `signature` (the 64 raw bytes of an Ed25519 signature) signs the whole content of
// the file for `publicKey`, given as its 32 raw bytes or as a PEM "PUBLIC KEY" block. A malformed
// key or signature is refused with ErrorKind::Invalid.
Error CheckFileSignature(const std::string& path, std::string_view signature, std::string_view publicKey);

// The same check for a message held in memory (a small signed manifest); `what` names it in the
// error text.
Error CheckSignature(std::string_view message, std::string_view signature, std::string_view publicKey,
                     const std::string& what);

} // namespace tolvi
