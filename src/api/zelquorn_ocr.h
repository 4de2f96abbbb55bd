#pragma once

// The Zelquorn OCR service (an image as a multipart form, recognised text boxes back) and the
// Zelquorn translation service. Both follow the account service's conventions (User-Agent,
// envelope with `Data`, the Code rule, the prefix wrapper that also logs).

#include "api/translation_bound.h"
#include "core/http/http.h"
#include "core/model/zelquorn_ocr_records.h"
#include "core/result.h"

#include <string>

namespace tolvi::api {

// Recognises `image` (standard base64 of the image file) on the OCR service; boxes with empty
// Words are dropped. `url` is the user's OCR node or the config centre's online_ocr_v3; `host` is
// empty for the configured service address, else the service's host name (ocr_host): the request
// then names that host and the node's certificate must be valid for it. A time-out gives the hint
// to try another node. Errors are wrapped "在线OCR失败: %v". `client` replaces the 5 s client of
// the path taken (DefaultClient, or SkipTlsHttpClient through a node).
Result<ZelquornOCRResponse> ZelquornOcrForm(const std::string& url, const std::string& host,
                                            const std::string& token, const std::string& image,
                                            const std::string& language, const std::string& mergeThreshold,
                                            const std::string& recognizeConf,
                                            const HttpClient* client = nullptr);

// Translates the request's texts on the translation service (tolvi_trans) and returns the lines
// joined with "\n". The service is always asked from "auto" to "CHS"; fixed translations of the
// request's word table reach it only as placeholders and come back as the user's translation.
// Errors are wrapped "栗糕翻译失败: %v".
Result<std::string> ZelquornNLP(const std::string& url, ZelquornNLPRequest request,
                                const HttpClient& client = DefaultTranslationClient());

} // namespace tolvi::api
