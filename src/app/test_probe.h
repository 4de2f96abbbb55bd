#pragma once

// A seam for the start-up tests, which run this program as a child process: with
// TOLVI_TEST_PROBE naming a file, every message box shown is appended to it as one JSON line
// {"title": ..., "text": ..., "buttons": [...]}; TOLVI_TEST_BOX_ANSWERS ("title=button;...")
// presses a button of a box with that title as a user would. Without the variables nothing
// changes.

namespace tolvi {

void InstallTestProbe();

} // namespace tolvi
