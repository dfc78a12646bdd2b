// The process's transport through its plain entry points, and two peers that
// are processes of their own.

#include <arpa/inet.h>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "network_transport/transport_support.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
namespace LinkAuth = Libraries::Net::LinkAuth;

// Exercises the transport that a process shares through free functions, first inside the test
// process and then in two child processes. The first test walks one path in strict order: no link,
// link configured, transport started, welcomed, streams echoed, new hello. It needs a process in
// which nothing has started the transport yet, as its first checks expect port 0 and no address.
// The second test gives each peer a process because the free functions take no transport argument,
// so two peers could not be told apart in one.
TEST(ProcessTransport, PlainEntryPointsStartSignInAndCarry) {
    EXPECT_FALSE(Net::P2PTransportIsReady());
    EXPECT_EQ(Net::GetP2PConfiguredPort(), 0);
    EXPECT_EQ(Net::GetP2PAdvertisedAddr(), 0u);
    EXPECT_TRUE(Net::ServerLinkSwitchOn());
    EXPECT_FALSE(Net::ConnectsPeersWithoutHandshake());
    EXPECT_EQ(Net::P2PSignalingSendTo("sig", 3, htonl(0x0A000001), htons(1)), -1) << "no link";
    EXPECT_EQ(Net::P2PCoopSendTo("LARK0", 5, htonl(0x0A000001), htons(1)), -1);
    EXPECT_FALSE(Net::P2PTransportIsReady()) << "neither starts the transport without a link";

    RelayTest::FakeRelay relay;
    Net::ConfigureServerLink(0, relay.PortNet(), "abc", "pw", ""); // ignored: no address
    EXPECT_FALSE(Net::ConnectsPeersWithoutHandshake());
    Net::ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "abc", "pw",
                             LinkAuth::HexOf(relay.PublicKey()));
    EXPECT_TRUE(Net::ConnectsPeersWithoutHandshake());
    // This must come before the signaling send below: with a link configured, a co-op send still
    // fails while the transport is down.
    EXPECT_EQ(Net::P2PCoopSendTo("LARK0", 5, htonl(0x0A000001), htons(1)), -1) << "not running";
    EXPECT_FALSE(Net::ServerCoopSend("x", 1));
    // Returns -1 although it starts the transport, because sign-in has not finished and there is
    // no session to carry the bytes.
    EXPECT_EQ(Net::P2PSignalingSendTo("sig", 3, htonl(0x0A000001), htons(1)), -1) << "no session yet";
    EXPECT_TRUE(Net::P2PTransportIsReady()) << "the send started the transport";
    EXPECT_NE(Net::GetP2PConfiguredPort(), 0);

    ASSERT_TRUE(RelayTest::WaitUntil([] { return Net::ServerLinkWelcomed(); }));
    EXPECT_EQ(Net::GetP2PAdvertisedAddr(), Net::AdvertisedAddressOf("abc"));
    EXPECT_TRUE(Net::EnsureP2PTransport());

    ASSERT_TRUE(Net::ServerCoopSend("envelope", 8));
    ASSERT_TRUE(Net::ServerRpcSend("rpc", 3));
    char buffer[16];
    s32 size = -1;
    // The lambda stores the result in size, and a negative value means that nothing has arrived
    // yet. The string below is built from that same size.
    ASSERT_TRUE(RelayTest::WaitUntil([&] { return (size = Net::ServerCoopReceive(buffer, 16)) >= 0; }));
    EXPECT_EQ(std::string(buffer, size), "envelope");
    ASSERT_TRUE(RelayTest::WaitUntil([&] { return (size = Net::ServerRpcReceive(buffer, 16)) >= 0; }));
    EXPECT_EQ(std::string(buffer, size), "rpc");

    // A build text given later makes a new hello that carries it.
    Net::SetServerLinkBuild("qm 1.0 linux");
    // Waits for the welcome as well as the hello, so the refusal and warning below are read from a
    // finished sign-in.
    ASSERT_TRUE(RelayTest::WaitUntil([&] {
        const auto hellos = relay.Hellos("abc");
        return !hellos.empty() && hellos.back().build == "qm 1.0 linux" && Net::ServerLinkWelcomed();
    }));
    EXPECT_EQ(Net::ServerLinkRefusal(), "");
    EXPECT_EQ(Net::ServerLinkWarning(), "");
}

TEST(ProcessTransport, TwoPeerProcessesReachEachOther) {
    RelayTest::FakeRelay relay;
    QmTest::TempDir dir_a, dir_b;
    const std::string driver = QmTest::BuiltProgram("qm-p2p-peer-driver");
    const std::string port = std::to_string(relay.Port());
    QmTest::ProcessResult a, b;
    // The drivers must run at the same time: each exits with 0 only after hearing the other, so if
    // run in turn the first would give up with code 4.
    std::thread run_a([&] {
        QmTest::ProcessOptions options;
        // Separate user folders keep the stored server keys apart; otherwise the check of B's key
        // file could not be tied to B.
        options.set_env = {{"QM_GPU_USER_DIR", dir_a.path().string()}};
        a = QmTest::RunProcess({driver, port, "abc", "secret-a", "bob", LinkAuth::HexOf(relay.PublicKey())},
                               options);
    });
    std::thread run_b([&] {
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_GPU_USER_DIR", dir_b.path().string()}};
        b = QmTest::RunProcess({driver, port, "bob", "secret-b", "abc"}, options);
    });
    run_a.join();
    run_b.join();
    // The threads write a and b, so these are read only after both joins.
    EXPECT_EQ(a.exit_code, 0) << a.out << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.out << b.err;
    EXPECT_NE(a.out.find("welcomed as 10.71.233.11"), std::string::npos) << a.out;
    // The driver skips the five bytes of "LARK0" when it prints, so the frame "LARK0from bob"
    // shows up as 'from bob'.
    EXPECT_NE(a.out.find("got 'from bob' from " ), std::string::npos) << a.out;
    EXPECT_NE(b.out.find("got 'from abc' from 10.71.233.11"), std::string::npos) << b.out;
    EXPECT_NE(a.out.find("event welcome"), std::string::npos);
    // B trusted the relay's key on first use and stored it in its user folder.
    EXPECT_NE(QmTest::ReadFile(dir_b / "server_keys.txt").find(LinkAuth::HexOf(relay.PublicKey())),
              std::string::npos);
    for (const auto& record : relay.Records()) {
        EXPECT_FALSE(RelayTest::Holds(record.bytes, "secret-a"));
        EXPECT_FALSE(RelayTest::Holds(record.bytes, "secret-b"));
    }
}

} // namespace
