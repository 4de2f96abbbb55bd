#pragma once

// How an engine's failure reaches the user: one short Chinese line behind the engine's prefix
// ("彩云翻译失败: 请求过于频繁(HTTP 429), 30 秒后再试") that says what happened and, where there is
// one, what to do. The transport's and the decoder's own texts (English, with the address, the
// reply body and its headers) go to the log only, redacted. Every engine client runs its call
// through WithEngineFailure, which also keeps an engine that was told to wait (HTTP 429) from
// being asked again before its time, and fails an empty translation of a text that had one.
//
//   return WithEngineFailure("彩云翻译失败: %v", source, [&]() -> Result<std::string> { ... });

#include "core/result.h"

#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvi::api {

// The user's line for a failure of this thread's last engine call: the transport's, the HTTP
// status's and the decoder's failures get the line of their kind; the vendors' refusals and the
// system's own texts come back as they are.
std::string EngineFailureLine(const Error& failure);

// Notes what the last exchange of this thread went through: libcurl's code (0 when it came to an
// answer), OpenSSL's verdict on the certificate and the Retry-After of a 429 (negative: none).
// The engine requests of engine_http.h note every exchange; the engine call that runs on this
// thread explains its failure with the note.
void NoteExchange(int curlCode, long verifyResult, std::chrono::seconds retryAfter);
// The code of a failure the transport found itself, outside libcurl.
inline constexpr int kRefusedByTransport = -1;

namespace detail {

// Starts an engine call on this thread (forgets the last exchange's note) and returns the
// failure, already wrapped with `prefix`, of a call that may not be sent yet: the engine still
// waits out a 429.
Error BeginEngineCall(std::string_view prefix, std::string_view engine);

// Turns the outcome of a call into what the user sees: a failure of the transport, of the HTTP
// status or of the decoder becomes its line (the vendors' refusals and the system's own texts
// stay as they are), its details go to the log, a 429 puts the engine on hold, an empty
// translation of a non-blank source fails, and the failure is wrapped with `prefix`.
void FinishEngineCall(std::string_view prefix, std::string_view engine, std::string_view source,
                      Result<std::string>& result, const std::source_location& where);

} // namespace detail

// One call of an engine. `engine` names it for the wait after a 429 (the prefix when empty: the
// chat-model slots share a prefix but not a server).
template <typename Body>
Result<std::string> WithEngineFailure(std::string_view prefix, std::string_view source, Body&& body,
                                      std::string_view engine = {},
                                      const std::source_location& where = std::source_location::current())
{
    const std::string_view key = engine.empty() ? prefix : engine;
    if (Error waiting = detail::BeginEngineCall(prefix, key)) {
        return waiting;
    }
    Result<std::string> result = body();
    detail::FinishEngineCall(prefix, key, source, result, where);
    return result;
}

} // namespace tolvi::api
