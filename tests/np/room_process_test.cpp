// Two players as processes of their own in one room: each signs in through its
// NpHandler to the online service's fake (which keeps the room) and reaches
// the other over its peer transport's server link to the transport tests'
// fake relay, both on 127.0.0.1. One creates the room by the entry point's
// NID, the other searches and joins; signaling comes up, the co-op layer's
// peer hello and world-log frames cross, a third transport outside the room
// is not listened to, the room is handed over and left. A third case has no
// server link at all.

#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/network/net_util.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "model/rules/coop_frame.h"
#include "network_transport/fake_relay.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace room_process_test {

constexpr const char* kAlice = "lark_room_alice";
constexpr const char* kBob = "lark_room_bob";
constexpr std::uint64_t kFirstRoom = 0x5000;

std::string Hex(u32 address, u16 port_net) {
    char text[32];
    std::snprintf(text, sizeof(text), "%08x:%u", address, ntohs(port_net));
    return text;
}

/// The lines of a child's output that start with the prefix.
std::vector<std::string> Lines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return found;
}

std::size_t IndexOf(const std::string& out, const std::string& line) {
    return out.find(line);
}

// A transport of the relay outside the room.
class Outsider {
public:
    Outsider(RelayTest::FakeRelay& relay, const std::string& account) {
        Libraries::Net::P2PTransport::Options options;
        options.port_text = "";
        options.delay_text = "";
        options.host_info = &host_;
        options.server_key_file = dir_ / "keys.txt";
        transport_ = std::make_unique<Libraries::Net::P2PTransport>(std::move(options));
        transport_->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), account, "pw-" + account,
                                        Libraries::Net::LinkAuth::HexOf(relay.PublicKey()));
        EXPECT_TRUE(transport_->Start());
        EXPECT_TRUE(RelayTest::WaitUntil([&] { return transport_->ServerLinkWelcomed(); }));
    }
    ~Outsider() { transport_->ShutdownForGood(); }
    void Send(const std::vector<u8>& frame, u32 address, u16 port) {
        transport_->SendInternal(frame.data(), static_cast<u32>(frame.size()), address, port);
    }

private:
    QmTest::TempDir dir_;
    NetUtil::NetUtilInternal host_;
    std::unique_ptr<Libraries::Net::P2PTransport> transport_;
};

class RoomProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        LarkNetTest::FakeScript script = LarkNetTest::LoginScript();
        script.rooms = LarkNetTest::RoomKeeping{};
        script.rooms->address_of = [this](const std::string& npid) -> LarkNetTest::MemberAddress {
            const auto where = relay.ReachedAt(npid);
            if (!where) {
                return {};
            }
            char text[INET_ADDRSTRLEN]{};
            const u32 address = where->first;
            ::inet_ntop(AF_INET, &address, text, sizeof(text));
            return {text, ntohs(where->second)};
        };
        service = std::make_unique<LarkNetTest::FakeService>(script);
    }

    QmTest::ProcessOptions Options(const std::string& account) {
        QmTest::ProcessOptions options;
        std::filesystem::create_directories(folder / account);
        options.set_env = {{"QM_ONLINE", "1"},
                           {"QM_LARKNET_NPID", account},
                           {"QM_LARKNET_PASSWORD", "pw-" + account},
                           {"QM_LARKNET_SERVER", "127.0.0.1:" + std::to_string(relay.Port())},
                           {"QM_LARKNET_SERVER_KEY", Libraries::Net::LinkAuth::HexOf(relay.PublicKey())},
                           {"QM_TEST_SERVICE_PORT", std::to_string(service->Port())},
                           {"QM_TEST_FOLDER", folder.path().string()},
                           {"QM_GPU_USER_DIR", (folder / account).string()},
                           {"QM_GPU_LOG", "info"}};
        options.unset_env = {"LARKSPUR_P2P_PORT"};
        return options;
    }

    QmTest::TempDir folder;
    RelayTest::FakeRelay relay;
    std::unique_ptr<LarkNetTest::FakeService> service;
};

