// The per-frame co-op tick, reached as the game reaches it: the synthetic
// image's per-frame routine ("SosStatus.Update") hooked by the co-op install,
// called like the game calls it, with the co-op clock driven by hand.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "gpu/ui/qmport_save_editor.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::OffMainPart;
using Core::Quillmoor::OffMainSwitches;

// An offset into the image, not an address. Frame adds it to the base of the mapped game, which
// can differ from one test to the next.
constexpr std::uint64_t kPerFrameRoutine = 0x1872360;

// Nanoseconds, shared by the tests and the installed clock through FakeSteady. It moves only when
// a test adds to it, and SetUp puts it back to 10^12, so no test inherits the time of the one
// before.
std::int64_t fake_ns = 0;
std::int64_t FakeSteady() {
    return fake_ns;
}

struct Section {
    std::string name;
    long calls;
};

/// The sections of a meter report, in their order.
std::vector<Section> Sections(const std::string& report) {
    // Text without a matching entry gives an empty list, which the tests read as "nothing was
    // metered".
    std::vector<Section> sections;
    // The name may hold no comma, so a match starts just after the comma that ended the entry
    // before and brings the space behind it along. In "pings avg 0.1 ms max 0.2 ms (100 calls),
    // co-op tick avg ..." the second name is first read as " co-op tick". Text in front of the
    // first entry becomes part of that entry's name unless the caller cuts it off.
    const std::regex entry(R"(([^,]+?) avg [0-9.]+ ms max [0-9.]+ ms \(([0-9]+) calls\))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), entry); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        // The pattern asks for at least one character, so front() has something to read.
        if (name.front() == ' ') {
            name.erase(0, 1);
        }
        sections.push_back({name, std::stol((*it)[2])});
    }
    return sections;
}

