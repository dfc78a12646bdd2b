// One member of a two-process link test: the synthetic game with its session
// object, the process's peer transport signed in to the test's relay on
// 127.0.0.1 under the member's online id (its UDP port pinned by
// LARKSPUR_P2P_PORT), a signaling connection to the other member, and the
// game packet link thread reaching that member at the signaling connection's
// address. It sends its packets through the link, waits until the other
// member's packets have all reached its game and its own have all been
// acknowledged, then prints what the game was handed and the link's peers.
// Each member marks itself done with a file in FOLDER and keeps its link
// running until the other is done as well, so that its last acknowledgements
// still reach the other.
//
//   coop_link_peer RELAY_PORT SERVER_KEY OWN_ID PEER_ID PEER_PORT COUNT FOLDER [drop-first]
//
// The member whose id sorts first activates the connection once the other has
// marked itself ready (OWN_ID.ready in FOLDER, written when it is signed in
// with its context made); the other answers.

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "np/room_rig.h"
#include "coop_link/link_world.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "model/wire/game_frame.h"
#include "support/test_time.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;

namespace Net = Libraries::Net;
namespace Sig = Libraries::Np::NpSignaling;

std::atomic<bool> g_drop_next_data{false};
std::string g_peer;
u16 g_peer_port = 0;

// The other member: its advertised address on the relay and its pinned port.
bool ResolveMember(std::string_view peer, u32* address, u16* port) {
    if (peer != g_peer) {
        return false;
    }
    *address = Net::AdvertisedAddressOf(peer);
    *port = htons(g_peer_port);
    return true;
}

s32 Send(const void* data, u32 length, u32 address, u16 port) {
    const auto* bytes = static_cast<const u8*>(data);
    if (length > 5 && g_drop_next_data.load()) {
        const auto frame = QuillmoorCoop::DecodeGameFrame(std::span<const u8>(bytes + 5, length - 5));
        if (frame && !frame->entries.empty()) {
            g_drop_next_data = false;
            return static_cast<s32>(length);  // lost on the way
        }
    }
    return Net::P2PCoopSendTo(data, length, address, port);
}

bool Waited(const std::chrono::steady_clock::time_point deadline, const auto& done) {
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string Hex(const std::vector<u8>& bytes) {
    std::string text;
    char pair[3];
    for (const u8 byte : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr,
                     "usage: coop_link_peer RELAY_PORT SERVER_KEY OWN_ID PEER_ID PEER_PORT COUNT FOLDER [drop-first]\n");
        return 2;
    }
    const auto relay_port = static_cast<u16>(std::atoi(argv[1]));
    const std::string own = argv[3];
    const std::string peer = argv[4];
    g_peer = peer;
    g_peer_port = static_cast<u16>(std::atoi(argv[5]));
    const int count = std::atoi(argv[6]);
    const std::filesystem::path folder = argv[7];
    g_drop_next_data = argc > 8 && std::string(argv[8]) == "drop-first";
    const auto deadline = QmTest::GiveUpTime();

    // The user signed in to the service's fake as this member (its online id
    // is the co-op layer's), before this program's own signaling hooks.
    if (!NpTest::SignInAs(own)) {
        std::fprintf(stderr, "not signed in as %s\n", own.c_str());
        return 1;
    }
    // Sign in to the relay, then connect to the other member by signaling.
    Net::ConfigureServerLink(htonl(INADDR_LOOPBACK), htons(relay_port), own, "pw-" + own, argv[2]);
    if (!Net::EnsureP2PTransport() || !Waited(deadline, [] { return Net::ServerLinkWelcomed(); })) {
        std::fprintf(stderr, "no welcome from the relay\n");
        return 1;
    }
    Sig::Stubs::SetTransportHooks(Sig::Stubs::PeerTransportHooks());
    Sig::Stubs::SetPeerResolver(&ResolveMember);
    const auto own_id = Libraries::Np::MakeNpId(own);
    s32 ctx = 0;
    if (Sig::sceNpSignalingInitialize(0, 0, 0, 0) != 0 ||
        Sig::sceNpSignalingCreateContext(&own_id, nullptr, nullptr, &ctx) != 0) {
        std::fprintf(stderr, "no signaling context\n");
        return 1;
    }
    std::ofstream(folder / (own + ".ready")) << "ready\n";
    if (own < peer) {
        if (!Waited(deadline, [&] { return std::filesystem::exists(folder / (peer + ".ready")); })) {
            std::fprintf(stderr, "%s never got ready\n", peer.c_str());
            return 1;
        }
        const auto peer_id = Libraries::Np::MakeNpId(peer);
        s32 conn = 0;
        if (Sig::sceNpSignalingActivateConnection(ctx, &peer_id, &conn) != 0) {
            std::fprintf(stderr, "activation refused\n");
            return 1;
        }
    }
    if (!Waited(deadline, [&] {
            int conn = 0;
            return Sig::GetConnectionStatusForPeer(peer, &conn) == 2;
        })) {
        std::fprintf(stderr, "no signaling connection to %s\n", peer.c_str());
        return 1;
    }

    CoopLink::LinkWorld world;
    world.Connect(peer);
    Coop::GameLinkIo io = Coop::PeerTransportGameLinkIo();
    io.send = &Send;
    io.signaling_infos = nullptr;
    Coop::SetGameLinkIo(io);

    for (int i = 0; i < count; ++i) {
        const std::vector<u8> packet =
            CoopLink::GamePacket(10 + (i % 2), {static_cast<u8>(own[0]), static_cast<u8>(i)});
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rcx = world.Bytes(packet);
        snapshot.r8 = packet.size();
        snapshot.rsi = 1;
        snapshot.rdx = world.Member(peer);
        if (!Coop::TakeGamePacket(0, &snapshot)) {
            std::fprintf(stderr, "the link did not take packet %d\n", i);
            return 1;
        }
    }
    Coop::StartGamePacketLink(0x1235 + static_cast<u32>(own[0]) * 2);

    for (;;) {
        bool acknowledged = false;
        {
            std::scoped_lock lock(Coop::game_link.lock);
            const auto it = Coop::game_link.peers.find(peer);
            acknowledged = it != Coop::game_link.peers.end() && it->second.InFlight() == 0;
        }
        const std::size_t delivered = CoopLink::LinkWorld::Deliveries().size();
        if (acknowledged && delivered >= static_cast<std::size_t>(count)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "gave up: %zu delivered, acknowledged %d\n", delivered, acknowledged ? 1 : 0);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The other member may still wait for an acknowledgement of its last
    // packets: the link runs on until it is done too.
    std::ofstream(folder / (own + ".done")) << "done\n";
    while (!std::filesystem::exists(folder / (peer + ".done"))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the other member never finished\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& delivery : CoopLink::LinkWorld::Deliveries()) {
        std::printf("delivered %u %s\n", delivery.high_channel, Hex(delivery.payload).c_str());
    }
    std::string peers;
    {
        std::scoped_lock lock(Coop::game_link.lock);
        for (const auto& [name, link_peer] : Coop::game_link.peers) {
            peers += " " + name;
        }
    }
    std::printf("peers%s\n", peers.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}
