#pragma once

// A quadrilateral given by its four corners, each a list [x, y], with the capitalised keys of
// the OCR replies. The Zelquorn OCR service sends whole pixels, the local OCR program fractions.

#include "core/model/json_record.h"

#include <vector>

namespace tolvi {

template <typename Number> struct CornerQuad {
    std::vector<Number> UpperLeft;
    std::vector<Number> UpperRight;
    std::vector<Number> LowerRight;
    std::vector<Number> LowerLeft;
};

// clang-format off
#define TOLVI_CORNER_QUAD_FIELDS(X) \
    X(UpperLeft, "UpperLeft")       \
    X(UpperRight, "UpperRight")     \
    X(LowerRight, "LowerRight")     \
    X(LowerLeft, "LowerLeft")
// clang-format on

TOLVI_JSON_TEMPLATE_RECORD(CornerQuad, TOLVI_CORNER_QUAD_FIELDS)

} // namespace tolvi
