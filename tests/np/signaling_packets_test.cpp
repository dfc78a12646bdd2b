// The signaling packets' byte layouts and the receive thread's handling of
// every datagram by size and class, with the sends captured by hooks.

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_packets.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"

namespace {
namespace signaling_packets_test {

namespace Sig = Libraries::Np::NpSignaling;

// The text's length is taken up to its first zero byte, so this suits only datagrams that contain
// no zeros; the ones with zero bytes are built as vectors instead.
std::vector<u8> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(SignalingPacketLayout, ControlFieldsAtTheirOffsets) {
    Sig::SignalingControl packet;
    packet.kind = 3;
    // The name has 19 characters and the field holds 16, so "xyz" is cut off and no zero byte
    // follows the rest. IdText must therefore stop at 16 by itself.
    packet.sender = Sig::IdBytes("alice_0123456789xyz");
    packet.receiver = Sig::IdBytes("bob");
    // Four different byte values make the order visible: stored low byte first, offset 38 holds 04
    // and offset 41 holds 01.
    packet.conn_id = 0x01020304;
    packet.external_addr = htonl(0x0A000102);
    packet.reason = 1;
    const auto bytes = Sig::EncodeControl(packet);
    // The 50 bytes are magic 0-3, class 4, kind 5, sender 6-21, receiver 22-37, connection id
    // 38-41, address 42-45, two zero bytes 46-47 and reason 48-49.
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("LARK\x10"));
    EXPECT_EQ(bytes[5], 3);
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 22), "alice_0123456789") << "16 bytes, no terminator";
    // Reading the field as a C string works because "bob" is shorter than 16 and the rest of the
    // field is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 22)), "bob");
    EXPECT_EQ(bytes[38], 0x04);
    EXPECT_EQ(bytes[41], 0x01) << "little-endian connection id";
    EXPECT_EQ(bytes[42], 10) << "the address keeps network order";
    EXPECT_EQ(bytes[45], 2);
    EXPECT_EQ(bytes[46] | bytes[47], 0);
    EXPECT_EQ(bytes[48], 1);
    EXPECT_EQ(bytes[49], 0);
    const auto back = Sig::DecodeControl(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->conn_id, packet.conn_id);
    EXPECT_EQ(back->external_addr, packet.external_addr);
    EXPECT_EQ(back->reason, 1);
    EXPECT_EQ(Sig::IdText(back->sender), "alice_0123456789");
}

TEST(SignalingPacketLayout, HandshakeAndEchoFieldsAtTheirOffsets) {
    Sig::SignalingHandshake handshake;
    handshake.kind = 4;
    handshake.sender = Sig::IdBytes("carol");
    handshake.conn_id = 77;
    handshake.external_addr = htonl(0x0A0B0C0D);
    handshake.timestamp = 0x1122334455667788ull;
    const auto hs = Sig::EncodeHandshake(handshake);
    // The handshake shares the control packet's layout up to the connection id. Then come four
    // zero bytes at 42, the address at 46, four more zero bytes at 50 and the timestamp at 54-61,
    // which gives 62.
    ASSERT_EQ(hs.size(), 62u);
    EXPECT_EQ(hs[4], 7);
    EXPECT_EQ(hs[38], 77);
    for (int i = 42; i < 46; ++i) EXPECT_EQ(hs[i], 0) << i;
    EXPECT_EQ(hs[46], 0x0A);
    for (int i = 50; i < 54; ++i) EXPECT_EQ(hs[i], 0) << i;
    EXPECT_EQ(hs[54], 0x88);
    EXPECT_EQ(hs[61], 0x11);
    EXPECT_EQ(Sig::DecodeHandshake(hs)->timestamp, handshake.timestamp);

    // The fields are the reply flag, the connection id and the timestamp. The flag has no byte of
    // its own: it selects class 6 over class 5. So 5 + 4 + 8 bytes make 17.
    const auto echo = Sig::EncodeEcho({true, 0xAABBCCDD, 0x0102030405060708ull});
    ASSERT_EQ(echo.size(), 17u);
    EXPECT_EQ(echo[4], 6);
    EXPECT_EQ(echo[5], 0xDD);
    EXPECT_EQ(echo[9], 0x08);
    EXPECT_EQ(echo[16], 0x01);
}

