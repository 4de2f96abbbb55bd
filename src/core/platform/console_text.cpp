#include "core/platform/console_text.h"

#include <iconv.h>

namespace tolvi {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One converter per thread: iconv state may not be shared.
class Gb18030 {
public:
    Gb18030() : m_cd(iconv_open("UTF-8", "GB18030")) {}
    ~Gb18030()
    {
        if (Ready()) {
            iconv_close(m_cd);
        }
    }
    Gb18030(const Gb18030&) = delete;
    Gb18030& operator=(const Gb18030&) = delete;

    bool Ready() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Appends the character of one complete two- or four-byte sequence; false when the table
    // has none for it.
    bool Append(std::string_view sequence, std::string& out)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buffer[8];
        char* in = const_cast<char*>(sequence.data());
        size_t inLeft = sequence.size();
        char* to = buffer;
        size_t toLeft = sizeof buffer;
        if (iconv(m_cd, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
            to == buffer) {
            return false;
        }
        out.append(buffer, static_cast<size_t>(to - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

bool Between(unsigned char b, unsigned char low, unsigned char high)
{
    return b >= low && b <= high;
}

} // namespace

std::string DecodeConsoleText(std::string_view bytes)
{
    thread_local Gb18030 table;
    if (!table.Ready()) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const size_t n = bytes.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        if (lead == 0x80) {
            out.append("\xE2\x82\xAC"); // U+20AC
            ++i;
            continue;
        }
        if (lead == 0xFF) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text is one error.
        if (i + 1 >= n) {
            out.append(kReplacement);
            break;
        }
        const unsigned char second = at(i + 1);
        if (Between(second, 0x30, 0x39)) {
            if (i + 2 >= n) {
                out.append(kReplacement);
                break;
            }
            if (!Between(at(i + 2), 0x81, 0xFE)) {
                // Only the lead is used up; the following bytes start afresh.
                out.append(kReplacement);
                ++i;
                continue;
            }
            if (i + 3 >= n) {
                out.append(kReplacement);
                break;
            }
            if (!Between(at(i + 3), 0x30, 0x39)) {
                out.append(kReplacement);
                ++i;
                continue;
            }
            const long pointer =
                (((static_cast<long>(lead) - 0x81) * 10 + (second - 0x30)) * 126 + (at(i + 2) - 0x81)) * 10 +
                (at(i + 3) - 0x30);
            const bool mapped = !(pointer > 39419 && pointer < 189000) && pointer <= 1237575;
            if (!mapped || !table.Append(bytes.substr(i, 4), out)) {
                out.append(kReplacement);
            }
            i += 4;
            continue;
        }
        if ((Between(second, 0x40, 0x7E) || Between(second, 0x80, 0xFE)) &&
            table.Append(bytes.substr(i, 2), out)) {
            i += 2;
            continue;
        }
        out.append(kReplacement);
        // An ASCII byte after the lead is a character of its own.
        i += second < 0x80 ? 1 : 2;
    }
    return out;
}

} // namespace tolvi
