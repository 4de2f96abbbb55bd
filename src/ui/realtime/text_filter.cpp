#include "ui/realtime/text_filter.h"

#include "core/text.h"

namespace tolvi {

std::string TextFilter(const WordTable& table, const std::string& text, std::string_view scope)
{
    std::string result = text;
    for (const auto& row : table) {
        if (row.size() < 2) {
            continue;
        }
        const std::string_view rowScope =
            row.size() == 3 ? std::string_view(row[2]) : std::string_view(kScopeSource);
        // An empty word "occurs" everywhere; stored tables hold such rows (a word-table line
        // left blank) and they must not insert their replacement between every character.
        if (rowScope != scope || row[0].empty() || text.find(row[0]) == std::string::npos) {
            continue;
        }
        result = ReplaceAll(result, row[0], row[1]);
    }
    return result.empty() ? text : result;
}

std::string TextFilter(const std::string& text, std::string_view scope)
{
    const WordTable table = GlobalUserConfig.Read([](const UserConfig& c) { return c.Filter; });
    return TextFilter(table, text, scope);
}

} // namespace tolvi
