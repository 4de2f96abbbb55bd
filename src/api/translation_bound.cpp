/*
 * Limits a translation twice: by bytes while the reply arrives, and by characters, relative to the
 * source, once the text is known.
 */
#include "api/translation_bound.h"

#include "core/text.h"

#include <algorithm>

namespace tolvi::api {

HttpClient TranslationClient(std::chrono::milliseconds timeout, std::string proxy, HttpTransport& transport)
{
    return HttpClient(transport, timeout, std::move(proxy), kTranslationReplyBytes);
}

const HttpClient& DefaultTranslationClient()
{
    static const HttpClient client = TranslationClient(DefaultClient().Timeout());
    return client;
}

size_t MaxTranslationChars(std::string_view source)
{
    // 10 source characters give max(1000, 60) = 1000, 500 give 3000.
    return std::max(kTranslationMinChars, kTranslationCharsPerSourceChar * CountCharacters(source));
}

BoundedTranslation BoundTranslation(std::string_view source, std::string answer)
{
    // Shortens `answer` in place, so it has to run before the move.
    const bool cut = CutToCharacters(answer, MaxTranslationChars(source));
    return {std::move(answer), cut};
}

} // namespace tolvi::api
