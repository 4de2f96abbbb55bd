#pragma once

// The bounds on an engine's translation: whatever an engine answers (a runaway chat model, a
// misrouted file), the transport reads no more of the reply than a translation reply takes, and no
// more of the translation than any real translation of the source is shown or stored.
//
//   auto r = Post(url, body, headers, api::DefaultTranslationClient());  // ErrorKind::TooLarge
//   api::BoundedTranslation t = api::BoundTranslation(source, std::move(answer));
//   if (t.Cut) shown = t.Text + "\n" + api::kTranslationCutNotice;

#include "core/http/http.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi::api {

// The largest reply of a translation call: a vendor's reply to its largest request (6,000
// characters) is tens of kilobytes and a chat model's answer in its envelope no more, so 2 MB
// leaves a wide margin and stops a runaway answer while it arrives.
inline constexpr size_t kTranslationReplyBytes = size_t{2} << 20;

// A client for translation calls on `transport` with the time-out and proxy given; a longer reply
// fails with ErrorKind::TooLarge.
HttpClient TranslationClient(std::chrono::milliseconds timeout, std::string proxy = {},
                             HttpTransport& transport = DefaultTransport());
// DefaultClient's transport and 5 s time-out with the translation bound.
const HttpClient& DefaultTranslationClient();

inline constexpr const char* kTranslationCutNotice = "译文过长, 已截断";

// The vendors take at most 5,000 to 6,000 characters in one request, and a translation between
// Chinese and a Latin-script language runs to about four times the characters of its source at
// most; six times leaves room for a chat model's wording, and the floor for a short source leaves
// room for an explanation of one word.
inline constexpr size_t kTranslationCharsPerSourceChar = 6;
inline constexpr size_t kTranslationMinChars = 1000;

// The longest translation of `source`, in characters (Unicode code points).
size_t MaxTranslationChars(std::string_view source);

struct BoundedTranslation {
    std::string Text; // at most MaxTranslationChars(source) characters, never a split character
    bool Cut = false; // the answer was longer
};

// `answer` (UTF-8) cut to MaxTranslationChars(source).
BoundedTranslation BoundTranslation(std::string_view source, std::string answer);

} // namespace tolvi::api
