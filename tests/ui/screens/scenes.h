#pragma once

// The child side of the desktop tests (scenes.cpp): the test program started again with
// "--scene=<name>" runs one start of the windows on the display in DISPLAY and prints what the X
// server holds.

namespace tolvi::screens_test {

// Whether the arguments name a scene.
bool IsScene(int argc, char** argv);
// Runs it; the exit status (0 when it ran to its end).
int RunScene(int argc, char** argv);

} // namespace tolvi::screens_test
