// The client's handshake, answers, session traffic and server-key rules,
// played against the relay end of the test rig.

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "network_link/relay_end.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Link = Libraries::Net::Link;
using LinkTest::CookieOf;
using LinkTest::KeyOf;
using LinkTest::RelayEnd;
using LinkTest::WelcomeBody;

// Builds the plain encoded hello, before any sealing. The password is in these bytes, which is why
// the tests look closely at what leaves SealHello.
std::vector<u8> HelloFor(const LinkAuth::Cookie& cookie, std::string account = "player-one") {
    Link::Hello hello;
    hello.account = std::move(account);
    hello.build = "qm 0.1";
    hello.password = "secret";
    hello.cookie = cookie;
    return Link::Encode(hello);
}

// Each test gets a new fixture object, so client and server start without cookie, handshake or
// session. The helpers have to be called in order: sealing needs the cookie and the server's key,
// and a session needs the sealed hello to be pending.
class LinkClient : public ::testing::Test {
protected:
    /// Cookie taken, hello sealed and opened by the server.
    void SendHello() {
        ASSERT_EQ(client.TakeCookie(cookie, server.PublicKey()),
                  LinkAuth::Client::CookieResult::Stored);
        hello = HelloFor(cookie);
        sealed = client.SealHello(hello, KeyOf(0x21));
        const auto opened = server.OpenHello(sealed);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, hello);
    }

    /// SendHello, then an accepted welcome.
    void Establish() {
        // A failed ASSERT in SendHello leaves only SendHello; this function goes on, and so does a
        // test that calls it.
        SendHello();
        const auto welcome = server.Answer(Link::Kind::Welcome, WelcomeBody(true, ""), KeyOf(0x41));
        ASSERT_TRUE(client.Open(welcome).has_value());
        ASSERT_TRUE(client.HasSession());
    }

    RelayEnd server{KeyOf(0x33)};
    LinkAuth::Client client;
    LinkAuth::Cookie cookie = CookieOf(0xC0);
    std::vector<u8> hello;
    std::vector<u8> sealed;
};

TEST_F(LinkClient, BareHelloWithoutCookieOrKey) {
    const auto hello = HelloFor({});
    const auto check = [&](LinkAuth::Client& c) {
        const auto out = c.SealHello(hello, KeyOf(1));
        // 74 is the 26-byte head followed by 48 zero bytes. Nothing else of the hello, the
        // password included, is sent while it cannot be sealed.
        ASSERT_EQ(out.size(), 74u);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 26, hello.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + 26, out.end(), [](u8 b) { return b == 0; }));
        EXPECT_FALSE(c.PendingHello().has_value());
    };
    check(client); // neither cookie nor key
    LinkAuth::Client pinned;
    pinned.PinServerKey(server.PublicKey());
    check(pinned); // a key but no cookie
    // Shorter than the head: returned as it is.
    const std::vector<u8> stub(hello.begin(), hello.begin() + 20);
    EXPECT_EQ(client.SealHello(stub, KeyOf(1)), stub);
}

// Of the 48 added bytes, 32 are the ephemeral public key, at offsets 26 to 57, right after the
// clear head.
TEST_F(LinkClient, SealedHelloKeepsHeadAndRepeatsExactly) {
    SendHello();
    ASSERT_EQ(sealed.size(), hello.size() + 48);
    EXPECT_TRUE(std::equal(hello.begin(), hello.begin() + 26, sealed.begin()));
    // The new key argument is ignored because the hello has not changed: the pending sealed bytes
    // are returned again.
    EXPECT_EQ(client.SealHello(hello, KeyOf(0x99)), sealed) << "a resent hello is the same bytes";

    auto changed = hello;
    // One flipped bit is enough to make it a new hello, which is sealed afresh and replaces the
    // pending one.
    changed.back() ^= 1;
    const auto resealed = client.SealHello(changed, KeyOf(0x99));
    EXPECT_NE(resealed, sealed);
    EXPECT_FALSE(std::equal(resealed.begin() + 26, resealed.begin() + 58, sealed.begin() + 26))
        << "a new hello gets the new ephemeral key";
    EXPECT_EQ(client.PendingHello()->hello, changed);
}

TEST_F(LinkClient, ClearHeadIsAuthenticated) {
    SendHello();
    auto tampered = sealed;
    // Offset 12 lies in the first 26 bytes, which travel unencrypted. Opening still has to fail,
    // so the head must be covered by the seal.
    tampered[12] ^= 1; // a cookie byte of the clear head
    EXPECT_FALSE(server.OpenHello(tampered).has_value());
}

