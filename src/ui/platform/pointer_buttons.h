#pragma once

// Which mouse buttons the window system holds down now, as opposed to what the toolkit last heard:
// a release that met a grab of another program on its way, or a window that went away under the
// press, never reaches the toolkit, which then reports the button held on every motion after.
//
//   if (!PointerButtonHeld(Qt::LeftButton)) ... the press is over, whatever the events say

#include <Qt>

namespace tolvi {

// Whether `button` may be held down now: on X11 the server is asked (a round trip on a connection
// of its own, kept for the run); elsewhere there is no one to ask and the answer is yes, leaving it
// to the events. GUI thread.
bool PointerButtonHeld(Qt::MouseButton button);

} // namespace tolvi
