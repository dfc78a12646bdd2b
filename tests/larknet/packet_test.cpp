/*
 * Checks the framing of client packets: a 15-byte header, then the body, with numbers written
 * lowest byte first. Packets come from BuildPacket or FramePacket, and the first is read back
 * through ParseHeader. The parameterised cases probe the limits on total_size and feed ExtractBlob
 * hand-made bodies, before a round trip through MakeBlob.
 */
#include <gtest/gtest.h>

#include "emulator/larknet/client.h"
#include "emulator/larknet/packet.h"

namespace LarkNet {
namespace {

// The header is one type byte, two of command, four of total size and eight of packet id. Command
// 115 is 73 00, and size 17 counts the 15 header bytes plus two of body.
TEST(Packet, RequestHeaderIsLittleEndian) {
    const LarkNetClient client;
    const auto packet = client.BuildPacket(CommandType::SendRoomMessage, 0x0102030405060708ULL, {0xAA, 0xBB});
    const std::vector<std::uint8_t> expected{0x00, 0x73, 0x00, 0x11, 0x00, 0x00, 0x00, 0x08, 0x07,
                                             0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB};
    EXPECT_EQ(packet, expected);
    const PacketHeader header = ParseHeader(packet.data());
    EXPECT_EQ(header.type, 0);
    EXPECT_EQ(header.command, 115);
    EXPECT_EQ(header.total_size, 17u);
    EXPECT_EQ(header.packet_id, 0x0102030405060708ULL);
}

TEST(Packet, HeaderOnlyRequestIsFifteenBytes) {
    const auto packet = FramePacket(PacketType::Request, 39, 2, {});
    ASSERT_EQ(packet.size(), HeaderSize);
    EXPECT_EQ(LarkNetClient::GetLE32(packet.data() + 3), 15u);
}

struct SizeCase {
    std::uint32_t total_size;
    bool valid;
};

class TotalSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TotalSize, BoundsAreInclusive) {
    EXPECT_EQ(IsValidTotalSize(GetParam().total_size), GetParam().valid);
}

// The size becomes the test's name, so a value listed twice would clash.
INSTANTIATE_TEST_SUITE_P(Packet, TotalSize,
                         testing::Values(SizeCase{14, false}, SizeCase{15, true},
                                         SizeCase{8388608, true}, SizeCase{8388609, false},
                                         SizeCase{0xFFFFFFFF, false}, SizeCase{0, false}),
                         [](const auto& info) { return std::to_string(info.param.total_size); });

struct BlobCase {
    const char* name;
    std::vector<std::uint8_t> body;
    int offset;
    std::string expected;
};

class Blob : public testing::TestWithParam<BlobCase> {};

TEST_P(Blob, ReadsOnlyWholeBlobs) {
    EXPECT_EQ(LarkNetClient::ExtractBlob(GetParam().body, GetParam().offset), GetParam().expected);
}

// A blob fits when offset + 4 + length stays within the body: ExactEnd needs 1 + 4 + 3 = 8 of 8
// bytes, OnePastEnd needs 9. Summed in 32 bits, NearTwoToThe32 would wrap to 4 and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Packet, Blob,
    testing::Values(
        BlobCase{"ExactEnd", {0, 3, 0, 0, 0, 'a', 'b', 'c'}, 1, "abc"},
        BlobCase{"OnePastEnd", {0, 4, 0, 0, 0, 'a', 'b', 'c'}, 1, ""},
        BlobCase{"NearTwoToThe32", {0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 1, ""},
        BlobCase{"LengthZero", {0, 0, 0, 0, 0}, 1, ""},
        BlobCase{"FewerThanFourBytes", {0, 1, 0, 0}, 1, ""},
        BlobCase{"OffsetPastEnd", {1, 0, 0, 0, 'x'}, 9, ""},
        BlobCase{"EmptyBody", {}, 0, ""},
        BlobCase{"AtZero", {1, 0, 0, 0, 'x', 'y'}, 0, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Packet, BlobRoundTrips) {
    const auto blob = MakeBlob("hello");
    EXPECT_EQ(blob.size(), 9u);
    EXPECT_EQ(LarkNetClient::ExtractBlob(blob, 0), "hello");
}

} // namespace
} // namespace LarkNet
