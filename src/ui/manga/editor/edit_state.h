#pragma once

// The page editor's process-wide state: the edit status, the five edit modes (at most one on),
// the one-operation-at-a-time flag, and the selected text block.
//
//   if (EditOperationRunning.exchange(true)) return;   // the single-operation guard
//   ... start the task, which clears the flag on every way out (OperationGuard) ...

#include <QPointer>
#include <QString>

#include <atomic>

namespace tolvi::manga {

class TextBlockButton;

extern std::atomic<bool> EditStatusOn;
extern std::atomic<bool> ManualOCRMode;
extern std::atomic<bool> AreaRecoverMode;
extern std::atomic<bool> ManualIptMode;
extern std::atomic<bool> BrushDrawMode;
extern std::atomic<bool> AddTextBlockMode;
// An edit operation on the translated view runs; set on the GUI thread before its task starts.
extern std::atomic<bool> EditOperationRunning;

// True when any of the five modes is on.
bool AnyEditMode();
// True in the two stroke modes (manual erase, brush fill).
bool StrokeMode();

// Clears EditOperationRunning when it goes out of scope, whatever way the task ends.
class OperationGuard {
public:
    OperationGuard() = default;
    ~OperationGuard() { EditOperationRunning = false; }
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;
};

// The selected block (GUI thread): the page, its index and its overlay. The text-block panel
// reads it; the Tab key steps from it; a single-block re-render selects it again.
struct TextBlockSelection {
    QString ImagePath;
    int ClickIndex = -1;
    QPointer<TextBlockButton> Button;
    // The panel's scroll bar is put at a third the first time a block is selected.
    bool InitScrollBar = false;
};
TextBlockSelection& GlobalTextBlockSelection();

} // namespace tolvi::manga
