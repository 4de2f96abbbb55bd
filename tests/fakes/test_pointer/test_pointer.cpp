// A pointer device of the test desktop's wlroots compositor (sway), as a user's mouse is one: a
// Wayland client of the compositor's virtual pointer that moves and presses as it is told, so
// what it does goes through the compositor's own input handling and reaches native Wayland
// windows and Xwayland windows alike.
//
//   tolvi-test-pointer WIDTH HEIGHT
//
// WIDTH x HEIGHT is the size of the screens' layout, whose coordinates the commands use. It reads
// one command a line from its standard input:
//
//   move X Y        the pointer to X,Y
//   press CODE      the button of evdev code CODE (0x110 left) pressed
//   release CODE    ... released
//
// and answers each with "ok" once the compositor has handled it (a round trip), or "failed". It
// prints "ready" once the device exists, and ends when its input ends or the compositor goes.

#include <wayland-client.h>

#include "virtual_pointer_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Globals {
    wl_seat* Seat = nullptr;
    zwlr_virtual_pointer_manager_v1* Manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->Seat == nullptr) {
        globals->Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        globals->Manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void OnGlobalGone(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry{OnGlobal, OnGlobalGone};

uint32_t Now()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const long width = std::strtol(argv[1], nullptr, 10);
    const long height = std::strtol(argv[2], nullptr, 10);
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "no layout size in \"%s\" \"%s\"\n", argv[1], argv[2]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "tolvi-test-pointer: no Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &globals);
    if (wl_display_roundtrip(display) < 0 || globals.Manager == nullptr) {
        std::fprintf(stderr, "tolvi-test-pointer: the compositor offers no virtual pointer\n");
        return 1;
    }
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.Manager, globals.Seat);
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "tolvi-test-pointer: the compositor refused the device\n");
        return 1;
    }
    Say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        long a = 0;
        long b = 0;
        words >> command >> a;
        if (command == "move" && (words >> b) && a >= 0 && b >= 0 && a < width && b < height) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), static_cast<uint32_t>(a),
                                                    static_cast<uint32_t>(b), static_cast<uint32_t>(width),
                                                    static_cast<uint32_t>(height));
        } else if ((command == "press" || command == "release") && words && a > 0) {
            zwlr_virtual_pointer_v1_button(pointer, Now(), static_cast<uint32_t>(a),
                                           command == "press" ? WL_POINTER_BUTTON_STATE_PRESSED
                                                              : WL_POINTER_BUTTON_STATE_RELEASED);
        } else {
            std::fprintf(stderr, "tolvi-test-pointer: no such command: %s\n", line.c_str());
            Say("failed");
            continue;
        }
        zwlr_virtual_pointer_v1_frame(pointer);
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "tolvi-test-pointer: the compositor went or refused the event\n");
            Say("failed");
            return 1;
        }
        Say("ok");
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.Manager);
    if (globals.Seat != nullptr) {
        wl_seat_destroy(globals.Seat);
    }
    wl_registry_destroy(registry);
    const int ended = wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return ended < 0 ? 1 : 0;
}
