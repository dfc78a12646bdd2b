// Seeds of game_link_fuzz: what the member's side of a game-packet link sends,
// made by a peer of its own and the frame writer: reliable and unreliable
// packets, a keep-alive, a resend, a new session of the member, and frames
// of another sender. Each seed once with the flush bit and once without.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/datagram_input.h"
#include "model/wire/game_link_peer.h"

namespace {

using namespace QuillmoorCoop;
using namespace std::string_view_literals;

using Datagrams = std::vector<std::vector<uint8_t>>;

void Flush(GameLinkPeer& peer, int64_t now, Datagrams& out) {
    for (const GameFrame& frame : peer.Flush(now)) {
        out.push_back(EncodeGameFrame(frame));
    }
}

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

Datagrams Traffic(uint32_t session) {
    GameLinkPeer far("far-member", session, GamePacketLinkSettings("near"));
    Datagrams out;
    far.Send(PacketClass::Reliable, Bytes("first reliable"sv), 0);
    far.Send(PacketClass::Unreliable, Bytes("\x07\x00\x00\x00position"sv), 0);
    far.Send(PacketClass::Reliable, Bytes("second"sv), 0);
    Flush(far, 20, out);
    far.Send(PacketClass::Unreliable, Bytes("\x07\x00\x00\x00newer"sv), 40);
    Flush(far, 40, out);
    Flush(far, 400, out);  // resends
    Flush(far, 2000, out); // keep-alive
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }

    std::vector<std::pair<std::string, Datagrams>> seeds;
    seeds.emplace_back("traffic", Traffic(0xFA000001u));
    Datagrams restart = Traffic(0xFA000001u);
    for (auto& datagram : Traffic(0xFA000002u)) {
        restart.push_back(std::move(datagram));
    }
    seeds.emplace_back("restart", std::move(restart));

    GameFrame frame;
    frame.sender = "far-member";
    frame.session = 0xFA000003u;
    frame.peer_session = 0x51A7E001u;
    frame.ack = 1;
    frame.entries.push_back({PacketClass::Reliable, 0, Bytes("acknowledging"sv)});
    frame.entries.push_back({PacketClass::Reliable, 2, Bytes("ahead"sv)});
    frame.entries.push_back({PacketClass::Unreliable, 5, Bytes("\x01\x00\x00\x00k"sv)});
    GameFrame foreign = frame;
    foreign.sender = "someone-else";
    seeds.emplace_back("ack-and-foreign", Datagrams{EncodeGameFrame(frame), EncodeGameFrame(foreign)});

    // Round trips: a schedule, then packets (bit 0 of the first byte: reliable).
    const Datagrams packets{Bytes("\x01reliable"sv), Bytes("\x02\x00\x00\x00pos 1"sv), Bytes("\x03more"sv),
                            Bytes("\x02\x00\x00\x00pos 2"sv), Bytes("\x04\x00\x00\x00other key"sv),
                            Bytes("\x01last"sv)};
    for (const auto& [name, schedule] : {std::pair{"round-trip", Bytes(""sv)},
                                         std::pair{"bad-network", Bytes("\x01\x00\x02\x03\x00\x03\x01\x02\x00\x00\x03"sv)}}) {
        std::vector<uint8_t> input{2};
        FuzzInput::AppendDatagram(input, schedule);
        for (const auto& packet : packets) {
            FuzzInput::AppendDatagram(input, packet);
        }
        if (!FuzzInput::WriteSeed(folder, name, input)) {
            return 1;
        }
    }
    for (const auto& [name, datagrams] : seeds) {
        for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
            std::vector<uint8_t> input{mode};
            for (const auto& datagram : datagrams) {
                FuzzInput::AppendDatagram(input, datagram);
            }
            if (!FuzzInput::WriteSeed(folder, name + (mode ? "-flush" : ""), input)) {
                return 1;
            }
        }
    }
    return 0;
}
