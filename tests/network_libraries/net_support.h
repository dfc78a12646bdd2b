#pragma once

// Helpers for tests of the Net library's sockets: console addresses on
// 127.0.0.1, the guest errno, and sockets made through the socket calls.

#include <functional>
#include <string>

#include "common/types.h"
#include "emulator/core/libraries/network/sockets.h"

namespace NetTest {

namespace Net = Libraries::Net;

/// 127.0.0.1 and a port (host byte order) in the console's IPv4 form.
Net::OrbisNetSockaddr Loopback(u16 port);
/// The port a socket is bound to (host byte order), through sys_getsockname.
u16 PortOf(int s);

/// The calling thread's guest errno, and setting it.
s32 Errno();
void SetErrno(s32 value);

/// A socket through sys_socket; fails the test when it cannot be made.
int MakeSocket(int family, int type);
/// A UDP socket bound to 127.0.0.1 on a free port.
int BoundUdp();
/// A TCP listener on 127.0.0.1 and a stream socket connected to it, and the
/// accepted end.
struct TcpPair {
    int listener = -1;
    int client = -1;
    int server = -1;
};
TcpPair ConnectedTcp();

/// Waits (polling) until the predicate holds; false when the test gives up.
bool WaitFor(const std::function<bool()>& predicate);

/// Lines written to stderr while the call runs.
std::string StderrOf(const std::function<void()>& call);

} // namespace NetTest
