/*
 * Walks the chunks of a RIFF/WAVE file held in memory and turns its first data chunk into 16-bit
 * samples. The fmt chunk has to come before the data, because it sets the sample format and width
 * by which Sample reads each value. Other chunks are skipped, and each refusal is returned as a
 * decode error.
 */
#include "image/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tolvi {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

Error WavError(const std::string& why)
{
    return Error("WAV解码失败: " + why, ErrorKind::Decode);
}

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Full scale maps to 32767 on both sides: 1.0 gives 32767, -1.0 gives -32767, and 2.0 is clamped
// to 32767.
int16_t FromFloat(double v)
{
    if (!(v == v)) {
        return 0; // NaN
    }
    return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
}

int16_t Sample(const unsigned char* p, uint16_t format, int bits)
{
    if (format == kFormatFloat) {
        if (bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            return FromFloat(f);
        }
        double d;
        std::memcpy(&d, p, 8);
        return FromFloat(d);
    }
    switch (bits) {
    case 8:
        // 8-bit samples are unsigned with silence at 128: 0 gives -32768, 128 gives 0, 255 gives
        // 32512.
        return static_cast<int16_t>((p[0] - 128) * 256);
    case 16:
        return static_cast<int16_t>(Le16(p));
    case 24:
        // Keeps the upper two of the three little-endian bytes: 56 34 12 (hex) becomes 0x1234. The
        // 32-bit case drops its lower two in the same way.
        return static_cast<int16_t>(Le16(p + 1));
    default:
        return static_cast<int16_t>(Le16(p + 2));
    }
}

} // namespace

Result<WavAudio> DecodeWav(std::string_view bytes)
{
    if (static_cast<int64_t>(bytes.size()) > kMaxWavBytes) {
        return WavError("文件过大");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    // The length test comes first so that the comparisons stay inside the buffer.
    if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        return WavError("不是RIFF/WAVE文件");
    }
    uint16_t format = 0;
    int channels = 0;
    int bits = 0;
    int64_t rate = 0;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= n) {
        const unsigned char* chunk = p + pos;
        const uint32_t size = Le32(chunk + 4);
        const size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || body + size > n) {
                return WavError("fmt块不完整");
            }
            format = Le16(p + body);
            channels = Le16(p + body + 2);
            rate = Le32(p + body + 4);
            const int blockAlign = Le16(p + body + 12);
            bits = Le16(p + body + 14);
            if (format == kFormatExtensible) {
                if (size < 40) {
                    return WavError("fmt块不完整");
                }
                // The tag now holds the real format, so the checks below treat wrapped and plain
                // files alike.
                format = Le16(p + body + 24); // the first two bytes of the sub-format GUID
            }
            const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool flt = format == kFormatFloat && (bits == 32 || bits == 64);
            if (!pcm && !flt) {
                return WavError("不支持的音频格式 " + std::to_string(format) + "/" + std::to_string(bits));
            }
            // A frame must be packed without padding, since the samples are read back to back: 2
            // channels of 16 bits need a block of 4 bytes.
            if (channels < 1 || channels > 8 || rate < 1000 || rate > 768000 ||
                blockAlign != channels * (bits / 8)) {
                return WavError("无效的音频参数");
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return WavError("data块之前缺少fmt块");
            }
            const size_t frameBytes = static_cast<size_t>(channels) * (bits / 8);
            const size_t available = std::min<size_t>(size, n - body);
            // An incomplete last frame is dropped: 10 bytes of 16-bit stereo give 2 frames, so 4
            // samples.
            const size_t frames = available / frameBytes;
            WavAudio audio;
            audio.SampleRate = static_cast<int>(rate);
            audio.Channels = channels;
            audio.Samples.resize(frames * channels);
            const unsigned char* in = p + body;
            for (size_t i = 0; i < audio.Samples.size(); ++i) {
                audio.Samples[i] = Sample(in + i * (bits / 8), format, bits);
            }
            return audio;
        }
        // Chunks start at even offsets: a body at 20 with size 5 is followed by a pad byte, and
        // the next chunk starts at 26.
        pos = body + size + (size & 1);
    }
    return WavError(haveFormat ? "缺少data块" : "缺少fmt块");
}

} // namespace tolvi
