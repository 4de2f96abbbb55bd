// libFuzzer target for the DNS message decoder: any input must decode or fail cleanly, decoded
// names stay within the DNS limits, and a query we build must decode to the name it was built for.
#include "core/http/dns_message.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto msg = tolvi::dns::DecodeMessage(input);
    if (msg.Ok()) {
        for (const auto& q : msg.value.questions) {
            if (q.name.size() > 254) {
                std::abort();
            }
        }
        for (const auto& r : msg.value.answers) {
            if (r.name.size() > 254 || (r.type == tolvi::dns::TypeCNAME && r.data.size() > 254)) {
                std::abort();
            }
        }
    }
    auto query = tolvi::dns::EncodeQuery(input, tolvi::dns::TypeA);
    if (query.Ok()) {
        auto back = tolvi::dns::DecodeMessage(query.value);
        if (!back.Ok() || back.value.questions.size() != 1) {
            std::abort();
        }
        std::string want(input);
        if (!want.empty() && want.back() == '.') {
            want.pop_back();
        }
        for (char& c : want) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Dots inside labels cannot be told apart from separators; compare only plain names.
        if (want.find('\0') == std::string::npos && back.value.questions[0].name != want) {
            std::abort();
        }
    }
    return 0;
}
