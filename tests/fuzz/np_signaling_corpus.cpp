// Seeds of np_signaling_fuzz: alice's side of a connection as the packet
// writers make it (activation, reply, notice, both Close reasons, keep-alive
// request and reply, echo request and reply), the same packets from a
// stranger and from alice's address on another port, callouts and clock
// steps between them, and each with and without the handshake-free transport.

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/core/libraries/np/np_signaling/np_signaling_packets.h"
#include "fuzz/datagram_input.h"

namespace {

namespace Sig = Libraries::Np::NpSignaling;

// Puts the op byte in front of the payload. The fuzz target reads the packet type and source from
// that byte and passes on only the bytes after it, so the payload must be a complete packet.
std::vector<std::uint8_t> Op(std::uint8_t op, std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out{op};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<std::uint8_t> Control(Sig::ControlKind kind, const char* from, const char* to, std::uint16_t reason = 0) {
    Sig::SignalingControl packet;
    packet.kind = static_cast<std::uint8_t>(kind);
    packet.sender = Sig::IdBytes(from);
    packet.receiver = Sig::IdBytes(to);
    // The connection id and address are the same for each sender, so carol's request differs from
    // alice's only in the sender. The address equals the one the target gives alice's established
    // connection.
    packet.conn_id = 7;
    packet.external_addr = 0x0100000A;
    packet.reason = reason;
    const auto bytes = Sig::EncodeControl(packet);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> Handshake(Sig::HandshakeKind kind, const char* from, std::uint64_t stamp) {
    Sig::SignalingHandshake packet;
    packet.kind = static_cast<std::uint8_t>(kind);
    packet.sender = Sig::IdBytes(from);
    packet.receiver = Sig::IdBytes("bob");
    packet.timestamp = stamp;
    const auto bytes = Sig::EncodeHandshake(packet);
    return {bytes.begin(), bytes.end()};
}

// The stamp is exactly one second before the target's starting clock of 1'000'000'000
// microseconds, so it lies in the past when the packet arrives.
std::vector<std::uint8_t> Echo(bool reply, std::uint32_t conn) {
    const auto bytes = Sig::EncodeEcho({reply, conn, 999'000'000});
    return {bytes.begin(), bytes.end()};
}

} // namespace

int main(int argc, char** argv) {
    const auto folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    const std::vector<std::vector<std::uint8_t>> packets = {
        Control(Sig::ControlKind::ActivationRequest, "alice", "bob"),
        Control(Sig::ControlKind::ActivationRequest, "carol", "bob"),
        Control(Sig::ControlKind::ActivationReply, "alice", "bob"),
        Control(Sig::ControlKind::EstablishedNotice, "alice", "bob"),
        Control(Sig::ControlKind::Close, "alice", "bob", 1),
        Control(Sig::ControlKind::Close, "alice", "bob", 0),
    };
    const std::vector<std::vector<std::uint8_t>> signaling = {
        Handshake(Sig::HandshakeKind::KeepaliveRequest, "alice", 5),
        Handshake(Sig::HandshakeKind::KeepaliveReply, "alice", 999'000'000),
        Echo(false, 3),
        Echo(true, 1639),
    };
    // The target reads these bytes lowest first: 0x02AEA940 is 45001024 microseconds, just over 45
    // s.
    const std::uint8_t step45[] = {0x40, 0xA9, 0xAE, 0x02};  // 45 s
    // As a clock step this moves time by 0; as a callout's payload it picks the first connection
    // in the map.
    const std::uint8_t none[] = {0};
    int written = 0;
    for (const std::uint8_t mode : {0x00, 0x20}) {
        for (const int source : {0, 1, 2}) {
            std::vector<std::uint8_t> seed;
            // The transport flag counts only in the first datagram. A clock step of zero carries
            // it without changing any state: mode 0x20 gives op 0x23.
            FuzzInput::AppendDatagram(seed, Op(static_cast<std::uint8_t>(mode | 3), none));
            // All packets of a session go into one seed, and the target resets its state once per
            // input, so each packet meets what the earlier ones left behind.
            for (const auto& packet : packets) {
                FuzzInput::AppendDatagram(seed, Op(static_cast<std::uint8_t>(source << 2), packet));
            }
            for (const auto& packet : signaling) {
                // Bit 0 selects the signaling path and bits 2-3 the source: source 2 gives op 9,
                // alice's address on another port. Source 3 would repeat source 0's endpoint.
                FuzzInput::AppendDatagram(seed, Op(static_cast<std::uint8_t>(source << 2 | 1), packet));
            }
            FuzzInput::AppendDatagram(seed, Op(3, step45));
            FuzzInput::AppendDatagram(seed, Op(2, none));
            FuzzInput::AppendDatagram(seed, Op(3, step45));
            // 0x12 is a callout with bit 4 set, the time-out; the plain 2 above runs the
            // keep-alive step. Each follows its own clock step.
            FuzzInput::AppendDatagram(seed, Op(0x12, none));
            const std::string name = "session_" + std::to_string(mode) + "_" + std::to_string(source);
            written += FuzzInput::WriteSeed(folder, name, seed) ? 1 : 0;
        }
    }
    // Two modes times three sources make six seeds; a single failed write makes the tool fail.
    return written == 6 ? 0 : 1;
}
