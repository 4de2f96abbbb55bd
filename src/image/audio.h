#pragma once

// Playback of the read-aloud audio on the default output.

#include "core/result.h"

#include <string>

namespace tolvi {

// Plays a WAV file on the default audio output and returns when playback has ended. May be called
// from any thread (the output lives on a dedicated audio thread with its own event loop); the
// program's Qt application must exist. The file is read whole before playing starts, so it may
// be rewritten at once for the next line. A second call while one plays stops the first, which
// then returns without error.
Error PlayAudio(const std::string& path);

} // namespace tolvi
