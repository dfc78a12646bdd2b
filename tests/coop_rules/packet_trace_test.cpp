// The native packet trace's pure side, as tables of its documented cases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/packet_trace.h"

namespace {

using namespace Core::Quillmoor;

// Type goes to bytes 0 to 3 and length to bytes 4 to 7, both little-endian; the rest is 0xEE
// filler. total is separate from length so that a test can make a packet shorter or longer than it
// declares. It must be at least 8, as the loop writes the header unchecked.
std::vector<u8> Packet(u32 type, u32 length, std::size_t total) {
    std::vector<u8> bytes(total, 0xEE);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<u8>(type >> (8 * i));
        bytes[4 + i] = static_cast<u8>(length >> (8 * i));
    }
    return bytes;
}

// Copies by iterator range, so NUL bytes inside the string survive.
std::vector<u8> Text(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(PacketTrace, ModesAndKeptBytes) {
    EXPECT_EQ(ParsePacketTraceMode("1"), PacketTraceMode::UnknownPayloads);
    EXPECT_EQ(ParsePacketTraceMode("on"), PacketTraceMode::UnknownPayloads);
    EXPECT_EQ(ParsePacketTraceMode("full"), PacketTraceMode::EveryPayload);
    // The match is exact: another case or a trailing space turns the trace off instead of being
    // forgiven.
    for (const char* text : {"FULL", "2", "off", "", "on "}) {
        EXPECT_EQ(ParsePacketTraceMode(text), PacketTraceMode::Off) << text;
    }
    EXPECT_EQ(ParsePacketTraceMode(nullptr), PacketTraceMode::Off);

    for (u32 type : {41u, 52u, 61u, 65u, 67u}) {
        EXPECT_TRUE(NativePayloadUnknown(type)) << type;
    }
    // Direct neighbours of the unknown types. 66 lies between two of them, so 65 to 67 must not be
    // handled as a range.
    for (u32 type : {40u, 42u, 51u, 60u, 66u, 68u, 0u}) {
        EXPECT_FALSE(NativePayloadUnknown(type)) << type;
    }

    struct Case {
        PacketTraceMode mode;
        u32 type;
        u64 length;
        u64 kept;
    };
    // A traced payload keeps min(length, 512) bytes: 1000 gives 512 and 100 gives 100. In
    // UnknownPayloads mode type 52 is traced and 53 keeps nothing; Off keeps nothing even for the
    // unknown type 41.
    for (const Case& c : {Case{PacketTraceMode::EveryPayload, 3, 1000, 512},
                          Case{PacketTraceMode::EveryPayload, 3, 100, 100},
                          Case{PacketTraceMode::UnknownPayloads, 52, 1000, 512},
                          Case{PacketTraceMode::UnknownPayloads, 53, 100, 0},
                          Case{PacketTraceMode::Off, 41, 100, 0}}) {
        EXPECT_EQ(TracedPayloadBytes(c.mode, c.type, c.length), c.kept) << c.type << " " << c.length;
    }
}

TEST(PacketTrace, Framing) {
    const auto empty = DecodeNativePacket(Packet(5, 0, 8));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->first, 5u);
    EXPECT_TRUE(empty->second.empty());

    // The largest packet accepted: 8 header bytes plus 25592 of payload make 25600. The vector is
    // named because the decoded payload points into it, as the address check shows, so it must
    // outlive the result.
    const std::vector<u8> full = Packet(67, 25592, 25600);
    const auto largest = DecodeNativePacket(full);
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->second.data(), full.data() + 8);
    EXPECT_EQ(largest->second.size(), 25592u);

    // 12 bytes follow the header but 2 are declared, and the declared length wins.
    const auto tail = DecodeNativePacket(Packet(1, 2, 20));
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->second.size(), 2u);

    EXPECT_FALSE(DecodeNativePacket(Packet(68, 0, 8)));
    // One byte over the limit is refused although all 25601 bytes are present.
    EXPECT_FALSE(DecodeNativePacket(Packet(5, 25593, 25601)));
    // 17 bytes leave 9 for a payload declared as 10.
    EXPECT_FALSE(DecodeNativePacket(Packet(5, 10, 17)));
    // Adding the header size in 32 bits would wrap to 7 and pass as fitting into 64 bytes.
    EXPECT_FALSE(DecodeNativePacket(Packet(5, 0xFFFFFFFF, 64)));
    EXPECT_FALSE(DecodeNativePacket(std::vector<u8>(7, 0)));
}

