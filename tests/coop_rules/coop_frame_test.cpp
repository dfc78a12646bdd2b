#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/coop_frame.h"

namespace {

using Core::Quillmoor::CoopFrame;
using Core::Quillmoor::DecodeCoopFrame;
using Core::Quillmoor::EncodeCoopFrame;
using Core::Quillmoor::IsCoopFrameType;

std::vector<u8> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct DecodeCase {
    const char* name;
    std::vector<u8> frame;
    std::optional<u8> type; ///< none: refused
    std::vector<u8> payload;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeCoopFrameTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCoopFrameTest, DecodesOrRefuses) {
    const DecodeCase& c = GetParam();
    const auto frame = DecodeCoopFrame(c.frame);
    ASSERT_EQ(frame.has_value(), c.type.has_value());
    if (frame) {
        EXPECT_EQ(frame->type, *c.type);
        EXPECT_EQ(frame->payload, c.payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeCoopFrameTest,
    testing::Values(DecodeCase{"EmptyPayload", Bytes("LARK>"), 0x3E, {}},
                    DecodeCase{"LowestType", Bytes("LARK0\x01\x02"), 0x30, {1, 2}},
                    DecodeCase{"HighestType", Bytes("LARK?x"), 0x3F, {'x'}},
                    DecodeCase{"GamePacketType", Bytes("LARK@x"), std::nullopt, {}},
                    DecodeCase{"TypeBelow", Bytes("LARK/"), std::nullopt, {}},
                    DecodeCase{"OtherMagic", Bytes("LARX5"), std::nullopt, {}},
                    DecodeCase{"MagicOnly", Bytes("LARK"), std::nullopt, {}},
                    DecodeCase{"Empty", {}, std::nullopt, {}}),
    [](const auto& info) { return info.param.name; });

TEST(CoopFrame, EncodeWrapsPayloadUnchangedAndRoundTrips) {
    const std::vector<u8> payload{0x00, 0xFF, 'L', 'A', 'R', 'K'};
    const auto frame = EncodeCoopFrame(0x35, payload);
    EXPECT_EQ(frame, (std::vector<u8>{'L', 'A', 'R', 'K', 0x35, 0x00, 0xFF, 'L', 'A', 'R', 'K'}));
    const auto decoded = DecodeCoopFrame(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, 0x35);
    EXPECT_EQ(decoded->payload, payload);
}

TEST(CoopFrame, TypeRangeIsTheHighNibbleThree) {
    for (int type = 0; type < 256; ++type) {
        EXPECT_EQ(IsCoopFrameType(static_cast<u8>(type)), type >= 0x30 && type <= 0x3F) << type;
    }
}

} // namespace
