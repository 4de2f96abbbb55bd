#pragma once

// The bound on an engine's translation: whatever an engine answers (a runaway chat model, a
// misrouted file), no more of it than any real translation of the source is shown or stored.
//
//   api::BoundedTranslation t = api::BoundTranslation(source, std::move(answer));
//   if (t.Cut) shown = t.Text + "\n" + api::kTranslationCutNotice;

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi::api {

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
