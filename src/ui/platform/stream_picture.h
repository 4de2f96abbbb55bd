#pragma once

// Cutting a range of the desktop out of the pictures of a screen cast. A cast sends one stream
// per monitor, each with where its monitor lies on the desktop (the compositor's coordinates,
// which Xwayland's are) and frames of the stream's own pixel size, which differs from the place's
// size on a scaled monitor.
//
//   Result<QImage> cut = CutFromStreams(range, {{QRect(0, 0, 1920, 1080), frame}}, screens);

#include "core/result.h"

#include <QImage>
#include <QRect>

#include <vector>

namespace tolvi {

struct StreamPicture {
    QRect Place;  // where the stream's monitor lies on the desktop
    QImage Frame; // its latest frame, in the stream's pixels
};

// The text of a range that lies on a screen no stream shows.
inline constexpr const char* kRangeNotShared =
    "截图失败: 范围所在的屏幕没有共享给翻译器. 请关闭实时翻译窗口后重新打开, 桌面询问时选择范围所在的屏幕 "
    "(有多个显示器时选择全部)";

// The pixels of `rect` (desktop coordinates), `rect`'s size, each part taken from the stream whose
// place holds it and scaled from the stream's pixels to the desktop's. Parts on none of
// `screens` (between screens of different sizes) are black; a part on a screen that no stream
// shows is an error with kRangeNotShared.
Result<QImage> CutFromStreams(const QRect& rect, const std::vector<StreamPicture>& pictures,
                              const std::vector<QRect>& screens);

// Whether every pixel of `image` is black (what a reader the compositor gave nothing returns).
bool IsBlackPicture(const QImage& image);

} // namespace tolvi
