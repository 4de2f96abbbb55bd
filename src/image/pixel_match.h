#pragma once

// Whether a picture still shows what a window drew over it. A screen grab taken after one of the
// program's own windows went away is compared with that window's pixels: a window system without
// a compositing manager leaves them on the screen until the windows below have repainted.

#include <QImage>
#include <QRegion>

namespace tolvi {

// The share (0 to 1) of the opaque pixels of `drawn` that `shown` has at the same place, each
// channel within `tolerance`. Pixels of `drawn` that are not fully opaque, and those outside
// `shown`, are not counted; 0 when none is left.
double ShareOfDrawnPixels(const QImage& shown, const QImage& drawn, int tolerance);

// The share (0 to 1) of the pixels of `drawn` with some opacity that `shown` has as a compositor
// shows them over anything: each channel between the pixel's own share of the blend and that plus
// what its transparency lets through from below, within `tolerance`. An opaque pixel must be
// shown as it is. Pixels outside `shown` are not counted; 0 when none is left.
double ShareShownOverAnything(const QImage& shown, const QImage& drawn, int tolerance);

// Where `drawn` is fully opaque, in its own coordinates: what the window put on the screen there,
// the area whose repaint a grab waits for.
QRegion OpaqueRegion(const QImage& drawn);

} // namespace tolvi
