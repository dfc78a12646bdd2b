// The shared-world run for three seeds of the relay's weather (the first two
// with the party's log held by the host, the third by the service, and the
// second again with no world at the service, the players' switch off: the
// party's log goes through the host all the same): qm-coop-world
// starts the service's fakes and two player processes, and must pass all ten
// checks: the room, the session's hello once both saves play in the
// service's team, kills by the party's log, flags, HP, downs on both players'
// own boards, goods for goods and the world logs over the session, the
// hostile transport (an impostor with a wrong password, frames claiming the
// host's address, another session's sealed datagrams) and each player's end,
// noticed by the service itself, with the survivor's member-left notice (the
// host's in a session a second guest shared with it). The waits are four
// times the program's own windows: the check is that the worlds become one
// while other tests load the machine (the guest's flag, for one, takes the
// flag watch's 3 s cycle, then the service and the host's tick).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/own_display.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace world_test {

/// The survivor's keep-ticking wait, scaled down from the program's 30 s so
/// that one run stays well under a minute.
constexpr const char* kKeepTickingMs = "3000";

/// A seed of the relay's weather, and the players' world-log switch: on, the
/// party's log is the host's own, carried over the peer frames; off, the
/// service keeps it, when it has a world of its own (`server_world`).
struct Seed {
    int seed;
    const char* world_log;
    const char* server_world = "on";
};

/// The program's output, a line each (no empty line after the last).
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos) {
            end = out.size();
        }
        lines.push_back(out.substr(at, end - at));
    }
    return lines;
}

class SharedWorld : public ::testing::TestWithParam<Seed> {};

TEST_P(SharedWorld, TwoPlayersShareTheRoomAndSurviveEachOthersEndAndAHostileTransport) {
    QmTest::TempDir work;
    QmTest::ProcessOptions options;
    const std::string seed = std::to_string(GetParam().seed);
    const QmTest::ProcessResult run =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-coop-world"), "--seed", seed, "--work", work.path().string(),
                            "--keep-ticking-ms", kKeepTickingMs, "--time-scale", "4", "--world-log",
                            GetParam().world_log, "--server-world", GetParam().server_world},
                           options);
    SCOPED_TRACE(run.out + "\n" + run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0));
    EXPECT_EQ(run.exit_code, 0);
    // One line per check, in order, and the summary last.
    const std::vector<std::string> lines = Lines(run.out);
    int check = 0;
    for (const std::string& line : lines) {
        if (line.rfind("check ", 0) == 0) {
            ++check;
            EXPECT_EQ(line.rfind("check " + std::to_string(check) + " ", 0), 0u) << line;
        }
    }
    EXPECT_EQ(check, 10);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("shared world: 10/10 checks, seed " + seed + ", log seq ", 0), 0u) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SharedWorld,
                         ::testing::Values(Seed{1, "on"}, Seed{2, "on"}, Seed{3, "off"}, Seed{2, "off", "off"}),
                         [](const ::testing::TestParamInfo<Seed>& info) {
                             return std::to_string(info.param.seed) + "_log_" + info.param.world_log +
                                    (std::string(info.param.server_world) == "off" ? "_no_server_world" : "");
                         });

/// The hand scene: both players act only through keys, text and clicks in
/// their windows, on the overlay's team screen and friends view, and
/// through their game controllers in the game's inventory and question
/// box (goods for goods by the Give rows, the duel challenge's question
/// answered); the team's load views end by the members' progress the
/// service passes on; each step is read in the other player's process.
class HandScene : public ::testing::TestWithParam<int> {};

TEST_P(HandScene, TwoPlayersMakeJoinSetAndPartATeamBeginTheHuntAndPingByHand) {
    // The players' windows on an X server of their own: on a display other
    // tests share, a pointer they move can come between a click's motion and
    // its press, and the press lands elsewhere.
    const QmTest::OwnDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no X server of the test's own";
    QmTest::TempDir work;
    QmTest::ProcessOptions options;
    const std::string seed = std::to_string(GetParam());
    const QmTest::ProcessResult run =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-coop-world"), "--scene", "hand", "--seed", seed, "--work",
                            work.path().string(), "--time-scale", "4"},
                           options);
    SCOPED_TRACE(run.out + "\n" + run.err.substr(run.err.size() > 4000 ? run.err.size() - 4000 : 0));
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = Lines(run.out);
    int passed = 0;
    for (const std::string& line : lines) {
        passed += line.rfind("check ", 0) == 0 && line.ends_with(": pass") ? 1 : 0;
    }
    EXPECT_EQ(passed, 18);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "hand: 18/18 checks, seed " + seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HandScene, ::testing::Values(1, 2));

} // namespace world_test
} // namespace
