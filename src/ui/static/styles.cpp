/*
 * Builds Qt style sheets as text for buttons and menus, and styles a label as a divider.
 * ScreenRate and the font family are read at each call, so a sheet already handed out does not
 * follow later changes.
 */
#include "ui/static/styles.h"

#include "core/model/flags.h"
#include "ui/screen/screen.h"

#include <QFrame>
#include <QLabel>

namespace tolvi {

QString BlueButtonStyle()
{
    // At a ScreenRate of 1.5 this gives 6.66 x 1.5 = 9.99 px.
    const double radius = 6.66 * ScreenRate.load();
    return QStringLiteral("QPushButton {background: #5B8FF9; color: white; border-radius: %1px;}"
                          "QPushButton:hover {background: #83AAF9;}"
                          "QPushButton:pressed {background: #4480F9; padding-left: 3px; padding-top: 3px;}")
        .arg(radius);
}

QString BlueMenuStyle()
{
    return QStringLiteral("QMenu {color: #5B8FF9; background: white; font: 12pt '%1';}"
                          "QMenu::item:selected {background: #E5F5FF;}")
        .arg(AppFontFamily());
}

void CreateCutLine(QLabel* label)
{
    label->setFrameShape(QFrame::Box);
    label->setFrameShadow(QFrame::Raised);
    label->setStyleSheet(QStringLiteral("border-width: 1px; border-style: solid; border-color: #E4E4E4"));
}

} // namespace tolvi
