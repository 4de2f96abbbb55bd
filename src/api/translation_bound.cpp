#include "api/translation_bound.h"

#include "core/text.h"

#include <algorithm>

namespace tolvi::api {

size_t MaxTranslationChars(std::string_view source)
{
    return std::max(kTranslationMinChars, kTranslationCharsPerSourceChar * CountCharacters(source));
}

BoundedTranslation BoundTranslation(std::string_view source, std::string answer)
{
    const bool cut = CutToCharacters(answer, MaxTranslationChars(source));
    return {std::move(answer), cut};
}

} // namespace tolvi::api
