/*
 * Writes DNS queries to wire format and turns replies back into text fields. EncodeQuery is
 * self-contained, while DecodeMessage drives a Reader, a cursor over the caller's bytes, through
 * header, questions and answers in wire order, because each part can only be found by reading the
 * one before it. Record data is decoded by absolute offset after the cursor has stepped over it,
 * so a compressed name inside can point anywhere earlier in the message. The first malformed item
 * ends decoding with an error and no partial message.
 */
#include "core/http/dns_message.h"

#include <arpa/inet.h>
#include <cctype>

namespace tolvi::dns {

namespace {

constexpr size_t kHeaderSize = 12;
// Measured in wire form: each label's length byte and the final zero count too.
constexpr size_t kMaxName = 255;
constexpr int kMaxPointerHops = 16;

Error Malformed(std::string_view what)
{
    return Error("malformed DNS message: " + std::string(what), ErrorKind::Decode);
}

// Borrows the bytes, which must outlive it. m_pos never exceeds the size, since each move is
// checked first; this keeps the unsigned subtraction in Left() from wrapping.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_bytes.size() - m_pos; }

    bool U16(uint16_t& out)
    {
        if (Left() < 2) {
            return false;
        }
        // Network byte order, high byte first: 0x01 0x2C gives 300.
        out = static_cast<uint16_t>(Byte(m_pos) << 8 | Byte(m_pos + 1));
        m_pos += 2;
        return true;
    }

    // When only the low half is missing, the first two bytes are already consumed, so a caller has
    // to stop after false.
    bool U32(uint32_t& out)
    {
        uint16_t hi = 0;
        uint16_t lo = 0;
        if (!U16(hi) || !U16(lo)) {
            return false;
        }
        out = static_cast<uint32_t>(hi) << 16 | lo;
        return true;
    }

    bool Skip(size_t n)
    {
        if (Left() < n) {
            return false;
        }
        m_pos += n;
        return true;
    }

    // Reads a possibly compressed name that starts at the current position and moves past its
    // in-place part.
    Error Name(std::string& out)
    {
        // NameAt reports the end separately, so on an error the cursor stays at the start of the
        // name.
        size_t end = 0;
        Error err = NameAt(m_pos, out, end);
        if (!err) {
            m_pos = end;
        }
        return err;
    }

    // Reads a name starting at `at`; `end` is the position after its in-place part.
    Error NameAt(size_t at, std::string& out, size_t& end) const
    {
        out.clear();
        size_t pos = at;
        size_t wire = 1; // the final zero byte
        int hops = 0;
        bool jumped = false;
        // The lowest offset a pointer may target: pointers go strictly backwards from the label
        // they replace, so a chain of them always ends.
        size_t limit = at;
        for (;;) {
            if (pos >= m_bytes.size()) {
                return Malformed("name runs past the end");
            }
            const uint8_t len = Byte(pos);
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= m_bytes.size()) {
                    return Malformed("cut compression pointer");
                }
                // The offset is the low 14 bits of the two bytes: 0xC0 0x0C gives 12, the first
                // byte after the header.
                const size_t target = static_cast<size_t>(len & 0x3F) << 8 | Byte(pos + 1);
                if (target >= limit) {
                    return Malformed("compression pointer does not point backwards");
                }
                if (++hops > kMaxPointerHops) {
                    return Malformed("too many compression pointers");
                }
                // Only the first pointer ends the in-place part; what follows it is read elsewhere
                // in the message and must not move `end`.
                if (!jumped) {
                    end = pos + 2;
                    jumped = true;
                }
                // Labels at the target may run forward again, but the next pointer has to go below
                // this target, not merely below its own position.
                limit = target;
                pos = target;
                continue;
            }
            // The top bits are 01 or 10 here. Past this test `len` is at most 63.
            if ((len & 0xC0) != 0) {
                return Malformed("unknown label type");
            }
            if (len == 0) {
                if (!jumped) {
                    end = pos + 1;
                }
                return {};
            }
            if (pos + 1 + len > m_bytes.size()) {
                return Malformed("label runs past the end");
            }
            // The sum runs on across pointers, so it limits the expanded name and not just the
            // bytes in place.
            wire += 1 + len;
            if (wire > kMaxName) {
                return Malformed("name longer than 255 bytes");
            }
            if (!out.empty()) {
                out.push_back('.');
            }
            // Lower case lets names be compared byte by byte. Byte() yields an unsigned value, as
            // tolower requires.
            for (size_t i = 0; i < len; ++i) {
                out.push_back(static_cast<char>(std::tolower(Byte(pos + 1 + i))));
            }
            pos += 1 + len;
        }
    }

    std::string_view Bytes(size_t at, size_t n) const { return m_bytes.substr(at, n); }

private:
    uint8_t Byte(size_t at) const { return static_cast<uint8_t>(m_bytes[at]); }

    std::string_view m_bytes;
    size_t m_pos = 0;
};

