#pragma once

// The updater's own network layer: the check for a running program, the two plain HTTP helpers,
// the download of one file with progress, and the config-centre lookup. Simpler than the main
// program's operations of the same names: the lookup takes the first reply that carries a table,
// whatever its Code, and asks the DNS-over-HTTPS resolver by its IP address only.
//
//   auto reply = GetDictInfo();
//   if (auto err = DownloadFile(url, "update.zip", writer)) ...

#include "core/config/dict_info_config.h"
#include "core/http/http.h"
#include "core/http/progress_writer.h"
#include "core/platform/process_table.h"
#include "core/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::kestrune {

// True when a running process of the current user has the executable name `name` (".exe"
// optional on either side); other users' processes do not count. A
// process list that cannot be read counts as no such process, with a warning in the log.
bool IsProcessExists(std::string_view name, ProcessTable& table = SystemProcessTable());

// The client of the config-centre requests: 5 s, the platform's name resolution, no proxy.
const HttpClient& DefaultClient();

// A GET of the whole body; every hop, redirects included, must be https.
Result<std::string> Get(const std::string& url, const HttpClient& client);
// A POST with "Content-Type: application/json;charset=utf-8" and "Idempotency-Key: 123" first,
// then the caller's headers, which replace those ("Host" sets the request's host name).
Result<std::string> Post(const std::string& url, const RequestBody& body, const HeaderMap& headers,
                         const HttpClient& client);

// Downloads `url` into the file `path`, reporting into `writer` (a fresh one when null); its
// Cancel stops the transfer at the next chunk. Only https, also for every redirect. A status other
// than 200 gives "download <url> error: http code is <status>" and leaves no file; a transfer that
// ends before the announced length, or stalls for a minute, is an error.
Error DownloadFile(const std::string& url, const std::string& path, std::shared_ptr<ProgressWriter> writer);

// The config-centre addresses from the TXT record over DNS-over-HTTPS (the resolver by its IP
// address, 0.5 s).
std::vector<std::string> GetDictAddrFromAliTXT();
// One config-centre request; every failure is wrapped as "获取配置中心信息失败: %v" and logged.
Result<TolviShowDictResponse> TolviGetDictInfo(const std::string& url);
// The first reply with a non-empty table: the TXT addresses over DNS-over-HTTPS, then those of the
// system resolver (both only https), then the built-in address, whose result is returned as it is.
// A TXT address that fails is logged as info, since the next address follows; only the built-in
// address's failure is logged as an error.
Result<TolviShowDictResponse> GetDictInfo();

} // namespace tolvi::kestrune