TEST(PacketTrace, OnlineIds) {
    // The explicit length keeps the NUL in the string; the name ends there and the "zz" behind it
    // is ignored.
    EXPECT_EQ(NpOnlineIdAt(Text(std::string("abc\0zz", 6))), "abc");
    EXPECT_EQ(NpOnlineIdAt(Text(std::string("Player_1-x\0", 11))), "Player_1-x");
    EXPECT_EQ(NpOnlineIdAt(Text(std::string(16, 'q') + '\0')), std::string(16, 'q'));
    // Two characters are too few and, in the next line, 17 are too many, while 3 and 16 pass
    // above.
    EXPECT_EQ(NpOnlineIdAt(Text(std::string("ab\0", 3))), std::nullopt);
    EXPECT_EQ(NpOnlineIdAt(Text(std::string(17, 'q') + '\0')), std::nullopt);
    EXPECT_EQ(NpOnlineIdAt(Text(std::string("a.b\0", 4))), std::nullopt);
    EXPECT_EQ(NpOnlineIdAt(Text("ab")), std::nullopt);
    EXPECT_EQ(NpOnlineIdAt({}), std::nullopt);
}

TEST(PacketTrace, RecordsAndTheirReader) {
    // The size of 12 differs from the 2 payload bytes on purpose: a record may hold less than the
    // whole packet.
    NativePacketRecord record{false, 5, 12, "Player_1", 0x1C000000, -1, 3, {0x01, 0x02}};
    EXPECT_EQ(NativePacketTraceKind(record.sent), "net-in");
    EXPECT_EQ(NativePacketTraceKind(true), "net-out");
    const TraceFields fields = NativePacketFields(record);
    // Field order counts in this comparison. ch and map are hex with leading zeros, size is
    // decimal and sync keeps its sign.
    EXPECT_EQ(fields, (TraceFields{{"ch", "05"},
                                   {"size", "12"},
                                   {"peer", "Player_1"},
                                   {"map", "1c000000"},
                                   {"sync", "-1"},
                                   {"match", "3"},
                                   {"payload", "0102"}}));
    const auto line = EncodeTraceRecord({1, "net-in", fields});
    EXPECT_EQ(ParseNativePacketRecord(*ParseTraceRecord(line)), record);

    record.payload.clear();
    record.sent = true;
    // The direction is not among the fields; the reader takes it from the kind, so the kind here
    // must agree with record.sent. An empty payload leaves its field out, hence six fields.
    const TraceRecord sent{1, "net-out", NativePacketFields(record)};
    EXPECT_EQ(sent.fields.size(), 6u);
    EXPECT_EQ(ParseNativePacketRecord(sent), record);

    // Works on a copy, so sent stays whole for the later cases.
    const auto without = [&](const char* key) {
        TraceRecord r = sent;
        std::erase_if(r.fields, [&](const auto& f) { return f.first == key; });
        return r;
    };
    // A missing peer reads as an empty name, but a missing sync voids the whole record.
    EXPECT_EQ(ParseNativePacketRecord(without("peer"))->peer, "");
    EXPECT_EQ(ParseNativePacketRecord(without("sync")), std::nullopt);
    TraceRecord bad = sent;
    bad.fields[0].second = "44"; // type 68
    EXPECT_EQ(ParseNativePacketRecord(bad), std::nullopt);
    bad = sent;
    // sent has no payload field, so this adds the first one, with a digit that is not hex.
    bad.fields.emplace_back("payload", "0g");
    EXPECT_EQ(ParseNativePacketRecord(bad), std::nullopt);
    bad = sent;
    bad.kind = "net";
    EXPECT_EQ(ParseNativePacketRecord(bad), std::nullopt);
}

} // namespace