// Only the exact size with the magic and the right class decodes.
TEST(SignalingPacketLayout, SizesAndClassesDecide) {
    struct Case {
        std::size_t size;
        u8 packet_class;
        bool control, handshake, echo;
    };
    // The sizes one below and one above each valid one are refused, and so is a right size with a
    // class belonging to another packet.
    const Case cases[] = {
        {50, 16, true, false, false},  {49, 16, false, false, false}, {51, 16, false, false, false},
        {50, 15, false, false, false}, {62, 7, false, true, false},   {62, 5, false, false, false},
        {61, 7, false, false, false},  {17, 5, false, false, true},   {17, 6, false, false, true},
        {17, 7, false, false, false},  {16, 5, false, false, false},  {18, 6, false, false, false},
    };
    for (const Case& c : cases) {
        // All other bytes stay zero, so the outcome rests on size, magic and class alone; an
        // all-zero body still decodes.
        std::vector<u8> bytes(c.size, 0);
        std::memcpy(bytes.data(), "LARK", 4);
        bytes[4] = c.packet_class;
        EXPECT_EQ(Sig::DecodeControl(bytes).has_value(), c.control) << c.size << "/" << int(c.packet_class);
        EXPECT_EQ(Sig::DecodeHandshake(bytes).has_value(), c.handshake) << c.size << "/" << int(c.packet_class);
        EXPECT_EQ(Sig::DecodeEcho(bytes).has_value(), c.echo) << c.size << "/" << int(c.packet_class);
        // One changed letter in the magic must make all three decoders refuse, including the one
        // that has just accepted these bytes.
        bytes[0] = 'l';
        EXPECT_FALSE(Sig::DecodeControl(bytes) || Sig::DecodeHandshake(bytes) || Sig::DecodeEcho(bytes));
    }
}

// --- The receive thread's handling, with captured sends --------------------

struct Sent {
    // The bytes are copied during the hook call, so a test can read them after the sender's buffer
    // is gone.
    std::vector<u8> bytes;
    u32 addr;
    u16 port;
};
std::mutex g_sent_mutex;
std::vector<Sent> g_signaling_sent;

// Reports the whole length as sent, so the calling code sees a successful send.
s32 CaptureSignaling(const void* data, u32 length, u32 addr, u16 port) {
    std::scoped_lock lock(g_sent_mutex);
    const auto* bytes = static_cast<const u8*>(data);
    g_signaling_sent.push_back({{bytes, bytes + length}, addr, port});
    return static_cast<s32>(length);
}

// The start value is above 2^32 (4,294,967,296), so the clock's low 32 bits differ from its full
// value. SetUp does not reset it; a test that depends on the time sets it itself.
std::atomic<s64> g_now{5'000'000'000};
s64 ManualNow() {
    return g_now.load();
}

class SignalingReceive : public ::testing::Test {
protected:
    // Connection 42 is the one entry in the state, with its samples left at their initial value of
    // -1. Tests that expect an effect name 42, and a datagram wrongly accepted for 42 would show
    // up in its samples.
    void SetUp() override {
        Sig::Stubs::TransportHooks hooks;
        hooks.signaling_send_to = &CaptureSignaling;
        Sig::Stubs::SetTransportHooks(hooks);
        Sig::SetSignalingClock(&ManualNow);
        std::scoped_lock lock(g_sent_mutex);
        g_signaling_sent.clear();
        Sig::SignalingMutexGuard guard;
        Sig::g_connections.clear();
        Sig::ConnectionInfo conn;
        conn.conn_id = 42;
        conn.status = 2;
        conn.state = Sig::kStateEstablished;
        Sig::g_connections[42] = conn;
    }
    // Drops the pointers to this file's functions and empties the shared state, so tests that run
    // later in the same process do not inherit them.
    void TearDown() override {
        Sig::Stubs::SetTransportHooks({});
        Sig::SetSignalingClock(nullptr);
        Sig::SignalingMutexGuard guard;
        Sig::g_connections.clear();
    }
    // Empties the list as it reads it, so each call returns just the sends made since the one
    // before.
    static std::vector<Sent> TakeSent() {
        std::scoped_lock lock(g_sent_mutex);
        return std::exchange(g_signaling_sent, {});
    }
    static std::array<s32, 6> Samples() {
        Sig::SignalingMutexGuard guard;
        return Sig::g_connections[42].rtt_samples;
    }
};

TEST_F(SignalingReceive, EchoRequestAnsweredToItsSourceWithoutAConnection) {
    // No connection has the id 9999, yet the answer must go out: the reply is built from the
    // datagram and its source address alone.
    auto request = Sig::EncodeEcho({false, 9999, 123456});
    Sig::ReceiveSignalingDatagram(htonl(0x0A000009), htons(4000), request.data(), request.size());
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].addr, htonl(0x0A000009));
    EXPECT_EQ(sent[0].port, htons(4000));
    // Turning the request's class byte from 5 to 6 gives the expected reply; connection id and
    // timestamp must come back untouched.
    request[4] = 6;
    EXPECT_EQ(sent[0].bytes, std::vector<u8>(request.begin(), request.end())) << "the same bytes as class 6";
}

