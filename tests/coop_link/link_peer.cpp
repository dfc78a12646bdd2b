// One member of a two-process link test: the synthetic game with its session
// object, a UDP socket on 127.0.0.1 handed down by the test (its descriptor
// number on the command line), and the game packet link thread. It sends
// its packets through the link, waits until the other member's packets have
// all reached its game and its own have all been acknowledged, then prints
// what the game was handed and the link's peers. Each member marks itself done
// with a file in FOLDER and keeps its link running until the other is done as
// well, so that its last acknowledgements still reach the other.
//
//   coop_link_peer FD OWN_ID PEER_ID PEER_PORT COUNT FOLDER [drop-first]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "coop_link/link_world.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "model/wire/game_frame.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;

int g_fd = -1;
std::atomic<bool> g_drop_next_data{false};

s32 Receive(void* buffer, u32 length, u32* address, u16* port) {
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    const ssize_t got = ::recvfrom(g_fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) {
        return -1;
    }
    *address = from.sin_addr.s_addr;
    *port = from.sin_port;
    return static_cast<s32>(got);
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
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = port;
    return static_cast<s32>(::sendto(g_fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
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
    if (argc < 7) {
        std::fprintf(stderr, "usage: coop_link_peer FD OWN_ID PEER_ID PEER_PORT COUNT FOLDER [drop-first]\n");
        return 2;
    }
    g_fd = std::atoi(argv[1]);
    const std::string own = argv[2];
    const std::string peer = argv[3];
    const auto peer_port = static_cast<u16>(std::atoi(argv[4]));
    const int count = std::atoi(argv[5]);
    const std::filesystem::path folder = argv[6];
    g_drop_next_data = argc > 7 && std::string(argv[7]) == "drop-first";

    CoopLink::LinkWorld world;
    world.Connect(peer);
    Coop::SetLocalOnlineId(own);
    Coop::SetGameLinkIo({&Receive, &Send, &Coop::MemberAddressOf, nullptr});
    Coop::SetMemberAddress(peer, htonl(INADDR_LOOPBACK), htons(peer_port));
    // Known to the address book but never a member of this game's session.
    Coop::SetMemberAddress("Carol-1", htonl(INADDR_LOOPBACK), htons(1));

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

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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