TEST_F(LinkClient, AllZeroServerKeyGivesBareHello) {
    // A low-order key makes the DH secret zero: nothing is sealed to it.
    ASSERT_EQ(client.TakeCookie(cookie, LinkAuth::Key{}), LinkAuth::Client::CookieResult::Stored);
    const auto out = client.SealHello(HelloFor(cookie), KeyOf(0x21));
    EXPECT_EQ(out.size(), 74u);
    EXPECT_FALSE(client.PendingHello().has_value());
}

TEST_F(LinkClient, MalformedAnswersOpenToNothing) {
    SendHello();
    // A one-byte body gives 67 bytes, so an answer carries 66 bytes besides its body. The cases
    // below sit around that limit: 65 is too short, and 66 has no body.
    const auto work = server.Answer(Link::Kind::WorkRequest, std::vector<u8>{12}, KeyOf(0x41));
    ASSERT_EQ(work.size(), 67u);

    const std::vector<u8> short_answer(work.begin(), work.begin() + 65);
    EXPECT_FALSE(client.Open(short_answer).has_value()) << "under 66 bytes";

    const auto header_only = server.Answer(Link::Kind::WorkRequest, {}, KeyOf(0x41));
    ASSERT_EQ(header_only.size(), 66u);
    EXPECT_FALSE(client.Open(header_only).has_value()) << "a plaintext of only the header";

    auto relabelled = work;
    // Byte 8 is the kind in the clear header. The sealed copy inside still says WorkRequest, so
    // the two disagree.
    relabelled[8] = static_cast<u8>(Link::Kind::Welcome);
    EXPECT_FALSE(client.Open(relabelled).has_value()) << "inner header differs from the outer";

    auto forged = work;
    forged[50] ^= 4;
    EXPECT_FALSE(client.Open(forged).has_value());

    // Opened last on purpose: none of the four failures may use up the pending handshake, or a
    // single bad datagram could end an attempt.
    const auto opened = client.Open(work);
    ASSERT_TRUE(opened.has_value()) << "the failures left the handshake usable";
    EXPECT_EQ(Link::DecodeWorkBits(*opened), 12);
}

TEST_F(LinkClient, RefusalAndWorkRequestKeepTheHandshake) {
    SendHello();
    const auto refusal =
        server.Answer(Link::Kind::Welcome, WelcomeBody(false, "old build\nupdate"), KeyOf(0x41));
    const auto opened = client.Open(refusal);
    ASSERT_TRUE(opened.has_value());
    const auto welcome = Link::DecodeWelcome(*opened);
    ASSERT_TRUE(welcome.has_value());
    EXPECT_FALSE(welcome->accepted);
    EXPECT_EQ(welcome->text, "old build\nupdate");
    EXPECT_FALSE(client.HasSession());
    // A refusal opens correctly but starts no session, and the hello stays pending so that a later
    // answer can still be read.
    EXPECT_TRUE(client.PendingHello().has_value());

    EXPECT_TRUE(
        client.Open(server.Answer(Link::Kind::WorkRequest, std::vector<u8>{9}, KeyOf(0x42))));
    EXPECT_TRUE(client.PendingHello().has_value());

    const auto accepted = server.Answer(Link::Kind::Welcome, WelcomeBody(true, "hi"), KeyOf(0x43));
    ASSERT_TRUE(client.Open(accepted).has_value());
    EXPECT_TRUE(client.HasSession());
    EXPECT_FALSE(client.PendingHello().has_value());
    // The accepted welcome turned the handshake into a session. The same bytes now match neither a
    // pending hello nor session traffic.
    EXPECT_FALSE(client.Open(accepted).has_value()) << "a second copy: the handshake is gone";
}

TEST_F(LinkClient, SessionCarriesBothWays) {
    Establish();
    const auto ping = Link::EncodePing({7, 5000});
    const auto to_server = client.Seal(ping);
    ASSERT_TRUE(to_server.has_value());
    EXPECT_EQ(server.Open(*to_server), ping);

    const std::vector<u8> chunk{'e', 'n', 'v'};
    const auto coop = Link::EncodeStream(Link::Kind::CoopViaServer, chunk);
    const auto from_server = server.Seal(coop);
    // Open returns the whole inner datagram, header included, not just the chunk.
    EXPECT_EQ(client.Open(from_server), coop);
    EXPECT_FALSE(client.Open(from_server).has_value()) << "replayed";
}

