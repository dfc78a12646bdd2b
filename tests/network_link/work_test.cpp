// The proof of work against OpenSSL's SHA-256.

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/work.h"
#include "network_link/vector_file.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;

// Every byte is different, 0xA0 upwards, so hashing the cookie in a wrong order would change the
// digest.
LinkAuth::Cookie TestCookie() {
    LinkAuth::Cookie cookie;
    for (std::size_t i = 0; i < cookie.size(); ++i) {
        cookie[i] = static_cast<u8>(0xA0 + i);
    }
    return cookie;
}

/// Leading zero bits of SHA-256(cookie || account || nonce LE), by OpenSSL.
int OpenSslZeroBits(const LinkAuth::Cookie& cookie, std::string_view account, u64 nonce) {
    std::vector<u8> input(cookie.begin(), cookie.end());
    input.insert(input.end(), account.begin(), account.end());
    // Appends the nonce as eight bytes, lowest first, whatever the byte order of the host.
    for (int i = 0; i < 8; ++i) {
        input.push_back(static_cast<u8>(nonce >> (8 * i)));
    }
    LinkAuth::Digest digest{};
    SHA256(input.data(), input.size(), digest.data());
    int bits = 0;
    for (const u8 byte : digest) {
        // Walks each byte from its top bit and returns at the first set bit; a digest of zeros
        // only runs through to 256.
        for (int b = 7; b >= 0; --b) {
            if (byte >> b & 1) {
                return bits;
            }
            ++bits;
        }
    }
    return bits;
}

class WorkBits : public ::testing::TestWithParam<int> {};

TEST_P(WorkBits, FirstAnswerAgreesWithOpenSsl) {
    const int bits = GetParam();
    const auto cookie = TestCookie();
    const std::string account = "player-one";
    // An answer takes about 2^bits tries on average, around a million for the 20-bit row, so a
    // range of 2^28 nonces leaves ample room.
    const auto answer = LinkAuth::SolveWork(cookie, account, bits, 0, u64{1} << 28);
    ASSERT_TRUE(answer.has_value());
    EXPECT_GE(OpenSslZeroBits(cookie, account, *answer), bits);
    // Checks each smaller nonce to show that the answer is the first one, not just a valid one.
    // The fatal assertion ends the test at the first mismatch instead of reporting up to a
    // million.
    for (u64 n = 0; n < *answer; ++n) {
        ASSERT_LT(OpenSslZeroBits(cookie, account, n), bits) << "nonce " << n << " came first";
    }
    // Starting past the answer finds a later one; a window without it finds none.
    EXPECT_GT(LinkAuth::SolveWork(cookie, account, bits, *answer + 1, u64{1} << 28), *answer);
    // The last argument is a count, not an end: starting at 0 with a count of *answer tries 0 to
    // *answer - 1 and stops just short of the answer.
    EXPECT_FALSE(LinkAuth::SolveWork(cookie, account, bits, 0, *answer).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, WorkBits, ::testing::Values(8, 12, 16, 20));

TEST(Work, AccountIsHashedAsTheHelloSendsIt) {
    // The hello carries the first 255 bytes of a longer account; so does the work.
    const auto cookie = TestCookie();
    const std::string account(300, 'q');
    const auto answer = LinkAuth::SolveWork(cookie, account, 10, 0, u64{1} << 24);
    ASSERT_TRUE(answer.has_value());
    // OpenSSL hashes only the first 255 of the 300 bytes here, so work done over the whole account
    // would almost surely miss the 10 bits.
    EXPECT_GE(OpenSslZeroBits(cookie, std::string_view(account).substr(0, 255), *answer), 10);
    EXPECT_EQ(answer, LinkAuth::SolveWork(cookie, account.substr(0, 255), 10, 0, u64{1} << 24));
}

struct EdgeCase {
    const char* name;
    int bits;
    u64 first;
    u64 count;
    std::optional<u64> answer;
};

class WorkEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(WorkEdges, AnswersAtOnce) {
    const auto& c = GetParam();
    EXPECT_EQ(LinkAuth::SolveWork(TestCookie(), "a", c.bits, c.first, c.count), c.answer);
}

// Above 40 bits the search must be refused outright, because the count of ~0 would keep it running
// practically without end. Zero or negative bits accept the first nonce untested, but only if the
// range holds one: a count of 0 gives no answer even then.
INSTANTIATE_TEST_SUITE_P(Table, WorkEdges,
                         ::testing::Values(EdgeCase{"MoreThan40Bits", 41, 0, ~u64{0}, std::nullopt},
                                           EdgeCase{"ZeroBitsGiveFirst", 0, 1234, 1, 1234},
                                           EdgeCase{"NegativeBitsGiveFirst", -5, 7, 1, 7},
                                           EdgeCase{"CountZero", 0, 1, 0, std::nullopt},
                                           EdgeCase{"CountZeroWithBits", 8, 1, 0, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Work, LeadingZeroBitsCountsFromTheTop) {
    LinkAuth::Digest d{};
    EXPECT_EQ(LinkAuth::LeadingZeroBits(d), 256);
    d[0] = 0x80;
    EXPECT_EQ(LinkAuth::LeadingZeroBits(d), 0);
    d[0] = 0x01;
    EXPECT_EQ(LinkAuth::LeadingZeroBits(d), 7);
    d[0] = 0;
    d[2] = 0x10;
    // Two zero bytes give 16 bits and 0x10 has three zeros above its set bit, so 16 + 3 = 19.
    EXPECT_EQ(LinkAuth::LeadingZeroBits(d), 19);
}

TEST(WorkSearch, RefusesMoreThan40BitsAtOnce) {
    int asked = 0;
    ::testing::internal::CaptureStderr();
    const auto answer = LinkAuth::SearchWork(TestCookie(), "a", 41, [&] {
        ++asked;
        return true;
    });
    // Ends the capture and returns the text, so the log line of the refusal can be checked below.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(asked, 0) << "no slice is searched";
    EXPECT_NE(err.find("[Lib.Net] <Warning>"), std::string::npos) << err;
    EXPECT_NE(err.find("asks for 41 bits of work, more than 40"), std::string::npos) << err;
}

TEST(WorkSearch, StopsWhenToldAndFindsWhatSolveFinds) {
    int asked = 0;
    // The callback is asked before each slice. It agrees on calls 1 and 2 and declines on call 3,
    // so asked ends at 3. 40 bits is the most that is not refused outright.
    const auto stopped = LinkAuth::SearchWork(TestCookie(), "a", 40, [&] { return ++asked <= 2; });
    EXPECT_FALSE(stopped.has_value());
    EXPECT_EQ(asked, 3) << "two slices, then the stop";

    const auto found = LinkAuth::SearchWork(TestCookie(), "a", 18, [] { return true; });
    // Searching slice by slice must find the same first nonce as one pass from 0, so no nonce may
    // be skipped where slices meet.
    EXPECT_EQ(found, LinkAuth::SolveWork(TestCookie(), "a", 18, 0, u64{1} << 30));
}

} // namespace
