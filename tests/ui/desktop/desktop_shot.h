#pragma once

// Pictures of a test desktop for a person to look at.

#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

#include <chrono>

namespace tolvi::test {

// Run with TOLVI_SHOT_DIR set, the screen is saved there under `name`, with the manager's name,
// once a compositing manager has had half a second to show what changed last.
inline void Shot(const char* name)
{
    const QString dir = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    PumpUntil([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500)] {
        return std::chrono::steady_clock::now() > until;
    });
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral("%1/%2-%3.png").arg(dir, QLatin1String(name), WindowManagerName(TestWindowManager())));
}

} // namespace tolvi::test
