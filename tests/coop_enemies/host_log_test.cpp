// The party's world log held by the party host's game, between two processes:
// the host (this test) and a member (this program again, "--member PORT"),
// each with a synthetic game, its enemy table and a matching room whose other
// member is the other process. Their co-op channel is a UDP socket on
// 127.0.0.1: every peer frame the co-op layer sends goes to the other
// process, and its datagrams come back labelled as that room peer. The host
// kills an enemy in its game before the member listens; the member, behind
// the host's log, asks for its snapshot and hides the enemy in its game. A
// second kill then comes as a batch. The member checks its own game memory.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/world/quillmoor_host_log.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/coop/world_log_frames.h"
#include "model/rules/world_snapshot.h"
#include "np/room_rig.h"
#include "platform/socket.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/test_time.h"

namespace EnemyTest {
namespace {
namespace host_log_test {

namespace Coop = Core::Quillmoor::Coop;
using NpTest::RoomPeerAddress;

constexpr u32 kFirst = 0x10;
constexpr u32 kSecond = 0x11;
/// The two processes as each one's matching room lists the other.
constexpr RoomPeerAddress kHostAt{0x0200007F, 0x3510};
constexpr RoomPeerAddress kMemberAt{0x0300007F, 0x3610};

/// This process's end of the co-op channel and the other process's socket.
struct Loopback {
    Platform::UdpSocket socket;
    Platform::Ipv4Endpoint other{0x7F000001, 0};
    RoomPeerAddress other_at{};
};
Loopback* loopback = nullptr;

s32 Receive(void* buffer, u32 size, u32* address, u16* port) {
    Platform::Ipv4Endpoint from;
    const long got = loopback->socket.ReceiveFrom(buffer, size, &from);
    if (got <= 0 || from.port != loopback->other.port) {
        return -1;
    }
    *address = loopback->other_at.address;
    *port = loopback->other_at.port;
    return static_cast<s32>(got);
}

s32 Send(const void* data, u32 size, u32, u16) {
    if (loopback->other.port == 0) {
        return -1; // the other process does not listen yet
    }
    return static_cast<s32>(loopback->socket.SendTo(data, size, loopback->other));
}

/// The session without the online service: the peer frames through the real
/// receive loop and hello sender, the host the member's room owner.
class LoopbackWorld : public FakeServerWorld {
public:
    std::vector<Coop::PeerFrame> TakePeerFrames() override { return Coop::ReceiveRoomFrames(); }
    void SendHello() override { Coop::SendRoomHello(); }
};

/// One player's game in a party session, over the loopback session, with its
/// board name and hello, and two enemies 50 units away (a member's kill hides them).
class Player : public EnemyGame {
public:
    Player(bool guest, const std::string& name) {
        Make(server, name);
        Core::Quillmoor::PeerHello hello;
        hello.protocol = 9;
        hello.build = "host-log-test";
        hello.world_log = true;
        Coop::SetOwnHello(hello);
        Coop::SetPeerLink({&Receive, &Send});
        InSession(guest);
        Coop::InstallMemberKills();
        enemies->AddExisting(world->local());
        enemies->MoveTo(world->local(), {0, 0, 0});
        first = enemies->AddCharacter(kFirst, 0x21, 500, {50, 0, 0});
        second = enemies->AddCharacter(kSecond, 0x22, 500, {0, 0, 50});
    }
    /// One frame's enemy step, 100 ms of the co-op clock later.
    void Step() {
        clock->Advance(100);
        Coop::enemy_step_due = true;
        Coop::TickPlayersOnThisMap();
    }
    void Kill(u64 character) {
        enemies->SetHp(character, 0);
        enemies->SetDeathFlags(character, 0x01);
    }
    bool Hidden(u64 character) const { return world->Get<u8>(character + 0x28) == 1; }

