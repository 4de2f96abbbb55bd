#pragma once

// Requests and replies of the Zelquorn OCR service (multipart form) and translation service.

#include "core/model/corner_quad.h"
#include "core/model/zelquorn_envelope.h"

#include <string>
#include <vector>

namespace tolvi {

// A quadrilateral in pixels of the sent image, origin top-left.
using ZelquornOCRDataCoordinate = CornerQuad<int>;

// One recognised text box. The real-time steps read Coordinate and Words; the rest is kept as
// the service sent it.
struct ZelquornOCRData {
    ZelquornOCRDataCoordinate Coordinate;
    std::string Words;
    double Score = 0;
    std::vector<ZelquornOCRDataCoordinate> LineCoordinate; // one per text line
    bool IsVertical = false;
    int TextSize = 0;
    int Direction = 0;
    std::vector<std::string> Texts;
    std::vector<int> ForegroundColor;
    std::vector<int> BackgroundColor;
    int ShadowSize = 0;
};
// clang-format off
#define TOLVI_OCR_DATA_FIELDS(X)          \
    X(Coordinate, "Coordinate")           \
    X(Words, "Words")                     \
    X(Score, "Score")                     \
    X(LineCoordinate, "LineCoordinate")   \
    X(IsVertical, "IsVertical")           \
    X(TextSize, "TextSize")               \
    X(Direction, "Direction")             \
    X(Texts, "Texts")                     \
    X(ForegroundColor, "ForegroundColor") \
    X(BackgroundColor, "BackgroundColor") \
    X(ShadowSize, "ShadowSize")
// clang-format on
TOLVI_JSON_RECORD(ZelquornOCRData, TOLVI_OCR_DATA_FIELDS)

using ZelquornOCRResponse = ZelquornDataReply<std::vector<ZelquornOCRData>>;

// The content of the OCR form; the lower-case names are the form's field names.
struct ZelquornOcrFormRequest {
    std::string Image;          // standard base64; sent as the file part "image"
    std::string Language;       // "language": "JAP", "ENG", "KOR", "RU", "CHS", "TC" or "auto"
    std::string MergeThreshold; // "merge_threshold": two decimal places, "0" or empty
    std::string RecognizeConf;  // "recognize_conf": two decimal places
};

// The word table of the user settings: source word, replacement, scope.
using WordTableRows = std::vector<std::vector<std::string>>;

struct ZelquornNLPRequest {
    std::string Token;              // "token"
    std::vector<std::string> Texts; // "texts"
    std::string From;               // "from"; always sent as "auto"
    std::string To;                 // "to"; always sent as "CHS"
    WordTableRows Filter;           // the fixed translations; never sent
};
#define TOLVI_NLP_REQUEST_FIELDS(X) X(Token, "token") X(Texts, "texts") X(From, "from") X(To, "to")
TOLVI_JSON_RECORD(ZelquornNLPRequest, TOLVI_NLP_REQUEST_FIELDS)

struct ZelquornNLPData {
    std::vector<std::string> Texts; // "texts"
};
#define TOLVI_NLP_DATA_FIELDS(X) X(Texts, "texts")
TOLVI_JSON_RECORD(ZelquornNLPData, TOLVI_NLP_DATA_FIELDS)

using ZelquornNLPResponse = ZelquornDataReply<ZelquornNLPData>;

} // namespace tolvi
