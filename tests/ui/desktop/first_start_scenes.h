#pragma once

// The child side of the first-start tests (first_start_scenes.cpp): the test program started again
// with "--scene=<name>" runs the program's start on the desktop in DISPLAY, as main does it, in the
// working folder the parent chose. It prints what happens as lines "= <what> <words...>" and
// answers the commands the parent writes on its standard input, one a line: "state", "shot
// <name>", "quit".

namespace tolvi::first_start_test {

// Whether the arguments name a scene.
bool IsScene(int argc, char** argv);
// Runs it; the exit status (0 when it ran to its end).
int RunScene(int argc, char** argv);

} // namespace tolvi::first_start_test