std::vector<std::string> Names(const std::vector<Section>& sections) {
    std::vector<std::string> names;
    for (const Section& s : sections) {
        names.push_back(s.name);
    }
    return names;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". An empty part would match at each position.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The players-on-this-map part times its steps inside its own time, so the
// meter meets them first, in the driver's order (those of the trace left out).
const std::vector<std::string> kPlayersSteps = {
    "KeepGuestFullHp",        "PolishMultiplayerUi",     "UnlockPartyTrophies",   "KeepRitualAltarsWhole",
    "SetPartyWorldChanges",   "KeepGuestProgress",       "LogFlagChangesInSession", "KeepEnemyDeathsInStep",
    "SnapshotHostMapState",   "ResumeWhereTheGuestLeft", "LogWatchedWrites",      "GiveDeferredBossItems",
    "TurnOffMultiplayerWalls", "PlayGuestAsHost",        "TickGuestLampTrip",     "RestoreSearchAfterTrip",
    "TickEnemyOwner",         "GrantPartyEchoes",        "TickTrades",            "FinishWaitingJoins",
    "ResendOwnDataOnChange",  "GiveEncounterInsight",    "KeepImpurityBonus",     "GiveNpcDeathDrops"};

// The parts expected in each frame whether or not the trace is on, in running order. The lambda
// copies kPlayersSteps while the globals are being initialised, which follows their order in this
// file, so kPlayersSteps has to stay above it.
const std::vector<std::string> kAlwaysParts = [] {
    std::vector<std::string> parts = {"OffMainApply", "NoteGameThreadTick", "TickPlace", "TickAutoplay",
                                      "TickPartyTrip"};
    parts.insert(parts.end(), kPlayersSteps.begin(), kPlayersSteps.end());
    parts.insert(parts.end(), {"TickPlayersOnThisMap", "TickHostRules", "TickMapScreen", "CheckAutoplayWatch",
                               "WatchSummonJoin", "KeepGuestBloodstainMark", "ShowGuestBloodstain", "LogMapChanges",
                               "KeepBossHpInStep", "ClearStaleDeathMarks", "ReconcileMemberPresence",
                               "ObserveLocalAliveState", "TickPartyDeath", "TickDuel", "TickPings", "TickLampRest",
                               "GameThreadTick"});
    return parts;
}();

/// The broader sections: the enemy step of the players-on-this-map part first.
const std::vector<std::string> kBroaderSections = {"enemy step", "party death", "pings", "co-op tick"};

// Gives each test a freshly mapped game with the co-op install over it. The hooks, clocks, meters
// and party controller live in globals of the Coop namespace, so SetUp clears that state first and
// TearDown undoes what would reach into the next test.
class CoopTick : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, while the rest of the set-up is repeated for
    // each test.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    // The order matters: the environment switch, the param file and the clocks have to be in place
    // before qmcoop_install runs, and the world is built on the game only afterwards.
    void SetUp() override {
        runtime_thread_attach_host("game");
        CoopGame::ClearCoopState();
        ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
        // Written into the folder whose path is handed to qmcoop_install below, so it must exist
        // by then.
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", "01.09");
        game = std::make_unique<CoopGame::MappedGame>();
        fake_ns = 1'000'000'000'000;
        // Set before the install, so that times taken from this clock during start-up and in the
        // frames belong to the same scale.
        Coop::SetCoopClocks(FakeSteady, nullptr);
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        ::testing::internal::GetCapturedStderr();
        // With this flag false the per-frame routine runs no tick, as
        // ASiteHookTheCoreDidNotPlaceRunsNoTick shows. Stopping here gives a clearer failure than
        // empty meters in each test.
        ASSERT_TRUE(Coop::deferred_summon_reload_hook_installed);
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 4);
        // What the tick and the co-op meters gathered during the install is
        // reported and forgotten.
        FlushMeters();
    }
    void TearDown() override {
        // The clocks are process-wide; without this, later tests in the same program would go on
        // reading the frozen fake time.
        Coop::SetCoopClocks(nullptr, nullptr);
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
        // One test turns the trace on, and its extra parts would upset the exact part lists of the
        // others.
        Coop::SetCoopTraceOn(false);
    }

    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }

    static void FlushMeters() {
        // The reports are asked for only for their side effect of emptying the meters, and their
        // text is dropped. Half of INT64_MAX lies far beyond any time used here and still leaves
        // room for sums that would overflow at the full value.
        Coop::CoopTickParts().Report(INT64_MAX / 2, 1000);
        Coop::CoopTime().Report(INT64_MAX / 2, 1000);
    }
    std::vector<Section> TickPartSections() {
        // The meters are asked in milliseconds, 40 s ahead of the fake clock and so past the
        // thirty-second summary interval: at the start 10^12 ns is 1,000,000 ms and the report is
        // asked for at 1,040,000. No report becomes an empty list. Reading it also empties the
        // meter, so a second call sees only the frames run since.
        return Sections(Coop::CoopTickParts().Report(fake_ns / 1'000'000 + 40000, 1000).value_or(""));
    }

    // Members are destroyed in reverse order: the world goes before the game it was built on, and
    // the game before the folder.
    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
};

TEST_F(CoopTick, EveryFrameRunsThePartsInOrder) {
    ASSERT_TRUE(Coop::party_controller) << "the install set up the party controller";
    // The clock stands still during these frames, so no thirty-second summary comes between them
    // and empties the meters; all 100 calls are still there for the report.
    for (int i = 0; i < 100; ++i) {
        Frame();
    }
    // The two parts around kAlwaysParts are added by hand, because the last one depends on a party
    // controller being there.
    std::vector<std::string> expected = {"placement and summons"};
    expected.insert(expected.end(), kAlwaysParts.begin(), kAlwaysParts.end());
    expected.push_back("party controller");
    const auto sections = TickPartSections();
    EXPECT_EQ(Names(sections), expected);
    for (const Section& s : sections) {
        // Exactly 100 calls means once per frame: a part run twice, or skipped in some frames,
        // shows up here although the names would still match.
        EXPECT_EQ(s.calls, 100) << s.name;
    }
    // The broader sections have a meter of their own, so reading the tick parts above has not
    // emptied it.
    const auto broader = Sections(Coop::CoopTime().Report(fake_ns / 1'000'000 + 40000, 1000).value_or(""));
    EXPECT_EQ(Names(broader), kBroaderSections);
    for (const Section& s : broader) {
        EXPECT_EQ(s.calls, 100) << s.name;
    }
}