TEST_F(LinkClient, RedirectOpensAsAnswerOrInSession) {
    // Address, port and key, no ticket, the name "eu".
    std::vector<u8> body(47 - 9 + 5, 0x5E);
    // The last five bytes are a zero ticket length in two bytes, the name length 2, and the name.
    // The 38 bytes before them are filler for address, port and key.
    std::copy_n(std::array<u8, 5>{0, 0, 2, 'e', 'u'}.begin(), 5, body.end() - 5);
    SendHello();
    const auto as_answer = client.Open(server.Answer(Link::Kind::Redirect, body, KeyOf(0x41)));
    ASSERT_TRUE(as_answer.has_value());
    EXPECT_EQ(Link::DecodeRedirect(*as_answer)->name, "eu");

    // The redirect did not end the handshake, so a welcome for the same hello still opens.
    const auto accepted = server.Answer(Link::Kind::Welcome, WelcomeBody(true, ""), KeyOf(0x42));
    ASSERT_TRUE(client.Open(accepted).has_value());
    auto redirect = Link::EncodeStream(Link::Kind::Redirect, body);
    const auto in_session = client.Open(server.Seal(redirect));
    ASSERT_TRUE(in_session.has_value());
    EXPECT_EQ(*in_session, redirect);
}

TEST_F(LinkClient, ClearDatagramsNeverOpen) {
    Establish();
    const std::vector<u8> frame{0, 1, 0xFF, 0xFF, 'x'};
    // Most of these are well-formed datagrams that merely lack a seal. The 60-byte contents make
    // the last welcome and redirect long enough that length alone does not rule them out.
    const std::vector<std::vector<u8>> clear = {
        Link::EncodeData(0x0100007F, 0x3930, frame),
        Link::EncodeStream(Link::Kind::CoopViaServer, frame),
        Link::EncodeStream(Link::Kind::Pong, std::vector<u8>(12, 0)),
        Link::EncodeStream(Link::Kind::Welcome, WelcomeBody(true, std::string(60, 'w'))),
        Link::EncodeStream(Link::Kind::Redirect, std::vector<u8>(60, 1)),
        server.CookieDatagram(CookieOf(1)),
        frame,
        std::vector<u8>(40, 0xFF),
    };
    for (std::size_t i = 0; i < clear.size(); ++i) {
        EXPECT_FALSE(client.Open(clear[i]).has_value()) << "datagram " << i;
    }
    // A sealed cookie kind is not opened either: that kind is clear by design.
    EXPECT_FALSE(client.Open(server.Seal(server.CookieDatagram(CookieOf(1)))).has_value());
}

TEST_F(LinkClient, SealNeedsSession) {
    // Without a session there is no fallback to sending in the clear; the result is empty.
    EXPECT_FALSE(client.Seal(Link::EncodePing({0, 0})).has_value());
}

TEST_F(LinkClient, FirstWelcomePinsTheCookieKey) {
    EXPECT_FALSE(client.Pinned());
    // The pin comes from the accepted welcome, not from the cookie that first brought the key.
    Establish();
    EXPECT_TRUE(client.Pinned());
    EXPECT_EQ(client.ServerKey(), server.PublicKey());
    EXPECT_EQ(client.TakeNewlyTrustedKey(), server.PublicKey());
    EXPECT_FALSE(client.TakeNewlyTrustedKey().has_value()) << "taken once";

    // Pinned now: a cookie with another key is ignored and changes nothing.
    EXPECT_EQ(client.TakeCookie(CookieOf(2), KeyOf(0x77)),
              LinkAuth::Client::CookieResult::KeyRefused);
    EXPECT_EQ(client.CurrentCookie(), cookie);
    EXPECT_EQ(client.ServerKey(), server.PublicKey());
    // Only the key is fixed. A new cookie that comes with the pinned key replaces the old one.
    EXPECT_EQ(client.TakeCookie(CookieOf(2), server.PublicKey()),
              LinkAuth::Client::CookieResult::Stored);
    EXPECT_EQ(client.CurrentCookie(), CookieOf(2));
}

