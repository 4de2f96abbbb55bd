#pragma once

// Aliyun machine translation (API version 2018-10-12, "TranslateGeneral"), signed with
// ACS3-HMAC-SHA256 and sent as an RPC-style form.

#include "api/client_cache.h"
#include "api/placeholders.h"
#include "core/result.h"

#include <memory>
#include <string>

namespace tolvi::api {

// A client for the key pair, pointed at the Aliyun endpoint of the endpoints table.
Result<std::shared_ptr<const CloudClient>> CreateAliyunClient(const std::string& accessKeyId,
                                                              const std::string& accessKeySecret);

// Translates `text` into the system language `target`; failures read "阿里翻译失败: ..." and drop
// the cached client.
Result<std::string> AliyunNLP(const std::string& accessKeyId, const std::string& accessKeySecret,
                              const std::string& target, const std::string& text, const WordTable& filter);

// The process-wide Aliyun client.
ClientCache& AliyunClientCache();

} // namespace tolvi::api
