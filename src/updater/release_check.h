#pragma once

// The proof that an update archive comes from the release maker and is the one offered: a small
// manifest published beside the archive ("<archive URL>.manifest.json") with a detached Ed25519
// signature of its bytes ("<archive URL>.manifest.sig", base64), checked against the public keys
// this installation trusts. The manifest names the product, the channel, the version and the
// archive's size and SHA-256:
//
//   {"channel":"v2","file_sha256":"<64 hex>","file_size":123,"product":"TolviTranslator","version":"6.1.4"}
//
// Everything fails closed: no trusted key, no manifest or signature, a bad signature, a field
// missing or not matching makes the update stop before anything is unpacked.

#include "core/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi::kestrune {

// The file of the trusted public keys in the installation folder: PEM "PUBLIC KEY" blocks or
// lines of base64 of the 32 raw key bytes; "#" starts a comment line.
inline constexpr const char* kTrustedKeysFile = "update_public_keys";
inline constexpr const char* kProductName = "TolviTranslator";

struct ReleaseManifest {
    std::string Product;
    std::string Channel; // "v2", or "zip" for the archive of installations with the "vovev" marker
    std::string Version;
    std::string FileSha256;
    int64_t FileSize = -1;
};

// The keys of the file, each as its 32 raw bytes or its PEM block; none when the file is missing.
Result<std::vector<std::string>> ReadTrustedKeys(const std::string& path);

std::string ManifestUrl(const std::string& archiveUrl);
std::string SignatureUrl(const std::string& archiveUrl);

// Checks `manifest` against `signatureBase64` with every key in turn, then decodes it and checks
// that it names this product, `channel`, exactly the offered version `latest`, and a version newer
// than `installed` (an older, validly signed archive cannot be replayed).
Result<ReleaseManifest> CheckManifest(const std::string& manifest, const std::string& signatureBase64,
                                      const std::vector<std::string>& keys, const std::string& channel,
                                      const std::string& latest, const std::string& installed);

// Fetches the manifest and its signature of `archiveUrl` over https and checks them (CheckManifest).
Result<ReleaseManifest> FetchManifest(const std::string& archiveUrl, const std::vector<std::string>& keys,
                                      const std::string& channel, const std::string& latest,
                                      const std::string& installed);

// Checks size and SHA-256 of the open file `fd` (read from its start) against the manifest.
Error CheckArchive(int fd, const ReleaseManifest& manifest);

} // namespace tolvi::kestrune
