#pragma once

// WAV decoding for read-aloud playback: PCM of 8, 16, 24 or 32 bits and IEEE float of 32 or
// 64 bits (plain or in the extensible wrapper), turned into interleaved 16-bit samples.

#include "core/result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvi {

// Files above this are refused before they are read: 256 MiB is over 20 minutes of 48 kHz
// stereo 16-bit sound, far beyond any spoken line.
inline constexpr int64_t kMaxWavBytes = 256LL * 1024 * 1024;

struct WavAudio {
    int SampleRate = 0;
    int Channels = 0;
    std::vector<int16_t> Samples; // interleaved, Channels per frame
};

// A data chunk whose declared size runs past the end (a stream written without a final size)
// gives the whole frames that are there.
Result<WavAudio> DecodeWav(std::string_view bytes);

} // namespace tolvi
