#pragma once

// A private X server (Xvfb) for one test program, so that what the tests do to the server (key
// grabs, lock keys, root-window properties) never reaches the tests that share the run's server.

#include <string>
#include <vector>

namespace tolvi::test {

// Starts Xvfb with one screen of `screen` ("1280x800x24") on first use and returns its display
// name (":N"); empty when it could not start. Later calls return the same display.
const std::string& PrivateDisplay(const char* screen = "1280x800x24");
// Starts openbox on the private display on first use and waits until it manages the screen;
// false when it could not start. Window managers move, frame and focus windows on their own, so
// only a private display gets one.
bool PrivateWindowManager();
// The windows the window manager manages, bottom to top, as it announces them
// (_NET_CLIENT_LIST_STACKING on the display of DISPLAY); empty without a window manager.
std::vector<unsigned long> ManagedStacking();
// Returns once the window manager has handled every request that reached the server before the
// call (flush the toolkit's first): it answers a request of this call's own, which it handles
// after them. False when it has not answered after a generous limit.
bool WindowManagerCaughtUp();
// Ends the window manager, then the server, so that it removes its lock and socket (at the end
// of the test program).
void StopPrivateDisplay();

} // namespace tolvi::test
