#pragma once

// The reply envelope of every Zelquorn service: `Code` (0 on success), `Status` and `RequestID`
// (not interpreted), the payload under `Result` (account service) or `Data` (OCR, translation and
// manga services), and `Message`, the text shown to the user on failure.

#include "core/model/json_record.h"

#include <string>

namespace tolvi {

#define TOLVI_ENVELOPE_FIELDS(X) X(Code, "Code") X(Status, "Status") X(RequestID, "RequestID")

// An account-service reply: the payload travels under "Result".
template <typename Payload> struct ZelquornResultReply {
    int Code = 0;
    std::string Status;
    std::string RequestID;
    Payload Result;
    std::string Message;
};

// An OCR, translation or manga reply: the payload travels under "Data".
template <typename Payload> struct ZelquornDataReply {
    int Code = 0;
    std::string Status;
    std::string RequestID;
    Payload Data;
    std::string Message;
};

#define TOLVI_RESULT_REPLY_FIELDS(X) TOLVI_ENVELOPE_FIELDS(X) X(Result, "Result") X(Message, "Message")
#define TOLVI_DATA_REPLY_FIELDS(X) TOLVI_ENVELOPE_FIELDS(X) X(Data, "Data") X(Message, "Message")

TOLVI_JSON_TEMPLATE_RECORD(ZelquornResultReply, TOLVI_RESULT_REPLY_FIELDS)
TOLVI_JSON_TEMPLATE_RECORD(ZelquornDataReply, TOLVI_DATA_REPLY_FIELDS)

} // namespace tolvi
