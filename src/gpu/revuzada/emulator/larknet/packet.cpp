/*
 * Converts integers to and from little-endian bytes, and builds the packet header and the
 * length-prefixed blobs on top of that. The 16-bit pair does the byte work and the wider ones call
 * down to it, so results depend on neither the host's byte order nor alignment. The integer
 * helpers check no bounds: whoever calls them must have the bytes in place, as ReadBlob makes sure
 * before it reads a length.
 */
#include "emulator/larknet/packet.h"

#include "emulator/larknet/client.h"

namespace LarkNet {

std::uint16_t LarkNetClient::GetLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t LarkNetClient::GetLE32(const std::uint8_t* p) {
    // The high half is widened before the shift; a bare 16-bit value would be promoted to signed
    // int, where 0x8000 << 16 does not fit.
    return static_cast<std::uint32_t>(GetLE16(p)) | (static_cast<std::uint32_t>(GetLE16(p + 2)) << 16);
}

std::uint64_t LarkNetClient::GetLE64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(GetLE32(p)) | (static_cast<std::uint64_t>(GetLE32(p + 4)) << 32);
}

void LarkNetClient::PutLE16(std::vector<std::uint8_t>& out, std::size_t pos, std::uint16_t value) {
    // Writes in place and never grows the vector, so pos + 1 must already exist.
    out[pos] = static_cast<std::uint8_t>(value);
    out[pos + 1] = static_cast<std::uint8_t>(value >> 8);
}

void LarkNetClient::PutLE32(std::vector<std::uint8_t>& out, std::size_t pos, std::uint32_t value) {
    PutLE16(out, pos, static_cast<std::uint16_t>(value));
    PutLE16(out, pos + 2, static_cast<std::uint16_t>(value >> 16));
}

void LarkNetClient::PutLE64(std::vector<std::uint8_t>& out, std::size_t pos, std::uint64_t value) {
    PutLE32(out, pos, static_cast<std::uint32_t>(value));
    PutLE32(out, pos + 4, static_cast<std::uint32_t>(value >> 32));
}

PacketHeader ParseHeader(const std::uint8_t* bytes) {
    // Offsets follow the field widths: 1 + 2 + 4 + 8 = 15 bytes, all of which must be readable.
    // Nothing is validated here.
    return {bytes[0], LarkNetClient::GetLE16(bytes + 1), LarkNetClient::GetLE32(bytes + 3),
            LarkNetClient::GetLE64(bytes + 7)};
}

bool IsValidTotalSize(std::uint32_t total_size) {
    return total_size >= HeaderSize && total_size <= MaxPacketSize;
}

std::vector<std::uint8_t> FramePacket(PacketType type, std::uint16_t command,
                                      std::uint64_t packet_id,
                                      const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> packet(HeaderSize);
    packet[0] = static_cast<std::uint8_t>(type);
    LarkNetClient::PutLE16(packet, 1, command);
    LarkNetClient::PutLE32(packet, 3, static_cast<std::uint32_t>(body.size() + HeaderSize));
    LarkNetClient::PutLE64(packet, 7, packet_id);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

std::optional<std::string> ReadBlob(const std::vector<std::uint8_t>& body, std::size_t offset) {
    // The size test comes first because body.size() - 4 would wrap for a shorter body. With 10
    // bytes, offset 6 still passes, but then start is 10 and only a zero length fits.
    if (body.size() < 4 || offset > body.size() - 4) {
        return std::nullopt;
    }
    const std::size_t start = offset + 4;
    const std::uint64_t length = LarkNetClient::GetLE32(body.data() + offset);
    // Compared with what remains rather than by adding to start, so a huge length cannot overflow
    // the sum.
    if (length > body.size() - start) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(body.data() + start), length);
}

std::string LarkNetClient::ExtractBlob(const std::vector<std::uint8_t>& body, int offset) {
    // A negative offset would turn into a huge size_t. The empty result also stands for a blob
    // that does not fit, so callers cannot tell it from a zero-length one.
    if (offset < 0) {
        return {};
    }
    return ReadBlob(body, static_cast<std::size_t>(offset)).value_or(std::string{});
}

std::vector<std::uint8_t> MakeBlob(const std::string& bytes) {
    std::vector<std::uint8_t> blob(4);
    LarkNetClient::PutLE32(blob, 0, static_cast<std::uint32_t>(bytes.size()));
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    return blob;
}

} // namespace LarkNet
