#pragma once

// The edit-status switch and the five edit-mode switches of the workbench's view bar, the brush
// fill, and the wiring of the page editor into the workbench (its view signals, the Tab key).
//
//   InitPageEditor();   // once, from the workbench's Init (GUI thread)

#include "ui/manga/editor/page_edits.h"

namespace tolvi::manga {

// Check-box handlers (state: Qt::CheckState as an int; not 0 is on). GUI thread.
void ChangeEditStatusSwitch(int state);
void ChangeManualOCRSwitch(int state);
void ChangeAreaRecoverSwitch(int state);
void ChangeManualIptSwitch(int state);
void ChangeBrushDrawSwitch(int state);
void ChangeAddTextBlockSwitch(int state);

// Applies one brush stroke to the translated view's page on a task of its own; the stroke was
// taken from the view on the GUI thread. Clears EditOperationRunning when done.
void StartBrushDraw(const std::string& page, BrushStroke stroke);

// Connects the view signals, the edit check boxes and the Tab key to the editor (once).
void InitPageEditor();

} // namespace tolvi::manga
