// The guard that every test program carries: addresses off loopback are refused before a packet
// leaves, and the test that tried fails; loopback is untouched.
#include "core/http/http.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace tolvi;

namespace {

// Takes the port in host order and converts it, since the socket calls expect network byte order.
sockaddr_in Address(const char* ip, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &addr.sin_addr);
    return addr;
}

// EXPECT_NONFATAL_FAILURE wants exactly one failure containing the given text. A wrong return
// value from sendto would add a second one, so the inner EXPECT_EQ is checked too.
TEST(SocketGuard, RefusesEveryAddressOffLoopbackAndFailsTheTest)
{
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in outside = Address("192.0.2.1", 80);
    int rc = 0;
    int err = 0;
    EXPECT_NONFATAL_FAILURE(
        {
            rc = connect(tcp, reinterpret_cast<const sockaddr*>(&outside), sizeof outside);
            err = errno;
        },
        "192.0.2.1 port 80 refused");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, ENETUNREACH);
    close(tcp);

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in resolver = Address("198.51.100.53", 53);
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(sendto(udp, "q", 1, 0, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver), -1),
        "sendto to 198.51.100.53 port 53");
    // An IPv4 address written in IPv6 form must be refused as well, or an IPv6 socket would be a
    // way past the IPv4 check.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(53);
    inet_pton(AF_INET6, "::ffff:198.51.100.53", &mapped.sin6_addr);
    const int udp6 = socket(AF_INET6, SOCK_DGRAM, 0);
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(sendto(udp6, "q", 1, 0, reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped), -1),
        "refused");
    close(udp6);

    // Loopback goes through: a datagram to a closed port is sent.
    const sockaddr_in local = Address("127.0.0.1", 9);
    // UDP has no handshake, so sending the one byte succeeds with nobody listening.
    EXPECT_EQ(sendto(udp, "q", 1, 0, reinterpret_cast<const sockaddr*>(&local), sizeof local), 1);
    close(udp);
}

TEST(SocketGuard, CoversTheConnectionsOfTheSharedHttpClients)
{
    HttpGlobalInit();
    Result<std::string> reply;
    // The plain macro catches failures of the current thread only; this form also catches one
    // raised on another thread. The reply lives outside the macro so that it can be checked
    // afterwards.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(reply = Get("http://192.0.2.1:8080/x"), "192.0.2.1 port 8080");
    EXPECT_FALSE(reply.Ok());
}

} // namespace
