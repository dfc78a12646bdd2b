// With every log line on (QM_GPU_LOG=trace), a whole sign-in with work, a
// welcome warning, frames and a key trusted on first use never writes the
// password.

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "network_transport/transport_support.h"
#include "support/temp_dir.h"

namespace {

// Captures stderr while two peers sign in to one fake relay and exchange a frame, then searches
// the captured text. Both give an empty key text, and "abc" also has to do work. The three lines
// that must be found prove that logging was on and these paths ran, so the missing password means
// something.
TEST(LinkLog, PasswordIsNeverWritten) {
    const std::string password = "pa55-w0rd-never-logged";
    QmTest::TempDir dir;
    RelayTest::FakeRelay::Config config;
    config.work_bits["abc"] = 6;
    config.warning = "an old build";
    RelayTest::FakeRelay relay(config);
    testing::internal::CaptureStderr();
    {
        RelayTest::Peer a((dir / "keys.txt").string(), RelayTest::QuietTiming());
        RelayTest::Peer b((dir / "keys.txt").string(), RelayTest::QuietTiming());
        a->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "abc", password, "");
        // B's password contains A's, so one search for the shorter text covers both peers.
        b->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "bob", password + "-b", "");
        ASSERT_TRUE(a->Start());
        ASSERT_TRUE(b->Start());
        ASSERT_TRUE(RelayTest::StepUntil({&a, &b}, {&relay}, [&] {
            return a->ServerLinkWelcomed() && b->ServerLinkWelcomed();
        }));
        EXPECT_EQ(a->SendInternal("LARK0hi", 7, b->AdvertisedAddr(), htons(1)), 7);
        RelayTest::Step({&a, &b}, {&relay});
    }
    // Read after the inner scope has destroyed both peers, so their shutdown lines are searched
    // too.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Server link: the server took this game's hello"), std::string::npos);
    EXPECT_NE(log.find("Server link: the server's key, trusted on first use"), std::string::npos);
    EXPECT_NE(log.find("the server asks for 6 bits of work"), std::string::npos);
    EXPECT_EQ(log.find(password), std::string::npos);
}

} // namespace
