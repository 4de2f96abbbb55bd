// Linked into every test program: a connection or datagram to an address outside 127.0.0.0/8
// and ::1 is refused (ENETUNREACH) and fails the running test, so that no test can reach
// another machine, whatever its set-up forgets. The program's own calls and those of libcurl,
// Qt and OpenSSL go through these definitions; the C library's resolver does not, which is why
// every test also gets an endpoints file whose name server is on loopback (see TolviHelpers).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool IsLoopback(const sockaddr* addr, socklen_t len)
{
    if (addr == nullptr) {
        return true; // a connected socket: its connect was checked
    }
    if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            return a.s6_addr[12] == 127;
        }
        return IN6_IS_ADDR_LOOPBACK(&a);
    }
    // Unix sockets, netlink, AF_UNSPEC (dissolving an association) and the like stay here.
    return addr->sa_family != AF_INET && addr->sa_family != AF_INET6;
}

std::string Describe(const sockaddr* addr)
{
    char text[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    return std::string(text) + " port " + std::to_string(port);
}

bool Refuse(const char* call, const sockaddr* addr)
{
    const std::string what =
        std::string("socket guard: ") + call + " to " + Describe(addr) + " refused: tests stay on loopback";
    std::fprintf(stderr, "%s\n", what.c_str());
    ADD_FAILURE() << what;
    errno = ENETUNREACH;
    return false;
}

template <typename F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int connect(int fd, const sockaddr* addr, socklen_t len)
{
    static const auto real = Next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (!IsLoopback(addr, len) && !Refuse("connect", addr)) {
        return -1;
    }
    return real(fd, addr, len);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* addr, socklen_t len)
{
    static const auto real =
        Next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    if (!IsLoopback(addr, len) && !Refuse("sendto", addr)) {
        return -1;
    }
    return real(fd, buf, n, flags, addr, len);
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags)
{
    static const auto real = Next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (msg != nullptr && !IsLoopback(static_cast<const sockaddr*>(msg->msg_name), msg->msg_namelen) &&
        !Refuse("sendmsg", static_cast<const sockaddr*>(msg->msg_name))) {
        return -1;
    }
    return real(fd, msg, flags);
}

int sendmmsg(int fd, mmsghdr* msgs, unsigned int count, int flags)
{
    static const auto real = Next<int (*)(int, mmsghdr*, unsigned int, int)>("sendmmsg");
    for (unsigned int i = 0; msgs != nullptr && i < count; ++i) {
        const msghdr& m = msgs[i].msg_hdr;
        if (!IsLoopback(static_cast<const sockaddr*>(m.msg_name), m.msg_namelen) &&
            !Refuse("sendmmsg", static_cast<const sockaddr*>(m.msg_name))) {
            return -1;
        }
    }
    return real(fd, msgs, count, flags);
}

} // extern "C"
