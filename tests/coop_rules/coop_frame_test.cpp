/*
 * Pins down the byte formats for coop play: a frame is the four bytes LARK, one type byte from
 * 0x30 to 0x3F, then a payload carried unchanged. Two payloads are tested on top of that, a list
 * of kill handles tied to a named sender and a damage state tied to a map, followed by the inbox
 * that holds such states until they expire. Table-driven cases feed the decoders hand-built bytes,
 * so an encoder and decoder that share the same mistake can't pass by agreeing with each other.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/coop_frame.h"
#include "model/rules/direct_damage.h"

namespace {

using Core::Quillmoor::CoopFrame;
using Core::Quillmoor::DecodeCoopFrame;
using Core::Quillmoor::EncodeCoopFrame;
using Core::Quillmoor::IsCoopFrameType;
using namespace Core::Quillmoor;

// A literal passed here ends at its first zero byte because it becomes a std::string on the way.
// Bytes that may be zero are therefore appended with Join instead.
std::vector<u8> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct DecodeCase {
    const char* name;
    std::vector<u8> frame;
    std::optional<u8> type; ///< none: refused
    std::vector<u8> payload;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failure prints the struct as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeCoopFrameTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCoopFrameTest, DecodesOrRefuses) {
    const DecodeCase& c = GetParam();
    const auto frame = DecodeCoopFrame(c.frame);
    // The assertion has to stop the test on a mismatch, since *c.type below is only valid when
    // both sides hold a value.
    ASSERT_EQ(frame.has_value(), c.type.has_value());
    if (frame) {
        EXPECT_EQ(frame->type, *c.type);
        EXPECT_EQ(frame->payload, c.payload);
    }
}

// The type byte is written as a character: '0' is 0x30 and '?' is 0x3F, the two accepted ends,
// while '/' (0x2F) and '@' (0x40) lie just outside.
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
    // Holds a zero, 0xFF and the magic itself, so an encoder or decoder that stops at zero,
    // escapes bytes or searches for LARK again would fail.
    const std::vector<u8> payload{0x00, 0xFF, 'L', 'A', 'R', 'K'};
    const auto frame = EncodeCoopFrame(0x35, payload);
    EXPECT_EQ(frame, (std::vector<u8>{'L', 'A', 'R', 'K', 0x35, 0x00, 0xFF, 'L', 'A', 'R', 'K'}));
    const auto decoded = DecodeCoopFrame(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, 0x35);
    EXPECT_EQ(decoded->payload, payload);
}

TEST(CoopFrame, TypeRangeIsTheHighNibbleThree) {
    // The counter is an int because a u8 wraps from 255 to 0 and the loop would never end.
    for (int type = 0; type < 256; ++type) {
        EXPECT_EQ(IsCoopFrameType(static_cast<u8>(type)), type >= 0x30 && type <= 0x3F) << type;
    }
}

// Lowest byte first: 0x1234 becomes 34 12 00 00.
std::vector<u8> Le32(std::initializer_list<u32> values) {
    std::vector<u8> out;
    for (const u32 v : values) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<u8>(v >> (8 * i)));
        }
    }
    return out;
}

std::vector<u8> Join(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DirectKills, EncodeCapsTheNameAt255AndTheHandlesAt300) {
    const std::string sender(300, 'a');
    std::vector<u32> handles(301);
    // Distinct values make the last check prove that the first 300 handles survive in order and
    // the 301st is the one dropped.
    for (u32 i = 0; i < handles.size(); ++i) {
        handles[i] = 0x1000 + i;
    }
    const auto payload = EncodeDirectKills(sender, handles);
    // One length byte, the name, a two-byte count, then four bytes per handle: 1 + 255 + 2 + 300 *
    // 4 = 1458.
    ASSERT_EQ(payload.size(), 1u + 255 + 2 + 1200);
    EXPECT_EQ(payload[0], 255);
    // The count follows the name at offset 1 + 255, low byte first: 300 is 0x012C, giving 2C then
    // 01.
    EXPECT_EQ(payload[256], 300 & 0xFF);
    EXPECT_EQ(payload[257], 300 >> 8);
    const auto kills = DecodeDirectKills(payload);
    ASSERT_TRUE(kills);
    EXPECT_EQ(kills->sender, std::string(255, 'a'));
    EXPECT_EQ(kills->handles, std::vector<u32>(handles.begin(), handles.begin() + 300));
}

struct KillsCase {
    const char* name;
    std::vector<u8> payload;
    std::optional<DirectKills> kills;
};

void PrintTo(const KillsCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeDirectKillsTest : public testing::TestWithParam<KillsCase> {};

TEST_P(DecodeDirectKillsTest, DecodesOnlyExactLengths) {
    EXPECT_EQ(DecodeDirectKills(GetParam().payload), GetParam().kills);
}

// The literal is split because a hex escape swallows every hex digit after it, and "ab" would be
// read as part of the number. The result is 13 bytes: 1 + 2 + 2 + 8.
const std::vector<u8> kTwoHandles = Join(Join(Bytes("\x02" "ab"), {2, 0}), Le32({0x1234, 0xFFFFFFFF}));

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeDirectKillsTest,
    testing::Values(
        KillsCase{"ThreeZeroBytes", {0, 0, 0}, DirectKills{"", {}}},
        KillsCase{"TwoHandles", kTwoHandles, DirectKills{"ab", {0x1234, 0xFFFFFFFF}}},
        KillsCase{"OneByteTooMany", Join(kTwoHandles, {0}), std::nullopt},
        KillsCase{"OneByteTooFew", std::vector<u8>(kTwoHandles.begin(), kTwoHandles.end() - 1), std::nullopt},
        KillsCase{"CountZeroAndATrailingByte", {0, 0, 0, 7}, std::nullopt},
        KillsCase{"Empty", {}, std::nullopt},
        KillsCase{"NameRunsPastTheEnd", {5, 'a', 'b'}, std::nullopt},
        KillsCase{"NoCount", {1, 'a', 0}, std::nullopt},
        // The decoder takes any count that matches the length, even above the encoder's cap.
        KillsCase{"MoreThan300", Join({0, 0x2D, 0x01}, std::vector<u8>(301 * 4, 0)),
                  DirectKills{"", std::vector<u32>(301, 0)}}),
    [](const auto& info) { return info.param.name; });

TEST(DirectKills, HandlesOfAllRecordsOnce) {
    const std::vector<DirectKills> list{{"a", {0x1234, 7}}, {"b", {0x1234}}, {"c", {}}};
    EXPECT_EQ(DirectKillHandles(list), (std::unordered_set<u32>{0x1234, 7}));
    EXPECT_TRUE(DirectKillHandles({}).empty());
}

TEST(DirectKills, ARecordIsTakenOnlyFromTheMemberItNames) {
    const auto payload = EncodeDirectKills("hunter-01", std::vector<u32>{5, 6});
    const auto own = DirectKillsFromPeer(payload, "hunter-01");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->handles, (std::vector<u32>{5, 6}));
    // A peer that speaks for another member, an unknown peer id, a bad payload.
    EXPECT_FALSE(DirectKillsFromPeer(payload, "hunter-02"));
    // A prefix of the sender's name is not enough; the whole name must match.
    EXPECT_FALSE(DirectKillsFromPeer(payload, "hunter-0"));
    EXPECT_FALSE(DirectKillsFromPeer(payload, ""));
    // An empty peer id is refused even when the record's own name is empty too, so equality alone
    // doesn't admit a record.
    EXPECT_FALSE(DirectKillsFromPeer(EncodeDirectKills("", {}), ""));
    EXPECT_FALSE(DirectKillsFromPeer(std::vector<u8>(payload.begin(), payload.end() - 1), "hunter-01"));
}

TEST(DirectDamage, FrameLayout) {
    const std::vector<u8> payload{1, 2, 3, 4, 5, 6, 7, 8};
    // The map id goes between the type byte and the payload in little-endian order.
    EXPECT_EQ(EncodeDirectDamage(0x1C000000, payload),
              Join(Bytes("LARK0"), Join({0x00, 0x00, 0x00, 0x1C}, payload)));
    // An unchecked payload is still sent as given.
    EXPECT_EQ(EncodeDirectDamage(1, Bytes("xyz")).size(), 12u);
}

struct DamageCase {
    const char* name;
    std::vector<u8> frame;
    bool decodes;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeDirectDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DecodeDirectDamageTest, DecodesOnlyAnEnemyHpPayload) {
    const auto state = DecodeDirectDamage(GetParam().frame);
    ASSERT_EQ(state.has_value(), GetParam().decodes);
    if (state) {
        EXPECT_EQ(state->map, 0x18010000u);
        // The payload starts after 4 magic bytes, 1 type byte and 4 map bytes, hence offset 9.
        EXPECT_EQ(state->payload, std::vector<u8>(GetParam().frame.begin() + 9, GetParam().frame.end()));
    }
}

// Read as little-endian this is 0x18010000, the map expected of each case that decodes.
const std::vector<u8> kMap = {0x00, 0x00, 0x01, 0x18};
const std::vector<u8> kKey(8, 0xAB);

// The shortest accepted frame is 5 + 4 + 8 = 17 bytes. After the key, 24 more bytes are accepted
// but 13 are refused.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeDirectDamageTest,
    testing::Values(DamageCase{"KeyOnly", Join(Join(Bytes("LARK0"), kMap), kKey), true},
                    DamageCase{"TwoEntries", Join(Join(Join(Bytes("LARK0"), kMap), kKey), std::vector<u8>(24, 1)), true},
                    DamageCase{"NinePayloadless", Join(Bytes("LARK0"), kMap), false},
                    DamageCase{"EightBytes", Join(Bytes("LARK0"), {0, 0, 1}), false},
                    DamageCase{"EntryCut", Join(Join(Join(Bytes("LARK0"), kMap), kKey), std::vector<u8>(13, 1)), false},
                    DamageCase{"OtherType", Join(Join(Bytes("LARK1"), kMap), kKey), false},
                    DamageCase{"OtherMagic", Join(Join(Bytes("LARX0"), kMap), kKey), false}),
    [](const auto& info) { return info.param.name; });

TEST(DirectDamageInbox, KeepsAStateFor2000MsAndListsTheNewestFirst) {
    DirectDamageInbox inbox;
    const u64 a = DirectDamageInbox::SenderKey(0x7F000001, 9000);
    const u64 b = DirectDamageInbox::SenderKey(0x7F000001, 9001);
    const u64 c = DirectDamageInbox::SenderKey(0x7F000002, 9000);
    // Widening to u64 before the shift keeps the address bits that a 32-bit shift would lose. With
    // the address above the port, keys sort by address first, so a < b < c.
    EXPECT_EQ(a, (u64{0x7F000001} << 16) | 9000);
    // States arrive in the order c, b, a, so the expected listing can't come from insertion order.
    // The map numbers serve as tags.
    inbox.Take(c, {3, {}}, 1000);
    inbox.Take(b, {2, {}}, 1500);
    inbox.Take(a, {1, {}}, 1500);
    inbox.Take(c, {4, {}}, 1200); // replaces c's older state

    auto maps = [](const std::vector<MemberMapState>& states) {
        std::vector<u32> out;
        for (const auto& s : states) {
            out.push_back(s.map);
        }
        return out;
    };
    // Same millisecond: ascending sender key.
    EXPECT_EQ(maps(inbox.Fresh(3200)), (std::vector<u32>{1, 2, 4}));
    // c's state from 1200 is exactly 2000 ms old at 3200 and still listed; at 3201 it is gone.
    EXPECT_EQ(maps(inbox.Fresh(3201)), (std::vector<u32>{1, 2}));
    // Size takes no time, so the drop to 2 shows that Fresh removes expired states rather than
    // just hiding them. The calls must therefore run forward in time.
    EXPECT_EQ(inbox.Size(), 2u);
    EXPECT_EQ(maps(inbox.Fresh(3500)), (std::vector<u32>{1, 2}));
    EXPECT_EQ(maps(inbox.Fresh(3501)), (std::vector<u32>{}));
    EXPECT_EQ(inbox.Size(), 0u);
}

} // namespace