// The save editor's tick, reached from the co-op tick once the image base is
// set, logs the live stats once per level change, the first time as soon as
// the stats are readable.
TEST_F(CoopTick, TheSaveEditorsTickLogsTheStatsOncePerLevelChange) {
    // The stats are reached through a chain: the slot at kPlayerHolder in the image points to the
    // holder, and the holder's pointer at +8 leads to the player data. The test fills the chain in
    // stages to see when the stats become readable.
    QmSaveEditor::SetImage(reinterpret_cast<void*>(game->base()));
    const std::uint64_t holder = world->Allocate(0x10);
    const std::uint64_t player = world->Allocate(0x100);
    // The expected lines below show which field is which: +0x90 is the level, +0x94 the echoes,
    // +0x84 the insight, and +0x14 and +0x18 further down the current and full HP.
    world->Put<std::uint32_t>(player + 0x90, 41);
    world->Put<std::uint32_t>(player + 0x94, 12345);
    world->Put<std::uint32_t>(player + 0x84, 3);
    const std::int32_t attributes[6] = {10, 11, 12, 13, 14, 15};
    // The offsets are listed one by one because they are not evenly spaced: 0x50 is left out
    // between the second and the third.
    const std::uint64_t at[6] = {0x40, 0x48, 0x58, 0x60, 0x68, 0x70};
    for (int i = 0; i < 6; ++i) {
        world->Put<std::int32_t>(player + at[i], attributes[i]);
    }
    world->Put<std::int32_t>(player + 0x14, 700);
    world->Put<std::int32_t>(player + 0x18, 900);
    world->Put<std::uint64_t>(game->base() + QmSaveEditor::kPlayerHolder, holder);

    ::testing::internal::CaptureStdout();
    Frame();
    EXPECT_FALSE(QmSaveEditor::Read().valid) << "the holder holds no player data yet";
    world->Put<std::uint64_t>(holder + 8, player);
    // The first of these frames logs level 41; the second sees the same level and must stay
    // silent.
    Frame();
    Frame();
    world->Put<std::uint32_t>(player + 0x90, 42);
    // The HP changes along with the level, so the 650 in the second line proves that the stats
    // were read anew and not repeated from the first line.
    world->Put<std::int32_t>(player + 0x14, 650);
    Frame();
    Frame();
    // A world that is not loaded (the world object's value at 0x60 below
    // 0x10000) makes the stats unreadable: nothing is logged.
    const std::uint64_t local = world->Get<std::uint64_t>(world->player_manager() + 0x60);
    world->Put<std::uint64_t>(world->player_manager() + 0x60, 0x100);
    // A new level would be due for a line, so the missing "level 43" can only come from the world
    // check.
    world->Put<std::uint32_t>(player + 0x90, 43);
    Frame();
    EXPECT_FALSE(QmSaveEditor::Read().valid);
    // The world is made readable again before the image base is cleared, so the last check fails
    // for want of the base alone.
    world->Put<std::uint64_t>(world->player_manager() + 0x60, local);
    const std::string out = ::testing::internal::GetCapturedStdout();
    QmSaveEditor::SetImage(nullptr);
    Frame();

    const std::regex line("Save editor: level [^\\n]*\\n");
    std::vector<std::string> lines;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        lines.push_back(it->str());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Save editor: level 41, echoes 12345, insight 3, attributes 10 11 12 13 14 15, HP 700/900\n",
                         "Save editor: level 42, echoes 12345, insight 3, attributes 10 11 12 13 14 15, HP 650/900\n"}))
        << out;
    EXPECT_FALSE(QmSaveEditor::Read().valid) << "no image base";
}

