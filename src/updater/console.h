#pragma once

// The updater's console: progress lines behind the local date and time on standard error, a
// progress bar redrawn in place on standard output, and the closing prompt.
//
//   ConsoleLine("正在获取最新版本号...");
//   ConsoleBar bar(total);
//   bar.Set(done);  ...  bar.Finish();

#include <cstdint>
#include <string_view>

namespace tolvi::kestrune {

// "2026/12/15 15:19:11 <text>" on standard error.
void ConsoleLine(std::string_view text);

// A bar of `total` units drawn on one line of standard output with "\r"; it is redrawn only when
// what it shows changes.
class ConsoleBar {
public:
    // `bytes` shows the counts as sizes ("12.3 MB"), otherwise as plain numbers (entries).
    ConsoleBar(int64_t total, bool bytes);
    ~ConsoleBar();
    ConsoleBar(const ConsoleBar&) = delete;
    ConsoleBar& operator=(const ConsoleBar&) = delete;

    void Set(int64_t done);
    // Draws the full bar and ends its line.
    void Finish();

private:
    void Draw(int64_t done);

    int64_t m_total;
    bool m_bytes;
    bool m_finished = false;
    int m_lastPermille = -1;
};

// Prints "\n按下任意键退出..." and waits for a line on standard input; returns at once when standard
// input is not a terminal (a start from a script or a detached start).
void WaitForKey();

} // namespace tolvi::kestrune