// Needs `at` and `len` already checked against the message, which DecodeMessage does with Skip. It
// takes the whole Reader because pointers in a CNAME count from the start of the message.
Error DecodeRdata(const Reader& r, size_t at, size_t len, Record& rec)
{
    const std::string_view raw = r.Bytes(at, len);
    switch (rec.type) {
    case TypeA:
    case TypeAAAA: {
        const bool v4 = rec.type == TypeA;
        // inet_ntop takes no input length and reads 4 or 16 bytes, so the size has to be right
        // before the call.
        if (len != (v4 ? 4u : 16u)) {
            return Malformed("address of the wrong length");
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(v4 ? AF_INET : AF_INET6, raw.data(), text, sizeof text) == nullptr) {
            return Malformed("address");
        }
        rec.data = text;
        return {};
    }
    case TypeCNAME: {
        size_t end = 0;
        if (Error err = r.NameAt(at, rec.data, end)) {
            return err;
        }
        // `end` covers the in-place part only: a target that is a single pointer fills a record of
        // 2 bytes, however long the name it expands to.
        if (end != at + len) {
            return Malformed("CNAME target does not fill its record");
        }
        return {};
    }
    case TypeTXT: {
        rec.data.clear();
        size_t pos = 0;
        // Each string has a length byte in front: 2 'h' 'i' 1 '!' gives "hi!". An empty record
        // gives "".
        while (pos < len) {
            const auto n = static_cast<uint8_t>(raw[pos]);
            if (pos + 1 + n > len) {
                return Malformed("TXT string runs past its record");
            }
            rec.data.append(raw.substr(pos + 1, n));
            pos += 1 + n;
        }
        return {};
    }
    default:
        rec.data.assign(raw);
        return {};
    }
}

} // namespace

Result<std::string> EncodeQuery(std::string_view name, uint16_t type, uint16_t id)
{
    // Just one dot is dropped. "a.." keeps an empty last label, which the loop below refuses, and
    // "." becomes empty and is refused at once.
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() > 253) {
        return Error("invalid DNS name \"" + std::string(name) + "\"", ErrorKind::Invalid);
    }
    std::string out;
    // The 6 are the first length byte, the final zero, type and class; the other length bytes take
    // the place of the dots.
    out.reserve(kHeaderSize + name.size() + 6);
    auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xFF));
    };
    u16(id);
    u16(0x0100); // standard query, recursion desired
    u16(1);      // one question
    u16(0);
    u16(0);
    u16(0);
    size_t start = 0;
    // With `<=` a name that still ends in a dot gets one more round and fails on its empty label.
    // After a proper last label `start` is size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            dot = name.size();
        }
        const size_t len = dot - start;
        if (len == 0 || len > 63) {
            return Error("invalid DNS name \"" + std::string(name) + "\"", ErrorKind::Invalid);
        }
        out.push_back(static_cast<char>(len));
        out.append(name.substr(start, len));
        start = dot + 1;
    }
    out.push_back('\0');
    u16(type);
    u16(ClassIN);
    return out;
}

Result<Message> DecodeMessage(std::string_view bytes)
{
    Reader r(bytes);
    Message msg;
    uint16_t flags = 0;
    uint16_t counts[4] = {};
    // The operands run left to right, which is the wire order. The last two counts are read only
    // to move past the header.
    if (!r.U16(msg.id) || !r.U16(flags) || !r.U16(counts[0]) || !r.U16(counts[1]) || !r.U16(counts[2]) ||
        !r.U16(counts[3])) {
        return Malformed("short header");
    }
    msg.response = (flags & 0x8000) != 0;
    msg.truncated = (flags & 0x0200) != 0;
    msg.rcode = flags & 0x000F;
    // Every question needs at least 5 bytes and every record 11: refuse counts the message cannot
    // hold before reserving anything for them.
    if (static_cast<size_t>(counts[0]) * 5 + static_cast<size_t>(counts[1]) * 11 > r.Left()) {
        return Malformed("counts larger than the message");
    }
    msg.questions.reserve(counts[0]);
    for (uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        if (Error err = r.Name(q.name)) {
            return err;
        }
        if (!r.U16(q.type) || !r.U16(q.klass)) {
            return Malformed("short question");
        }
        msg.questions.push_back(std::move(q));
    }
    msg.answers.reserve(counts[1]);
    for (uint16_t i = 0; i < counts[1]; ++i) {
        Record rec;
        uint16_t rdlength = 0;
        if (Error err = r.Name(rec.name)) {
            return err;
        }
        if (!r.U16(rec.type) || !r.U16(rec.klass) || !r.U32(rec.ttl) || !r.U16(rdlength)) {
            return Malformed("short record");
        }
        // Kept as an offset from the start of the message, the form NameAt needs. The cursor then
        // moves by the stated length, whatever DecodeRdata reads.
        const size_t at = r.Pos();
        if (!r.Skip(rdlength)) {
            return Malformed("record data runs past the end");
        }
        if (Error err = DecodeRdata(r, at, rdlength, rec)) {
            return err;
        }
        msg.answers.push_back(std::move(rec));
    }
    return msg;
}

} // namespace tolvi::dns
