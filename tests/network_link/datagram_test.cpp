// Encoders and decoders of the server-link datagrams.

#include <functional>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "network_link/relay_end.h"
#include "network_link/vector_file.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Link = Libraries::Net::Link;
using LinkTest::Bytes;
using LinkTest::Hex;
using LinkTest::KeyOf;

// Checks the byte layout of the datagrams and the lengths and values at which the decoders refuse
// input. Encoders are compared with hex written out by hand. Decoders are fed datagrams assembled
// from the eight magic bytes below, a kind byte and a hex body, mostly from tables in which one
// field at a time is wrong. The last tests go through HelloDatagram with a LinkAuth client, once
// without a cookie and once with one, where a relay end opens the result. The tests share only
// constants, so they can run in any order.
constexpr const char* kHeaderHex = "ffffffff4c524c4b";

// Prepends the nine header bytes, eight of magic and one of kind, so the tables need to spell out
// only the body. The body is not checked against the kind, which lets the WrongKind rows pair a
// well-formed body with another kind.
std::vector<u8> Datagram(Link::Kind kind, const std::string& body_hex) {
    return Bytes(kHeaderHex + Hex(std::array<u8, 1>{static_cast<u8>(kind)}) + body_hex);
}

struct HelloCase {
    const char* name;
    Link::Hello hello;
    std::string body_hex; ///< after the header
};

class HelloEncoding : public ::testing::TestWithParam<HelloCase> {};

TEST_P(HelloEncoding, LaysOutTheTable) {
    EXPECT_EQ(Hex(Link::Encode(GetParam().hello)),
              kHeaderHex + std::string("01") + GetParam().body_hex);
}

// The optional answer and the possibly empty ticket are the two fields that change how the hello
// ends, so they are the parameters. The rest is fixed and must agree with kCookieHex and kTexts.
Link::Hello MakeHello(std::optional<u64> answer, std::vector<u8> ticket) {
    Link::Hello h;
    h.account = "ab";
    h.build = "b";
    h.password = "pw";
    h.cookie.fill(0x11);
    h.work_answer = answer;
    h.ticket = std::move(ticket);
    return h;
}

// Sixteen bytes of 0x11 as hex, the same cookie that MakeHello fills in.
const std::string kCookieHex(32, '1');
// Account "ab", build "b" and password "pw", each behind a one-byte length.
const std::string kTexts = "02"
                           "6162"
                           "01"
                           "62"
                           "02"
                           "7077";

