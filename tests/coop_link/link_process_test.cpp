// Two link processes signed in to the fake relay on 127.0.0.1 connect by
// signaling and exchange the game's packets both ways at the signaling
// connection's address, in order, with a datagram of each lost on the way; a
// third transport on the relay forging frames that name a member is ignored.

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_link/link_world.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "model/wire/game_frame.h"
#include "network_transport/fake_relay.h"
#include "platform/socket.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr int kPackets = 40;

namespace Net = Libraries::Net;

/// A UDP port on 127.0.0.1 that is free now.
std::uint16_t FreePort() {
    Platform::UdpSocket socket;
    EXPECT_TRUE(socket.Open() && socket.Bind({0x7F000001, 0}));
    return socket.LocalEndpoint().value_or(Platform::Ipv4Endpoint{}).port;
}

std::vector<std::uint8_t> Forged(const std::string& sender, std::uint8_t mark) {
    QuillmoorCoop::GameFrame frame;
    frame.sender = sender;
    frame.session = 0x4242;
    frame.entries.push_back({QuillmoorCoop::PacketClass::Reliable, 0, CoopLink::GamePacket(10, {mark, 0})});
    frame.entries.push_back({QuillmoorCoop::PacketClass::Unreliable, 0, CoopLink::GamePacket(11, {mark, 1})});
    std::vector<std::uint8_t> bytes = {'L', 'A', 'R', 'K', 0x40};
    const auto encoded = QuillmoorCoop::EncodeGameFrame(frame);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    return bytes;
}

/// What one member's game should have been handed: the other's packets in order.
std::string Expected(char from) {
    std::string lines;
    for (int i = 0; i < kPackets; ++i) {
        const int channel = 10 + i % 2;
        lines += fmt::format("delivered {} {}\n",
                             channel >= 7 ? 1 : 0,
                             fmt::format("{:02x}000000{:02x}000000{:02x}{:02x}", channel, 2, from, i));
    }
    return lines;
}

/// The member's report lines, without the runtime's own.
std::string LinkLines(const std::string& out) {
    std::string lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        if (line.starts_with("delivered ") || line.starts_with("peers")) {
            lines += line;
        }
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST(GameLinkProcesses, TwoMembersExchangeInOrderPastLostDatagramsAndIgnoreAForger) {
    const QmTest::TempDir dir;
    RelayTest::FakeRelay relay;
    const std::string relay_port = std::to_string(relay.Port());
    const std::string key = Net::LinkAuth::HexOf(relay.PublicKey());
    const std::uint16_t alice_port = FreePort();
    const std::uint16_t bob_port = FreePort();

    // A third member of the relay sends frames naming Alice's member Bob and a
    // stranger to Alice's address until both runs are over.
    const QmTest::TempDir forger_dir;
    NetUtil::NetUtilInternal forger_host;
    Net::P2PTransport::Options forger_options;
    forger_options.port_text = "";
    forger_options.delay_text = "";
    forger_options.host_info = &forger_host;
    forger_options.server_key_file = forger_dir / "keys.txt";
    Net::P2PTransport forger(forger_options);
    forger.ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "Mallory-1", "pw-mallory", key);
    ASSERT_TRUE(forger.Start());
    ASSERT_TRUE(RelayTest::WaitUntil([&] { return forger.ServerLinkWelcomed(); }));
    std::atomic<bool> runs_over{false};
    std::thread forging([&] {
        const auto bob_frame = Forged("Bob-1", 0xEE);
        const auto carol_frame = Forged("Carol-1", 0xEF);
        while (!runs_over) {
            for (const auto* frame : {&bob_frame, &carol_frame}) {
                forger.SendInternal(frame->data(), static_cast<std::uint32_t>(frame->size()),
                                    Net::AdvertisedAddressOf("Alice-1"), htons(alice_port));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    QmTest::ProcessResult alice_run;
    QmTest::ProcessResult bob_run;
    const std::string program = QmTest::BuiltProgram("coop_link_peer");
    const auto run = [&](const std::string& own, std::uint16_t own_port, const std::string& peer,
                         std::uint16_t peer_port, const QmTest::TempDir& user, QmTest::ProcessResult& result) {
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_GPU_USER_DIR", user.path().string()},
                           {"LARKSPUR_P2P_PORT", std::to_string(own_port)}};
        result = QmTest::RunProcess({program, relay_port, key, own, peer, std::to_string(peer_port),
                                     std::to_string(kPackets), dir.path().string(), "drop-first"},
                                    options);
    };
    const QmTest::TempDir alice_user;
    const QmTest::TempDir bob_user;
    std::thread alice_thread([&] { run("Alice-1", alice_port, "Bob-1", bob_port, alice_user, alice_run); });
    std::thread bob_thread([&] { run("Bob-1", bob_port, "Alice-1", alice_port, bob_user, bob_run); });
    alice_thread.join();
    bob_thread.join();
    runs_over = true;
    forging.join();
    forger.ShutdownForGood();

    ASSERT_EQ(alice_run.exit_code, 0) << alice_run.err;
    ASSERT_EQ(bob_run.exit_code, 0) << bob_run.err;
    // Nothing of the forger's frames reached Alice's game or made her a peer.
    EXPECT_EQ(LinkLines(alice_run.out), Expected('B') + "peers Bob-1\n");
    EXPECT_EQ(LinkLines(bob_run.out), Expected('A') + "peers Alice-1\n");
}

} // namespace
