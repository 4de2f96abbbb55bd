#pragma once

// The overlay of one text block on the translated view: a transparent framed button over the
// block. A drag from its middle or a corner moves the block, a drag from a side resizes it, only
// while the left button is held (as the events tell and the window system holds it); a release within 3 page
// pixels snaps back and selects the block; the context menu deletes it. Moves, resizes and deletes run on a
// task of their own and end by rebuilding the view. Selecting a block, and each of these operations, first
// saves what was typed or set in the text-block panel to the block it was meant for.

#include "core/result.h"
#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/editor/text_block_data.h"

#include <QPushButton>

#include <functional>

class QMenu;

namespace tolvi::manga {

class TextBlockButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY(TextBlockButton)

public:
    TextBlockButton(const TextBlockData& data, QWidget* label);

    TextBlockData Data; // ImagePath, Index, Rect and the block's style
    QPoint StartPos;    // the press point in the overlay; null when no press runs
    QPoint StartRect;   // the overlay's position at the press
    QRect InitRect;     // the overlay's geometry at the press
    bool IsMove = false;
    OverlayGrip Grip = OverlayGrip::Move; // chosen while hovering, kept during a drag

    // Selects this block: what the text-block panel holds for the block selected so far saved to
    // that block (SaveBlockEdits; nothing more when that fails), then the selected frame, the
    // selection record, the text-block panel.
    void ConnectClicked();
    // Moves the overlay back to where the press found it (GUI thread).
    void MoveBack();
    // Ends the press in progress without a gesture: the overlay gets back the geometry the press
    // found it at. Nothing when no press runs.
    void DropPress();
    void ShowMenu(const QPoint& pos);

    static QString NormalStyle();
    static QString SelectedStyle();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // The dragged overlay at the pointer's place `at` (the overlay's pixels).
    void FollowPointer(const QPoint& at);

private:
    QPoint m_followed; // where the drag last followed the pointer
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Runs the overlay menu and returns the chosen entry's text (empty for none); tests replace it.
extern std::function<QString(QMenu* menu, const QPoint& globalPos)> ExecOverlayMenu;

// Saves what the text-block panel holds for its block and the block's page does not: at once when
// the page's lock is free or `wait` is given, else on a task of its own. A failure is logged and
// told on the toast, and the edit stays the panel's; its error comes back (GUI thread).
Error SaveBlockEdits(bool wait = false);

// The Tab key: selects the block after the selected one, the first after the last.
void ChangeTextBlockButton();

// The background operations of an overlay, with the page-pixel geometry taken at the release.
void ConnectMove(TextBlockButton* button, const QPoint& topLeft);
void ConnectChangeSize(TextBlockButton* button, const QRect& box);
void DeleteTextBlockButton(TextBlockButton* button);

} // namespace tolvi::manga
