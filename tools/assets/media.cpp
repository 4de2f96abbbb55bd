// The files that are not plain PNG pictures: the logo ICO, the OCR sample JPEG, the animated
// loading GIF, the end-of-batch sound and the two SVG texts.

#include "draw.h"
#include "generate.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QtEndian>
#include <QtMath>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace assets {

namespace {

using namespace palette;

// Writes the whole byte array to a file, replacing what was there, and ends the program with
// status 1 when the file can't be opened or fewer bytes are accepted than were given. The folder
// must already exist, since QFile doesn't create it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Appends the low 16 bits of v, low byte first, so 0x1234 becomes 34 12. Higher bits are dropped,
// and a negative sample comes out in two's complement: -1 becomes FF FF.
void Le16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// Splits the value into two Le16 halves, low half first, which gives full little-endian order.
void Le32(QByteArray& out, quint32 v)
{
    Le16(out, int(v & 0xFFFF));
    Le16(out, int(v >> 16));
}

// An ICO holding one 256 x 256 PNG entry.
QByteArray Ico(const QImage& image)
{
    // The PNG is encoded into memory first because its size has to go into the directory entry
    // that stands before it.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(9);
    writer.write(image.convertToFormat(QImage::Format_ARGB32));
    QByteArray out;
    Le16(out, 0);
    Le16(out, 1);        // icon
    Le16(out, 1);        // one image
    // The width and height fields are one byte each, so 256 doesn't fit and the format uses 0 for
    // it. The picture passed in therefore has to be 256 pixels square.
    out.append(char(0)); // 256 wide
    out.append(char(0)); // 256 high
    out.append(char(0)); // no palette
    out.append(char(0));
    Le16(out, 1);  // planes
    Le16(out, 32); // bits per pixel
    Le32(out, quint32(png.size()));
    // Offset of the PNG data from the start of the file: the 6-byte header plus one 16-byte entry.
    // A second entry would move it.
    Le32(out, 22);
    out.append(png);
    return out;
}

// A game dialogue box with one spoken line, for the OCR tests.
QImage DialogueSample()
{
    QImage image = Canvas(896, 164, QColor(0x1B, 0x22, 0x3C));
    QPainter p(&image);
    Prepare(p);
    QLinearGradient g(0, 0, 0, 164);
    g.setColorAt(0, QColor(0x2A, 0x34, 0x5C));
    g.setColorAt(1, QColor(0x16, 0x1C, 0x33));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(QColor(0xC9, 0xD6, 0xFF, 160), 3));
    p.setBrush(Qt::NoBrush);
    // The frame is inset by 6 pixels on each side: 6 + 884 + 6 = 896 and 6 + 152 + 6 = 164.
    // Changing the canvas size means changing these numbers too.
    p.drawRoundedRect(QRectF(6, 6, 884, 152), 16, 16);
    p.setFont(Sans(24, true));
    p.setPen(QColor(0xFF, 0xB8, 0xDB));
    p.drawText(QRectF(34, 16, 300, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ミナ"));
    // The spoken line needs a font with Japanese glyphs. Where this family isn't installed Qt
    // substitutes another, and the sample's look then depends on the machine.
    QFont line(QStringLiteral("Noto Sans CJK JP"));
    line.setPixelSize(40);
    p.setFont(line);
    p.setPen(White);
    p.drawText(QRectF(34, 62, 840, 80), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("今日は本当に楽しかったね。また遊ぼう！"));
    return image;
}

// A minimal GIF89a encoder: one global palette, LZW-compressed frames, endless loop.
class GifWriter {
public:
    // Writes everything that comes before the first frame, so a writer is good for one file. The
    // colour table must have exactly 256 entries because the flag byte promises that many; a
    // shorter palette is filled up with black and entries past 256 are ignored.
    GifWriter(int w, int h, const std::vector<QRgb>& palette) : m_w(w), m_h(h)
    {
        m_out.append("GIF89a");
        Le16(m_out, w);
        Le16(m_out, h);
        // The high bit announces a global table, and the low three bits hold 7, meaning 2^(7+1) =
        // 256 entries.
        m_out.append(char(0xF7)); // global table of 256 entries
        m_out.append(char(0));
        m_out.append(char(0));
        for (int i = 0; i < 256; ++i) {
            const QRgb c = i < int(palette.size()) ? palette[i] : 0;
            m_out.append(char(qRed(c)));
            m_out.append(char(qGreen(c)));
            m_out.append(char(qBlue(c)));
        }
        // The application extension that asks for looping, with a repeat count of 0 for endless.
        // The length is passed explicitly because the literal contains zero bytes, at which a
        // plain append would stop.
        m_out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }

    // Appends one full-size picture. The indices run row by row from the top left and must number
    // width times height, which isn't checked here. The delay is in hundredths of a second.
    void Frame(const std::vector<uint8_t>& indices, int delayCs)
    {
        // Graphic control block: the last byte leaves the picture in place afterwards and sets no
        // transparent colour. That suits frames which each cover the whole canvas.
        m_out.append("\x21\xF9\x04\x04", 4);
        Le16(m_out, delayCs);
        m_out.append(char(0));
        m_out.append(char(0));
        m_out.append(char(0x2C));
        Le16(m_out, 0);
        Le16(m_out, 0);
        Le16(m_out, m_w);
        Le16(m_out, m_h);
        m_out.append(char(0));
        m_out.append(char(8)); // minimum code size
        const QByteArray data = Lzw(indices);
        // Compressed data is cut into sub-blocks with a one-byte length, hence at most 255 bytes
        // each: 300 bytes become blocks of 255 and 45. The zero length written after the loop ends
        // the picture.
        for (int at = 0; at < data.size(); at += 255) {
            const int n = std::min(255, int(data.size()) - at);
            m_out.append(char(n));
            m_out.append(data.mid(at, n));
        }
        m_out.append(char(0));
    }

    // Appends the trailer byte and returns the file. Call it once, after the last Frame, as
    // anything appended later would lie behind the end mark.
    QByteArray Finish()
    {
        m_out.append(char(0x3B));
        return m_out;
    }

private:
    // Compresses by extending the current prefix while the table knows the longer string;
    // otherwise it emits the prefix's code, learns the longer string and starts again from the
    // current byte. Codes 0 to 255 stand for single bytes, so learned strings start at 258, after
    // the clear and end codes. Empty input still gives a valid stream holding a single index 0.
    static QByteArray Lzw(const std::vector<uint8_t>& in)
    {
        QByteArray out;
        quint32 bits = 0;
        int nbits = 0;
        int codeSize = 9;
        const int clear = 256, end = 257;
        // Codes are packed from the lowest bit up. At most 7 bits are left over from the previous
        // call and a code has at most 12, so the 32-bit buffer can't overflow.
        auto put = [&](int code) {
            bits |= quint32(code) << nbits;
            nbits += codeSize;
            while (nbits >= 8) {
                out.append(char(bits & 0xFF));
                bits >>= 8;
                nbits -= 8;
            }
        };
        std::unordered_map<quint32, int> table;
        int next = 258;
        put(clear);
        int prefix = in.empty() ? 0 : in[0];
        for (size_t i = 1; i < in.size(); ++i) {
            // The prefix code is below 4096 and the byte takes 8 bits, so each pair gets a
            // distinct 20-bit key.
            const quint32 key = (quint32(prefix) << 8) | in[i];
            auto it = table.find(key);
            if (it != table.end()) {
                prefix = it->second;
                continue;
            }
            put(prefix);
            if (next < 4096) {
                table[key] = next++;
                // A decoder learns each string one code later than the encoder. The width
                // therefore grows only once code 512 has been assigned, when next is 513, and not
                // at 512; growing earlier would put the two out of step.
                if (next > (1 << codeSize) && codeSize < 12) {
                    ++codeSize;
                }
            } else {
                // With all 4096 codes used, the clear code goes out at the old 12-bit width, and
                // only then are the table and width reset. The decoder does the same on reading
                // it.
                put(clear);
                table.clear();
                next = 258;
                codeSize = 9;
            }
            prefix = in[i];
        }
        put(prefix);
        put(end);
        if (nbits > 0) {
            out.append(char(bits & 0xFF));
        }
        return out;
    }

    int m_w;
    int m_h;
    QByteArray m_out;
};

// Twelve dots chasing round a circle, on white.
QByteArray LoadingGif()
{
    const int size = 150, frames = 12;
    // Every pixel is white blended with the accent blue: a ramp palette holds them all.
    std::vector<QRgb> palette;
    // Entry 0 is white and entry 255 the full accent colour, so an index is simply the strength of
    // the blend.
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        palette.push_back(qRgb(int(255 + (Blue.red() - 255) * t), int(255 + (Blue.green() - 255) * t),
                               int(255 + (Blue.blue() - 255) * t)));
    }
    GifWriter gif(size, size, palette);
    for (int f = 0; f < frames; ++f) {
        QImage image = Canvas(size, size, White);
        QPainter p(&image);
        Prepare(p);
        for (int i = 0; i < 12; ++i) {
            const double a = (i * 30 - 90) * M_PI / 180.0;
            // Frames since this dot was the leading one. In frame 0, dot 0 at the top has age 0,
            // is opaque and has radius 9, while dot 1 has age 11, the minimum opacity 0.12 and
            // radius 5.15. The modulo joins the last frame to the first without a jump.
            const int age = (f - i + frames) % frames;
            QColor c = Blue;
            c.setAlphaF(std::max(0.12, 1.0 - age / 9.0));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QPointF(75 + 48 * std::cos(a), 75 + 48 * std::sin(a)), 9 - age * 0.35,
                          9 - age * 0.35);
        }
        p.end();
        std::vector<uint8_t> idx(size * size);
        for (int y = 0; y < size; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < size; ++x) {
                // Recovers the blend strength from the red channel alone: 255 gives index 0 and
                // the accent's own red gives 255. This works only while the accent's red is below
                // 255 and nothing but white and the accent is drawn.
                const double t = (255.0 - qRed(row[x])) / (255.0 - Blue.red());
                idx[y * size + x] = uint8_t(std::clamp(int(std::lround(t * 255)), 0, 255));
            }
        }
        // Twelve frames of 8 hundredths make one turn last 0.96 seconds.
        gif.Frame(idx, 8);
    }
    return gif.Finish();
}