TEST_F(CoopTick, TraceOffPartsAndAMissingControllerStayOutOfTheMeters) {
    // Without a controller its section must be absent from the report, not listed with zero calls.
    Coop::party_controller.reset();
    Frame();
    std::vector<std::string> expected = {"placement and summons"};
    expected.insert(expected.end(), kAlwaysParts.begin(), kAlwaysParts.end());
    EXPECT_EQ(Names(TickPartSections()), expected);

    Coop::SetCoopTraceOn(true);
    Frame();
    const auto names = Names(TickPartSections());
    // Together with the search for each name below, the size shows that the trace adds these 13
    // parts and no others.
    EXPECT_EQ(names.size(), expected.size() + 13);
    const std::vector<std::string> trace_parts = {"LogBossFightBullets",       "LogJoinTaskChanges",
                                                  "LogBloodstainStateChanges", "LogLocalEffectChanges",
                                                  "LogActionBlockingState",    "LogNearbyEnemyControl",
                                                  "LogEnemyTargets",           "LogJoinTasksOnChange",
                                                  "LogUnsharedNearbyCharacters", "LogOtherPlayersChanges",
                                                  "LogItemModuleChecks",       "LogItemButtonAndMapItems",
                                                  "LogMemberDataChanges"};
    for (const std::string& part : trace_parts) {
        EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << part;
    }
    // A name that is not found gives names.size(), not an error; the loop above has already shown
    // that the trace parts are there.
    const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    // In their rows: the driver's two item logs first, its member-data log
    // after ResendOwnDataOnChange; the tick's after CheckAutoplayWatch.
    EXPECT_EQ(at("LogItemModuleChecks"), at("TickPartyTrip") + 1);
    EXPECT_EQ(at("LogItemButtonAndMapItems"), at("TickPartyTrip") + 2);
    EXPECT_EQ(at("LogMemberDataChanges"), at("ResendOwnDataOnChange") + 1);
    EXPECT_EQ(at("LogBossFightBullets"), at("CheckAutoplayWatch") + 1);
    EXPECT_EQ(at("LogJoinTaskChanges"), at("CheckAutoplayWatch") + 2);
    EXPECT_EQ(at("WatchSummonJoin"), at("CheckAutoplayWatch") + 3);
}

TEST_F(CoopTick, ASiteHookTheCoreDidNotPlaceRunsNoTick) {
    // Only the flag changes. The frame still goes through the same routine, so the empty report
    // shows that the flag is looked at in each frame.
    Coop::deferred_summon_reload_hook_installed = false;
    Frame();
    EXPECT_TRUE(TickPartSections().empty());
    Coop::deferred_summon_reload_hook_installed = true;
    Frame();
    EXPECT_FALSE(TickPartSections().empty());
}

