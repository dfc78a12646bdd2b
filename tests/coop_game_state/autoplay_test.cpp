// Scripted play through its real callers: the script file named by
// LARKSPUR_QUILLMOOR_AUTOPLAY is loaded at the first read of the runtime's pad
// library, whose read calls the co-op pad entry, and its steps run from the
// co-op tick of the installed layer over the synthetic world. Every case runs
// in a process of its own, so each loads its own script.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/autoplay_fixture.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "runtime/pad/coop_pad.h"
#include "runtime/pad/pad.h"

namespace {

using namespace AutoplayTest;

constexpr std::uint64_t kQuitRoutine = 0x1C0D050;

// Nothing resets this count. The check for exactly one call holds because each case has a process
// to itself; several cases in one process would add up their calls.
int g_quit_calls = 0;
void FakeQuit(std::int32_t) {
    ++g_quit_calls;
}

constexpr std::uint64_t kSwitchRoutine = 0x18C6390;
std::vector<std::pair<std::uint64_t, bool>> g_switches;
void FakeSwitch(std::uint64_t character, bool disabled) {
    g_switches.emplace_back(character, disabled);
}

// While the byte at global + 8 is 1, the pad read itself plays the title phase. Once it is 0 the
// next read counts as in the world, and the script's log step then waits for the co-op tick in
// Frame.
TEST_F(Autoplay, TitlePhasePressesCrossUntilThePlayerIsInTheWorld) {
    UseScript("log hello there\n");
    world->Put<std::uint8_t>(world->global() + 8, 1); // still at the title
    ::testing::internal::CaptureStderr();
    // The buttons are ORed over 30 reads, 100 ms apart on the fake clock, so one press anywhere in
    // those 3 s is enough and the rhythm of the presses is left open.
    std::uint32_t pressed = 0;
    for (int i = 0; i < 30; ++i) {
        pressed |= ReadPad().buttons;
        clock->Advance(100);
    }
    EXPECT_EQ(pressed & kCross, kCross);
    world->Put<std::uint8_t>(world->global() + 8, 0);
    PadState in_world = ReadPad();
    EXPECT_EQ(in_world.buttons & kCross, 0u);
    for (int i = 0; i < 4; ++i) {
        Frame();
        clock->Advance(16);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor autoplay: in the world on map 0xa000000"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay log: hello there"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: step 1/1 log hello there ok (t="), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: done (ok)"), std::string::npos) << log;
}

// There is no button called jump, so step 2 fails and the run ends there. The zeros after 0.3 s
// therefore also show that a run which failed at the title does not go back to pressing cross by
// itself.
TEST_F(Autoplay, TitlePressHoldsTheButtonForItsTime) {
    UseScript("title-press cross\ntitle-press jump\nlog never\n");
    world->Put<std::uint8_t>(world->global() + 8, 1);
    ::testing::internal::CaptureStderr();
    std::vector<std::uint32_t> pressed;
    for (int i = 0; i < 10; ++i) {
        pressed.push_back(ReadPad().buttons & kCross);
        clock->Advance(50);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Cross from 0 to 0.15 s, then none until the step is done at 0.3 s.
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{kCross, kCross, kCross, 0, 0, 0, 0, 0, 0, 0})) << log;
    EXPECT_NE(log.find("step 1/3 title-press cross ok"), std::string::npos) << log;
    EXPECT_NE(log.find("step 2/3 title-press jump FAILED: no such button"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay: done (failed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("in the world"), std::string::npos) << log;
}

TEST_F(Autoplay, SnapshotShowsTheSixNearest) {
    const auto here = world->Get<std::array<float, 3>>(Physics(world->local()) + 0x1E0);
    const std::uint64_t blocks = world->Get<std::uint64_t>(world->player_manager() + 0x28);
    // A new table of nine 56-byte entries takes the place of the fixture's, each starting with a
    // character's address. near has to be entered again as entry 0, or it would drop out of the
    // snapshot along with the old table.
    const std::uint64_t entries = world->Allocate(56 * 9);
    world->Put(entries, near);
    for (int i = 1; i < 9; ++i) {
        const std::uint64_t c = world->MakeCharacter({here[0], here[1], here[2] + 3.0f * i}, 0, 100);
        world->Put<std::uint32_t>(c + 0x08, 0x300 + i);
        world->Put(entries + 56 * i, c);
    }
    world->Put<std::uint32_t>(blocks + 0xB8, 9);
    world->Put(blocks + 0xC0, entries);
    UseScript("snapshot\n");
    const std::string log = Play();
    // 0x111 at 2 m, then 0x301 to 0x305 at 3 to 15 m; 0x306 to 0x308 are left out.
    EXPECT_NE(log.find("nearby: [0x111 hp 700/0 dead 0x0 at 2.0 m"), std::string::npos) << log;
    EXPECT_NE(log.find("[0x305 hp 100/0 dead 0x0 at 15.0 m"), std::string::npos) << log;
    EXPECT_EQ(log.find("[0x306 "), std::string::npos) << log;
    // The added characters have 100 health and near has 700, so this text counts the added ones
    // alone: five of the eight, which with near makes six.
    EXPECT_EQ(Occurrences(log, " hp 100/0 dead "), 5) << log;
}

// Character ids, offsets and values in the script are hexadecimal without a prefix: poke 111 88
// 1ff writes 0x1FF at +0x88 of character 0x111. The peek between the two pokes shows that the
// first one reached memory.
TEST_F(Autoplay, InspectionLinesAndPokeAndPeek) {
    UseScript("snapshot\ncensus\ncensus 5\npoke 111 88 1ff\npeek 111 88\npoke 111 88 2aa 1\n");
    const std::string log = Play();
    EXPECT_NE(log.find("Quillmoor autoplay snapshot: map 0xa000000 at ("), std::string::npos) << log;
    EXPECT_NE(log.find("in party session false nearby: [0x111 hp 700/0 dead 0x0 at 2.0 m"), std::string::npos)
        << log;
    EXPECT_NE(log.find("step 1/6 snapshot ok"), std::string::npos) << log;
    EXPECT_NE(log.find("census: map 0xa000000, 2 characters within 60 m"), std::string::npos) << log;
    EXPECT_NE(log.find("census: map 0xa000000, 1 characters within 5 m"), std::string::npos) << log;
    EXPECT_NE(log.find("step 3/6 census 5 ok"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay poke: 0x111 +0x88 = 0x0 -> 0x1ff"), std::string::npos) << log;
    // The line end is part of the pattern; without it 0x1ff would also match a longer value such
    // as 0x1ff0.
    EXPECT_NE(log.find("Quillmoor autoplay peek: 0x111 +0x88 = 0x1ff\n"), std::string::npos) << log;
    // The log gives the value as asked, 0x2aa, and not the result in memory: replacing the low
    // byte of 0x1FF with 0xAA gives 0x1AA, which the check below reads back.
    EXPECT_NE(log.find("Quillmoor autoplay poke: 0x111 +0x88 = 0x1ff -> 0x2aa"), std::string::npos) << log;
    // The width flag writes the low byte only.
    EXPECT_EQ(world->Get<std::uint32_t>(near + 0x88), 0x1AAu);
    EXPECT_NE(log.find("done (ok)"), std::string::npos) << log;
}

struct EndCase {
    const char* name;
    const char* script;
    // Clock step per frame, handed to Play. At 16 ms the 20 frames cover 0.32 s; 3000 ms lets a 5
    // s chapter budget run out within a few frames.
    std::int64_t step_ms;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in a
    // failure; without it the struct would be shown as raw bytes.
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayEnds : public Autoplay, public ::testing::WithParamInterface<EndCase> {};

TEST_P(AutoplayEnds, FailuresEndTheRunOrItsChapter) {
    UseScript(GetParam().script);
    const std::string log = Play(20, GetParam().step_ms);
    for (const std::string& line : GetParam().lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    for (const std::string& line : GetParam().absent) {
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // The run has ended with a neutral pad.
    std::uint32_t buttons = 0;
    std::array<std::uint8_t, 4> sticks{};
    // The return of 1 says that the script still overrides the pad after its end, failed or not;
    // without a script the entry returns 0 instead. 0x80 is the centre of a stick axis, so a stick
    // left tilted would show up in the check below.
    EXPECT_EQ(EntryPad(buttons, sticks), 1);
    EXPECT_EQ(buttons, 0u);
    EXPECT_EQ(sticks, (std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));
}

// In ChapterBudget the 3 s clock step puts the chapter at 0 s, log a at 3 s and log b at 6 s, the
// first step past 5 s. With keep-going a failure jumps to the next chapter, yet the run still
// finishes as failed; with no later chapter it ends at once and no chapter is given up. Comment
// lines and blank lines make no steps, so EmptyScript finishes ok.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayEnds,
    ::testing::Values(
        EndCase{"UnknownVerb", "log a\njump high\nlog never\n", 16,
                {"step 2/3 jump high FAILED: unknown command", "Quillmoor autoplay: done (failed)"},
                {"log never"}},
        EndCase{"ChapterBudget", "chapter slow 5\nlog a\nlog b\nlog c\n", 3000,
                {"step 2/4 log a ok", "step 3/4 log b FAILED: chapter slow over its 5 s budget",
                 "Quillmoor autoplay: done (failed)"},
                {"log c"}},
        EndCase{"KeepGoingMovesToTheNextChapter", "keep-going on\nchapter one\nbogus\nlog skipped\nchapter two\nlog after\n",
                16,
                {"step 3/6 bogus FAILED: unknown command", "chapter one given up", "Quillmoor autoplay: chapter two",
                 "Quillmoor autoplay log: after", "Quillmoor autoplay: done (failed)"},
                {"log skipped"}},
        EndCase{"KeepGoingWithoutALaterChapter", "keep-going on\nchapter one\nbogus\nlog after\n", 16,
                {"FAILED: unknown command", "Quillmoor autoplay: done (failed)"}, {"given up", "log: after"}},
        EndCase{"DoneEndsTheScript", "log a\ndone\nlog never\n", 16, {"Quillmoor autoplay: done (ok)"},
                {"log never", "step 2/3"}},
        EndCase{"EmptyScript", "# nothing\n\n", 16, {"Quillmoor autoplay: done (ok)"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoadCase {
    const char* name;
    int kind; ///< 0 unset, 1 empty, 2 missing file, 3 a folder, 4 over the cap
    bool warns;
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayLoad : public Autoplay, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(AutoplayLoad, NoScriptLeavesThePadAlone) {
    switch (GetParam().kind) {
    case 0:
        ::unsetenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
        break;
    case 1:
        ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", "", 1);
        break;
    case 2:
        ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", (app0.path() / "missing.txt").c_str(), 1);
        break;
    case 3:
        ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", app0.path().c_str(), 1);
        break;
    case 4:
        // One byte over 1 MiB. The text is a single comment line, which would load as a script
        // without steps and finish ok if the size were not checked, so the cap alone explains the
        // warning.
        UseScript(std::string((1u << 20) + 1, '#'));
        break;
    }
    ::testing::internal::CaptureStderr();
    // Five reads over 5 s of clock: a load tried again on each read would log its warning five
    // times, where one is allowed.
    for (int i = 0; i < 5; ++i) {
        std::uint32_t buttons = 0;
        std::array<std::uint8_t, 4> sticks{};
        EXPECT_EQ(EntryPad(buttons, sticks), 0);
        // buttons goes in as 0 and 0xDEAD comes back, so EntryPad sets that mark before it calls
        // the entry. Finding it intact shows that the entry left the buttons alone.
        EXPECT_EQ(buttons, 0xDEADu);
        EXPECT_EQ(ReadPad().buttons & kCross, 0u);
        Frame();
        clock->Advance(1000);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "Quillmoor autoplay"), GetParam().warns ? 1 : 0) << log;
    if (GetParam().warns) {
        EXPECT_NE(log.find("<Warning>"), std::string::npos) << log;
        EXPECT_NE(log.find(" not run ("), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoplayLoad,
                         ::testing::Values(LoadCase{"Unset", 0, false}, LoadCase{"Empty", 1, false},
                                           LoadCase{"MissingFile", 2, true}, LoadCase{"Folder", 3, true},
                                           LoadCase{"OverTheCap", 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both log patterns end in a line feed straight after the word: a kept carriage return would break
// the first, and a cut at any length but 256 the second.
TEST_F(Autoplay, ScriptLinesEndInLfWithCrDroppedAndLongWordsCut) {
    UseScript("log one\r\nlog " + std::string(300, 'x') + "\r\n");
    const std::string log = Play();
    EXPECT_NE(log.find("Quillmoor autoplay log: one\n"), std::string::npos) << log;
    EXPECT_NE(log.find("line 2: a word longer than 256 bytes was cut"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor autoplay log: " + std::string(256, 'x') + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("done (ok)"), std::string::npos) << log;
}

struct VerbCase {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    friend void PrintTo(const VerbCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayVerbs : public Autoplay, public ::testing::WithParamInterface<VerbCase> {
protected:
    void SetUp() override {
        Autoplay::SetUp();
        // The near character has no control block and an unreadable model block.
        world->Put<std::uint64_t>(near + 0x18, 0);
        world->Put<std::uint64_t>(near + 0x58, CoopGame::GuestPage::Unmapped());
        // This player's game data: stats 32-bit at 0x40 + 8 * index.
        data = world->Allocate(0xA0);
        const std::uint64_t manager = world->Allocate(0x10);
        world->Put(manager + 0x8, data);
        // The stats are reached in two hops: the game's global holds manager, and manager + 0x8
        // holds data. The raise-stat steps need the whole chain in place.
        CoopGame::SetGlobal(*game, Core::Quillmoor::Coop::kGameDataManagerPlace, manager);
        world->Put<std::uint32_t>(data + 0x40, 10);
        // 0x90 is 0x40 + 8 * 10, so this is index 10, and the value set before it is index 0.
        // raise-stat without arguments adds 1 to index 0 (10 to 11), raise-stat 10 -2 turns 7 into
        // 5, and index 11 is refused.
        world->Put<std::uint32_t>(data + 0x90, 7);
    }
    std::uint64_t data = 0;
};

TEST_P(AutoplayVerbs, InspectionAndGameMemoryVerbs) {
    UseScript(GetParam().script);
    const std::string log = Play(40);
    for (const std::string& line : GetParam().lines) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    for (const std::string& line : GetParam().absent) {
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// peek accepts offset 0x2000 and refuses 0x2004; keep-going and chapters let the run go on after
// the refusal. DumpSkipsUnreadableBlocks relies on SetUp: the control and model blocks are left
// out while the dump still succeeds. An object that is not found is reported as none and its step
// stays ok, while a character that is not found fails the step.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayVerbs,
    ::testing::Values(
        VerbCase{"CensusMarkers", "census abc\n",
                 {"2 characters within 60 m", "0x111 hp 700/0 dead 0x0 hidden 0 disabled 0 at 2.0 m",
                  "backread -1/-1 draw 0xffffffff team 0 entity -1", "backread 0/0 draw 0x0 team 0 entity -1"},
                 {}},
        VerbCase{"DumpSkipsUnreadableBlocks", "dump 111\n",
                 {"dump 0x111 chr +000: ", "dump 0x111 chr +7e0: ", "dump 0x111 modules +000: ",
                  "dump 0x111 module04 +000: ", "step 1/1 dump 111 ok"},
                 {"dump 0x111 ctrl", "dump 0x111 model ", "dump 0x111 chr +800"}},
        VerbCase{"DumpOfNobody", "dump 999\n", {"FAILED: no such character"}, {"dump 0x999"}},
        VerbCase{"PeekLimits", "keep-going on\nchapter a\npeek self 2004\nchapter b\npeek self 2000\npeek self 0x40\n",
                 {"step 3/6 peek self 2004 FAILED: no such character", "Quillmoor autoplay peek: 0x0 +0x2000 = ",
                  "Quillmoor autoplay peek: 0x0 +0x0 = "},
                 {"step 5/6 peek self 2000 FAILED"}},
        VerbCase{"RaiseStat", "raise-stat\nraise-stat 10 -2\nraise-stat 11\n",
                 {"raise-stat: +0x40 10 -> 11", "raise-stat: +0x90 7 -> 5", "step 3/3 raise-stat 11 FAILED: no player data"},
                 {}},
        VerbCase{"AddEffectRefused", "keep-going on\nchapter a\nadd-effect 5\nchapter b\nadd-effect 6\nchapter c\n",
                 {"step 3/6 add-effect 5 FAILED: no player", "step 5/6 add-effect 6 FAILED: no player",
                  "Quillmoor refused a game call: autoplay AddSpEffect"},
                 {}},
        VerbCase{"QuitTitleElsewhere", "quit-title\n",
                 {"step 1/1 quit-title FAILED: the game's quit is not where 1.09 has it"}, {"quit to the title"}},
        VerbCase{"ObjectsWithoutRegistry", "object 12 0 34\n",
                 {"object 12: none", "object 0: none", "object 34: none", "step 1/1 object 12 0 34 ok"}, {}},
        VerbCase{"SetDisabledOfNobody", "set-disabled 999\n", {"FAILED: no such character"}, {}},
        VerbCase{"LogCutLinkCutscene", "log a  b\ncut-link 2\ncutscene-options\n",
                 {"Quillmoor autoplay log: a b\n", "Quillmoor autoplay: connection cut for 2 s",
                  "step 3/3 cutscene-options ok"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The lookup has two stages: the id list under group turns an entity id into a record index, and
// the list under objects holds the records. With 7 at index 0 and 12 at index 1, object 12 must be
// reported at records + 736. Id 34 is listed with index -1 and 99 is not listed; both come out as
// none.
TEST_F(Autoplay, ObjectFindsTheEntityInTheRegistry) {
    const std::uint64_t registry = world->Allocate(0x30);
    const std::uint64_t group = world->Allocate(32);
    const std::uint64_t ids = world->Allocate(504);
    const std::uint64_t pairs = world->Allocate(8 * 3);
    const std::uint64_t objects = world->Allocate(504);
    const std::uint64_t records = world->Allocate(736 * 2);
    world->Put<std::uint32_t>(registry + 0x10, 1);
    world->Put(registry + 0x18, group);
    world->Put<std::uint32_t>(registry + 0x20, 1);
    world->Put(registry + 0x28, objects);
    world->Put<std::uint32_t>(group + 0x10, 1);
    world->Put(group + 0x18, ids);
    world->Put<std::uint32_t>(ids + 0xF0, 3);
    world->Put(ids + 0xF8, pairs);
    const std::int32_t located[][2] = {{7, 0}, {12, 1}, {34, -1}};
    for (int i = 0; i < 3; ++i) {
        world->Put(pairs + 8 * i, located[i]);
    }
    world->Put<std::uint32_t>(objects + 0xC8, 2);
    world->Put(objects + 0xD0, records);
    // The flag words differ so that the two records cannot be mixed up. 0x4001 is shown as enabled
    // and 0x2 as not, so a word that is merely nonzero does not count as enabled.
    world->Put<std::uint32_t>(records + 736 + 0x1FC, 0x4001);
    world->Put<std::uint32_t>(records + 0x1FC, 0x2);
    CoopGame::SetGlobal(*game, 0x553B168, registry);
    UseScript("object 12 34 7 99\n");
    const std::string log = Play();
    EXPECT_NE(log.find(fmt::format("object 12: enabled 1 flags 0x4001 at {:#x} (map 0xa000000)", records + 736)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("object 7: enabled 0 flags 0x2 at {:#x}", records)), std::string::npos) << log;
    EXPECT_NE(log.find("object 34: none"), std::string::npos) << log;
    EXPECT_NE(log.find("object 99: none"), std::string::npos) << log;
}

TEST_F(Autoplay, SetDisabledCallsTheGamesSwitch) {
    const std::uint8_t prologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56};
    const std::uint8_t undo[] = {0x41, 0x5E, 0x41, 0x5F, 0x5D};
    CoopGame::WriteRoutineStub(*game, kSwitchRoutine, reinterpret_cast<const void*>(&FakeSwitch), prologue, undo);
    UseScript("set-disabled 111\nset-disabled 111 0\nset-disabled 111 abc\n");
    const std::string log = Play();
    EXPECT_NE(log.find("set-disabled: 0x111 -> 1"), std::string::npos) << log;
    EXPECT_NE(log.find("set-disabled: 0x111 -> 0"), std::string::npos) << log;
    // The second argument is optional and counts as set unless it is 0: left out gives true, 0
    // gives false and abc gives true. The routine receives the character's address, not the id
    // 0x111.
    EXPECT_EQ(g_switches, (std::vector<std::pair<std::uint64_t, bool>>{{near, true}, {near, false}, {near, true}}))
        << log;
    EXPECT_NE(log.find("done (ok)"), std::string::npos) << log;
}

// The two add-effect steps sit in chapters of their own, because a failed step skips the rest of
// its chapter. Both are refused, but the second refusal repeats the label of the first and adds no
// line.
TEST_F(Autoplay, RefusedAddEffectIsLoggedOncePerLabelAndTable) {
    UseScript("keep-going on\nchapter a\nadd-effect 5\nchapter b\nadd-effect 6\nchapter c\n");
    const std::string log = Play();
    EXPECT_EQ(Occurrences(log, "Quillmoor refused a game call: autoplay AddSpEffect"), 1) << log;
}

TEST_F(Autoplay, AddEffectCallsTheGamesRoutine) {
    CoopGame::FakeJoinGame join(*game, *world);
    UseScript("add-effect 4680\n");
    const std::string log = Play();
    EXPECT_NE(log.find("Quillmoor autoplay add-effect: 4680"), std::string::npos) << log;
    EXPECT_EQ(join.Count("add effect", 4680), 1u) << log;
}

TEST_F(Autoplay, QuitTitleCallsTheGamesQuitAndWaitsForTheTitle) {
    const std::uint8_t start[] = {0x48, 0x8D, 0x05, 0x00, 0x00, 0x00, 0x00};
    CoopGame::WriteRoutineStub(*game, kQuitRoutine, reinterpret_cast<const void*>(&FakeQuit), start, {});
    // FakeQuit leaves the title flag as it was, so after quit-title the run keeps waiting for the
    // title, and the second step must not start within the five frames.
    UseScript("quit-title\nlog later\n");
    std::string log = Play(5);
    EXPECT_EQ(g_quit_calls, 1);
    EXPECT_NE(log.find("quit to the title (the System menu's Exit Game)"), std::string::npos) << log;
    EXPECT_NE(log.find("step 1/2 quit-title ok"), std::string::npos) << log;
    EXPECT_EQ(log.find("log later"), std::string::npos) << log;
}

} // namespace
