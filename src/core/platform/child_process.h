#pragma once

// A started program that several threads share: the engine's output monitor reads its output,
// the renderer's callers write commands into its standard input, and the shut-down closers end
// it, all at the same time.
//
//   ChildOptions options;
//   options.WorkingFolder = root;
//   auto started = ChildProcess::Start(ProgramCommand("./ocr/startOCR.exe", {"--port=6666"}), options);
//   if (!started.Ok()) return started.error;
//   OutputLineReader reader(started.value->OutputFd());
//   std::string line;
//   while (reader.Next(line) == OutputLineReader::Status::Line) { ... }
//   started.value->Kill();
//
// The program runs in a process group of its own, with its standard error joined to its standard
// output on one pipe, and inherits no other descriptor. Kill signals the group only while the
// program has not been reaped, under the same lock as the reaping, so a pid that the system has
// given to another process since is never signalled.

#include "core/result.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolvi {

struct ChildOptions {
    // The folder the program starts in; empty keeps ours.
    std::string WorkingFolder;
    // Keeps a pipe to the program's standard input (WriteInput); otherwise it reads /dev/null.
    bool InputPipe = false;
    // Two more pipes for a program that speaks a message protocol on descriptors 3 (it reads) and
    // 4 (it writes), as a browser's remote-debugging pipe does: MessageWriteFd and MessageReadFd.
    bool MessagePipes = false;
    // "NAME=value" entries the program gets in place of ours of those names; the rest of our
    // environment it inherits.
    std::vector<std::string> Environment;
};

// Writes all of `bytes` to a pipe. A reader that has gone gives the error "<what>: <reason>",
// never SIGPIPE.
Error WriteToPipe(int fd, std::string_view bytes, const char* what);

class ChildProcess {
public:
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path, never looked up in PATH) with the rest as its arguments.
    static Result<std::shared_ptr<ChildProcess>> Start(const std::vector<std::string>& argv,
                                                       const ChildOptions& options = {});

    pid_t Pid() const { return m_pid; }
    // The read end of the joined standard output and error; owned by this object.
    int OutputFd() const { return m_output; }
    // With ChildOptions::MessagePipes: our ends of the program's descriptors 3 and 4; owned by
    // this object, -1 otherwise.
    int MessageWriteFd() const { return m_messageOut; }
    int MessageReadFd() const { return m_messageIn; }

    // Writes all of `bytes` to the program's standard input (WriteToPipe). Writers are serialised, so two
    // commands never interleave. A program that has gone gives an error, never SIGPIPE.
    Error WriteInput(std::string_view bytes);

    // Ends the program and everything it started in its group at once (SIGKILL); nothing when it
    // has been reaped already.
    void Kill();

    // Waits for the program to end and reaps it; the exit status as waitpid gives it. Safe to call
    // from several threads; later calls return the same status.
    int Wait();
    // Waits at most `limit`; true when the program has ended (and is reaped).
    bool WaitFor(std::chrono::milliseconds limit);
    // True once reaped.
    bool Reaped() const;

private:
    ChildProcess() = default;
    bool TryReap();

    pid_t m_pid = -1;
    int m_output = -1;
    int m_input = -1;
    int m_messageOut = -1;
    int m_messageIn = -1;
    mutable std::mutex m_lock; // guards m_reaped, m_status and the signalling of m_pid
    bool m_reaped = false;
    int m_status = 0;
    std::mutex m_writeLock;
};

// Reads a program's output line by line: line ends ("\n", "\r\n") removed, and a line longer
// than 4096 bytes handed over in pieces of at most 4096 bytes, each as a line.
class OutputLineReader {
public:
    static constexpr size_t kPiece = 4096;

    enum class Status {
        Line,  // `line` holds the next line
        End,   // the program closed its output; `line` holds what was read of an unfinished line
        Error, // a read failed; `line` holds the reason
    };

    // `idleFlush`: when positive, bytes of an unfinished line that are followed by that much
    // silence are handed over as a line (a prompt printed without a line end).
    explicit OutputLineReader(int fd, std::chrono::milliseconds idleFlush = {})
        : m_fd(fd), m_idleFlush(idleFlush)
    {
    }

    Status Next(std::string& line);

private:
    bool TakeLine(std::string& line);

    int m_fd;
    std::chrono::milliseconds m_idleFlush;
    std::string m_pending;
    bool m_ended = false;
};

} // namespace tolvi
