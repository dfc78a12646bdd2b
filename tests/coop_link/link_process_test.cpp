// Two link processes on 127.0.0.1 exchange the game's packets both ways, in
// order, with a datagram of each lost on the way; a third socket forging
// frames that name a member is ignored.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_link/link_world.h"
#include "model/wire/game_frame.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

constexpr int kPackets = 40;

/// A UDP socket on 127.0.0.1 at a port the system picks; inherited by child processes.
struct LoopbackSocket {
    LoopbackSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = 0;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
        socklen_t size = sizeof(at);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
    }
    ~LoopbackSocket() { ::close(fd); }
    void SendTo(std::uint16_t to, const std::vector<std::uint8_t>& bytes) const {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(to);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof(at));
    }
    int fd = -1;
    std::uint16_t port = 0;
};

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
    const LoopbackSocket alice;
    const LoopbackSocket bob;
    const LoopbackSocket forger;
    // Waiting in Alice's socket before her link reads anything: frames naming
    // her member Bob and a stranger, from a source that is neither's address.
    forger.SendTo(alice.port, Forged("Bob-1", 0xEE));
    forger.SendTo(alice.port, Forged("Carol-1", 0xEF));

    QmTest::ProcessOptions options;
    options.timeout_seconds = 240;
    QmTest::ProcessResult alice_run;
    QmTest::ProcessResult bob_run;
    const std::string program = QmTest::BuiltProgram("coop_link_peer");
    std::thread alice_thread([&] {
        alice_run = QmTest::RunProcess({program, std::to_string(alice.fd), "Alice-1", "Bob-1",
                                        std::to_string(bob.port), std::to_string(kPackets), dir.path().string(),
                                        "drop-first"},
                                       options);
    });
    std::thread bob_thread([&] {
        bob_run = QmTest::RunProcess({program, std::to_string(bob.fd), "Bob-1", "Alice-1",
                                      std::to_string(alice.port), std::to_string(kPackets), dir.path().string(),
                                      "drop-first"},
                                     options);
    });
    alice_thread.join();
    bob_thread.join();

    ASSERT_EQ(alice_run.exit_code, 0) << alice_run.err;
    ASSERT_EQ(bob_run.exit_code, 0) << bob_run.err;
    // Nothing of the forger's frames reached Alice's game or made her a peer.
    EXPECT_EQ(LinkLines(alice_run.out), Expected('B') + "peers Bob-1\n");
    EXPECT_EQ(LinkLines(bob_run.out), Expected('A') + "peers Alice-1\n");
}

} // namespace
