#pragma once

// The temporary files of this process (the screen grab, speech audio, recoloured icons, editor
// scratch images) live in one private folder: made with mkdtemp under the system temp folder
// (TMPDIR or /tmp), mode 0700, so no other user can read or swap them. It is removed when the
// program ends normally.

#include <string>

namespace tolvi {

// The private folder, made on first use; "" when it could not be made.
const std::string& PrivateTempFolder();

// The screen grab ("tolvi_image.jpg") and the speech audio ("audio.wav") in the private folder;
// "" when there is no private folder, so that writing them fails instead of landing elsewhere.
std::string TempImagePath();
std::string TempAudioPath();

} // namespace tolvi
