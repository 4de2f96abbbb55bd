#pragma once

// Requests and replies of the local engine programs (OCR, read-aloud, manga accelerator). The
// read-aloud program answers with the WAV file itself, so it has no reply record.

#include "core/model/corner_quad.h"
#include "core/model/zelquorn_envelope.h"

#include <string>
#include <vector>

namespace tolvi {

struct OfflineOCRRequest {
    std::string ImagePath; // the OCR program reads the image file itself
    std::string Language;
};
#define TOLVI_OFFLINE_OCR_REQUEST_FIELDS(X) X(ImagePath, "ImagePath") X(Language, "Language")
TOLVI_JSON_RECORD(OfflineOCRRequest, TOLVI_OFFLINE_OCR_REQUEST_FIELDS)

// A quadrilateral in pixels of the image.
using OfflineOCRDataCoordinate = CornerQuad<double>;

struct OfflineOCRData {
    OfflineOCRDataCoordinate Coordinate;
    std::string Words;
    double Score = 0; // confidence
};
#define TOLVI_OFFLINE_OCR_DATA_FIELDS(X) X(Coordinate, "Coordinate") X(Words, "Words") X(Score, "Score")
TOLVI_JSON_RECORD(OfflineOCRData, TOLVI_OFFLINE_OCR_DATA_FIELDS)

// The local OCR program spells its request identifier "RequestId".
struct OfflineOCRResponse {
    int Code = 0;
    std::vector<OfflineOCRData> Data;
    std::string Message;
    std::string RequestId;
};
// clang-format off
#define TOLVI_OFFLINE_OCR_RESPONSE_FIELDS(X) \
    X(Code, "Code")                          \
    X(Data, "Data")                          \
    X(Message, "Message")                    \
    X(RequestId, "RequestId")
// clang-format on
TOLVI_JSON_RECORD(OfflineOCRResponse, TOLVI_OFFLINE_OCR_RESPONSE_FIELDS)

struct OfflineTTSRequest {
    std::string Text;      // "text"
    std::string Speaker;   // "speaker"
    std::string Language;  // "language"
    double Speed = 0;      // "speed"
    bool IsSymbol = false; // "is_symbol": read punctuation too
};
// clang-format off
#define TOLVI_OFFLINE_TTS_REQUEST_FIELDS(X) \
    X(Text, "text")                         \
    X(Speaker, "speaker")                   \
    X(Language, "language")                 \
    X(Speed, "speed")                       \
    X(IsSymbol, "is_symbol")
// clang-format on
TOLVI_JSON_RECORD(OfflineTTSRequest, TOLVI_OFFLINE_TTS_REQUEST_FIELDS)

struct MangaPPCSetTokenRequest {
    std::string Token; // "token"
};
#define TOLVI_PPC_SET_TOKEN_FIELDS(X) X(Token, "token")
TOLVI_JSON_RECORD(MangaPPCSetTokenRequest, TOLVI_PPC_SET_TOKEN_FIELDS)

// The accelerator spells its request identifier "RequestID"; Data is a text.
using MangaPPCSetTokenResponse = ZelquornDataReply<std::string>;

} // namespace tolvi
