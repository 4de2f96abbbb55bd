#pragma once

// The listening side that the loopback peers of the test kit share: a socket on 127.0.0.1 on a
// port the kernel picks, and one accept that gives up after a while, so that a peer's accepting
// thread sees its stop flag in time.

namespace tolvi::testkit {

// A listening socket on 127.0.0.1 with `backlog`, its port in `port`; -1 when it cannot be made.
int ListenOnLoopback(int& port, int backlog = 64);

// A connection accepted on `listener` within `ms` milliseconds; -1 when none came.
int AcceptWithin(int listener, int ms);

} // namespace tolvi::testkit
