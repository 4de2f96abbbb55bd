#pragma once

// Microsoft Translator through the app interface signed with "X-MT-Signature". The signing key is
// an installation setting, never part of the program: the environment variable
// TOLVI_MICROSOFT_SIGNING_KEY, else the file "./config/microsoft_signing.key", holds it in base64.
// Without a key the engine is not configured and sends nothing.

#include "api/placeholders.h"
#include "core/result.h"

#include <string>
#include <vector>

namespace tolvi::api {

struct MicrosoftNLPTranslation {
    std::string text;
    std::string to;
};

struct MicrosoftNLPResponse {
    std::string detectedLanguage;
    double detectedScore = 0;
    std::vector<MicrosoftNLPTranslation> translations;
};

struct MicrosoftNLPErrorResponse {
    std::int64_t code = 0;
    std::string message;
};

// The signing key (raw bytes), read afresh from the installation setting on each call; empty
// when none is set or it is not valid base64.
std::string MicrosoftSigningKey();

// The "X-MT-Signature" value for the request URL without its scheme, made with the current
// time, a fresh UUID and the installation's key.
std::string GetSignature(const std::string& urlWithoutScheme);

// Translates `text` (one request object per line) into the system language `target`; failures
// read "微软翻译失败: ...", "微软翻译失败: 未配置" without a signing key.
Result<std::string> MicrosoftNLP(const std::string& target, const std::string& text, const WordTable& filter);

} // namespace tolvi::api