// The tail of a hello depends on what is set. With neither answer nor ticket it stops after the
// password. An answer alone adds eight little-endian bytes and no ticket length. A ticket alone
// still needs the answer's eight bytes, written as zero, so that its two-byte little-endian length
// stays at a fixed distance from the password: 0200 is a length of 2, followed by abcd.
INSTANTIATE_TEST_SUITE_P(
    Table, HelloEncoding,
    ::testing::Values(
        HelloCase{"EndsAfterPassword", MakeHello(std::nullopt, {}), "04" + kCookieHex + kTexts},
        HelloCase{"TicketWithoutAnswer", MakeHello(std::nullopt, {0xAB, 0xCD}),
                  "04" + kCookieHex + kTexts +
                      "0000000000000000"
                      "0200"
                      "abcd"},
        HelloCase{"AnswerWithoutTicket", MakeHello(0x0102030405060708, {}),
                  "04" + kCookieHex + kTexts + "0807060504030201"},
        HelloCase{"EmptyTexts", Link::Hello{}, "04" + std::string(32, '0') + "000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text's length is a single byte, so 255 is the longest it can state. The encoder cuts the text
// instead of letting 300 wrap to 44, which would make a reader take the remaining characters for
// the next fields.
TEST(LinkDatagram, LongTextsAreCutTo255Bytes) {
    Link::Hello h;
    h.account = std::string(300, 'a');
    const auto bytes = Link::Encode(h);
    // The 26 bytes before the account are the 9 of the header, the 04 byte and the 16 of the
    // cookie. Then come the account's length and 255 bytes, and one zero length each for build and
    // password: 284 in all.
    ASSERT_EQ(bytes.size(), 26u + 1 + 255 + 1 + 1);
    EXPECT_EQ(bytes[26], 255);
    EXPECT_EQ(bytes[27 + 254], 'a');
    EXPECT_EQ(bytes[27 + 255], 0) << "the build length follows the 255 bytes";
}

// The unsealed ping is 21 bytes: the header, a four-byte 1 and an eight-byte 5000, both
// little-endian (5000 is 0x1388, hence 88 13).
TEST(LinkDatagram, PingBeforeAndAfterSealing) {
    const auto ping = Link::EncodePing({1, 5000});
    EXPECT_EQ(Hex(ping), kHeaderHex + std::string("04") +
                             "01000000"
                             "8813000000000000");
    LinkAuth::Session session(KeyOf(1), KeyOf(2));
    // Seal rewrites and lengthens the vector it is given, so it works on a copy and the plain ping
    // stays available for the header comparison.
    auto sealed = ping;
    session.Seal(sealed);
    // Sealing adds 24 bytes to the 21: an eight-byte counter and a 16-byte tag at the very end.
    EXPECT_EQ(sealed.size(), 45u);
    EXPECT_TRUE(std::equal(ping.begin(), ping.begin() + 9, sealed.begin())) << "header in clear";
    // The counter lies just before the tag, in little-endian order. The first datagram a session
    // seals carries 1, not 0.
    EXPECT_EQ(Hex(std::vector<u8>(sealed.end() - 24, sealed.end() - 16)), "0100000000000000");
}

TEST(LinkDatagram, DataKeepsNetworkOrderAsStored) {
    // 127.0.0.1:12345 as a socket address stores them: bytes 7f 00 00 01, 30 39.
    const u32 addr = 0x0100007F;
    // On a little-endian host 0x3930 lies in memory as 30 39, which read in network order is
    // 0x3039, or 12345. The encoder must copy these bytes as they lie; a byte swap would put 3930
    // on the wire.
    const u16 port = 0x3930;
    const std::vector<u8> frame{0x75, 0x30, 0xFF, 0xFF, 0x01};
    const auto datagram = Link::EncodeData(addr, port, frame);
    EXPECT_EQ(Hex(datagram), kHeaderHex + std::string("03") +
                                 "7f000001"
                                 "3039"
                                 "7530ffff01");
    const auto data = Link::DecodeData(datagram);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->ipv4, addr);
    EXPECT_EQ(data->port, port);
    EXPECT_EQ(std::vector<u8>(data->frame.begin(), data->frame.end()), frame);
}

// One row for the member and redirect tables. When valid is true the test also compares every
// decoded field with fixed values, so each valid row must encode those same values.
struct DecodeCase {
    const char* name;
    std::vector<u8> datagram;
    bool valid;
};

class MemberDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MemberDecoding, ChecksStateAndName) {
    const auto notice = Link::DecodeMember(GetParam().datagram);
    // Fatal on a mismatch, so the block below runs only for rows that are meant to decode.
    ASSERT_EQ(notice.has_value(), GetParam().valid);
    if (notice) {
        EXPECT_EQ(notice->state, 2);
        EXPECT_EQ(notice->gap_ms, 3500u);
        EXPECT_EQ(notice->ipv4, 0x0100007Fu);
        EXPECT_EQ(notice->port, 0x3930);
        EXPECT_EQ(notice->name, "bob");
    }
}

// The fields between state and name: the gap in little-endian order (0x0dac is 3500), then address
// and port in network order.
const std::string kMemberFields = "ac0d0000"
                                  "7f000001"
                                  "3039";

// The state byte comes first and the name, behind a one-byte length, last. State 2 is accepted and
// 3 refused. A length of 4 with three bytes left is refused, not shortened to what is there, while
// a surplus byte after the name is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberDecoding,
    ::testing::Values(
        DecodeCase{"Valid", Datagram(Link::Kind::MemberNotice, "02" + kMemberFields + "03626f62"),
                   true},
        DecodeCase{"TrailingBytesAllowed",
                   Datagram(Link::Kind::MemberNotice, "02" + kMemberFields + "03626f62ff"), true},
        DecodeCase{"StateThree",
                   Datagram(Link::Kind::MemberNotice, "03" + kMemberFields + "03626f62"), false},
        DecodeCase{"NamePastEnd",
                   Datagram(Link::Kind::MemberNotice, "02" + kMemberFields + "04626f62"), false},
        DecodeCase{"NoNameLength", Datagram(Link::Kind::MemberNotice, "02" + kMemberFields), false},
        DecodeCase{"WrongKind", Datagram(Link::Kind::Data, "02" + kMemberFields + "03626f62"),
                   false},
        DecodeCase{"HeaderOnly", Datagram(Link::Kind::MemberNotice, ""), false}),
    [](const auto& info) { return std::string(info.param.name); });

class RedirectDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(RedirectDecoding, ChecksTicketAndName) {
    const auto redirect = Link::DecodeRedirect(GetParam().datagram);
    ASSERT_EQ(redirect.has_value(), GetParam().valid);
    if (redirect) {
        EXPECT_EQ(redirect->ipv4, 0x0100007Fu);
        EXPECT_EQ(redirect->port, 0x3930);
        EXPECT_EQ(redirect->key, KeyOf(0x5E));
        EXPECT_EQ(redirect->ticket, (std::vector<u8>{0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(redirect->name, "eu-2");
    }
}

// Address and port take the first 12 hex digits and the 32-byte key the next 64. The key is only a
// filler here; WithKey overwrites it. The adjacent literals are joined before the + applies.
const std::string kRedirectHead = "7f000001"
                                  "3039" +
                                  std::string(64, '0');

// Takes the string by value, so kRedirectHead itself stays unchanged for the other rows. It writes
// 5e over the 32 key bytes at digits 12 to 75, and the input must be at least 76 digits long
// because the indexing is unchecked.
std::string WithKey(std::string fields) {
    for (std::size_t i = 12; i < 12 + 64; i += 2) {
        fields[i] = '5';
        fields[i + 1] = 'e';
    }
    return fields;
}

// After the key come the ticket, with a two-byte little-endian length, and the name, with a
// one-byte length. The rows cut the datagram at each of these points: one byte of the ticket
// length, a ticket of 4 with three bytes left, no name length, and a name of 5 with four bytes
// left.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectDecoding,
    ::testing::Values(
        DecodeCase{"Valid",
                   Datagram(Link::Kind::Redirect, WithKey(kRedirectHead) + "0300aabbcc"
                                                                           "0465752d32"),
                   true},
        DecodeCase{"NoNameLength",
                   Datagram(Link::Kind::Redirect, WithKey(kRedirectHead) + "0300aabbcc"), false},
        DecodeCase{"ShortName",
                   Datagram(Link::Kind::Redirect, WithKey(kRedirectHead) + "0300aabbcc"
                                                                           "0565752d32"),
                   false},
        DecodeCase{"ShortTicket",
                   Datagram(Link::Kind::Redirect, WithKey(kRedirectHead) + "0400aabbcc"), false},
        DecodeCase{"NoTicketLength", Datagram(Link::Kind::Redirect, WithKey(kRedirectHead) + "03"),
                   false},
        DecodeCase{"WrongKind",
                   Datagram(Link::Kind::Data, WithKey(kRedirectHead) + "0300aabbcc"
                                                                       "0465752d32"),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MinimumCase {
    const char* name;
    Link::Kind kind;
    std::size_t minimum; ///< whole datagram, header included
    // The decoders return different optional types, so each row reduces its own to a bool and one
    // test can serve them all.
    std::function<bool(std::span<const u8>)> decodes;
};

class MinimumLengths : public ::testing::TestWithParam<MinimumCase> {};

// Pins the exact boundary of each decoder: the minimum length decodes and one byte less does not.
TEST_P(MinimumLengths, DecodeFromTheirMinimum) {
    const auto& c = GetParam();
    auto datagram = Datagram(c.kind, "");
    // The added bytes are zero, so length fields inside the body read as 0 and ask for no further
    // data. A Welcome therefore fits in 11 bytes: header, accepted flag and a text length of 0.
    datagram.resize(c.minimum, 0);
    EXPECT_TRUE(c.decodes(datagram)) << "at " << c.minimum;
    datagram.pop_back();
    EXPECT_FALSE(c.decodes(datagram)) << "at " << c.minimum - 1;
}

// Each minimum is the 9 header bytes plus the fixed fields: Data adds 4 of address and 2 of port,
// Cookie adds 16, 1 and 32. The stream kinds have no fixed fields, so an empty payload is valid
// and one byte less already cuts off the kind.
INSTANTIATE_TEST_SUITE_P(
    Table, MinimumLengths,
    ::testing::Values(
        MinimumCase{"Welcome", Link::Kind::Welcome, 11,
                    [](auto d) { return Link::DecodeWelcome(d).has_value(); }},
        MinimumCase{"Data", Link::Kind::Data, 15,
                    [](auto d) { return Link::DecodeData(d).has_value(); }},
        MinimumCase{"Pong", Link::Kind::Pong, 21,
                    [](auto d) { return Link::DecodePong(d).has_value(); }},
        MinimumCase{"Cookie", Link::Kind::Cookie, 58,
                    [](auto d) { return Link::DecodeCookie(d).has_value(); }},
        MinimumCase{"WorkRequest", Link::Kind::WorkRequest, 10,
                    [](auto d) { return Link::DecodeWorkBits(d).has_value(); }},
        MinimumCase{
            "Coop", Link::Kind::CoopViaServer, 9,
            [](auto d) { return Link::DecodeStream(Link::Kind::CoopViaServer, d).has_value(); }},
        MinimumCase{
            "Rpc", Link::Kind::RpcViaServer, 9,
            [](auto d) { return Link::DecodeStream(Link::Kind::RpcViaServer, d).has_value(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The body is the accepted flag, a one-byte length and the text. The second datagram differs only
// in claiming 4 bytes where 3 follow, and it is refused as a whole, flag included.
TEST(LinkDatagram, WelcomeTextNeedsItsLength) {
    const auto welcome = Link::DecodeWelcome(Datagram(Link::Kind::Welcome, "01"
                                                                           "03"
                                                                           "6f6b0a"));
    ASSERT_TRUE(welcome.has_value());
    EXPECT_TRUE(welcome->accepted);
    EXPECT_EQ(welcome->text, "ok\n");
    EXPECT_FALSE(Link::DecodeWelcome(Datagram(Link::Kind::Welcome, "01"
                                                                   "04"
                                                                   "6f6b0a"))
                     .has_value());
}

// One byte lies between the 16-byte cookie and the 32-byte server key. It is set to ff so that a
// key read one byte too early would start with ff instead of dd.
TEST(LinkDatagram, CookieFieldsSkipTheUnreadByte) {
    const auto offer = Link::DecodeCookie(
        Datagram(Link::Kind::Cookie, std::string(32, 'c') + "ff" + std::string(64, 'd')));
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->cookie[15], 0xCC);
    EXPECT_EQ(offer->server_key, [] {
        LinkAuth::Key k;
        k.fill(0xDD);
        return k;
    }());
}

struct KindCase {
    const char* name;
    std::vector<u8> datagram;
    std::optional<Link::Kind> kind;
};

class KindDetection : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindDetection, NeedsMagicAndKnownKind) {
    EXPECT_EQ(Link::KindOf(GetParam().datagram), GetParam().kind);
}

// Kinds 1 and 11 are known, while 0 and 12 fall just outside. OtherMagic carries the valid kind
// 03, so only the changed magic byte can cause the refusal, and eight bytes hold the magic without
// a kind.
INSTANTIATE_TEST_SUITE_P(
    Table, KindDetection,
    ::testing::Values(KindCase{"Hello", Bytes("ffffffff4c524c4b01"), Link::Kind::Hello},
                      KindCase{"Redirect", Bytes("ffffffff4c524c4b0b00"), Link::Kind::Redirect},
                      KindCase{"KindZero", Bytes("ffffffff4c524c4b00"), std::nullopt},
                      KindCase{"KindTwelve", Bytes("ffffffff4c524c4b0c"), std::nullopt},
                      KindCase{"OtherMagic", Bytes("ffffffff4c524c4c03"), std::nullopt},
                      KindCase{"EightBytes", Bytes("ffffffff4c524c4b"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    std::string body_hex;
    bool ok;
    // Unread bytes after the call, counted from the body since the reader starts behind the
    // header.
    std::size_t remaining_after;
};

class ReaderText : public ::testing::TestWithParam<TextCase> {};

// A failed read must leave both the output string and the read position as they were.
TEST_P(ReaderText, ReadsLengthAndBytes) {
    const auto datagram = Datagram(Link::Kind::CoopViaServer, GetParam().body_hex);
    Link::Detail::Reader reader(datagram);
    std::string text = "unchanged";
    EXPECT_EQ(reader.GetText(text), GetParam().ok);
    EXPECT_EQ(reader.Remaining(), GetParam().remaining_after);
    if (!GetParam().ok) {
        EXPECT_EQ(text, "unchanged");
    }
}

// ShortText asks for 3 bytes with 2 left and still reports 3 remaining, so the length byte is not
// consumed either. A length of 0 succeeds and takes just that one byte.
INSTANTIATE_TEST_SUITE_P(Table, ReaderText,
                         ::testing::Values(TextCase{"NoLengthByte", "", false, 0},
                                           TextCase{"ShortText", "036162", false, 3},
                                           TextCase{"Exact", "03616263", true, 0},
                                           TextCase{"Empty", "00ff", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelloDatagram, WithoutCookieSendsTheBareHello) {
    LinkAuth::Client client;
    const std::vector<u8> ticket{1, 2, 3};
    const auto out = Link::HelloDatagram(client, "acct", "build", "pw", KeyOf(9), ticket);
    ASSERT_EQ(out.size(), 74u);
    // Header, the 04 byte and an all-zero cookie, since the client has taken none. The other 48
    // bytes are covered only by the size check.
    EXPECT_EQ(Hex(std::vector<u8>(out.begin(), out.begin() + 26)),
              kHeaderHex + std::string("01") + "04" + std::string(32, '0'));
}

TEST(HelloDatagram, WithCookieCarriesWorkAndTicket) {
    LinkTest::RelayEnd server(KeyOf(0x33));
    LinkAuth::Client client;
    LinkAuth::Cookie cookie;
    cookie.fill(0xC0);
    // The cookie arrives together with the server's public key, which has to belong to this relay
    // end or OpenHello could not read the result. The work answer is then stored for that same
    // cookie.
    client.TakeCookie(cookie, server.PublicKey());
    client.SetSolvedWork(cookie, 77);
    const std::vector<u8> ticket{1, 2, 3};
    const auto out = Link::HelloDatagram(client, "acct", "build", "pw", KeyOf(9), ticket);
    const auto hello = server.OpenHello(out);
    ASSERT_TRUE(hello.has_value());
    Link::Hello expected;
    expected.account = "acct";
    expected.build = "build";
    expected.password = "pw";
    expected.cookie = cookie;
    expected.work_answer = 77;
    expected.ticket = ticket;
    // What the server opens must equal the plain encoding byte for byte, 53 bytes here, so cookie,
    // texts, answer and ticket are all compared at once.
    EXPECT_EQ(Hex(*hello), Hex(Link::Encode(expected)));
}

} // namespace
