/*
 * Collects a program's output lines on a detached thread and lets tests look at them or wait for
 * them. The thread and the reader share one state object, whose mutex guards the lines and the end
 * flag and whose condition variable is notified after each change. Waits finish on the wanted
 * line, on the end of the output or on the timeout, whichever comes first.
 */
#include "fakes/game_output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tolvi::test {

struct GameOutput::State {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<std::string> Lines;
    bool Ended = false;

    // The caller must hold Mutex. `from` is clamped to the number of lines, so a start past the
    // end searches an empty range and does not step outside the vector.
    bool Holds(const std::string& line, size_t from) const
    {
        return std::find(Lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, Lines.size())),
                         Lines.end(), line) != Lines.end();
    }
};

std::shared_ptr<GameOutput> GameOutput::Read(int fd)
{
    auto output = std::make_shared<GameOutput>();
    output->m_state = std::make_shared<State>();
    // The thread keeps the state, not the reader: it ends with the pipe, which ends with the
    // program, whether or not the test still holds the reader.
    std::thread([state = output->m_state, fd] {
        std::string line;
        char c;
        // Reads byte by byte, so a line is published as soon as its newline arrives. Text without
        // a final newline is not stored.
        while (::read(fd, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            std::lock_guard lock(state->Mutex);
            state->Lines.push_back(std::exchange(line, std::string()));
            state->Changed.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(state->Mutex);
        state->Ended = true;
        state->Changed.notify_all();
    }).detach();
    return output;
}

bool GameOutput::Focused() const
{
    std::lock_guard lock(m_state->Mutex);
    // Searches from the newest line back, so the latest focus change decides; without one the
    // answer is false.
    for (auto it = m_state->Lines.rbegin(); it != m_state->Lines.rend(); ++it) {
        if (*it == "focus in" || *it == "focus out") {
            return *it == "focus in";
        }
    }
    return false;
}

std::vector<std::string> GameOutput::Lines() const
{
    std::lock_guard lock(m_state->Mutex);
    return m_state->Lines;
}

std::string GameOutput::WaitForFirstLine(int seconds) const
{
    std::unique_lock lock(m_state->Mutex);
    m_state->Changed.wait_for(lock, std::chrono::seconds(seconds),
                              [this] { return m_state->Ended || !m_state->Lines.empty(); });
    return m_state->Lines.empty() ? std::string() : m_state->Lines.front();
}

bool GameOutput::WaitForLine(const std::string& line, size_t from, int seconds) const
{
    std::unique_lock lock(m_state->Mutex);
    m_state->Changed.wait_for(lock, std::chrono::seconds(seconds),
                              [&] { return m_state->Ended || m_state->Holds(line, from); });
    // Looked up again, because the wait also succeeds when the output ends without the line.
    return m_state->Holds(line, from);
}

void GameOutput::WaitForEnd(int seconds) const
{
    std::unique_lock lock(m_state->Mutex);
    m_state->Changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_state->Ended; });
}

} // namespace tolvi::test