// A short two-note chime: a soft sine pair with a quick attack and a bell-like decay.
QByteArray FinishWav()
{
    const int rate = 22050;
    // Each row is frequency in hertz, start in seconds and decay length in seconds.
    const double notes[][3] = {{1046.50, 0.0, 0.42}, {1318.51, 0.14, 0.56}}; // C6 then E6
    const int samples = int(rate * 0.72);
    std::vector<double> mix(samples, 0.0);
    for (const auto& n : notes) {
        const int start = int(n[1] * rate);
        for (int i = start; i < samples; ++i) {
            const double t = double(i - start) / rate;
            // The volume rises linearly over 8 ms, which avoids a click, and decays with a quarter
            // of the listed length as time constant. After the full length it is down to e^-4,
            // about 2 percent.
            const double env = std::min(1.0, t / 0.008) * std::exp(-t / (n[2] / 4.0));
            mix[i] += env * (std::sin(2 * M_PI * n[0] * t) + 0.25 * std::sin(4 * M_PI * n[0] * t));
        }
    }
    QByteArray pcm;
    for (int i = 0; i < samples; ++i) {
        // The last 400 samples, about 18 ms, fade out linearly so that the sound doesn't break off
        // mid-wave.
        const double fade = i > samples - 400 ? double(samples - i) / 400.0 : 1.0;
        // Each note peaks below 1.25, so two together stay under 2.5 * 0.32 = 0.8 and the clamp
        // doesn't cut in. A louder mix or more notes could reach it.
        Le16(pcm, int(std::lround(std::clamp(mix[i] * 0.32 * fade, -1.0, 1.0) * 32000)) & 0xFFFF);
    }
    QByteArray out("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data header make 36, plus the samples.
    Le32(out, quint32(36 + pcm.size()));
    out.append("WAVEfmt ");
    Le32(out, 16);
    // Uncompressed PCM, then one channel. The byte rate and block size below follow from 2 bytes
    // per sample and must change with the channel count or sample width.
    Le16(out, 1);
    Le16(out, 1);
    Le32(out, rate);
    Le32(out, rate * 2);
    Le16(out, 2);
    Le16(out, 16);
    out.append("data");
    Le32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

// The palette icon: one path, its paint wells cut out, in the single fill the icons recolour.
const char kPaletteSvg[] =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
    "<svg t=\"1700000000000\" class=\"icon\" viewBox=\"0 0 1027 1024\" version=\"1.1\" "
    "xmlns=\"http://www.w3.org/2000/svg\" width=\"200.586\" height=\"200\">"
    "<path d=\"M513.5 64C262.2 64 64 245.6 64 476.2c0 190.4 150.6 345.8 340.4 345.8 46.2 0 76.8-32.6 "
    "76.8-74.6 "
    "0-19.4-7.4-35.8-18.2-49.8-10.8-14-18.2-30.4-18.2-49.8 0-42 34.2-76.2 76.2-76.2h90.6C770.8 571.6 963 "
    "498.6 "
    "963 339.4 963 187.4 760.4 64 513.5 64z M261.8 515.6c-40.4 0-73.2-32.8-73.2-73.2s32.8-73.2 73.2-73.2 "
    "73.2 "
    "32.8 73.2 73.2-32.8 73.2-73.2 73.2z M371.6 332.4c-40.4 0-73.2-32.8-73.2-73.2S331.2 186 371.6 186s73.2 "
    "32.8 "
    "73.2 73.2-32.8 73.2-73.2 73.2z M591.4 300.2c-40.4 0-73.2-32.8-73.2-73.2s32.8-73.2 73.2-73.2 73.2 32.8 "
    "73.2 "
    "73.2-32.8 73.2-73.2 73.2z M756.2 442.4c-40.4 0-73.2-32.8-73.2-73.2s32.8-73.2 73.2-73.2 73.2 32.8 73.2 "
    "73.2"
    "-32.8 73.2-73.2 73.2z\" fill=\"#5172B4\" fill-rule=\"evenodd\"></path></svg>\n";

// The square colour swatch.
const char kSquareSvg[] =
    "<?xml version=\"1.0\" standalone=\"no\"?>\n"
    "<svg viewBox=\"0 0 1024 1024\" version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" "
    "height=\"1000\"><path d=\"M224 96h576c70.7 0 128 57.3 128 128v576c0 70.7-57.3 128-128 128H224c-70.7 "
    "0-128-57.3-128-128V224c0-70.7 57.3-128 128-128z\" fill=\"#ffffff\" stroke=\"#8c8c8c\" "
    "stroke-width=\"56\"></path></svg>\n";

} // namespace

// Expects the icon, other and svg folders to exist under out. A failed WriteFile ends the program,
// so the files after it aren't written.
void GenerateMedia(const QString& out)
{
    WriteFile(out + "/icon/logo.ico", Ico(Logo(256)));
    SaveJpeg(DialogueSample(), out + "/other/image.jpg");
    WriteFile(out + "/other/loading.gif", LoadingGif());
    WriteFile(out + "/other/finish.wav", FinishWav());
    WriteFile(out + "/svg/color_palette.svg", QByteArray(kPaletteSvg));
    WriteFile(out + "/svg/square_color.svg", QByteArray(kSquareSvg));
}

} // namespace assets
