#pragma once

// Background tasks. Every task gets a dedicated thread: endless loops (auto mode, monitors,
// renewal) and engine calls that block for minutes would starve a bounded pool.

#include <functional>
#include <string>

namespace tolvi {

// Starts `task` on a new detached thread and returns at once. `name` (at most 15 bytes are kept)
// names the thread for debuggers and crash reports. An exception that escapes the task is logged
// and swallowed, so one failing task never ends the program.
void RunBackground(std::function<void()> task, std::string name = {});

// The same for short tasks that start often (an engine call of each real-time cycle): `task`
// runs on a thread that finished such a task before and waits for the next, or on a new one
// when none is waiting, so a blocked task never holds up another. A thread keeps the name of
// the task it was started for.
void RunOnSpareThread(std::function<void()> task, std::string name = {});

} // namespace tolvi
