/*
 * Starts a program with posix_spawn, passes our ends of its pipes to a shared object, and lets
 * several threads write to, signal and wait for it. Start gathers descriptors in a SpawnParts,
 * which gives back whatever the finished object has not taken over. One lock covers signalling and
 * reaping, and waiting goes through TryReap; another covers input writes, so a write blocked on a
 * full pipe does not hold up Kill. OutputLineReader borrows the output descriptor and buffers what
 * it reads, without a lock of its own.
 */
#include "core/platform/child_process.h"

#include "core/system_error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tolvi {

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Everything a failed start has to give back.
struct SpawnParts {
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    int toChild[2] = {-1, -1};   // the program reads descriptor 3
    int fromChild[2] = {-1, -1}; // the program writes descriptor 4
    int high[2] = {-1, -1};      // the program's ends, moved above 4 before they are placed
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actionsMade = false;
    bool attrMade = false;

    // Runs on every return of Start, so also after success: by then the ends the child object
    // keeps are set to -1, and the program's ends, which this process no longer needs, are closed.
    ~SpawnParts()
    {
        if (actionsMade) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attrMade) {
            posix_spawnattr_destroy(&attr);
        }
        for (int* fd : {&out[0], &out[1], &in[0], &in[1], &toChild[0], &toChild[1], &fromChild[0],
                        &fromChild[1], &high[0], &high[1]}) {
            CloseFd(*fd);
        }
    }
};

} // namespace

Result<std::shared_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv,
                                                          const ChildOptions& options)
{
    if (argv.empty() || argv[0].empty()) {
        return Error("no program to start", ErrorKind::Invalid);
    }
    SpawnParts parts;
    if (::pipe2(parts.out, O_CLOEXEC) != 0) {
        return Error(SystemErrorText("pipe", errno));
    }
    if (options.InputPipe && ::pipe2(parts.in, O_CLOEXEC) != 0) {
        return Error(SystemErrorText("pipe", errno));
    }
    if (options.MessagePipes) {
        if (::pipe2(parts.toChild, O_CLOEXEC) != 0 || ::pipe2(parts.fromChild, O_CLOEXEC) != 0) {
            return Error(SystemErrorText("pipe", errno));
        }
        // Above 4, so placing one end on 3 never overwrites the other end before it is placed.
        parts.high[0] = ::fcntl(parts.toChild[0], F_DUPFD_CLOEXEC, 10);
        parts.high[1] = ::fcntl(parts.fromChild[1], F_DUPFD_CLOEXEC, 10);
        if (parts.high[0] < 0 || parts.high[1] < 0) {
            return Error(SystemErrorText("fcntl", errno));
        }
    }
    posix_spawn_file_actions_init(&parts.actions);
    parts.actionsMade = true;
    posix_spawnattr_init(&parts.attr);
    parts.attrMade = true;

    if (options.InputPipe) {
        posix_spawn_file_actions_adddup2(&parts.actions, parts.in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&parts.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&parts.actions, parts.out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&parts.actions, parts.out[1], STDERR_FILENO);
    // Sockets and files of this program that lack close-on-exec stay here.
    if (options.MessagePipes) {
        // The actions run in the order added: the ends must be on 3 and 4 before the next action
        // closes everything from 5 up, the high copies included. The copy made by dup2 does not
        // carry close-on-exec, so it outlives the exec.
        posix_spawn_file_actions_adddup2(&parts.actions, parts.high[0], 3);
        posix_spawn_file_actions_adddup2(&parts.actions, parts.high[1], 4);
        posix_spawn_file_actions_addclosefrom_np(&parts.actions, 5);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
    }
    if (!options.WorkingFolder.empty()) {
        // Done in the new process before the program is loaded, so a relative argv[0] such as
        // "./tool" is looked up from WorkingFolder.
        posix_spawn_file_actions_addchdir_np(&parts.actions, options.WorkingFolder.c_str());
    }

    // A group of its own, so a start script's children end with it; signals as a fresh program
    // expects them, whatever this thread blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT}) {
        sigaddset(&defaults, sig);
    }
    // Group 0 means a new group whose id is the program's own pid, which is what lets Kill address
    // the group as -m_pid.
    posix_spawnattr_setpgroup(&parts.attr, 0);
    posix_spawnattr_setsigmask(&parts.attr, &none);
    posix_spawnattr_setsigdefault(&parts.attr, &defaults);
    posix_spawnattr_setflags(&parts.attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    std::vector<char*> env;
    for (const std::string& entry : options.Environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view inherited(*e);
        const bool replaced = std::any_of(
            options.Environment.begin(), options.Environment.end(), [&](const std::string& entry) {
                // Compares up to and including the "=": for the entry "LANG=C" name is 4 and five
                // bytes must match, so "LANG=de" is dropped while "LANGUAGE=de" stays.
                const size_t name = entry.find('=');
                return inherited.size() > name && inherited.compare(0, name + 1, entry, 0, name + 1) == 0;
            });
        if (!replaced) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &parts.actions, &parts.attr, args.data(), env.data());
    if (failed != 0) {
        return Error(SystemErrorText("start " + argv[0], failed),
                     failed == ENOENT ? ErrorKind::NotFound : ErrorKind::Other);
    }
    std::shared_ptr<ChildProcess> child(new ChildProcess());
    child->m_pid = pid;
    child->m_output = parts.out[0];
    // Each end handed over is set to -1, or the destructor of `parts` would close it under the new
    // object. The write end of the output pipe stays behind to be closed: while this process held
    // it, a reader would never see the end of the output.
    parts.out[0] = -1;
    child->m_input = parts.in[1];
    parts.in[1] = -1;
    child->m_messageOut = parts.toChild[1];
    parts.toChild[1] = -1;
    child->m_messageIn = parts.fromChild[0];
    parts.fromChild[0] = -1;
    return child;
}

ChildProcess::~ChildProcess()
{
    // Kill comes before Wait, which would otherwise block until the program ended by itself;
    // reaping leaves no zombie behind.
    if (!Reaped()) {
        Kill();
        Wait();
    }
    CloseFd(m_output);
    CloseFd(m_input);
    CloseFd(m_messageOut);
    CloseFd(m_messageIn);
}

Error WriteToPipe(int fd, std::string_view bytes, const char* what)
{
    // A reader that has gone raises SIGPIPE on this thread: it is blocked here and a pending one
    // is taken back, so the write only fails with EPIPE.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    Error result;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            result = Error(SystemErrorText(what, err));
            if (err == EPIPE) {
                // A zero timeout takes the pending SIGPIPE without waiting. It has to go before
                // the old mask returns, or the signal could be delivered then.
                const timespec zero{};
                sigtimedwait(&pipeOnly, nullptr, &zero);
            }
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

Error ChildProcess::WriteInput(std::string_view bytes)
{
    std::lock_guard lock(m_writeLock);
    if (m_input < 0) {
        return Error("the program has no input pipe", ErrorKind::Invalid);
    }
    return WriteToPipe(m_input, bytes, "write");
}

void ChildProcess::Kill()
{
    std::lock_guard lock(m_lock);
    // Without the pid check kill would hit the wrong target: -m_pid is 1 for an unset -1, and 0
    // means the caller's own group.
    if (m_reaped || m_pid <= 0) {
        return;
    }
    // Until it is reaped the pid, and with it the group id, cannot go to another process.
    if (::kill(-m_pid, SIGKILL) != 0) {
        ::kill(m_pid, SIGKILL);
    }
}

bool ChildProcess::TryReap()
{
    std::lock_guard lock(m_lock);
    if (m_reaped) {
        return true;
    }
    int status = 0;
    // WNOHANG returns 0 at once while the program runs, so the lock is held only briefly.
    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
        m_reaped = true;
        m_status = status;
    } else if (got < 0 && errno == ECHILD) {
        // Someone else reaped it; the pid is no longer ours to signal.
        m_reaped = true;
    }
    return m_reaped;
}

int ChildProcess::Wait()
{
    // Several threads can wait here: WNOWAIT leaves the ended program for TryReap, where one
    // thread collects it and the others find m_reaped set. If it was collected between the two
    // calls, waitid fails and the stored status is returned.
    while (!TryReap()) {
        // Waits for the end without reaping, outside the lock, so Kill stays possible meanwhile.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno != EINTR) {
            TryReap();
            break;
        }
    }
    std::lock_guard lock(m_lock);
    return m_status;
}

