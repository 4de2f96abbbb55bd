#pragma once

// Small helpers for code that works on file descriptors: an owning descriptor, the error of a
// failed system call, and a write that finishes or fails.

#include "core/result.h"
#include "core/system_error.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolvi {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    explicit operator bool() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// "<what>: <path>: <reason>", with the kind a caller can test.
inline Error ErrnoFailure(const std::string& what, const std::string& path, int err)
{
    const ErrorKind kind = (err == EACCES || err == EPERM || err == EROFS) ? ErrorKind::Permission
                           : err == ENOENT                                 ? ErrorKind::NotFound
                                                                           : ErrorKind::Other;
    return Error(SystemErrorText(what + ": " + path, err), kind);
}

// Writes all of `data`; false with errno set when the system refused.
inline bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads `fd` to its end in chunks of `chunk` bytes and hands each to `consume(data, size)`, which
// returns an Error to stop. A read failure is reported as "读取文件失败" for `path`.
template <typename Consume> Error ReadChunks(int fd, const std::string& path, size_t chunk, Consume&& consume)
{
    std::vector<char> buffer(chunk);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ErrnoFailure("读取文件失败", path, errno);
        }
        if (n == 0) {
            return {};
        }
        if (Error err = consume(buffer.data(), static_cast<size_t>(n))) {
            return err;
        }
    }
}

} // namespace tolvi
