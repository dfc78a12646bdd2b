// The handshake against the published Noise_NK_25519_ChaChaPoly_BLAKE2b vector
// (kept under data/), and the handshake hash against a second implementation
// over Python's hashlib and cryptography.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/noise.h"
#include "network_link/vector_file.h"
#include "support/process.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Noise = LinkAuth::Noise;
using LinkTest::Bytes;
using LinkTest::Hex;

// Runs both sides of the handshake on one recorded vector and compares each message, the handshake
// hash and the first transport message each way with the recorded values. Two further tests guard
// the record itself: one looks it up in the published collection when that is installed, the other
// has a Python script recompute values from it. All of them read the same kept file, so a change
// there affects every test. The directory comes from a macro that the build must define.
const std::string kTestDir = QM_NETWORK_LINK_TEST_DIR;
// Built from kTestDir, so it has to stay below it: strings at namespace scope are initialised in
// the order of their definitions.
const std::string kVectorData = kTestDir + "/data/noise_nk_25519_chachapoly_blake2b.txt";
constexpr const char* kPublishedVectors =
    "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An empty file
// therefore reports a failure and yields an empty record instead of an index past the end.
LinkTest::Record Vector() {
    const auto records = LinkTest::ReadRecords(kVectorData);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? LinkTest::Record{} : records[0];
}

// A wrong length is reported but does not stop the test. Copying the smaller of the two sizes
// keeps the copy in bounds, and bytes not supplied stay zero.
LinkAuth::Key KeyFrom(const std::string& hex) {
    const auto bytes = Bytes(hex);
    LinkAuth::Key key{};
    EXPECT_EQ(bytes.size(), key.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), key.size()), key.begin());
    return key;
}

// Puts a message in wire order: ephemeral public key, encrypted payload, tag. The payload is
// passed separately because the write functions encrypt it in place and return only the key and
// the tag.
std::vector<u8> Wire(const Noise::Message& m, const std::vector<u8>& payload) {
    std::vector<u8> out(m.e_public.begin(), m.e_public.end());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), m.tag.begin(), m.tag.end());
    return out;
}

TEST(NoiseNk, ReproducesPublishedVector) {
    const auto v = Vector();
    ASSERT_EQ(v.at("handshake"), Noise::kProtocolName);
    // The vector gives the responder's private key. The initiator needs only the public half,
    // which NK assumes it knows beforehand.
    const auto responder_static = KeyFrom(v.at("resp_static"));
    const auto rs = LinkAuth::Crypto::X25519Public(responder_static);
    // Taking the ephemeral keys from the vector instead of drawing them at random is what makes
    // the ciphertexts reproducible.
    const auto ie = KeyFrom(v.at("gen_init_ephemeral"));
    const auto re = KeyFrom(v.at("gen_resp_ephemeral"));
    const auto prologue = Bytes(v.at("prologue"));

    // -> e, es
    Noise::Symmetric initiator = Noise::StartNk(prologue, rs);
    auto payload0 = Bytes(v.at("msg_0_payload"));
    const auto m0 = Noise::WriteNkFirst(initiator, ie, rs, payload0);
    ASSERT_TRUE(m0.has_value());
    // Has to come before ReadNkFirst, which decrypts payload0 in place.
    EXPECT_EQ(Hex(Wire(*m0, payload0)), v.at("msg_0_ciphertext"));

    // The responder starts from the same prologue and static key. Both are mixed into the
    // handshake hash, so a difference in either would make the first tag fail.
    Noise::Symmetric responder = Noise::StartNk(prologue, rs);
    ASSERT_TRUE(Noise::ReadNkFirst(responder, responder_static, m0->e_public, payload0, m0->tag));
    EXPECT_EQ(Hex(payload0), v.at("msg_0_payload"));

    // <- e, ee
    auto payload1 = Bytes(v.at("msg_1_payload"));
    const auto m1 = Noise::WriteNkSecond(responder, re, m0->e_public, payload1);
    ASSERT_TRUE(m1.has_value());
    EXPECT_EQ(Hex(Wire(*m1, payload1)), v.at("msg_1_ciphertext"));
    ASSERT_TRUE(Noise::ReadNkSecond(initiator, ie, m1->e_public, payload1, m1->tag));
    EXPECT_EQ(Hex(payload1), v.at("msg_1_payload"));

    EXPECT_EQ(Hex(initiator.handshake_hash), v.at("handshake_hash"));
    EXPECT_EQ(Hex(responder.handshake_hash), v.at("handshake_hash"));

    // The first transport message each way: nonce 0, no associated data.
    const auto [k1, k2] = initiator.Split();
    // This splits the initiator a second time, so it also requires that Split gives the same keys
    // when repeated.
    EXPECT_EQ(responder.Split(), initiator.Split());
    // The first key serves initiator to responder, the second the way back. Each direction counts
    // its own nonces, so both start at 0.
    for (const auto& [key, name] :
         {std::pair{k1, std::string("msg_2")}, {k2, std::string("msg_3")}}) {
        auto data = Bytes(v.at(name + "_payload"));
        LinkAuth::Tag tag{};
        LinkAuth::Crypto::AeadSeal(key, LinkAuth::Crypto::CounterNonce(0), {}, data, tag);
        data.insert(data.end(), tag.begin(), tag.end());
        EXPECT_EQ(Hex(data), v.at(name + "_ciphertext")) << name;
    }
    // And the initiator opens the responder's first transport message.
    auto reply = Bytes(v.at("msg_3_ciphertext"));
    LinkAuth::Tag reply_tag{};
    // The tag is the last 16 bytes. It must be copied out before the resize drops it.
    std::copy(reply.end() - 16, reply.end(), reply_tag.begin());
    reply.resize(reply.size() - 16);
    ASSERT_TRUE(
        LinkAuth::Crypto::AeadOpen(k2, LinkAuth::Crypto::CounterNonce(0), {}, reply, reply_tag));
    EXPECT_EQ(Hex(reply), v.at("msg_3_payload"));
}

TEST(NoiseNk, KeptVectorIsThePublishedOne) {
    std::ifstream published(kPublishedVectors);
    if (!published) {
        GTEST_SKIP() << "golang-github-flynn-noise-dev is not installed";
    }
    std::stringstream all;
    all << published.rdbuf();
    std::ifstream kept(kVectorData);
    std::string block, line;
    while (std::getline(kept, line)) {
        // Comments, blank lines and the handshake_hash line are left out of the comparison. The
        // remaining lines must occur in the published file as one unbroken block in the same
        // order.
        if (!line.empty() && line[0] != '#' && line.rfind("handshake_hash=", 0) != 0) {
            block += line + "\n";
        }
    }
    // Without this an unreadable kept file would pass, since searching for an empty string always
    // succeeds.
    ASSERT_GT(block.size(), 500u) << "the kept vector is missing";
    EXPECT_NE(all.str().find(block), std::string::npos);
}

TEST(NoiseNk, IndependentImplementationAgrees) {
    const auto result =
        QmTest::RunProcess({"/usr/bin/python3", kTestDir + "/noise_nk_reference.py", kVectorData});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto v = Vector();
    std::istringstream lines(result.out);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        // Fatal, because without a separator the whole line would be used as the field name.
        ASSERT_NE(eq, std::string::npos) << line;
        EXPECT_EQ(line.substr(eq + 1), v.at(line.substr(0, eq))) << line;
        ++checked;
    }
    // The count keeps a script that prints nothing or stops early from passing.
    EXPECT_EQ(checked, 5);
}

} // namespace