bool ChildProcess::WaitFor(std::chrono::milliseconds limit)
{
    // The steady clock ignores changes of the system time. A limit of zero still checks once; a
    // longer one can overrun by about one 10 ms sleep.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!TryReap()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProcess::Reaped() const
{
    std::lock_guard lock(m_lock);
    return m_reaped;
}

bool OutputLineReader::TakeLine(std::string& line)
{
    const size_t end = m_pending.find('\n');
    // Without a line end in the first 4097 bytes a full piece is cut off: 5000 such bytes give
    // 4096 now and leave 904 pending. Fewer than 4096 wait for more input.
    if (end == std::string::npos || end > kPiece) {
        if (m_pending.size() < kPiece) {
            return false;
        }
        line.assign(m_pending, 0, kPiece);
        m_pending.erase(0, kPiece);
        return true;
    }
    // "ab\r\n" has end 3 and length 2, yet 4 bytes are erased, so the line end goes too.
    size_t length = end;
    if (length > 0 && m_pending[length - 1] == '\r') {
        --length;
    }
    line.assign(m_pending, 0, length);
    m_pending.erase(0, end + 1);
    return true;
}

OutputLineReader::Status OutputLineReader::Next(std::string& line)
{
    line.clear();
    char buffer[kPiece];
    for (;;) {
        if (TakeLine(line)) {
            return Status::Line;
        }
        // Reached only when no full line or piece is left, so this is the unfinished remainder;
        // further calls give End with an empty line.
        if (m_ended) {
            line = std::move(m_pending);
            m_pending.clear();
            return Status::End;
        }
        // Polls only while something is pending; with nothing to flush, the read below may block
        // for as long as the program is silent.
        if (m_idleFlush.count() > 0 && !m_pending.empty()) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(m_idleFlush.count()));
            if (ready == 0) {
                line = std::move(m_pending);
                m_pending.clear();
                return Status::Line;
            }
        }
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            line = SystemErrorText({}, errno);
            return Status::Error;
        }
        if (n == 0) {
            m_ended = true;
            continue;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace tolvi
