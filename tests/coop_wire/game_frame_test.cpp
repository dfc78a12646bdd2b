// The game frame's byte layout and every malformed form the decoder refuses.

#include <string>

#include <gtest/gtest.h>

#include "model/wire/game_frame.h"
#include "test_bytes.h"

namespace {

using namespace QuillmoorCoop;
using CoopWireTest::Hex;

// Fixes the exact bytes, so a change that encodes and decodes consistently but alters the wire
// format still fails. The 37 bytes are version, sender length, sender, three 32-bit words and a
// 16-bit entry count (18 bytes), then one entry of 10 bytes and one of 9.
TEST(GameFrame, LayoutIsLittleEndianWithoutPadding) {
    GameFrame frame;
    frame.sender = "ab";
    frame.session = 0x04030201;
    frame.peer_session = 0x0d0c0b0a;
    frame.ack = 7;
    // 0x100 sets only the second byte of the sequence number, 00 01 00 00, so a swapped byte order
    // would show here.
    frame.entries.push_back({PacketClass::Reliable, 0x100, {0xee}});
    frame.entries.push_back({PacketClass::Unreliable, 2, {}});
    const auto expected = Hex("01 02 61 62  01 02 03 04  0a 0b 0c 0d  07 00 00 00  02 00"
                              "01 00 01 00 00 01 00 00 00 ee"
                              "00 02 00 00 00 00 00 00 00");
    EXPECT_EQ(EncodeGameFrame(frame), expected);
    const auto decoded = DecodeGameFrame(expected);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sender, "ab");
    EXPECT_EQ(decoded->session, 0x04030201u);
    EXPECT_EQ(decoded->peer_session, 0x0d0c0b0au);
    EXPECT_EQ(decoded->ack, 7u);
    ASSERT_EQ(decoded->entries.size(), 2u);
    EXPECT_EQ(decoded->entries[0].packet_class, PacketClass::Reliable);
    EXPECT_EQ(decoded->entries[0].seq, 0x100u);
    EXPECT_EQ(decoded->entries[0].data, std::vector<uint8_t>{0xee});
    EXPECT_EQ(decoded->entries[1].packet_class, PacketClass::Unreliable);
    EXPECT_TRUE(decoded->entries[1].data.empty());
}

TEST(GameFrame, FrameWithoutEntriesIsSixteenPlusSenderBytes) {
    GameFrame frame;
    frame.sender = "xyz";
    frame.session = 1;
    const auto bytes = EncodeGameFrame(frame);
    // Version, sender length, three words of four bytes and a two-byte count make 1 + 1 + 12 + 2 =
    // 16.
    ASSERT_EQ(bytes.size(), 16u + 3u);
    const auto decoded = DecodeGameFrame(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->entries.empty());
}

TEST(GameFrame, LongSenderIsCutTo255Bytes) {
    GameFrame frame;
    frame.sender = std::string(300, 's');
    const auto bytes = EncodeGameFrame(frame);
    // The length goes into one byte, where 300 would wrap to 44 and leave the decoder reading
    // sender text as the session.
    EXPECT_EQ(bytes[1], 255);
    const auto decoded = DecodeGameFrame(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->sender, std::string(255, 's'));
}

struct BadFrame {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* hex;
};

// Without this, GoogleTest would print the parameter as raw bytes, which here are just two
// pointers.
void PrintTo(const BadFrame& bad, std::ostream* out) { *out << bad.name; }

// Sender "a", session 1, peer session 0, ack 0, then the count and entries.
#define HEADER "01 01 61 01 00 00 00 00 00 00 00 00 00 00 00 "

// WrongVersion and VersionZero are complete 16-byte frames, so only their first byte can get them
// refused. HugeLength claims 0xffffffff bytes, which would wrap a 32-bit sum of offset and length.
// The two ByteAfter forms require the content to end exactly at the last byte of the datagram.
const BadFrame kBadFrames[] = {
    {"Empty", ""},
    {"OneByte", "01"},
    {"WrongVersion", "02 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"VersionZero", "00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    {"SenderPastTheEnd", "01 05 61 62"},
    {"SessionShort", "01 01 61 01 00 00"},
    {"PeerSessionShort", "01 01 61 01 00 00 00 00 00"},
    {"AckShort", "01 01 61 01 00 00 00 00 00 00 00 00 00 00"},
    {"CountShort", HEADER},
    {"CountWithNoEntry", HEADER "01 00"},
    {"ClassAboveOne", HEADER "01 00 02 00 00 00 00 00 00 00 00"},
    {"ClassAllOnes", HEADER "01 00 ff 00 00 00 00 00 00 00 00"},
    {"SeqShort", HEADER "01 00 01 00 00"},
    {"LengthShort", HEADER "01 00 01 00 00 00 00 01 00"},
    {"DataPastTheEnd", HEADER "01 00 01 00 00 00 00 03 00 00 00 aa bb"},
    {"HugeLength", HEADER "01 00 01 00 00 00 00 ff ff ff ff aa"},
    {"SecondEntryMissing", HEADER "02 00 01 00 00 00 00 00 00 00 00"},
    {"HugeCount", HEADER "ff ff 01 00 00 00 00 00 00 00 00"},
    {"ByteAfterLastEntry", HEADER "01 00 01 00 00 00 00 01 00 00 00 aa 00"},
    {"ByteAfterEmptyFrame", HEADER "00 00 00"},
};

#undef HEADER

class BadFrameTest : public testing::TestWithParam<BadFrame> {};

TEST_P(BadFrameTest, IsRefused) {
    EXPECT_FALSE(DecodeGameFrame(Hex(GetParam().hex)).has_value());
}

INSTANTIATE_TEST_SUITE_P(GameFrame, BadFrameTest, testing::ValuesIn(kBadFrames),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
