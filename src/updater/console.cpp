/*
 * Turns progress and messages into console text. Set and Finish both go through Draw, which
 * remembers the last permille drawn and skips a call that would repeat it. A bar has to be
 * finished or destroyed before the next ConsoleLine, or on a shared terminal the message continues
 * the bar's line.
 */
#include "console.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace tolvi::kestrune {

namespace {

constexpr int kWidth = 40;

// Picks the largest unit that gives at least 1, in steps of 1024: 1023 stays "1023 B", 1536
// becomes "1.5 KB".
std::string Size(int64_t bytes)
{
    const double value = static_cast<double>(bytes);
    if (bytes >= (int64_t{1} << 30)) {
        return fmt::format("{:.2f} GB", value / (1 << 30));
    }
    if (bytes >= (int64_t{1} << 20)) {
        return fmt::format("{:.1f} MB", value / (1 << 20));
    }
    if (bytes >= 1024) {
        return fmt::format("{:.1f} KB", value / 1024);
    }
    return fmt::format("{} B", bytes);
}

} // namespace

void ConsoleLine(std::string_view text)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    // Pushes out pending bar text first, so both streams keep their order on one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

// A total below 1 becomes 1, because Draw divides by it.
ConsoleBar::ConsoleBar(int64_t total, bool bytes) : m_total(std::max<int64_t>(total, 1)), m_bytes(bytes)
{
    Draw(0);
}

ConsoleBar::~ConsoleBar()
{
    if (!m_finished) {
        // An abandoned bar still ends its line, so the next message starts on a fresh one.
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
}

void ConsoleBar::Set(int64_t done)
{
    Draw(done);
}

void ConsoleBar::Finish()
{
    if (m_finished) {
        return;
    }
    // Must come before m_finished is set, since Draw ignores a finished bar.
    Draw(m_total);
    m_finished = true;
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void ConsoleBar::Draw(int64_t done)
{
    done = std::clamp<int64_t>(done, 0, m_total);
    const int permille = static_cast<int>(done * 1000 / m_total);
    if (permille == m_lastPermille || m_finished) {
        return;
    }
    m_lastPermille = permille;
    // 333 permille gives 13 '=' signs, then '>' and 26 spaces; at 1000 the 40 signs leave no room
    // for the arrow.
    const int filled = permille * kWidth / 1000;
    std::string bar(static_cast<size_t>(filled), '=');
    if (filled < kWidth) {
        bar += '>';
        bar.append(static_cast<size_t>(kWidth - filled - 1), ' ');
    }
    const std::string counts =
        m_bytes ? Size(done) + " / " + Size(m_total) : fmt::format("{} / {}", done, m_total);
    std::fputs(fmt::format("\r[{}] {:5.1f}%  {}", bar, permille / 10.0, counts).c_str(), stdout);
    std::fflush(stdout);
}

void WaitForKey()
{
    std::fputs("\n按下任意键退出...", stdout);
    std::fflush(stdout);
    if (!isatty(STDIN_FILENO)) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        return;
    }
    int c = 0;
    // End of input also ends the wait.
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

} // namespace tolvi::kestrune
