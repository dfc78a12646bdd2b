// The envelope's wire conventions and the inputs the reader refuses.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/wire/envelope.h"
#include "test_bytes.h"

namespace {

using QuillmoorCoop::DecodeEnvelope;
using QuillmoorCoop::EncodeEnvelope;

using CoopWireTest::Hex;

// The hex in bytes serves twice, as what the built envelope must encode to and as what the decoder
// is given.
struct RuleCase {
    const char* name;
    std::function<qmcoop::Envelope()> build;
    const char* bytes;  ///< the encoding, in hex
    qmcoop::Envelope::BodyCase kind;
};

void PrintTo(const RuleCase& rule, std::ostream* out) { *out << rule.name; }

qmcoop::Envelope Make(const std::function<void(qmcoop::Envelope&)>& fill) {
    qmcoop::Envelope envelope;
    fill(envelope);
    return envelope;
}

// Makes envelopes that hold unknown fields, which the generated setters cannot produce. It uses
// the runtime's parser directly, so these rows do not rely on DecodeEnvelope to build their input.
qmcoop::Envelope Parsed(const char* hex) {
    const auto bytes = Hex(hex);
    qmcoop::Envelope envelope;
    envelope.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    return envelope;
}

// A body starts with number << 3 | 2 as a varint, then its length. For trade_cancel, number 31,
// that is 250, written fa 01, and then 00 because the body is empty.
const RuleCase kRules[] = {
    {"NoBodyIsZeroBytes", [] { return qmcoop::Envelope(); }, "", qmcoop::Envelope::BODY_NOT_SET},
    {"EmptyBodyIsPresent",
     [] { return Make([](auto& e) { e.mutable_trade_cancel(); }); }, "fa 01 00",
     qmcoop::Envelope::kTradeCancel},
    {"ZeroAndEmptyAreNotWritten",
     [] {
         // Of the four fields set, only trades differs from its default, so the body is two bytes:
         // tag 30 for field 6 as a varint, and 01.
         return Make([](auto& e) {
             auto* hello = e.mutable_hello();
             hello->set_protocol(0);
             hello->set_party("");
             hello->set_host(false);
             hello->set_trades(true);
         });
     },
     "0a 02 30 01", qmcoop::Envelope::kHello},
    {"NegativeZeroFloatIsWritten",
     [] { return Make([](auto& e) { e.mutable_rest()->mutable_position()->set_x(-0.0f); }); },
     "7a 07 12 05 0d 00 00 00 80", qmcoop::Envelope::kRest},
    {"PositiveZeroFloatIsNotWrittenButPositionIs",
     [] { return Make([](auto& e) { e.mutable_rest()->mutable_position()->set_x(0.0f); }); },
     "7a 02 12 00", qmcoop::Envelope::kRest},
    {"RepeatedNumbersArePacked",
     [] {
         // Both calls reach the same trophies message, so the second appends to the list. It is
         // packed under one tag, 0a, with length 0b: one byte for 1 and ten for -1, which is
         // sign-extended to 64 bits.
         return Make([](auto& e) {
             e.mutable_trophies()->add_ids(1);
             e.mutable_trophies()->add_ids(-1);
         });
     },
     "8a 01 0d 0a 0b 01 ff ff ff ff ff ff ff ff ff 01", qmcoop::Envelope::kTrophies},
    {"SignedFieldsUseZigzag",
     [] { return Make([](auto& e) { e.mutable_character_sheet()->set_echoes(-1); }); },
     "a2 03 02 20 01", qmcoop::Envelope::kCharacterSheet},
    {"UnknownEnumValueIsKept",
     [] {
         // Enums are open in proto3, so a value without a name keeps its number, 99 or 63 in hex,
         // instead of falling back to zero.
         return Make([](auto& e) {
             e.mutable_lifecycle()->set_event(static_cast<qmcoop::Lifecycle_Event>(99));
         });
     },
     "1a 02 08 63", qmcoop::Envelope::kLifecycle},
    {"UnusedBodyNumberIsKeptAsUnknown", [] { return Parsed("b2 02 02 08 07"); },
     "b2 02 02 08 07", qmcoop::Envelope::BODY_NOT_SET},
    {"BodyNumberAboveTheLastIsKept", [] { return Parsed("aa 03 01 00"); }, "aa 03 01 00",
     qmcoop::Envelope::BODY_NOT_SET},
    {"UnknownFieldInsideABodyIsKept", [] { return Parsed("6a 04 08 05 78 01"); },
     "6a 04 08 05 78 01", qmcoop::Envelope::kMap},
};

class RuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, EncodesAndReadsBack) {
    const RuleCase& rule = GetParam();
    const qmcoop::Envelope envelope = rule.build();
    const auto expected = Hex(rule.bytes);
    EXPECT_EQ(EncodeEnvelope(envelope), expected);
    const auto decoded = DecodeEnvelope(expected);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->body_case(), rule.kind);
    // Encoding again is what shows that unknown fields survive decoding; body_case alone would not
    // reveal their loss.
    EXPECT_EQ(EncodeEnvelope(*decoded), expected);
}

