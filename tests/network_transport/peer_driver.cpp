// One peer in a process of its own, for the transport tests: signs in to the
// relay on 127.0.0.1 through the process's transport, sends co-op frames to
// another account's advertised address until one of its frames arrives, keeps
// sending a second longer so that the other side hears it too, and exits.
//
//   qm-p2p-peer-driver RELAY_PORT ACCOUNT PASSWORD PEER_ACCOUNT [SERVER_KEY]
//
// Exit codes: 0 done, 2 bad arguments or no transport, 3 no welcome, 4 nothing
// from the peer within 30 s.

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "support/test_time.h"

namespace {

namespace Net = Libraries::Net;
using Clock = std::chrono::steady_clock;

void PrintEvent(std::string_view kind, const std::string& detail) {
    std::printf("event %.*s %s\n", static_cast<int>(kind.size()), kind.data(), detail.c_str());
    std::fflush(stdout);
}

std::string Dotted(u32 net) {
    const u32 a = ntohl(net);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RELAY_PORT ACCOUNT PASSWORD PEER_ACCOUNT [SERVER_KEY]\n", argv[0]);
        return 2;
    }
    const auto relay_port = Net::ParseP2PPort(argv[1]);
    if (!relay_port || *relay_port == 0) {
        return 2;
    }
    const std::string account = argv[2];
    const std::string peer = argv[4];
    Net::SetServerLinkObserver(PrintEvent);
    Net::ConfigureServerLink(htonl(0x7F000001), htons(*relay_port), account, argv[3],
                             argc > 5 ? argv[5] : "");
    if (!Net::EnsureP2PTransport()) {
        return 2;
    }
    for (const auto deadline = QmTest::GiveUpTime(); !Net::ServerLinkWelcomed();) {
        if (Clock::now() > deadline) {
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("welcomed as %s on port %u\n", Dotted(Net::GetP2PAdvertisedAddr()).c_str(),
                Net::GetP2PConfiguredPort());
    std::fflush(stdout);

    const std::string frame = std::string("LARK\x30") + "from " + account;
    const u32 to = Net::AdvertisedAddressOf(peer);
    std::optional<Clock::time_point> heard;
    for (const auto deadline = QmTest::GiveUpTime(); !heard || Clock::now() < *heard + std::chrono::seconds(1);) {
        if (Clock::now() > deadline) {
            return 4;
        }
        Net::P2PCoopSendTo(frame.data(), static_cast<u32>(frame.size()), to, htons(1));
        char buffer[256];
        u32 from = 0;
        s32 size;
        while ((size = Net::P2PCoopRecvFrom(buffer, sizeof(buffer), &from, nullptr)) >= 0) {
            if (!heard) {
                heard = Clock::now();
                std::printf("got '%.*s' from %s\n", size - 5, buffer + 5, Dotted(from).c_str());
                std::fflush(stdout);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
