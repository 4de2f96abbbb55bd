#pragma once

// A private X server (Xvfb) for one test program, so that what the tests do to the server (key
// grabs, lock keys, root-window properties) never reaches the tests that share the run's server.

#include <string>

namespace tolvi::test {

// Starts Xvfb with one screen of `screen` ("1280x800x24") on first use and returns its display
// name (":N"); empty when it could not start. Later calls return the same display.
const std::string& PrivateDisplay(const char* screen = "1280x800x24");
// Starts openbox on the private display on first use and waits until it manages the screen;
// false when it could not start. Window managers move, frame and focus windows on their own, so
// only a private display gets one.
bool PrivateWindowManager();
// Replaces the resource database of the private display (its root window's RESOURCE_MANAGER, as
// `xrdb` sets it), such as "Xft.dpi:\t144\n"; programs read it when they connect. False when the
// display could not be opened.
bool SetPrivateResources(const std::string& resources);
// Ends the window manager, then the server, so that it removes its lock and socket (at the end
// of the test program).
void StopPrivateDisplay();

} // namespace tolvi::test