TEST_F(RoomProcesses, CreateJoinFramesHandOverAndLeave) {
    const std::string driver = QmTest::BuiltProgram("qm-np-room-member");
    QmTest::ProcessResult a;
    QmTest::ProcessResult b;
    std::thread run_a([&] { a = QmTest::RunProcess({driver, "create"}, Options(kAlice)); });
    std::thread run_b([&] { b = QmTest::RunProcess({driver, "join"}, Options(kBob)); });

    // Once both are in, a transport outside the room sends world-log frames to
    // the joiner; once the joiner checked its frames, the room is handed to it.
    std::atomic<bool> stop{false};
    std::thread outside([&] {
        if (!service->WaitForMembers(kFirstRoom, 2)) {
            return;
        }
        Outsider third(relay, "lark_room_third");
        const std::vector<u8> frame =
            Core::Quillmoor::EncodeCoopFrame(0x34, std::vector<u8>{'f', 'r', 'o', 'm', '-', 't', 'h', 'i', 'r', 'd'});
        bool handed = false;
        while (!stop.load()) {
            if (const auto bob = relay.ReachedAt(kBob)) {
                third.Send(frame, bob->first, bob->second);
            }
            if (!handed && std::filesystem::exists(folder / "join.checked")) {
                const auto members = service->Members(kFirstRoom);
                for (const auto& member : members) {
                    if (member.npid == kBob) {
                        service->ChangeOwner(kFirstRoom, member.member_id);
                        handed = true;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    run_a.join();
    run_b.join();
    stop = true;
    outside.join();
    SCOPED_TRACE("alice:\n" + a.out + "\nbob:\n" + b.out);
    ASSERT_EQ(a.exit_code, 0) << a.err.substr(a.err.size() > 4000 ? a.err.size() - 4000 : 0);
    ASSERT_EQ(b.exit_code, 0) << b.err.substr(b.err.size() > 4000 ? b.err.size() - 4000 : 0);

    const auto alice_at = relay.ReachedAt(kAlice);
    const auto bob_at = relay.ReachedAt(kBob);
    ASSERT_TRUE(alice_at && bob_at);
    const std::string alice = Hex(alice_at->first, alice_at->second);
    const std::string bob = Hex(bob_at->first, bob_at->second);

    // Request callbacks, then "established" for the other member.
    EXPECT_LT(IndexOf(a.out, "request 0x101 0"), IndexOf(a.out, "signal 0x5102 member 2 error 0"));
    EXPECT_LT(IndexOf(b.out, "request 0x102 0"), IndexOf(b.out, "signal 0x5102 member 1 error 0"));
    // Each lists the other's advertised address, knows its own online id.
    EXPECT_NE(IndexOf(a.out, "peers 1 " + bob), std::string::npos);
    EXPECT_NE(IndexOf(b.out, "peers 1 " + alice), std::string::npos);
    EXPECT_NE(IndexOf(a.out, std::string("online-id ") + kAlice), std::string::npos);
    EXPECT_NE(IndexOf(b.out, std::string("online-id ") + kBob), std::string::npos);
    // The host: none for the owner, the owner's address for the guest.
    EXPECT_NE(IndexOf(a.out, "host none"), std::string::npos);
    EXPECT_NE(IndexOf(b.out, "host " + alice), std::string::npos);
    EXPECT_NE(IndexOf(a.out, "owns 1 others 1"), std::string::npos);
    EXPECT_NE(IndexOf(b.out, "owns 0 others 0"), std::string::npos);
    // The peer hello reached each side; the owner's world-log frames came
    // from the host, the outsider's were had by the channel and not taken.
    EXPECT_NE(IndexOf(a.out, "hello " + bob), std::string::npos);
    EXPECT_NE(IndexOf(b.out, "hello " + alice), std::string::npos);
    EXPECT_NE(IndexOf(b.out, "world-log from-A from-host"), std::string::npos);
    const auto third = Lines(b.out, "third raw ");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_NE(third[0].find(" taken 0"), std::string::npos) << third[0];
    // Handed the room: no host, owner.
    EXPECT_NE(IndexOf(b.out, "handed host none owns 1"), std::string::npos);
    // The joiner left: dead first, then the member-left event, then the list empties.
    const std::size_t dead = IndexOf(a.out, "signal 0x5101 member 2 error 0x80550e10");
    ASSERT_NE(dead, std::string::npos);
    EXPECT_LT(dead, IndexOf(a.out, "room-event 0x1102"));
    EXPECT_NE(IndexOf(a.out, "peers-empty"), std::string::npos);
    EXPECT_NE(IndexOf(b.out, "signal 0x5101 member 1 error 0x80550e18"), std::string::npos) << "its own leave";
}

TEST_F(RoomProcesses, WithoutTheServerLinkAMemberIsDeclaredDead) {
    const std::string driver = QmTest::BuiltProgram("qm-np-room-member");
    QmTest::ProcessResult c;
    std::thread run_c([&] { c = QmTest::RunProcess({driver, "nolink"}, Options(kAlice)); });
    ASSERT_TRUE(service->WaitForMembers(kFirstRoom, 1));
    service->AddScriptedMember(kFirstRoom, "lark_room_far", {"127.0.0.9", 4009});
    run_c.join();
    SCOPED_TRACE(c.out);
    ASSERT_EQ(c.exit_code, 0) << c.err.substr(c.err.size() > 4000 ? c.err.size() - 4000 : 0);
    EXPECT_NE(IndexOf(c.out, "signal 0x5101 member 2 error 0x80550e11"), std::string::npos);
    EXPECT_NE(IndexOf(c.out, "listed 0"), std::string::npos);
    EXPECT_EQ(IndexOf(c.out, "signal 0x5102"), std::string::npos);
}

} // namespace room_process_test
} // namespace
