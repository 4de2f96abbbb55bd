#include "api/placeholders.h"

#include <cstddef>
#include <string>
#include <utility>

namespace tolvi::api {

namespace {

// One piece of the text being rewritten: either the caller's own text, which later rows may still
// match, or text a row inserted, which stays as it is.
struct Segment {
    std::string text;
    bool inserted = false;
};

bool IsFixedRow(const std::vector<std::string>& row)
{
    return row.size() == 3 && row[2] == FixedTranslationScope;
}

// Replaces every occurrence of `from` in the caller's pieces by an inserted `to`, left to right
// without overlap. An empty `from` matches nothing.
void ReplaceInSegments(std::vector<Segment>& segments, std::string_view from, std::string_view to)
{
    if (from.empty()) {
        return;
    }
    std::vector<Segment> out;
    out.reserve(segments.size());
    for (auto& segment : segments) {
        if (segment.inserted) {
            out.push_back(std::move(segment));
            continue;
        }
        const std::string& text = segment.text;
        std::size_t start = 0;
        std::size_t hit = text.find(from);
        if (hit == std::string::npos) {
            out.push_back(std::move(segment));
            continue;
        }
        while (hit != std::string::npos) {
            if (hit > start) {
                out.push_back({text.substr(start, hit - start), false});
            }
            out.push_back({std::string(to), true});
            start = hit + from.size();
            hit = text.find(from, start);
        }
        if (start < text.size()) {
            out.push_back({text.substr(start), false});
        }
    }
    segments = std::move(out);
}

// Runs one pass over the fixed rows; `pick` gives the (from, to) pair of the row at a position.
template <typename Pick> std::string Rewrite(std::string_view text, const WordTable& filter, Pick&& pick)
{
    std::vector<Segment> segments{{std::string(text), false}};
    for (std::size_t i = 0; i < filter.size(); ++i) {
        if (!IsFixedRow(filter[i])) {
            continue;
        }
        const auto [from, to] = pick(i, filter[i]);
        ReplaceInSegments(segments, from, to);
    }
    std::string out;
    out.reserve(text.size());
    for (const auto& segment : segments) {
        out += segment.text;
    }
    return out;
}

std::string Placeholder(std::size_t position)
{
    return "{" + std::to_string(position) + "}";
}

} // namespace

std::string SrcFilterFormat(std::string_view text, const WordTable& filter)
{
    return Rewrite(text, filter, [](std::size_t i, const std::vector<std::string>& row) {
        return std::pair<std::string, std::string>(row[0], Placeholder(i));
    });
}

std::string TgtFilterFormat(std::string_view text, const WordTable& filter)
{
    return Rewrite(text, filter, [](std::size_t i, const std::vector<std::string>& row) {
        return std::pair<std::string, std::string>(Placeholder(i), row[1]);
    });
}

std::string SrcFilterReplace(std::string_view text, const WordTable& filter)
{
    return Rewrite(text, filter, [](std::size_t, const std::vector<std::string>& row) {
        return std::pair<std::string, std::string>(row[0], row[1]);
    });
}

} // namespace tolvi::api
