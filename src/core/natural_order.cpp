/*
 * Compares two texts run by run, each run being all digits or all other bytes, and lets the first
 * pair of runs that differs decide; NaturalSort hands that comparison to a stable sort.
 */
#include "core/natural_order.h"

#include <algorithm>

namespace tolvi {
namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The run starting at `pos`: all digits or all other bytes.
std::string_view RunAt(std::string_view text, size_t pos)
{
    // Needs `pos` inside the text; the first byte matches itself, so no run is empty and
    // NaturalLess advances.
    const bool digits = IsDigit(text[pos]);
    size_t end = pos;
    while (end < text.size() && IsDigit(text[end]) == digits) {
        ++end;
    }
    return text.substr(pos, end - pos);
}

// <0, 0 or >0 for two digit runs by value.
int CompareDigits(std::string_view a, std::string_view b)
{
    const auto strip = [](std::string_view s) {
        const size_t first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

} // namespace

bool NaturalLess(std::string_view a, std::string_view b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::string_view ra = RunAt(a, i);
        const std::string_view rb = RunAt(b, j);
        int order = 0;
        if (IsDigit(ra[0]) && IsDigit(rb[0])) {
            order = CompareDigits(ra, rb);
        } else {
            order = ra.compare(rb);
        }
        if (order != 0) {
            return order < 0;
        }
        // Equal runs may differ in length: after "01" and "1", i is 2 and j is 1.
        i += ra.size();
        j += rb.size();
    }
    // Two texts that end together give false both ways, as a sort's ordering requires.
    return i >= a.size() && j < b.size();
}

void NaturalSort(std::vector<std::string>& texts)
{
    std::stable_sort(texts.begin(), texts.end(), NaturalLess);
}

} // namespace tolvi
