// A process of its own for the RPC bridge tests.
//
//   qm-rpc-bridge-peer connect PORT
//     Connects to 127.0.0.1:PORT and prints "closed" when the far side ends
//     the connection within 10 s, "open" when it does not, "data" when bytes
//     arrive.
//   qm-rpc-bridge-peer run RELAY_PORT ACCOUNT SERVER_KEY
//     Signs in to the relay, starts the bridge, sends "hello" through it,
//     prints "echoed" once the relay's echo came back, and returns from main
//     with the bridge thread running and the connection open.
//
// Exit codes: 0 done, 2 bad arguments, 3 no connection or no bridge, 4 no echo.

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/network/rpc_bridge.h"
#include "platform/socket.h"

namespace {

namespace Net = Libraries::Net;

int Connect(u16 port) {
    Platform::TcpSocket socket;
    if (!socket.Open() || !socket.Connect({0x7F000001, port}, 5000) || !socket.SetReceiveTimeout(10000)) {
        return 3;
    }
    char byte = 0;
    const long got = socket.Receive(&byte, 1);
    std::puts(got == 0 ? "closed" : got < 0 ? "open" : "data");
    return 0;
}

int Run(u16 relay_port, const std::string& account, const std::string& key) {
    Net::ConfigureServerLink(htonl(0x7F000001), htons(relay_port), account, "pw", key);
    if (!Net::EnsureP2PTransport()) {
        return 3;
    }
    const int port = Net::StartRpcBridge();
    if (port == 0) {
        return 3;
    }
    static Platform::TcpSocket socket; // still open when main returns
    if (!socket.Open() || !socket.Connect({0x7F000001, static_cast<u16>(port)}, 5000) ||
        !socket.SetReceiveTimeout(30000) || !socket.SendAll("hello", 5)) {
        return 3;
    }
    char echo[5] = {};
    if (!socket.ReceiveAll(echo, sizeof(echo)) || std::memcmp(echo, "hello", 5) != 0) {
        return 4;
    }
    std::puts("echoed");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "connect" && argc == 3) {
        const auto port = Net::ParseP2PPort(argv[2]);
        return port && *port != 0 ? Connect(*port) : 2;
    }
    if (mode == "run" && argc == 5) {
        const auto port = Net::ParseP2PPort(argv[2]);
        return port && *port != 0 ? Run(*port, argv[3], argv[4]) : 2;
    }
    std::fprintf(stderr, "usage: %s connect PORT | run RELAY_PORT ACCOUNT SERVER_KEY\n", argv[0]);
    return 2;
}
