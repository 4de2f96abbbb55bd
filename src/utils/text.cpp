#include "utils/text.h"

namespace tolvi {

std::string Strip(std::string_view text)
{
    constexpr std::string_view cut = "/ \n\r\t";
    const size_t first = text.find_first_not_of(cut);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(cut);
    return std::string(text.substr(first, last - first + 1));
}

} // namespace tolvi