// The round trip on the low 32 bits of both clocks; not positive records 0.
TEST_F(SignalingReceive, EchoReplyRecordsTheRoundTrip) {
    struct Case {
        s64 now;
        u64 stamp;
        s32 sample;
    };
    // In the last case the low words are 0x10 for now and 0xFFFFFFF0 for the stamp. Subtracting
    // modulo 2^32 gives 0x20, the true distance across the wrap. In the second case the difference
    // is -500, which is stored as 0.
    const Case cases[] = {
        {5'000'100'000, 5'000'000'000, 100'000},
        {5'000'000'000, 5'000'000'500, 0},          // ahead of the receiver: 0
        {5'000'000'000, 5'000'000'000, 0},          // no difference: 0
        {0x100000010ll, 0xFFFFFFF0ull, 0x20},       // across the low word's wrap
    };
    // Each reply fills the next slot, even when its sample is 0, so four cases use slots 0 to 3 of
    // the six.
    int slot = 0;
    for (const Case& c : cases) {
        g_now = c.now;
        const auto reply = Sig::EncodeEcho({true, 42, c.stamp});
        Sig::ReceiveSignalingDatagram(htonl(0x0A000009), htons(4000), reply.data(), reply.size());
        EXPECT_EQ(Samples()[slot++], c.sample) << c.now << " " << c.stamp;
    }
    // A reply must not itself be answered, or two peers would keep sending replies to each other.
    EXPECT_TRUE(TakeSent().empty());
}

// Nothing but a well-formed echo or handshake reaches the state; nothing is sent.
TEST_F(SignalingReceive, DropsWhatTheSizesRefuse) {
    // The fourth entry has a valid echo's 17 bytes and fails on its magic alone. Its literal is
    // split after \x05 because a hex escape would otherwise take in the digits that follow. The
    // sixth names connection 42, so only its class keeps it from being recorded.
    const std::vector<std::vector<u8>> refused = {
        {},
        Bytes("LAR"),
        Bytes("LARK"),
        Bytes("XARK\x05" "0123456789ab"),
        [] { std::vector<u8> b(62, 0); std::memcpy(b.data(), "LARK\x05", 5); return b; }(),
        [] { std::vector<u8> b(17, 0); std::memcpy(b.data(), "LARK\x07", 5); b[5] = 42; return b; }(),
        [] { std::vector<u8> b(17, 0); std::memcpy(b.data(), "LARK\x10", 5); return b; }(),
    };
    for (const auto& bytes : refused) {
        Sig::ReceiveSignalingDatagram(htonl(0x0A000009), htons(4000), bytes.data(), bytes.size());
    }
    EXPECT_TRUE(TakeSent().empty());
    // -1 marks a slot never written, which differs from the 0 that an unusable round trip stores.
    EXPECT_EQ(Samples()[0], -1);
}

} // namespace signaling_packets_test
} // namespace