    LoopbackWorld server;
    u64 first = 0;
    u64 second = 0;
};

bool OpenLoopback(Loopback& link) {
    return link.socket.Open() && link.socket.Bind({0x7F000001, 0}) && link.socket.SetNonBlocking(true);
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

/// The member's side: its port first, then what it reads in its own game.
int RunMember(u16 host_port) {
    if (runtime_fault_install() != 0) {
        return 2;
    }
    Loopback link;
    if (!OpenLoopback(link)) {
        return 3;
    }
    link.other.port = host_port;
    link.other_at = kHostAt;
    loopback = &link;
    Say("port " + std::to_string(link.socket.LocalEndpoint()->port));
    NpTest::RoomRig room("host-log-member");
    if (!room.JoinRoomOf("host-log-host", kHostAt)) {
        Say("fail no room");
        return 4;
    }
    Player member(true, "member-1");
    member.server.host_peer = Coop::PeerAddress{kHostAt.address, kHostAt.port};
    bool first_said = false;
    const auto until = QmTest::GiveUpTime();
    while (std::chrono::steady_clock::now() < until) {
        member.Step();
        if (!first_said && member.Hidden(member.first)) {
            first_said = true;
            Say("hidden first, seq " + std::to_string(Coop::world_log_member.applied));
        }
        if (first_said && member.Hidden(member.second)) {
            Say("hidden second, seq " + std::to_string(Coop::world_log_member.applied) + (member.Hidden(member.first) ? ", first still hidden" : ""));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Say("fail timed out");
    return 5;
}

/// A process of this program with its stdout in a pipe read without waiting.
class Child {
public:
    bool Start(const std::vector<std::string>& args) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0) {
            return false;
        }
        // Made before the fork: the child only execs.
        static char self[] = "/proc/self/exe";
        std::vector<char*> argv{self};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe_ends[1], 1);
            ::close(pipe_ends[0]);
            ::close(pipe_ends[1]);
            ::execv(self, argv.data());
            ::_exit(127);
        }
        ::close(pipe_ends[1]);
        out_ = pipe_ends[0];
        ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
        return pid_ > 0;
    }
    ~Child() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    /// The next whole line it printed, if one came.
    std::optional<std::string> Line() {
        char buffer[256];
        for (long n; (n = ::read(out_, buffer, sizeof(buffer))) > 0;) {
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = text_.find('\n');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string line = text_.substr(0, end);
        text_.erase(0, end + 1);
        return line;
    }
    std::optional<int> ExitCode() {
        int status = 0;
        if (!exit_code_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exit_code_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
    std::optional<int> exit_code_;
};

/// A line of the member's own, not of its runtime.
bool Answer(const std::string& line) {
    for (const char* prefix : {"port ", "hidden ", "fail "}) {
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(HostLog, AKillOnTheHostsLogReadsAsKilledInTheMembersGameBySnapshotAndByBatch) {
    ASSERT_EQ(runtime_fault_install(), 0);
    Loopback link;
    ASSERT_TRUE(OpenLoopback(link));
    link.other_at = kMemberAt;
    loopback = &link;
    NpTest::RoomRig room("host-log-host");
    ASSERT_TRUE(room.SetRoomPeers({kMemberAt}));
    Player host(false, "host-1");

    // The first kill stands on the host's log before the member listens.
    for (int i = 0; i < 3; ++i) {
        host.Step();
    }
    host.Kill(host.first);
    for (int i = 0; i < 5; ++i) {
        host.Step();
    }
    ASSERT_TRUE(Coop::HostLogRouted()) << "a party session with a room peer";
    ASSERT_TRUE(Coop::world_log_host.Kills()[kMap].contains(kFirst)) << "the host's own kill, on its log";
    // More than a batch of entries after it: the host's repeats no longer hold
    // the kill, so a member that missed it needs the host's snapshot.
    std::vector<QuillmoorCoop::CharacterShown> shown(120);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i].handle = 0x1000 + static_cast<u32>(i);
    }
    Coop::ShowOnTheLog(kMap, shown);
    host.Step();
    ASSERT_GT(Coop::world_log_host.sequence, QuillmoorCoop::kBatchEntries + 1);

    Child member;
    ASSERT_TRUE(member.Start({"--member", std::to_string(link.socket.LocalEndpoint()->port)}));
    std::vector<std::string> said;
    bool second_killed = false;
    const auto until = QmTest::GiveUpTime();
    while (std::chrono::steady_clock::now() < until && !member.ExitCode()) {
        host.Step();
        while (const std::optional<std::string> line = member.Line()) {
            if (!Answer(*line)) {
                continue; // the runtime's own lines
            }
            said.push_back(*line);
            if (line->rfind("port ", 0) == 0) {
                link.other.port = static_cast<u16>(std::stoi(line->substr(5)));
            }
            if (line->rfind("hidden first", 0) == 0 && !second_killed) {
                // The member is in step: the next kill comes in a batch.
                second_killed = true;
                host.Kill(host.second);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (const std::optional<std::string> line = member.Line()) {
        if (Answer(*line)) {
            said.push_back(*line);
        }
    }
    std::string lines;
    for (const std::string& line : said) {
        lines += line + "\n";
    }
    EXPECT_EQ(member.ExitCode(), std::optional<int>(0)) << lines;
    ASSERT_GE(said.size(), 3u) << lines;
    EXPECT_EQ(said[1].rfind("hidden first", 0), 0u) << lines;
    EXPECT_EQ(said[2].rfind("hidden second", 0), 0u) << lines;
    EXPECT_NE(said[2].find("first still hidden"), std::string::npos) << lines;
    // The member caught up by the host's snapshot, which the host packed.
    const std::optional<Coop::PackedHostSnapshot> packed = Coop::HostLogPackedSnapshot();
    ASSERT_TRUE(packed.has_value()) << "no snapshot was asked for";
    const std::optional<Core::Quillmoor::WorldSnapshotEntries> parts = Core::Quillmoor::DecodeWorldSnapshot(packed->bytes);
    ASSERT_TRUE(parts.has_value());
    ASSERT_FALSE(parts->empty());
    EXPECT_EQ(parts->front().first, 55) << "the kills part first";
    EXPECT_TRUE(Coop::world_log_host.members.contains("member-1")) << "the member's proposals reached the log";
}

} // namespace host_log_test
} // namespace
} // namespace EnemyTest

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--member") {
        const int code = EnemyTest::host_log_test::RunMember(static_cast<u16>(std::atoi(argv[2])));
        std::fflush(nullptr);
        std::_Exit(code);
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
