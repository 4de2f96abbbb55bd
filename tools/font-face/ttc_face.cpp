// tolvi_ttc_face: writes one face of a font collection (.ttc) as a font file of its own.
//
//   tolvi_ttc_face NotoSansCJK-Regular.ttc NotoSansCJKsc-Regular NotoSansSC-Regular.otf
//
// The face is the one whose PostScript name (name ID 6) is given. Its tables are copied into a
// single-font file with fresh offsets and checksums; the collection's shared tables are copied
// once for this face.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reads a big-endian value, or 0 when it would run past the end. A truncated file thus yields zero
// counts and offsets instead of a read outside the buffer.
uint32_t U32(const Bytes& b, size_t at)
{
    if (at + 4 > b.size()) {
        return 0;
    }
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint16_t U16(const Bytes& b, size_t at)
{
    return at + 2 > b.size() ? 0 : static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// Stores the value high byte first. Unlike U32 it doesn't check the range, so the buffer must
// already be large enough.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
}

void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

// Adds up big-endian 32-bit words, wrapping at 2^32. Bytes beyond the length count as zero: the
// five bytes 00 00 00 01 02 are two words, 1 + 0x02000000 = 0x02000001.
uint32_t Checksum(const Bytes& b, size_t at, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < (length + 3) / 4; ++i) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k) {
            const size_t p = at + i * 4 + k;
            word = word << 8 | (p < at + length && p < b.size() ? b[p] : 0);
        }
        sum += word;
    }
    return sum;
}

struct Table {
    uint32_t tag;
    uint32_t offset;
    uint32_t length;
};

// Reads the table directory at the given face offset: a 12-byte header, then 16-byte records of
// tag, checksum, offset and length. Table offsets count from the start of the collection, not of
// the face, which is how faces can share tables. One table reaching past the end rejects the face
// with an empty list, so callers can copy the listed ranges without checking them again.
std::vector<Table> Tables(const Bytes& file, size_t face)
{
    std::vector<Table> tables;
    const uint16_t count = U16(file, face + 4);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t record = face + 12 + 16 * size_t(i);
        const Table t{U32(file, record), U32(file, record + 8), U32(file, record + 12)};
        if (size_t(t.offset) + t.length > file.size()) {
            return {};
        }
        tables.push_back(t);
    }
    return tables;
}

// The PostScript name of a face from its name table (Windows Unicode or Macintosh Roman).
std::string PostScriptName(const Bytes& file, const std::vector<Table>& tables)
{
    const auto name =
        std::find_if(tables.begin(), tables.end(), [](const Table& t) { return t.tag == 0x6E616D65; });
    if (name == tables.end()) {
        return {};
    }
    const size_t base = name->offset;
    const uint16_t count = U16(file, base + 2);
    const size_t strings = base + U16(file, base + 4);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t r = base + 6 + 12 * size_t(i);
        const uint16_t platform = U16(file, r);
        // Skips names other than ID 6 and other platforms. The first match decides, even if later
        // records hold the same name in another language.
        if (U16(file, r + 6) != 6 || (platform != 3 && platform != 1)) {
            continue;
        }
        const size_t at = strings + U16(file, r + 10);
        const size_t length = U16(file, r + 8);
        std::string text;
        for (size_t k = 0; k < length && at + k < file.size(); k += platform == 3 ? 2 : 1) {
            // Windows names are UTF-16 with the high byte first, so only the second byte of each
            // pair is kept: 00 4E becomes N. That is enough because PostScript names are plain
            // ASCII.
            text.push_back(static_cast<char>(file[at + k + (platform == 3 ? 1 : 0)]));
        }
        return text;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <collection.ttc> <PostScript name> <output>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that couldn't be opened reads as empty and ends up here too.
    if (file.size() < 12 || U32(file, 0) != 0x74746366) { // "ttcf"
        std::fprintf(stderr, "%s: not a font collection\n", argv[1]);
        return 1;
    }
    const uint32_t faces = U32(file, 8);
    for (uint32_t f = 0; f < faces; ++f) {
        const size_t face = U32(file, 12 + 4 * size_t(f));
        const std::vector<Table> tables = Tables(file, face);
        if (tables.empty() || PostScriptName(file, tables) != argv[2]) {
            continue;
        }
        const uint16_t count = static_cast<uint16_t>(tables.size());
        Bytes out(12 + 16 * size_t(count), 0);
        // The version tag is carried over, since it tells readers whether the outlines are CFF or
        // TrueType.
        Put32(out, 0, U32(file, face));
        uint16_t power = 1, log = 0;
        // Finds the largest power of two not above the table count, for the header's binary search
        // fields. With 17 tables, power is 16 and log 4, giving a search range of 256 and a
        // remainder of 16.
        while (power * 2 <= count) {
            power *= 2;
            ++log;
        }
        Put16(out, 4, count);
        Put16(out, 6, static_cast<uint16_t>(power * 16));
        Put16(out, 8, log);
        Put16(out, 10, static_cast<uint16_t>(count * 16 - power * 16));
        size_t headAt = 0;
        // Records keep the order of the source directory, which readers expect to be sorted by
        // tag.
        for (uint16_t i = 0; i < count; ++i) {
            const Table& t = tables[i];
            const size_t at = out.size();
            out.insert(out.end(), file.begin() + t.offset, file.begin() + t.offset + t.length);
            if (t.tag == 0x68656164 && t.length >= 12) { // "head": its adjustment is set last
                headAt = at;
                // The adjustment field has to be zero while both the table's checksum and the
                // whole file's are computed, so it is cleared before either.
                Put32(out, at + 8, 0);
            }
            // Pads with zeros so that the next table starts on a 4-byte boundary. The recorded
            // length stays the unpadded one.
            out.resize((out.size() + 3) / 4 * 4, 0);
            const size_t record = 12 + 16 * size_t(i);
            Put32(out, record, t.tag);
            Put32(out, record + 4, Checksum(out, at, t.length));
            Put32(out, record + 8, static_cast<uint32_t>(at));
            Put32(out, record + 12, t.length);
        }
        // Zero can mean "no such table" because table data starts after the directory, at byte 28
        // or later.
        if (headAt != 0) {
            // Chosen so that the finished file sums to 0xB1B0AFBA. It needs every table and record
            // in place, hence its position after the loop. The table's own recorded checksum stays
            // as computed with a zero field.
            Put32(out, headAt + 8, 0xB1B0AFBAu - Checksum(out, 0, out.size()));
        }
        const std::string temporary = std::string(argv[3]) + ".part";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is renamed. The temporary lies beside the output, so the rename stays
        // within one file system.
        std::ofstream(temporary, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (std::rename(temporary.c_str(), argv[3]) != 0) {
            std::perror(argv[3]);
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "%s: no face named %s\n", argv[1], argv[2]);
    return 1;
}
