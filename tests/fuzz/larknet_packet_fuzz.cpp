// The online service's packet framing over a byte stream from the server, read
// as the client's reader does: 15 header bytes, a total size that must lie
// within the limits (else the stream is corrupt and reading stops), the body,
// and then what the client reads of each packet type: the error byte and the
// reply blob at offset 1, the notification blob at offset 0, the protocol
// version of a server-info packet.
//
// Every packet read must frame back to exactly its bytes, no body may pass the
// size limit, and every blob read must write back to exactly the bytes it was
// read from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/larknet/client.h"
#include "emulator/larknet/packet.h"

namespace {

using namespace LarkNet;

void Trap(bool fault) {
    if (fault) {
        __builtin_trap();
    }
}

/// The blob at the offset, checked against the body.
void CheckBlob(const std::vector<std::uint8_t>& body, std::size_t offset) {
    const auto blob = ReadBlob(body, offset);
    const std::string extracted = LarkNetClient::ExtractBlob(body, static_cast<int>(offset));
    Trap(extracted != blob.value_or(std::string{}));
    if (!blob) {
        return;
    }
    const std::vector<std::uint8_t> written = MakeBlob(*blob);
    Trap(offset + written.size() > body.size() ||
         !std::equal(written.begin(), written.end(), body.begin() + static_cast<std::ptrdiff_t>(offset)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (size - at >= HeaderSize) {
        const PacketHeader header = ParseHeader(data + at);
        if (!IsValidTotalSize(header.total_size)) {
            Trap(header.total_size >= HeaderSize && header.total_size <= MaxPacketSize);
            break;
        }
        if (header.total_size > size - at) {
            break; // the stream ends inside the packet
        }
        const std::vector<std::uint8_t> body(data + at + HeaderSize, data + at + header.total_size);
        Trap(body.size() > MaxPacketSize - HeaderSize);
        const std::vector<std::uint8_t> framed =
            FramePacket(static_cast<PacketType>(header.type), header.command, header.packet_id, body);
        Trap(!std::equal(framed.begin(), framed.end(), data + at, data + at + header.total_size));

        switch (header.type) {
        case static_cast<std::uint8_t>(PacketType::Reply):
            CheckBlob(body, 1);
            break;
        case static_cast<std::uint8_t>(PacketType::Notification):
            CheckBlob(body, 0);
            break;
        case static_cast<std::uint8_t>(PacketType::ServerInfo):
            if (body.size() >= 4) {
                (void)LarkNetClient::GetLE32(body.data());
            }
            break;
        default:
            break;
        }
        // A blob may start anywhere a caller's layout puts it (after a
        // 12-byte id for the score commands, for one).
        CheckBlob(body, 13);
        if (!body.empty()) {
            CheckBlob(body, body[0]);
        }
        Trap(!LarkNetClient::ExtractBlob(body, -1).empty());
        at += header.total_size;
    }
    return 0;
}