TEST_F(LinkClient, FirstCookieKeyStandsForTheAttempt) {
    SendHello();
    // Before the welcome, an unpinned client hears a cookie with another key:
    // it is ignored, cookie and all.
    EXPECT_EQ(client.TakeCookie(CookieOf(0x99), KeyOf(0x66)),
              LinkAuth::Client::CookieResult::KeyIgnored);
    EXPECT_EQ(client.ServerKey(), server.PublicKey());
    EXPECT_EQ(client.CurrentCookie(), cookie);
    const auto welcome = server.Answer(Link::Kind::Welcome, WelcomeBody(true, ""), KeyOf(0x41));
    ASSERT_TRUE(client.Open(welcome).has_value());
    EXPECT_EQ(client.ServerKey(), server.PublicKey());
    EXPECT_EQ(client.TakeNewlyTrustedKey(), server.PublicKey());
    // A new attempt starts over.
    client.Reset();
    // Reset drops the pin as well, so a key that was ignored a moment ago is now taken as the
    // first one.
    EXPECT_EQ(client.TakeCookie(CookieOf(0x99), KeyOf(0x66)), LinkAuth::Client::CookieResult::Stored);
}

// Someone on the path injects a clear cookie datagram with a key of its own
// before the next hello: the hello, which carries the password, still goes
// sealed to the key of the attempt's first cookie only.
TEST_F(LinkClient, InjectedCookieCannotWinThePassword) {
    RelayEnd intruder{KeyOf(0x5A)};
    ASSERT_EQ(client.TakeCookie(cookie, server.PublicKey()), LinkAuth::Client::CookieResult::Stored);
    client.TakeCookie(CookieOf(0x01), intruder.PublicKey());
    // Built from the cookie the client actually holds after both datagrams, as a real sender would
    // do.
    const auto hello_bytes = HelloFor(client.CurrentCookie().value());
    const auto out = client.SealHello(hello_bytes, KeyOf(0x21));
    EXPECT_FALSE(intruder.OpenHello(out).has_value()) << "the intruder read the hello";
    // Needed beside the check above, which would also pass if nobody could open the hello.
    EXPECT_TRUE(server.OpenHello(out).has_value());
}

TEST_F(LinkClient, ResetForgetsEverything) {
    Establish();
    // Set beforehand so that Reset has solved work to clear; Establish fills the other fields.
    client.SetSolvedWork(cookie, 5);
    client.Reset();
    EXPECT_FALSE(client.ServerKey() || client.Pinned() || client.CurrentCookie() ||
                 client.Solved() || client.PendingHello() || client.HasSession());
}

TEST_F(LinkClient, WorkIsSentOnlyForItsCookie) {
    EXPECT_FALSE(client.WorkToSend().has_value());
    // Work is stored together with the cookie it was solved for, and may be set before that cookie
    // arrives. It is offered only while the current cookie is the same one.
    client.SetSolvedWork(cookie, 1234);
    EXPECT_FALSE(client.WorkToSend().has_value()) << "no cookie yet";
    client.TakeCookie(cookie, server.PublicKey());
    EXPECT_EQ(client.WorkToSend(), 1234u);
    client.TakeCookie(CookieOf(3), server.PublicKey());
    EXPECT_FALSE(client.WorkToSend().has_value()) << "solved for another cookie";
}

struct KeyTextCase {
    std::string text;
    bool valid;
};

class ServerKeyText : public ::testing::TestWithParam<KeyTextCase> {};

// A valid key must also survive the way back: HexOf writes lower case, so the input is lowered
// before the comparison.
TEST_P(ServerKeyText, ParsesExactly64HexDigits) {
    const auto key = LinkAuth::ParseServerKey(GetParam().text);
    ASSERT_EQ(key.has_value(), GetParam().valid);
    if (key) {
        std::string lower = GetParam().text;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(LinkAuth::HexOf(*key), lower);
    }
}

// The rejected texts include 63 and 65 digits, and two of the right length with a wrong character:
// a final g and a leading space. Checking the length alone would let those two through.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerKeyText,
    ::testing::Values(
        KeyTextCase{"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", true},
        KeyTextCase{"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff", true},
        KeyTextCase{"00112233445566778899aabbccddeeff00112233445566778899aabbccddeef", false},
        KeyTextCase{"00112233445566778899aabbccddeeff00112233445566778899aabbccddeefg", false},
        KeyTextCase{"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0", false},
        KeyTextCase{" 0112233445566778899aabbccddeeff00112233445566778899aabbccddeeff", false},
        KeyTextCase{"", false}));

} // namespace
