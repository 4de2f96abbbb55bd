#pragma once

// Style-sheet fragments shared by several windows.

#include <QString>

class QLabel;

namespace tolvi {

// Push buttons "#5B8FF9" with white text and rounded corners (6.66 x ScreenRate px), "#83AAF9"
// under the mouse, "#4480F9" with the label shifted 3 px right and down while pressed.
QString BlueButtonStyle();

// Menus: text "#5B8FF9" on white, 12 pt of the application font, hovered and marked entries on
// "#E5F5FF".
QString BlueMenuStyle();

// Turns a label into a thin "#E4E4E4" dividing line (its geometry gives length and direction).
void CreateCutLine(QLabel* label);

} // namespace tolvi
