#pragma once

// Translucent windows need a compositing manager: without one, X11 shows their see-through
// pixels black. Windows that rely on translucency ask for it through UseTranslucentBackground,
// which leaves them opaque (painted on their palette's background) when no compositing manager
// runs on the screen.
//
//   UseTranslucentBackground(window);   // before the window is first shown

class QWidget;

namespace tolvi {

// Whether a compositing manager owns the screen's "_NET_WM_CM_S<n>" selection. True on a
// platform other than X11 (the offscreen one of the tests), where nothing shows black.
bool CompositingManagerRunning();

// Sets Qt::WA_TranslucentBackground on `window` when a compositing manager runs; otherwise clears
// it and has the window fill its background.
void UseTranslucentBackground(QWidget* window);

} // namespace tolvi
