/*
 * Compares dotted versions from left to right, taking one part off each text per round until a
 * part differs or both texts are used up.
 */
#include "core/version.h"

#include <cstdint>

namespace tolvi {

namespace {

struct Part {
    std::uint64_t number = 0;
    std::string_view rest;
};

// Splits the next dotted part off `text`.
Part NextPart(std::string_view& text)
{
    const size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    // After the last part `text` becomes empty, which is what ends the loop in CompareVersion.
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    Part part;
    size_t i = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        // Saturate instead of wrapping: an absurdly long number still sorts high.
        if (part.number > (UINT64_MAX - 9) / 10) {
            part.number = UINT64_MAX;
        } else {
            part.number = part.number * 10 + static_cast<std::uint64_t>(piece[i] - '0');
        }
    }
    part.rest = piece.substr(i);
    return part;
}

} // namespace

int CompareVersion(std::string_view a, std::string_view b)
{
    // Runs until both are empty. The shorter one then yields number 0 and no rest, so "6.2"
    // against "6.2.0" compares 0 with 0 in the third round.
    while (!a.empty() || !b.empty()) {
        const Part pa = NextPart(a);
        const Part pb = NextPart(b);
        if (pa.number != pb.number) {
            return pa.number < pb.number ? -1 : 1;
        }
        if (const int c = pa.rest.compare(pb.rest); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

bool IsNewerVersion(std::string_view latest, std::string_view current)
{
    return !latest.empty() && CompareVersion(latest, current) > 0;
}

} // namespace tolvi
