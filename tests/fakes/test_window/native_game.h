#pragma once

// Runs the game as a native Wayland window of `width` x `height` (full-screen with `fullscreen`)
// whose pixel at x, y is where(x, y), with `line` (UTF-8) in black on a white band near its top
// when it is not empty; returns when it ends.
int RunNativeGame(int argc, char** argv, int width, int height, bool fullscreen,
                  unsigned long (*where)(int, int), const char* line);
