#pragma once

// A small codec for DNS messages in wire format (RFC 1035), as carried by DNS-over-HTTPS
// (RFC 8484) and returned by the system resolver's raw query interface. It builds one-question
// queries and decodes the answer section of replies. The decoder treats its input as hostile:
// every length is checked against the message, compression pointers must point backwards (so they
// cannot loop) and are followed at most 16 times, names are limited to 255 bytes.

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::dns {

inline constexpr uint16_t TypeA = 1;
inline constexpr uint16_t TypeCNAME = 5;
inline constexpr uint16_t TypeTXT = 16;
inline constexpr uint16_t TypeAAAA = 28;
inline constexpr uint16_t ClassIN = 1;

inline constexpr int RcodeNoError = 0;
inline constexpr int RcodeNXDomain = 3;

struct Question {
    std::string name; // lower case as sent, without the final dot
    uint16_t type = 0;
    uint16_t klass = 0;
};

struct Record {
    std::string name;
    uint16_t type = 0;
    uint16_t klass = 0;
    uint32_t ttl = 0;
    // A and AAAA: the address as text ("192.0.2.1", "2001:db8::1"); CNAME: the target name
    // without the final dot; TXT: the record's character-strings joined into one text; other
    // types: the raw bytes.
    std::string data;
};

struct Message {
    uint16_t id = 0;
    bool response = false;  // QR
    bool truncated = false; // TC
    int rcode = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
};

// Builds a query for `name` (with or without the final dot) of `type`, class IN, recursion
// desired, with `id` (0 for DNS-over-HTTPS, RFC 8484 section 4.1). Refuses empty labels, labels
// over 63 bytes and names over 253 bytes.
Result<std::string> EncodeQuery(std::string_view name, uint16_t type, uint16_t id = 0);

// Decodes the header, the question section and the answer section of a message; the authority
// and additional sections are not read. Any malformation is an ErrorKind::Decode error.
Result<Message> DecodeMessage(std::string_view bytes);

} // namespace tolvi::dns
