#pragma once

// One warm renderer set (an instance and a fork) for every test of the program, on a font
// folder of its own with DejaVu Sans and a file that is no font.

#include "engines/renderer/renderer.h"

#include <memory>
#include <string>

namespace tolvi::rdrv2::testing {

struct WarmRenderer {
    std::shared_ptr<Renderer> Main;
    std::shared_ptr<Renderer> Forked;
    std::string FontDir;
    int Port = 0;
};

// Started on first use; ends with the program.
WarmRenderer& Warm();

// A page of `w` x `h` in one colour.
QImage PlainPage(int w, int h, QRgb colour = qRgb(255, 255, 255));

// A block at (x, y) of w x h.
webserver::TextBlock Block(int x, int y, int w, int h, bool vertical, double textSize = 30);

// The first free loopback port from a fresh bind.
int FreePort();

} // namespace tolvi::rdrv2::testing