TEST_F(CoopTick, SummariesOncePerThirtySeconds) {
    ::testing::internal::CaptureStderr();
    // 61 s of frames at 60 per second.
    for (int i = 0; i < 61 * 60; ++i) {
        Frame();
        // Rounded up, so that 60 frames make slightly more than a second (1,000,000,020 ns) and
        // whole intervals are not missed by a rounding loss.
        fake_ns += 16'666'667;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Co-op time: "), 2) << log.substr(0, 2000);
    EXPECT_EQ(Count(log, "Co-op tick slowest parts: "), 2);
    const auto at = log.find("Co-op tick slowest parts: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    // Only the four slowest of the tick's parts are written. They are counted and not named, since
    // real running times decide which they are and the first name still carries the line's
    // heading.
    EXPECT_EQ(Sections(line).size(), 4u) << line;
    EXPECT_NE(line.find(" over 30 s"), std::string::npos) << line;
    const auto time_at = log.find("Co-op time: ");
    const auto time_from = time_at + std::string("Co-op time: ").size();
    // Here the names are compared, so the heading is cut off first; otherwise the first would read
    // "Co-op time: enemy step".
    const std::string time_line = log.substr(time_from, log.find('\n', time_at) - time_from);
    EXPECT_EQ(Names(Sections(time_line)), kBroaderSections)
        << time_line;
}

TEST_F(CoopTick, PartyControllerWaitsForTheLobbyAndSaysSoEveryTenSeconds) {
    ASSERT_TRUE(Coop::party_controller->waiting);
    // The lines counted below are written at Info level, so with that level off their absence
    // would say nothing about the controller.
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        GTEST_SKIP() << "Info lines are off";
    }
    ::testing::internal::CaptureStderr();
    // The last frame sees about 19.98 s, which leaves room for two lines ten seconds apart but not
    // for a third.
    for (int i = 0; i < 20 * 60; ++i) {
        Frame();
        fake_ns += 16'666'667;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Co-op team join: out of a session: action 0 player true"), 2) << log.substr(0, 2000);
    EXPECT_NE(log.find("waiting true"), std::string::npos);
    EXPECT_EQ(Count(log, "auto-rejoin"), 0);
}

TEST(OffMainSwitches, FileLines) {
    struct Case {
        const char* text;
        bool flags;
        bool worldfile;
    };
    // Carriage returns and a missing last newline are accepted. Lines with spaces around the
    // equals sign, unknown names or values other than 0 and 1 move nothing: after "all=0",
    // "flags=2" leaves the part off. In the sixth case "all=1" switches both on and the "flags=0"
    // after it takes one off again.
    const Case cases[] = {
        {"all=0\n", false, false},
        {"flags=1\r\nworldfile=0\r\n", true, false},
        {"all=0\nflags=2\n", false, false},
        {"all=0\nflags = 1\n", false, false},
        {"all=0\nflags=1", true, false},
        {"all=0\n\n\nworldfile=1\nall=1\nflags=0\n", false, true},
        {"all=0\n=1\nxflags=1\nflags=10\n", false, false},
    };
    for (const Case& c : cases) {
        // New switches for each case, with both parts on, so a false result shows that the text
        // itself turned the part off.
        OffMainSwitches switches(true);
        switches.Apply(c.text);
        EXPECT_EQ(switches.On(OffMainPart::Flags), c.flags) << c.text;
        EXPECT_EQ(switches.On(OffMainPart::WorldFile), c.worldfile) << c.text;
    }
}

TEST(OffMainSwitches, TheFileInTheLogFolderMovesThem) {
    // The test counts on both parts being on at the start, so it stops if the environment already
    // has a say.
    ASSERT_EQ(std::getenv("QM_COOP_OFFMAIN"), nullptr);
    EXPECT_TRUE(Coop::OffMainOn(OffMainPart::Flags));
    EXPECT_TRUE(Coop::OffMainOn(OffMainPart::WorldFile));
    Coop::ReadOffMainFile(); // no file: nothing changes
    EXPECT_TRUE(Coop::OffMainOn(OffMainPart::Flags));

    const auto path = Coop::OffMainFilePath();
    EXPECT_EQ(path.filename(), "coop-offmain.txt");
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // file is read.
    std::ofstream(path, std::ios::trunc) << "all=0\n";
    Coop::ReadOffMainFile();
    EXPECT_FALSE(Coop::OffMainOn(OffMainPart::Flags));
    EXPECT_FALSE(Coop::OffMainOn(OffMainPart::WorldFile));

    // This file has no "all" line, so flags coming back on shows that a named line alone can undo
    // the earlier "all=0".
    std::ofstream(path, std::ios::trunc) << "flags=1\r\nworldfile=0\r\n";
    Coop::ReadOffMainFile();
    EXPECT_TRUE(Coop::OffMainOn(OffMainPart::Flags));
    EXPECT_FALSE(Coop::OffMainOn(OffMainPart::WorldFile));
    // Removed so that a later read finds no file; removing it does not move the switches back.
    std::filesystem::remove(path);
}

} // namespace