INSTANTIATE_TEST_SUITE_P(Envelope, RuleTest, testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeRules, PackedAndUnpackedRepeatedNumbersBothRead) {
    // Both bodies are four bytes long. The first packs 1 and 2 under tag 0a; the second repeats
    // tag 08 before each value. A proto3 reader has to take either form.
    for (const char* hex : {"8a 01 04 0a 02 01 02", "8a 01 04 08 01 08 02"}) {
        const auto decoded = DecodeEnvelope(Hex(hex));
        ASSERT_TRUE(decoded.has_value()) << hex;
        ASSERT_EQ(decoded->trophies().ids_size(), 2) << hex;
        EXPECT_EQ(decoded->trophies().ids(0), 1);
        EXPECT_EQ(decoded->trophies().ids(1), 2);
    }
}

TEST(EnvelopeRules, InvalidUtf8IsWrittenButNotRead) {
    qmcoop::Envelope envelope;
    envelope.mutable_hello()->set_member(std::string("\xff\xfe", 2));
    // gtest allows one stderr capture at a time, so each is closed by GetCapturedStderr before the
    // next begins.
    testing::internal::CaptureStderr();
    const auto bytes = EncodeEnvelope(envelope);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes, Hex("0a 04 1a 02 ff fe"));
    EXPECT_NE(log.find("qmcoop.Hello.member"), std::string::npos) << log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(DecodeEnvelope(bytes).has_value());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid UTF-8"), std::string::npos);
}

TEST(EnvelopeRules, MergeFollowsProto3) {
    qmcoop::Envelope into;
    into.mutable_hello()->set_party("old");
    qmcoop::Envelope from;
    from.mutable_welcome()->set_accepted(true);
    // The body is a oneof, so merging in a welcome discards the hello that was set before.
    into.MergeFrom(from);
    EXPECT_EQ(into.body_case(), qmcoop::Envelope::kWelcome);

    qmcoop::Trophies trophies;
    trophies.add_ids(1);
    qmcoop::Trophies more;
    more.add_ids(2);
    trophies.MergeFrom(more);
    EXPECT_EQ(trophies.ids_size(), 2);
}

TEST(EnvelopeRules, EnumNamesAndParse) {
    EXPECT_EQ(qmcoop::Protocol_Name(8), "PROTOCOL_CURRENT");
    EXPECT_EQ(qmcoop::Protocol_Name(3), "");
    qmcoop::Protocol protocol = qmcoop::PROTOCOL_CURRENT;
    EXPECT_TRUE(qmcoop::Protocol_Parse(std::string_view("PROTOCOL_NONE"), &protocol));
    EXPECT_EQ(protocol, qmcoop::PROTOCOL_NONE);
    EXPECT_FALSE(qmcoop::Protocol_Parse("PROTOCOL_OTHER", &protocol));
    EXPECT_TRUE(qmcoop::Protocol_Parse(std::string("PROTOCOL_CURRENT"), &protocol));
    EXPECT_EQ(protocol, qmcoop::PROTOCOL_CURRENT);
    qmcoop::InvasionEnd_Reason reason{};
    EXPECT_TRUE(qmcoop::InvasionEnd_Reason_Parse(std::string_view("REFUSED"), &reason));
    EXPECT_EQ(reason, qmcoop::InvasionEnd_Reason_REFUSED);
    EXPECT_EQ(qmcoop::Lifecycle_Event_Name(qmcoop::Lifecycle_Event_NEW_CHARACTER),
              "NEW_CHARACTER");
}

struct MalformedCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
};

void PrintTo(const MalformedCase& bad, std::ostream* out) { *out << bad.name; }

// The lambda keeps the pointer and not a copy of the text, so the argument has to outlive the
// table, as a string literal does.
std::function<std::vector<uint8_t>()> FromHex(const char* hex) {
    return [hex] { return Hex(hex); };
}

// A valid envelope one byte over the limit: a portrait whose picture fills it.
std::vector<uint8_t> OverTheLimit() {
    qmcoop::Envelope envelope;
    auto* portrait = envelope.mutable_portrait();
    portrait->set_id(1);
    // The picture alone is as large as the limit, so the tags and lengths around it push the
    // envelope over.
    portrait->mutable_picture()->assign(QuillmoorCoop::kMaxEnvelopeBytes, 'x');
    return EncodeEnvelope(envelope);
}

