// libFuzzer target of the multipart reply reader. Input layout: one byte n, then n bytes of
// content type (from which the boundary is taken), then the body.

#include "api/multipart_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t typeLength = std::min<size_t>(data[0], size - 1);
    const std::string_view contentType(reinterpret_cast<const char*>(data + 1), typeLength);
    const std::string_view body(reinterpret_cast<const char*>(data + 1 + typeLength), size - 1 - typeLength);

    const auto boundary = tolvi::api::MultipartBoundary(contentType);
    tolvi::api::MultipartReader reader(body, boundary.value_or(std::string(contentType)));
    tolvi::api::MultipartPart part;
    size_t parts = 0;
    size_t bytes = 0;
    while (reader.Next(part)) {
        // Every part is a view into the body, and the parts never overlap.
        if (part.Body.data() < body.data() ||
            part.Body.data() + part.Body.size() > body.data() + body.size()) {
            std::abort();
        }
        bytes += part.Body.size();
        ++parts;
    }
    if (parts > tolvi::api::kMultipartMaxParts || bytes > body.size()) {
        std::abort();
    }
    return 0;
}
