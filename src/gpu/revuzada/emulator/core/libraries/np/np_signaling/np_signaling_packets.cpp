/*
 * Turns signaling packets into byte arrays of fixed size and back. Each encoder and its decoder
 * name the same byte offsets by hand, so a change to one must be made in the other. Encoders start
 * from a zeroed array, which leaves unwritten gaps at zero, and decoders read fields only after
 * HasHeader has accepted the length, magic and class. The functions share no state and so need no
 * lock.
 */
#include "emulator/core/libraries/np/np_signaling/np_signaling_packets.h"

#include <algorithm>
#include <cstring>

namespace Libraries::Np::NpSignaling {

namespace {

// Works by shifts, so the result depends on neither the host's byte order nor alignment: the u16
// 0x1234 is written as 34 12.
template <typename T>
void PutLe(u8* out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<u8>(static_cast<u64>(value) >> (8 * i));
    }
}

template <typename T>
T GetLe(const u8* in) {
    u64 value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<u64>(in[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

// Addresses keep the transport's byte order: their bytes as they lie in memory.
void PutAddr(u8* out, u32 addr) {
    std::memcpy(out, &addr, 4);
}
u32 GetAddr(const u8* in) {
    u32 addr = 0;
    std::memcpy(&addr, in, 4);
    return addr;
}

void PutHeader(u8* out, u8 packet_class) {
    std::memcpy(out, kMagic.data(), 4);
    out[4] = packet_class;
}

// The length is compared first and the chain stops there on a mismatch, so the magic and class are
// not read from a datagram that is too short.
bool HasHeader(std::span<const u8> bytes, std::size_t size, u8 packet_class) {
    return bytes.size() == size && std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) &&
           bytes[4] == packet_class;
}

} // namespace

// Sender at 6, receiver at 22, connection id at 38, address at 42 and reason at 48; bytes 46 and
// 47 stay zero.
std::array<u8, kControlSize> EncodeControl(const SignalingControl& packet) {
    std::array<u8, kControlSize> out{};
    PutHeader(out.data(), kClassControl);
    out[5] = packet.kind;
    std::memcpy(out.data() + 6, packet.sender.data(), 16);
    std::memcpy(out.data() + 22, packet.receiver.data(), 16);
    PutLe<u32>(out.data() + 38, packet.conn_id);
    PutAddr(out.data() + 42, packet.external_addr);
    PutLe<u16>(out.data() + 48, packet.reason);
    return out;
}

// Same as the control packet up to byte 41, but the address sits at 46 and the timestamp at 54;
// bytes 42 to 45 and 50 to 53 stay zero.
std::array<u8, kHandshakeSize> EncodeHandshake(const SignalingHandshake& packet) {
    std::array<u8, kHandshakeSize> out{};
    PutHeader(out.data(), kClassHandshake);
    out[5] = packet.kind;
    std::memcpy(out.data() + 6, packet.sender.data(), 16);
    std::memcpy(out.data() + 22, packet.receiver.data(), 16);
    PutLe<u32>(out.data() + 38, packet.conn_id);
    PutAddr(out.data() + 46, packet.external_addr);
    PutLe<u64>(out.data() + 54, packet.timestamp);
    return out;
}

std::array<u8, kEchoSize> EncodeEcho(const SignalingEcho& packet) {
    std::array<u8, kEchoSize> out{};
    PutHeader(out.data(), packet.reply ? kClassEchoReply : kClassEchoRequest);
    PutLe<u32>(out.data() + 5, packet.conn_id);
    PutLe<u64>(out.data() + 9, packet.timestamp);
    return out;
}

// The kind is passed on unchecked, so a caller has to cope with values outside ControlKind.
std::optional<SignalingControl> DecodeControl(std::span<const u8> bytes) {
    if (!HasHeader(bytes, kControlSize, kClassControl)) {
        return std::nullopt;
    }
    SignalingControl packet;
    packet.kind = bytes[5];
    std::memcpy(packet.sender.data(), bytes.data() + 6, 16);
    std::memcpy(packet.receiver.data(), bytes.data() + 22, 16);
    packet.conn_id = GetLe<u32>(bytes.data() + 38);
    packet.external_addr = GetAddr(bytes.data() + 42);
    packet.reason = GetLe<u16>(bytes.data() + 48);
    return packet;
}

std::optional<SignalingHandshake> DecodeHandshake(std::span<const u8> bytes) {
    if (!HasHeader(bytes, kHandshakeSize, kClassHandshake)) {
        return std::nullopt;
    }
    SignalingHandshake packet;
    packet.kind = bytes[5];
    std::memcpy(packet.sender.data(), bytes.data() + 6, 16);
    std::memcpy(packet.receiver.data(), bytes.data() + 22, 16);
    packet.conn_id = GetLe<u32>(bytes.data() + 38);
    packet.external_addr = GetAddr(bytes.data() + 46);
    packet.timestamp = GetLe<u64>(bytes.data() + 54);
    return packet;
}

// The three packet sizes 50, 62 and 17 differ, so a datagram can satisfy one decoder at most.
std::optional<SignalingEcho> DecodeEcho(std::span<const u8> bytes) {
    const bool request = HasHeader(bytes, kEchoSize, kClassEchoRequest);
    if (!request && !HasHeader(bytes, kEchoSize, kClassEchoReply)) {
        return std::nullopt;
    }
    SignalingEcho packet;
    packet.reply = !request;
    packet.conn_id = GetLe<u32>(bytes.data() + 5);
    packet.timestamp = GetLe<u64>(bytes.data() + 9);
    return packet;
}

// An id that fills all 16 bytes has no NUL; the search then ends at the array's end and the whole
// array is text.
std::string IdText(const std::array<u8, 16>& bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), u8{0});
    return std::string(bytes.begin(), end);
}

// Text of 16 characters or more leaves no NUL in the result, which IdText allows for.
std::array<u8, 16> IdBytes(std::string_view text) {
    std::array<u8, 16> out{};
    std::memcpy(out.data(), text.data(), std::min<std::size_t>(text.size(), 16));
    return out;
}

} // namespace Libraries::Np::NpSignaling
