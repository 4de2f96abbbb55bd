#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvi {

// One stored translation: the first result of one engine for one source text.
struct Translations {
    int64_t ID = 0;                                  // column id, increasing with insertion
    std::string Src;                                 // column src, the source text as sent to the engine
    std::string TransType;                           // column trans_type, the engine identifier
    std::string Tgt;                                 // column tgt, the translation
    std::chrono::system_clock::time_point CreatedAt; // column create_time, local time of insertion

    static std::string_view TableName() { return "translations"; }
};

// A creation time as the store keeps it and the history exports show it: local
// "YYYY-MM-DD HH:MM:SS" (24-hour).
std::string LocalTimeText(std::chrono::system_clock::time_point at);

} // namespace tolvi
