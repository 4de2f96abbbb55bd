#pragma once

// What a test window program (tolvi-test-window) prints, line by line, as it prints it: "window
// shown", "focus in", "key d", ... Read on a thread of its own from the program's standard output
// until the program closes it; the game windows of the X11 and Wayland test desktops share it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tolvi::test {

class GameOutput {
public:
    // Reads `fd` (the program's end of a pipe, taken over and closed at its end) on a thread of its
    // own.
    static std::shared_ptr<GameOutput> Read(int fd);

    // Whether its last word on the keyboard focus was that it has it.
    bool Focused() const;
    // Every line it has printed so far.
    std::vector<std::string> Lines() const;
    // The first line it printed, empty when none came within `seconds` or the program ended first.
    std::string WaitForFirstLine(int seconds) const;
    // Waits up to `seconds` for a line `line` after the first `from` lines, and no longer than the
    // program's output lasts; true when it came.
    bool WaitForLine(const std::string& line, size_t from, int seconds) const;
    // Waits up to `seconds` for the program's output to end.
    void WaitForEnd(int seconds) const;

    GameOutput() = default;
    GameOutput(const GameOutput&) = delete;
    GameOutput& operator=(const GameOutput&) = delete;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tolvi::test
