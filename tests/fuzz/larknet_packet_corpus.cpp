// Seeds of larknet_packet_fuzz: streams of packets as the service sends them,
// framed by the client's own packet writer: the server-info packet first, a
// login reply with its blob, a refused reply without payload, notifications
// with a blob, and a packet of only the header.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/larknet/packet.h"
#include "fuzz/datagram_input.h"

namespace {

using namespace LarkNet;
using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Packet(PacketType type, std::uint16_t command, std::uint64_t id, const Bytes& body) {
    return FramePacket(type, command, id, body);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    const Bytes server_info = Packet(PacketType::ServerInfo, 0, 0, {ProtocolVersion, 0, 0, 0});
    const Bytes login = Packet(PacketType::Reply, static_cast<std::uint16_t>(CommandType::Login), 1,
                               Join({{0}, MakeBlob(std::string("\x0a\x05hello\x12\x02ok", 11))}));
    const Bytes refused = Packet(PacketType::Reply, static_cast<std::uint16_t>(CommandType::GetToken), 2, {5});
    const Bytes empty_reply = Packet(PacketType::Reply, static_cast<std::uint16_t>(CommandType::CreateRoom), 3, {});
    const Bytes friend_new = Packet(PacketType::Notification,
                                    static_cast<std::uint16_t>(NotificationType::FriendNew), 0,
                                    MakeBlob(std::string("\x0a\x04name", 6)));
    const Bytes score = Packet(PacketType::Reply, static_cast<std::uint16_t>(CommandType::GetScoreRange), 4,
                               Join({{0}, Bytes(12, 'C'), MakeBlob("ranks")}));
    const std::vector<std::pair<std::string, Bytes>> seeds{
        {"connect", Join({server_info, login})},
        {"replies", Join({refused, empty_reply, score})},
        {"notifications", Join({friend_new, friend_new})},
        {"header-only", Packet(PacketType::Request, 39, 9, {})},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!FuzzInput::WriteSeed(folder, name, bytes)) {
            return 1;
        }
    }
    return 0;
}
