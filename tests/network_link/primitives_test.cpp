// The primitives through our wrapper against the published vectors of
// RFC 7748 (X25519), RFC 7693 (BLAKE2b) and RFC 8439 (ChaCha20-Poly1305).

#include <algorithm>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/crypto.h"
#include "network_link/vector_file.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Crypto = LinkAuth::Crypto;
using LinkTest::Bytes;
using LinkTest::Hex;
using LinkTest::ReadRecords;

// Feeds published test vectors through the Crypto wrapper and compares the results as hex. Records
// come from text files as named hex fields, and this helper turns a field into the fixed-size
// array a primitive expects. A wrong length is reported as a failure, while the copy stays within
// the shorter of the two sizes and leaves the rest zero. Each test that loops over a file first
// demands a minimum number of records, because a loop over none would pass without checking
// anything. Both AEAD tests go through CheckAead.
template <std::size_t N>
std::array<u8, N> Fixed(const std::string& hex) {
    const auto bytes = Bytes(hex);
    std::array<u8, N> out{};
    EXPECT_EQ(bytes.size(), N) << hex;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

std::string VectorPath(const char* relative) {
    return std::string(LinkTest::kCryptographyVectors) + relative;
}

TEST(LinkPrimitives, X25519MatchesRfc7748) {
    const auto records = ReadRecords(VectorPath("asymmetric/X25519/rfc7748.txt"));
    ASSERT_GE(records.size(), 3u);
    for (const auto& r : records) {
        const auto out =
            Crypto::X25519(Fixed<32>(r.at("INPUT_SCALAR")), Fixed<32>(r.at("INPUT_U")));
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(Hex(*out), r.at("OUTPUT_U")) << "COUNT " << r.at("COUNT");
    }
}

TEST(LinkPrimitives, X25519DiffieHellmanOfRfc7748) {
    // RFC 7748 section 6.1: both sides reach the same shared secret.
    const auto alice =
        Fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = Fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // The public keys are checked before the shared secret, so a failure shows whether the base
    // point multiplication or the exchange is at fault.
    EXPECT_EQ(Hex(Crypto::X25519Public(alice)),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(Hex(Crypto::X25519Public(bob)),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto shared = Crypto::X25519(alice, Crypto::X25519Public(bob));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(Hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Compares the optionals themselves; shared is known to hold a value, so an empty result on
    // this side fails as well.
    EXPECT_EQ(Crypto::X25519(bob, Crypto::X25519Public(alice)), shared);
}

// The refusal shows as an empty optional, so callers have to test the result before they use the
// secret.
TEST(LinkPrimitives, X25519RefusesAllZeroSecret) {
    // The point 0 has low order: every scalar gives the all-zero secret.
    EXPECT_FALSE(Crypto::X25519(Fixed<32>(std::string(64, '7')), LinkAuth::Key{}).has_value());
}

TEST(LinkPrimitives, Blake2bMatchesPublishedDigests) {
    const auto records = ReadRecords(VectorPath("hashes/blake2/blake2b.txt"));
    ASSERT_GE(records.size(), 5u);
    bool saw_rfc7693 = false;
    for (const auto& r : records) {
        auto message = Bytes(r.at("Msg"));
        // Len counts bits: 24 gives the three bytes of "abc". For Len 0 the single 00 byte has to
        // go, or the digest would be that of a one-byte message.
        message.resize(std::stoul(r.at("Len")) / 8); // Len 0 writes Msg = 00
        EXPECT_EQ(Hex(Crypto::Blake2b512(message)), r.at("MD")) << "Len " << r.at("Len");
        // Fed in two pieces, the digest is the same.
        const std::span<const u8> all(message);
        // The cut falls at half the size, rounded down: three bytes are fed as one and two, and an
        // empty message as two empty pieces.
        EXPECT_EQ(
            Hex(Crypto::Blake2b512(all.first(message.size() / 2), all.subspan(message.size() / 2))),
            r.at("MD"));
        saw_rfc7693 |= r.at("Msg") == "616263";
    }
    // RFC 7693 appendix A: BLAKE2b-512("abc").
    EXPECT_TRUE(saw_rfc7693);
    const std::string abc = "abc";
    // Passing the pointer with size() hashes the three characters without the terminating zero.
    EXPECT_EQ(Hex(Crypto::Blake2b512({reinterpret_cast<const u8*>(abc.data()), abc.size()})),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

struct AeadCase {
    LinkAuth::Key key;
    LinkAuth::Nonce nonce;
    std::vector<u8> ad, plain, cipher;
    LinkAuth::Tag tag;
    // Set for a forged record. Its tag must be refused, and its plain text is not looked at.
    bool must_fail;
};

// Seals the plain text, opens the cipher text and then opens it again with a damaged tag. AeadSeal
// and AeadOpen work in place, so each step starts from a fresh copy of the case's bytes. A forged
// case skips sealing, as its recorded tag is not the one sealing would give.
void CheckAead(const AeadCase& c, const std::string& what) {
    if (!c.must_fail) {
        std::vector<u8> data = c.plain;
        LinkAuth::Tag tag{};
        Crypto::AeadSeal(c.key, c.nonce, c.ad, data, tag);
        EXPECT_EQ(Hex(data), Hex(c.cipher)) << what;
        EXPECT_EQ(Hex(tag), Hex(c.tag)) << what;
    }
    std::vector<u8> data = c.cipher;
    EXPECT_EQ(Crypto::AeadOpen(c.key, c.nonce, c.ad, data, c.tag), !c.must_fail) << what;
    if (c.must_fail) {
        EXPECT_EQ(data, c.cipher) << what << ": a failed open leaves the bytes";
        // Nothing more can be checked for a forged case: there is no plain text to expect, and the
        // damaged-tag step below needs a tag that was valid to begin with.
        return;
    }
    EXPECT_EQ(data, c.plain) << what;
    // One flipped tag bit fails and changes nothing.
    LinkAuth::Tag bad = c.tag;
    bad[0] ^= 1;
    // The successful open has turned data into plain text, so the cipher text must be put back
    // before the next attempt.
    data = c.cipher;
    EXPECT_FALSE(Crypto::AeadOpen(c.key, c.nonce, c.ad, data, bad)) << what;
    EXPECT_EQ(data, c.cipher) << what;
}

TEST(LinkPrimitives, ChaCha20Poly1305MatchesRfc8439AndBoringSsl) {
    // The first record is RFC 8439 (RFC 7539) section 2.8.2.
    const auto records = ReadRecords(VectorPath("ciphers/ChaCha20Poly1305/boringssl.txt"));
    ASSERT_GE(records.size(), 60u);
    // Pins which record comes first, so the RFC example is known to be among those checked.
    EXPECT_EQ(records[0].at("TAG"), "1ae10b594f09e26a7e902ecbd0600691");
    for (const auto& r : records) {
        CheckAead({Fixed<32>(r.at("KEY")), Fixed<12>(r.at("NONCE")), Bytes(r.at("AD")),
                   Bytes(r.at("IN")), Bytes(r.at("CT")), Fixed<16>(r.at("TAG")), false},
                  "boringssl COUNT " + r.at("COUNT"));
    }
}

TEST(LinkPrimitives, ChaCha20Poly1305OpenSslVectorsWithForgeries) {
    const auto records = ReadRecords(VectorPath("ciphers/ChaCha20Poly1305/openssl.txt"));
    ASSERT_GE(records.size(), 5u);
    int forgeries = 0;
    for (const auto& r : records) {
        // Not every record needs a Result field, so its presence is tested first; at() on an
        // absent field would throw.
        const bool forged = r.count("Result") && r.at("Result") == "CIPHERFINAL_ERROR";
        forgeries += forged;
        CheckAead({Fixed<32>(r.at("Key")), Fixed<12>(r.at("IV")), Bytes(r.at("AAD")),
                   Bytes(r.at("Plaintext")), Bytes(r.at("Ciphertext")), Fixed<16>(r.at("Tag")),
                   forged},
                  "openssl COUNT " + r.at("COUNT"));
    }
    // Shows that the refusal branch of CheckAead ran at least once with a recorded forgery.
    EXPECT_GE(forgeries, 1);
}

// The 12-byte nonce is four zero bytes followed by the 64-bit counter, lowest byte first: counter
// 1 puts 01 at the fifth byte. The first value has eight different bytes, so any slip in their
// order shows.
TEST(LinkPrimitives, CounterNonceIsFourZerosAndLittleEndian) {
    EXPECT_EQ(Hex(Crypto::CounterNonce(0x0102030405060708)), "000000000807060504030201");
    EXPECT_EQ(Hex(Crypto::CounterNonce(1)), "000000000100000000000000");
}

} // namespace
