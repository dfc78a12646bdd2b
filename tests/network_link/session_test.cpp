// Session datagrams: the explicit counter, the header as associated data and
// the replay window.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/session.h"
#include "network_link/relay_end.h"
#include "network_link/vector_file.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Link = Libraries::Net::Link;
using Result = LinkAuth::Session::OpenResult;

// What happens to a datagram after it is sealed. Each flip changes a single bit and keeps the
// size, so a refusal comes from authentication and not from the length check.
enum class Change { None, FlipTag, FlipHeader, FlipCounter, CutTo };

struct Step {
    u64 counter;
    Result expected;
    Change change = Change::None;
    std::size_t size = 0; ///< for CutTo
    std::size_t body = 5;
};

struct WindowCase {
    const char* name;
    std::vector<Step> steps;
};

// Seals with the counter the step names instead of a session's own send counter, which is what
// lets the table repeat, skip and reorder counters. The result is a 9-byte header, the encrypted
// body, the 8-byte counter and the 16-byte tag: 38 bytes for the default body of 5.
std::vector<u8> Sealed(const LinkAuth::Key& key, const Step& step) {
    const auto header = Link::HeaderOf(Link::Kind::Data);
    std::vector<u8> datagram(header.begin(), header.end());
    for (std::size_t i = 0; i < step.body; ++i) {
        datagram.push_back(static_cast<u8>(i * 7));
    }
    LinkAuth::SealWithCounter(key, step.counter, datagram);
    switch (step.change) {
    case Change::None:
        break;
    case Change::FlipTag:
        datagram.back() ^= 0x80;
        break;
    // Index 8 is the last header byte. The header travels in clear, so only its use as associated
    // data can reveal the change.
    case Change::FlipHeader:
        datagram[8] ^= 1;
        break;
    // Index size - 17 is the last of the eight counter bytes, the most significant one in
    // little-endian order. Flipping 0x40 there turns counter 9 into 2^62 + 9, and the low bits
    // stay the same.
    case Change::FlipCounter:
        // Same counter slot, another counter: the nonce no longer matches.
        datagram[datagram.size() - 17] ^= 0x40;
        break;
    case Change::CutTo:
        datagram.resize(step.size);
        break;
    }
    return datagram;
}

class SessionWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SessionWindow, OpensEachCounterOnce) {
    const auto key = LinkTest::KeyOf(0x42);
    // The second key is the receiving one and has to match the key given to Sealed. The sending
    // key differs, so a session that mixed them up would open nothing.
    LinkAuth::Session session(LinkTest::KeyOf(0x17), key);
    for (const Step& step : GetParam().steps) {
        auto datagram = Sealed(key, step);
        const auto before = datagram;
        const u64 highest = session.HighestReceived();
        const Result result = session.Open(datagram);
        EXPECT_EQ(result, step.expected) << "counter " << step.counter;
        if (result != Result::Opened) {
            // Together with the next check this shows that a refusal has no side effects: neither
            // the buffer nor the highest counter moves.
            EXPECT_EQ(datagram, before) << "a refused datagram stays as it was";
            EXPECT_EQ(session.HighestReceived(), highest);
        } else {
            // A late datagram inside the window opens without lowering the highest counter, hence
            // the maximum.
            EXPECT_EQ(session.HighestReceived(), std::max(highest, step.counter));
            for (std::size_t i = 0; i < step.body; ++i) {
                // Opening leaves the header in front, so the clear body starts at index 9.
                EXPECT_EQ(datagram[9 + i], static_cast<u8>(i * 7));
            }
        }
    }
}

