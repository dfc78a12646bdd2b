// One signaling peer in a process of its own: signs in to the relay on
// 127.0.0.1 through the process's transport, installs the transport hooks and
// a resolver that knows the other peer's advertised address and UDP port,
// and either activates the peer or answers it (and then activates it on the
// answering connection). Prints every event.
//
//   qm-np-signaling-peer RELAY_PORT SERVER_KEY ACCOUNT PEER PEER_PORT activate|answer FOLDER
//
// Each side marks itself ready with the file ACCOUNT.ready in FOLDER once it
// is signed in with its contexts made; the activating side waits for the
// other's mark first (a request to a peer the relay does not know yet is lost).
//
// Exit codes: 0 done, 2 bad arguments or no transport, 3 no welcome, 4 the
// connection did not come up within 30 s, 5 wrong peer address.

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "support/test_time.h"

namespace {

namespace Net = Libraries::Net;
namespace Sig = Libraries::Np::NpSignaling;

std::string g_peer;
u16 g_peer_port = 0;

bool Resolve(std::string_view peer, u32* addr, u16* port) {
    if (peer != g_peer) {
        return false;
    }
    *addr = Net::AdvertisedAddressOf(peer);
    *port = htons(g_peer_port);
    return true;
}

std::mutex g_mutex;
std::condition_variable g_cv;
std::set<s32> g_seen;

void OnEvent(s32 ctx, s32 conn, s32 event, s32 error, u64) {
    std::printf("event ctx=%d conn=%d %s error=%#x\n", ctx, conn, Sig::SignalingEventName(event),
                static_cast<u32>(error));
    std::fflush(stdout);
    std::scoped_lock lock(g_mutex);
    g_seen.insert(event);
    g_cv.notify_all();
}

bool WaitFor(s32 event) {
    std::unique_lock lock(g_mutex);
    return g_cv.wait_until(lock, QmTest::GiveUpTime(), [&] { return g_seen.contains(event); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s RELAY_PORT SERVER_KEY ACCOUNT PEER PEER_PORT activate|answer FOLDER\n",
                     argv[0]);
        return 2;
    }
    const auto relay_port = Net::ParseP2PPort(argv[1]);
    const auto peer_port = Net::ParseP2PPort(argv[5]);
    const std::string account = argv[3];
    const std::string role = argv[6];
    if (!relay_port || *relay_port == 0 || !peer_port || *peer_port == 0) {
        return 2;
    }
    g_peer = argv[4];
    g_peer_port = *peer_port;
    Net::ConfigureServerLink(htonl(0x7F000001), htons(*relay_port), account, "pw-" + account, argv[2]);
    if (!Net::EnsureP2PTransport()) {
        return 2;
    }
    for (const auto deadline = QmTest::GiveUpTime();
         !Net::ServerLinkWelcomed();) {
        if (std::chrono::steady_clock::now() > deadline) {
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Sig::Stubs::SetTransportHooks(Sig::Stubs::PeerTransportHooks());
    Sig::Stubs::SetPeerResolver(&Resolve);
    if (Sig::sceNpSignalingInitialize(0, 0, 0, 0) != 0) {
        return 2;
    }
    const auto own = Libraries::Np::MakeNpId(account);
    s32 ctx = 0;
    s32 other_ctx = 0;
    if (Sig::sceNpSignalingCreateContext(&own, &OnEvent, nullptr, &ctx) != 0 ||
        Sig::sceNpSignalingCreateContext(&own, &OnEvent, nullptr, &other_ctx) != 0) {
        return 2;
    }
    const std::filesystem::path folder = argv[7];
    std::ofstream(folder / (account + ".ready")) << "ready\n";
    if (role == "activate") {
        for (const auto deadline = QmTest::GiveUpTime();
             !std::filesystem::exists(folder / (g_peer + ".ready"));) {
            if (std::chrono::steady_clock::now() > deadline) {
                return 4;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto peer = Libraries::Np::MakeNpId(g_peer);
        s32 conn = 0;
        if (Sig::sceNpSignalingActivateConnection(ctx, &peer, &conn) != 0) {
            return 2;
        }
        if (!WaitFor(Sig::kEventEstablished) || !WaitFor(Sig::kEventMutualActivated)) {
            return 4;
        }
    } else {
        // The answerer's other context hears of the connection; its own
        // context then activates the peer too, which reuses the connection.
        if (!WaitFor(Sig::kEventPeerActivated)) {
            return 4;
        }
        const auto peer = Libraries::Np::MakeNpId(g_peer);
        s32 conn = 0;
        if (Sig::sceNpSignalingActivateConnection(ctx, &peer, &conn) != 0) {
            return 2;
        }
        if (!WaitFor(Sig::kEventEstablished) || !WaitFor(Sig::kEventMutualActivated)) {
            return 4;
        }
    }
    u32 addr = 0;
    u16 port = 0;
    if (!Sig::GetPeerAddress(g_peer, &addr, &port) || addr != Net::AdvertisedAddressOf(g_peer) ||
        port != htons(g_peer_port)) {
        std::printf("peer address wrong: %#x:%u\n", addr, ntohs(port));
        return 5;
    }
    std::printf("peer address ok\n");
    std::fflush(stdout);
    Sig::sceNpSignalingTerminate();
    return 0;
}