// Invalid UTF-8 in a string three messages below the envelope: a team member's
// name in the team of a lobby state.
std::vector<uint8_t> DeepInvalidUtf8() {
    qmcoop::Envelope envelope;
    // The byte c3 opens a two-byte UTF-8 character, but the string ends there.
    envelope.mutable_lobby_state()->mutable_team()->add_members()->set_name(
        std::string("ok\xc3", 3));
    // Swallows the encoder's complaint about the name, which is expected here and is not what the
    // test looks at.
    testing::internal::CaptureStderr();
    auto bytes = EncodeEnvelope(envelope);
    testing::internal::GetCapturedStderr();
    return bytes;
}

// An envelope is read more strictly than the wire format asks: a known body number with another
// wire type, as in 08 01, is refused and not kept as an unknown field. Other rows break the format
// itself: 0a 05 08 01 announces five bytes and has two.
const MalformedCase kMalformed[] = {
    {"TagOnly", FromHex("0a")},
    {"TruncatedLength", FromHex("0a 05 08 01")},
    {"TruncatedVarintInsideBody", FromHex("0a 02 08 80")},
    {"TruncatedTopLevelVarint", FromHex("b2")},
    {"BodyAsVarint", FromHex("08 01")},
    {"BodyAsFixed32", FromHex("0d 00 00 00 00")},
    {"StringAsVarintInsideBody", FromHex("0a 02 10 01")},
    {"NumberAsLengthDeep", FromHex("3a 04 1a 02 0a 00")},
    {"NestedMessageDoesNotParse", FromHex("0a 03 0a 01 ff")},
    {"FieldNumberZero", FromHex("00 00")},
    {"InvalidWireType", FromHex("0f")},
    {"UnmatchedEndGroup", FromHex("0c")},
    {"InvalidUtf8InTopLevelBody", FromHex("0a 03 12 01 80")},
    {"InvalidUtf8DeepInside", DeepInvalidUtf8},
    {"OverTheSizeLimit", OverTheLimit},
};

class MalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTest, IsRefused) {
    // The bytes are built before the capture starts, since DeepInvalidUtf8 runs a capture of its
    // own.
    const auto bytes = GetParam().bytes();
    testing::internal::CaptureStderr();
    const auto decoded = DecodeEnvelope(bytes);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(decoded.has_value());
}

INSTANTIATE_TEST_SUITE_P(Envelope, MalformedTest, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeRules, LimitItselfIsAccepted) {
    ASSERT_GT(OverTheLimit().size(), QuillmoorCoop::kMaxEnvelopeBytes);
    // Tags and lengths take 11 bytes around a picture of this size.
    qmcoop::Envelope envelope;
    // The 11 bytes are two for the tag of body 21, one for the picture's tag and four for each of
    // the two lengths. A length's size depends on its value, so a much larger or smaller limit
    // would change the 11.
    envelope.mutable_portrait()->mutable_picture()->assign(QuillmoorCoop::kMaxEnvelopeBytes - 11,
                                                           'x');
    EXPECT_EQ(EncodeEnvelope(envelope).size(), QuillmoorCoop::kMaxEnvelopeBytes);
    EXPECT_TRUE(DecodeEnvelope(EncodeEnvelope(envelope)).has_value());
}

} // namespace

namespace {

// An envelope has one top-level field, so every strict non-empty prefix of one
// cuts its body short and must be refused.
TEST(EnvelopeRules, EveryTruncationIsRefused) {
    qmcoop::Envelope envelope;
    auto* board = envelope.mutable_vitals_board();
    auto* row = board->add_members();
    row->set_member("c0ffee");
    row->mutable_vitals()->set_hp(-3);
    row->mutable_vitals()->mutable_position()->set_y(2.5f);
    row->mutable_vitals()->add_revive_hits()->set_target("beef");
    row->mutable_vitals()->add_boss_claims(70000);
    board->add_wipes()->add_members("c0ffee");
    const auto bytes = QuillmoorCoop::EncodeEnvelope(envelope);
    // Shows that the whole envelope is valid, so the refusals below come from the cut alone.
    ASSERT_TRUE(QuillmoorCoop::DecodeEnvelope(bytes).has_value());
    // Starts at 1 because zero bytes decode to an envelope with no body, and stops short of the
    // full size.
    for (std::size_t length = 1; length < bytes.size(); ++length) {
        EXPECT_FALSE(QuillmoorCoop::DecodeEnvelope(std::span(bytes.data(), length)).has_value())
            << "prefix of " << length << " bytes";
    }
}

} // namespace