// The window spans 1024 counters including the highest: after 5000, counter 3977 is 1023 behind
// and opens, while 3976 is 1024 behind and is refused. Counters 5 and 1029 are 1024 apart, so a
// bitmap of 1024 slots puts them in one slot, and skipping 1029 must clear the old mark. Had the
// forged 2000 moved the window, 976 would be too old to open. The shortest valid datagram is 9 +
// 24 = 33 bytes, so 32 is too short and an empty body still opens.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionWindow,
    ::testing::Values(
        WindowCase{"CounterZero", {{0, Result::Replayed}, {1, Result::Opened}}},
        WindowCase{"CopyRefused",
                   {{1, Result::Opened}, {1, Result::Replayed}, {2, Result::Opened}}},
        WindowCase{"OutOfOrder",
                   {{5, Result::Opened},
                    {3, Result::Opened},
                    {4, Result::Opened},
                    {3, Result::Replayed},
                    {5, Result::Replayed}}},
        WindowCase{"WindowEdge",
                   {{5000, Result::Opened},
                    {3976, Result::Replayed},
                    {3977, Result::Opened},
                    {3977, Result::Replayed}}},
        WindowCase{"JumpKeepsWindow",
                   {{1, Result::Opened},
                    {2, Result::Opened},
                    {1025, Result::Opened},
                    {1, Result::Replayed},
                    {2, Result::Replayed},
                    {3, Result::Opened}}},
        WindowCase{"SkippedCountersLoseOldBits",
                   {{5, Result::Opened},
                    {1028, Result::Opened},
                    {1030, Result::Opened},
                    {1029, Result::Opened},
                    {1029, Result::Replayed},
                    {5, Result::Replayed}}},
        WindowCase{"StepByOneWraps",
                   {{1023, Result::Opened},
                    {1024, Result::Opened},
                    {1025, Result::Opened},
                    {1, Result::Replayed},
                    {2, Result::Opened},
                    {2, Result::Replayed}}},
        WindowCase{"FailedTagChangesNothing",
                   {{2000, Result::AuthenticationFailed, Change::FlipTag},
                    {976, Result::Opened},
                    {2000, Result::Opened},
                    {976, Result::Replayed}}},
        WindowCase{"HeaderIsAuthenticated",
                   {{9, Result::AuthenticationFailed, Change::FlipHeader}, {9, Result::Opened}}},
        WindowCase{"CounterIsTheNonce",
                   {{9, Result::AuthenticationFailed, Change::FlipCounter}, {9, Result::Opened}}},
        WindowCase{"ShortDatagrams",
                   {{1, Result::TooShort, Change::CutTo, 32},
                    {1, Result::TooShort, Change::CutTo, 0},
                    {1, Result::TooShort, Change::CutTo, 9},
                    {1, Result::Opened, Change::None, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionSeal, ConsecutiveCountersFromOne) {
    LinkAuth::Session session(LinkTest::KeyOf(1), LinkTest::KeyOf(2));
    std::vector<u64> counters;
    for (int i = 0; i < 3; ++i) {
        auto datagram = Link::EncodePing({static_cast<u32>(i), 0});
        session.Seal(datagram);
        u64 counter = 0;
        for (int b = 0; b < 8; ++b) {
            // The counter sits 24 bytes from the end, ahead of the 16-byte tag, lowest byte first.
            // Counting starts at 1, which fits the receiving side refusing counter 0.
            counter |= u64{datagram[datagram.size() - 24 + b]} << (8 * b);
        }
        counters.push_back(counter);
    }
    EXPECT_EQ(counters, (std::vector<u64>{1, 2, 3}));
    EXPECT_EQ(session.NextSendCounter(), 4u);
}

// OpenSSL, not libsodium, opens what the session seals: the layout (nonce from
// the counter, header as associated data, trailer order) is the standard AEAD.
TEST(SessionSeal, OpenSslOpensSealedDatagram) {
    const auto key = LinkTest::KeyOf(0x5A);
    LinkAuth::Session session(key, LinkTest::KeyOf(0));
    const std::vector<u8> frame{0x12, 0x34, 0xFF, 0xFF, 'h', 'i'};
    const auto clear = Link::EncodeData(0x0100007F, 0x3930, frame);
    auto sealed = clear;
    session.Seal(sealed);
    // The buffer goes back to the clear datagram first, as otherwise the sealed bytes would be
    // sealed again. Using the second counter shows that the nonce follows the counter.
    session.Seal(sealed = clear); // the second datagram: counter 2
    ASSERT_EQ(sealed.size(), clear.size() + 24);

    const std::size_t body_size = clear.size() - 9;
    std::array<u8, 12> nonce{};
    // The 12-byte nonce is four zero bytes and then the counter exactly as it stands in the
    // trailer.
    std::copy_n(sealed.end() - 24, 8, nonce.begin() + 4);
    EXPECT_EQ(LinkTest::Hex(nonce), "000000000200000000000000");
    std::vector<u8> tag(sealed.end() - 16, sealed.end());

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    std::vector<u8> plain(body_size + 16);
    int len = 0, tail = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()),
              1);
    // A null output pointer makes OpenSSL take the 9 header bytes as associated data, which must
    // be fed in before any ciphertext.
    ASSERT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, sealed.data(), 9), 1);
    ASSERT_EQ(
        EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data() + 9, static_cast<int>(body_size)),
        1);
    // The tag has to be set before the final call, since that call compares it; up to then the
    // decrypted bytes are unverified.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
    const int final_ok = EVP_DecryptFinal_ex(ctx, plain.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(final_ok, 1);
    plain.resize(static_cast<std::size_t>(len + tail));
    EXPECT_EQ(plain, std::vector<u8>(clear.begin() + 9, clear.end()));
}

} // namespace
