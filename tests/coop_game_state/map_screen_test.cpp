// The map screen through the production tick: the per-frame routine that the
// co-op install hooked runs `TickMapScreen`, which reads the synthetic world
// (the player's character, position and hit points, the map manager, the
// global state's loading byte and lamp word, event flags through
// FakeFlagManager), starts trips through the join fakes' warp routines and
// keeps the explored cells in the save slots' files of a temporary user
// folder.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_game/game_fixture.h"
#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_kept_flags.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "model/party/map_lamps.h"
#include "model/rules/coop_types.h"
#include "model/rules/lamps.h"
#include "model/rules/party_controller.h"
#include "platform/file_io.h"
#include "qmcoop/qmcoop_views.h"
#include "support/temp_dir.h"

namespace {
namespace map_screen_test {

namespace Coop = Core::Quillmoor::Coop;
namespace fs = std::filesystem;
using Core::Quillmoor::ExploredCell;
using Core::Quillmoor::MapLamp;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::kFirstMap;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;
using u32 = std::uint32_t;
using s32 = std::int32_t;

// Flag / 1000 picks the block and the map key in SetUp, so event flag 4000 lands in block 4. A
// block's 128 bytes are 1024 bits, room for 1000 flags at one bit apiece.
constexpr u32 kPerBlock = 1000;
constexpr u32 kBlockBytes = 128;
constexpr s32 kBlockingFlag = 4000;
// An area id has its low 16 bits clear. The explored file tests rely on that: 0x0B000000 loads,
// while the same value with 0x1234 in the low half is skipped as no area's record.
constexpr u32 kOtherArea = 0x0B000000;
constexpr u64 kLampLookup = 0x154AFC0;

/// The game's lamp lookup, asked by the respawn move: it counts the asks and knows no lamp.
int lamp_lookups = 0;
bool QM_GAME_CALL FakeLampLookup(u64, float*, float*, s32) {
    // The counter runs across a whole test, so a test that wants the asks of one step takes the
    // difference from an earlier reading.
    ++lamp_lookups;
    return false;
}

/// Two lamps of the map's table that have a lit flag, the first in an area with bosses.
std::array<MapLamp, 2> TwoLamps() {
    std::vector<MapLamp> with_bosses;
    std::vector<MapLamp> others;
    for (const MapLamp& lamp : Core::Quillmoor::MapLamps()) {
        // Lamps without a lit flag are left out here, which is what lets SetUp dereference
        // LampActiveFlag for both results without a check.
        if (Core::Quillmoor::LampActiveFlag(lamp.id)) {
            (Core::Quillmoor::AreaBossFlags(lamp.map).empty() ? others : with_bosses).push_back(lamp);
        }
    }
    // at() throws when the table has no such lamp, so a changed table stops the tests in SetUp
    // rather than letting them run on a lamp without bosses.
    const MapLamp first = with_bosses.at(0);
    // A second lamp with bosses is preferred; one from an area without bosses does as well, since
    // the tests need it just as an unlit lamp with a known flag.
    const MapLamp second = with_bosses.size() > 1 ? with_bosses.at(1) : others.at(0);
    return {first, second};
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
    // A file that cannot be opened reads as an empty vector, the same as an empty file.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the next line runs. An existing file is truncated first.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}
std::vector<ExploredCell> CellsIn(const fs::path& file) {
    // Bytes that do not load count as no cells, so a missing or refused file shows up in a
    // comparison as an empty list.
    return Core::Quillmoor::LoadExplored(ReadBytes(file)).value_or(std::vector<ExploredCell>{});
}
/// The cells the qmcoop_ entry hands the overlay for the map.
std::vector<std::array<std::int16_t, 2>> Shown(u32 map) {
    // Sixteen entries are ample: the longest list expected for one map here is three cells. The
    // callers compare whole vectors, so the order in which the entry returns the cells is checked
    // too.
    qmcoop_map_cell cells[16];
    const int32_t n = qmcoop_map_explored(map, cells, 16);
    std::vector<std::array<std::int16_t, 2>> shown;
    for (int32_t i = 0; i < n; ++i) {
        shown.push_back({cells[i].x, cells[i].z});
    }
    return shown;
}

/// A record of the explored file: u32 map, i16 x, i16 z.
void AppendRecord(std::vector<std::uint8_t>& bytes, u32 map, std::int16_t x, std::int16_t z) {
    // The fields are copied in the host's byte order with no padding, 8 bytes a record. A file
    // with two records is therefore 12 + 2 * 8 = 28 bytes long.
    const std::uint8_t* m = reinterpret_cast<const std::uint8_t*>(&map);
    bytes.insert(bytes.end(), m, m + 4);
    const std::uint8_t* xs = reinterpret_cast<const std::uint8_t*>(&x);
    bytes.insert(bytes.end(), xs, xs + 2);
    const std::uint8_t* zs = reinterpret_cast<const std::uint8_t*>(&z);
    bytes.insert(bytes.end(), zs, zs + 2);
}
// The header is 12 bytes: the 8 bytes of magic, then the u32 record count. The count is whatever
// the caller passes and is not tied to the records appended afterwards, which lets a test declare
// more records than the file holds.
std::vector<std::uint8_t> FileHeader(u32 count) {
    std::vector<std::uint8_t> bytes{'Q', 'M', 'F', 'O', 'G', '1', 0, 0};
    const std::uint8_t* c = reinterpret_cast<const std::uint8_t*>(&count);
    bytes.insert(bytes.end(), c, c + 4);
    return bytes;
}

class MapScreen : public InstalledGame {
protected:
    void SetUp() override {
        // The base comes first: the steps below use the controller, the game and the world that it
        // leaves ready.
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        // The explored files go to the user folder, so it must point at the temporary one before
        // the first frame runs. Explored() builds its paths from the same folder.
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        Coop::character_slot = 0;
        lamps = TwoLamps();
        std::map<u32, CoopGame::FakeBlock> blocks;
        // These are the flags the tests set or the map screen reads for the two lamps; the loop
        // below adds the bosses of the first lamp's area.
        std::vector<s32> used{kBlockingFlag, static_cast<s32>(*Core::Quillmoor::LampActiveFlag(lamps[0].id)),
                              static_cast<s32>(*Core::Quillmoor::LampActiveFlag(lamps[1].id))};
        for (const u32 flag : Core::Quillmoor::AreaBossFlags(lamps[0].map)) {
            used.push_back(static_cast<s32>(flag));
        }
        for (const s32 flag : used) {
            // Flags that share a block write the same key again with the same zeroed bytes, so
            // duplicates do no harm. This has to finish before the flag manager is built from the
            // map.
            blocks[static_cast<u32>(flag) / kPerBlock] = CoopGame::FakeBlock{std::vector<std::uint8_t>(kBlockBytes), 2};
        }
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, kBlockBytes, blocks);
        join = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        CoopGame::WriteRoutineStub(*game, kLampLookup, reinterpret_cast<const void*>(&FakeLampLookup));
        lamp_lookups = 0;
        // Just the first lamp is lit. The second keeps the zero bit of its fresh block, and the
        // tests use it as the unlit one.
        flags->Set(static_cast<s32>(*Core::Quillmoor::LampActiveFlag(lamps[0].id)), true);
        Coop::SetExploredFileWriter([this](const std::string& path, const void* data, std::size_t size) {
            // Counted before the failure branch, so `writes` is the number of attempts, failed
            // ones included.
            ++writes;
            if (fail_writes) {
                // The error log is built from errno: AFailedWriteLogsOneError looks for the text
                // of ENOSPC in it.
                errno = ENOSPC;
                return false;
            }
            return Platform::ReplaceFile(path, data, size);
        });
    }
    void TearDown() override {
        // The writer's lambda holds `this`, so it is taken out before the fixture goes away. The
        // two fakes were built on the base's game and world and therefore go before the base tears
        // those down.
        Coop::SetExploredFileWriter(nullptr);
        join.reset();
        flags.reset();
        InstalledGame::TearDown();
    }

    /// Frames with the game's HUD drawn, `step_ms` apart; what they logged.
    std::string Run(int count, std::int64_t step_ms = 100) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            // The HUD stamp is renewed ahead of every frame, so the clock's steps never make the
            // HUD look gone. The clock moves after the frame, so the first frame of a run still
            // happens at the current time and frame k comes k * step_ms later.
            Core::Quillmoor::game_hud_ticked_ms = Coop::SteadyMilliseconds();
            Frame();
            clock->Advance(step_ms);
        }
        // This also ends the capture. Each call therefore returns its own frames' lines and
        // nothing logged between two runs.
        return ::testing::internal::GetCapturedStderr();
    }
    /// Frames until the log holds the text; the frame's index, or -1.
    int RunUntil(const std::string& text, int most, std::int64_t step_ms = 100) {
        for (int i = 0; i < most; ++i) {
            if (Run(1, step_ms).find(text) != std::string::npos) {
                return i;
            }
        }
        return -1;
    }
    void PlayTheMap() {
        // 120 frames of 100 ms are 12 s of game time, enough for the place step to report a map
        // and for the first save of the explored cells.
        Run(120);
        ASSERT_NE(Coop::PlayingMap(), 0u) << "the place step saw no playing map";
    }
    // Position and hit points hang off the same pointer at character + 0x3B0: the position goes on
    // through + 0x68, the hit points in SetHp through + 0x20.
    u64 Physics(u64 character) const { return world->Get<u64>(world->Get<u64>(character + 0x3B0) + 0x68); }
    void StandAt(std::array<float, 3> position) { world->Put(Physics(world->local()) + 0x1E0, position); }
    void SetHp(s32 hp) {
        const u64 parameters = world->Get<u64>(world->Get<u64>(world->local() + 0x3B0) + 0x20);
        world->Put(parameters + 0xF8, hp);
    }
    // The name carries the slot number, which is how one user folder keeps the cells of several
    // characters apart.
    fs::path Explored(s32 slot) const { return user.path() / fmt::format("quillmoor_party_explored_slot{}.txt", slot); }

    QmTest::TempDir user;
    std::array<MapLamp, 2> lamps;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<CoopGame::FakeJoinGame> join;
    // Attempts seen by the writer installed in SetUp. A test that swaps the writer out no longer
    // moves this number.
    int writes = 0;
    bool fail_writes = false;
};

// The cases share one fixture and their order matters: the lit lamp starts a trip, and the last
// case is refused with 5 because that trip is still under way. The number in brackets is the
// reason: 1 for a lamp that is unlit or unknown, 3 for no hit points, 4 for the blocking flag.
TEST_F(MapScreen, APickedLampGivesNoTripWhenItCannotStart) {
    const s32 lit = lamps[0].id;
    const s32 unlit = lamps[1].id;
    struct Case {
        const char* name;
        s32 lamp;
        s32 hp;
        bool blocking_flag;
        std::string line;
    };
    const Case cases[] = {
        {"an unlit lamp", unlit, 1000, false, fmt::format("Quillmoor map screen: no trip to {} (1)", unlit)},
        {"a lamp the tables do not know", 12345, 1000, false, "Quillmoor map screen: no trip to 12345 (1)"},
        {"down", lit, 0, false, fmt::format("Quillmoor map screen: no trip to {} (3)", lit)},
        {"event flag 4000 on", lit, 1000, true, fmt::format("Quillmoor map screen: no trip to {} (4)", lit)},
        {"a lit lamp", lit, 1000, false,
         fmt::format("Quillmoor map screen: travels to {} ({:#x}), at the lamp=true", lit, lamps[0].map)},
        {"during that trip", lit, 1000, false, fmt::format("Quillmoor map screen: no trip to {} (5)", lit)},
    };
    for (const Case& c : cases) {
        SetHp(c.hp);
        flags->Set(kBlockingFlag, c.blocking_flag);
        // The pick is acted on by the next frame. Run starts its capture after this call, so the
        // expected line has to come from the tick.
        qmcoop_map_travel(c.lamp);
        const std::string log = Run(1);
        EXPECT_EQ(Occurrences(log, c.line), 1) << c.name << "\n" << log;
        // Counting the bare prefix as well catches a second line with a different text, such as a
        // refusal logged next to a start.
        EXPECT_EQ(Occurrences(log, "Quillmoor map screen: "), 1) << c.name << ": one line\n" << log;
    }
    // The count covers all six cases together, so a refused pick that warped anyway would raise it
    // above 1.
    EXPECT_EQ(join->Count("transition"), 1u) << "only the lit lamp's trip warped";
    // The view the overlay reads shows the trip under way.
    qmcoop_map view;
    ASSERT_EQ(qmcoop_map_view(&view, 0), 1);
    EXPECT_EQ(view.travel_check, 5);
}

// The same unlit lamp that a player's own pick refuses with 1 is accepted here, while an unknown
// lamp still gives 1. The order matters again: the fourth case starts the trip that blocks the
// fifth.
TEST_F(MapScreen, ATeamTripIgnoresTheLitFlagButNotBeingDownOrTheBlockingFlag) {
    const s32 unlit = lamps[1].id;
    struct Case {
        const char* name;
        s32 lamp;
        s32 hp;
        bool blocking_flag;
        std::string line;
    };
    const Case cases[] = {
        {"down", unlit, 0, false, "Co-op team trip: this player stays (block 3)"},
        {"event flag 4000 on", unlit, 1000, true, "Co-op team trip: this player stays (block 4)"},
        {"a lamp the tables do not know", 12345, 1000, false, "Co-op team trip: this player stays (block 1)"},
        {"an unlit lamp goes", unlit, 1000, false, fmt::format("Co-op team trip: this player travels to {}", unlit)},
        {"a trip under way", unlit, 1000, false, "Co-op team trip: this player stays (block 5)"},
    };
    for (const Case& c : cases) {
        SetHp(c.hp);
        flags->Set(kBlockingFlag, c.blocking_flag);
        Coop::RequestTeamTrip(c.lamp);
        const std::string log = Run(1);
        EXPECT_EQ(Occurrences(log, c.line), 1) << c.name << "\n" << log;
    }
    EXPECT_TRUE(Coop::MapTripActive());
    // The last request was refused with block 5, yet its lamp can still be read: a refusal does
    // not clear the request.
    EXPECT_EQ(Coop::RequestedTeamTrip(), unlit) << "the last trip asked for stays readable";
}

TEST_F(MapScreen, AGuestsPickGoesToThePartyTravel) {
    Coop::party_controller->mode = static_cast<u32>(Core::Quillmoor::PartyRole::Guest);
    SetSessionType(6);
    // Emptied first, so a value found after the frame was put there by this pick.
    Coop::guest_lamp_trip_at.reset();
    qmcoop_map_travel(lamps[0].id);
    const std::string log = Run(1);
    EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor map screen: party guest travels to {}", lamps[0].id)), 1)
        << log;
    // The guest's pick is left as a lamp id and a time for the party travel to use. The map screen
    // starts nothing itself, hence no active trip and no warp.
    EXPECT_EQ(Coop::guest_trip_point.load(), lamps[0].id);
    EXPECT_TRUE(Coop::guest_lamp_trip_at.has_value());
    EXPECT_FALSE(Coop::MapTripActive());
    EXPECT_EQ(join->Count("transition"), 0u) << "no own trip";
}

// The start frame is time 0 and frame k runs k * 100 ms later. Without a load, the 8 s wait and
// the 1 s settle end at 9.0 s, frame 90. With one, the loading byte is clear again from frame 20,
// at 2.0 s, and the settle ends at 3.0 s, frame 30.
TEST_F(MapScreen, ATripArrivesAfterALoadOrEightSecondsThenSettlesOneSecond) {
    struct Case {
        const char* name;
        bool loads;     ///< the game loads from 1 s to 2 s after the start
        int arrival;    ///< frames of 100 ms after the start
    };
    const Case cases[] = {
        {"no load: 8 s plus the settle", false, 90},
        {"a load seen: the settle after it ends", true, 30},
    };
    for (const Case& c : cases) {
        // Back to the first map for every case, so the trip starts away from the lamp's map; the
        // map changes only after the start has been logged.
        world->SetMaps({kFirstMap}, 0);
        // Standing on the lamp's point keeps the distance at zero, so the move tested in
        // TheArrivalMovesToTheLampOnlyBeyondThreeUnits has no distance to correct here.
        StandAt({lamps[0].x, lamps[0].y, lamps[0].z});
        qmcoop_map_travel(lamps[0].id);
        ASSERT_EQ(Occurrences(Run(1), "Quillmoor map screen: travels to"), 1) << c.name;
        world->SetMaps({lamps[0].map}, 0);
        int arrived = -1;
        // 200 frames, 20 s, bound the search. If no arrival is logged, `arrived` stays -1 and the
        // comparison below reports it.
        for (int frame = 1; frame <= 200 && arrived < 0; ++frame) {
            world->Put<std::uint8_t>(world->global() + 0x8, c.loads && frame >= 10 && frame < 20 ? 1 : 0);
            if (Run(1).find("Quillmoor map screen: arrived at") != std::string::npos) {
                arrived = frame;
            }
        }
        EXPECT_EQ(arrived, c.arrival) << c.name;
        EXPECT_FALSE(Coop::MapTripActive()) << c.name;
        EXPECT_EQ(world->Get<s32>(world->global() + 0x1528), lamps[0].id) << c.name << ": the lamp word";
    }
}

// The world is never moved to the lamp's map, so the trip has nothing to arrive at and runs into
// its time limit.
TEST_F(MapScreen, ATripThatNeverArrivesEndsAfterThreeMinutes) {
    qmcoop_map_travel(lamps[0].id);
    Run(1, 1000);
    ASSERT_TRUE(Coop::MapTripActive());
    // With 1 s steps these frames run at 1 s to 179 s after the start, and the clock then reads
    // 180 s with no frame run at that time yet.
    std::string log = Run(179, 1000);
    EXPECT_TRUE(Coop::MapTripActive()) << "180 s after the start it still waits";
    // Frames at 180 s and 181 s, one on either side of the limit's edge. The single log line also
    // shows that the trip is dropped once and not reported again.
    log = Run(2, 1000);
    EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor map screen: the trip to {} never arrived", lamps[0].id)), 1)
        << log;
    EXPECT_FALSE(Coop::MapTripActive());
}

// The first two cases straddle the 3 unit limit by 0.1 along x. The third stands exactly on the
// lamp and is moved all the same, because the warp gave no lamp point.
TEST_F(MapScreen, TheArrivalMovesToTheLampOnlyBeyondThreeUnits) {
    struct Case {
        const char* name;
        float away;
        bool placed; ///< the warp placed the player at the lamp's point
        bool moved;
    };
    const Case cases[] = {
        {"2.9 units away", 2.9f, true, false},
        {"3.1 units away", 3.1f, true, true},
        {"no lamp point from the warp", 0.0f, false, true},
    };
    for (const Case& c : cases) {
        world->SetMaps({kFirstMap}, 0);
        join->transition_answer = c.placed ? 1 : 0;
        qmcoop_map_travel(lamps[0].id);
        Run(1);
        world->SetMaps({lamps[0].map}, 0);
        StandAt({lamps[0].x + c.away, lamps[0].y, lamps[0].z});
        const int lookups = lamp_lookups;
        // 100 frames are 10 s, past the 9 s that a trip without a load takes to arrive and settle.
        const std::string log = Run(100);
        EXPECT_EQ(Occurrences(log, fmt::format("moved to the lamp={}", c.moved)), 1) << c.name << "\n" << log;
        // A difference, since the counter carries on from the case before.
        EXPECT_EQ(lamp_lookups - lookups, c.moved ? 1 : 0) << c.name << ": the respawn move looks the lamp up";
    }
}

// One character's cells are followed through saving, the 20 s gap between saves, a change of slot
// and no slot. The expected cells fit squares of 8 units rounded down: x 20 gives 2, x 36 gives 4,
// and z -4 gives -1, not 0.
TEST_F(MapScreen, ExploredCellsFollowTheSaveSlot) {
    // Slot 1's file from an earlier run, with one record that is no area's.
    std::vector<std::uint8_t> slot1 = FileHeader(2);
    AppendRecord(slot1, kOtherArea, 1, 2);
    // The low half is not zero, so this record is skipped. It is the one counted in "1 records
    // could not be read" when slot 1 loads.
    AppendRecord(slot1, kOtherArea | 0x1234, 3, 4);
    WriteBytes(Explored(1), slot1);

    StandAt({4.0f, 0.0f, 4.0f});
    PlayTheMap();
    EXPECT_EQ(CellsIn(Explored(0)), (std::vector<ExploredCell>{{kFirstMap, 0, 0}}));
    EXPECT_EQ(Shown(kFirstMap), (std::vector<std::array<std::int16_t, 2>>{{0, 0}}));
    EXPECT_EQ(writes, 1);

    // 30 s without a new cell. It also carries the clock past the 20 s gap, so the next new cell
    // can be saved at once.
    Run(300);
    EXPECT_EQ(writes, 1) << "standing in a known cell writes nothing";
    StandAt({20.0f, 0.0f, -4.0f});
    Run(15);
    EXPECT_EQ(writes, 2) << "a new cell 20 s after the last save";
    StandAt({4.0f, 0.0f, 4.0f});
    Run(15);
    EXPECT_EQ(writes, 2) << "re-entering a cell does not rewrite";
    // About 3 s after the second save, so this cell stays in memory: Shown lists it below although
    // the file does not have it yet.
    StandAt({36.0f, 0.0f, 4.0f});
    Run(15);
    EXPECT_EQ(writes, 2) << "a new cell within 20 s waits";
    EXPECT_EQ(Shown(kFirstMap), (std::vector<std::array<std::int16_t, 2>>{{0, 0}, {2, -1}, {4, 0}}));

    // Another character's slot: the old cells are saved first, then slot 1's are loaded.
    Coop::character_slot = 1;
    const std::string log = Run(15);
    // One more write, the flush of slot 0. Slot 1 has gained cell (4, 0) in the same frames, since
    // the player still stands there, but that one is not written yet.
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(CellsIn(Explored(0)),
              (std::vector<ExploredCell>{{kFirstMap, 0, 0}, {kFirstMap, 2, -1}, {kFirstMap, 4, 0}}));
    EXPECT_EQ(Shown(kOtherArea), (std::vector<std::array<std::int16_t, 2>>{{1, 2}}));
    EXPECT_EQ(Shown(kFirstMap), (std::vector<std::array<std::int16_t, 2>>{{4, 0}}));
    EXPECT_EQ(Occurrences(log, "1 records could not be read"), 1) << log;

    // No character: nothing kept, nothing shown.
    Coop::character_slot = -1;
    Run(15);
    EXPECT_TRUE(Shown(kOtherArea).empty());
    EXPECT_TRUE(Shown(kFirstMap).empty());
    // The cell walked in slot 1 comes first although it was added after the loaded one, so the
    // file's order is not the order of adding. The skipped record is not written back.
    EXPECT_EQ(CellsIn(Explored(1)), (std::vector<ExploredCell>{{kFirstMap, 4, 0}, {kOtherArea, 1, 2}}))
        << "slot 1's new cell was saved when the character left";
}

TEST_F(MapScreen, AFailedWriteLeavesTheOldExploredFileWhole) {
    const std::vector<std::uint8_t> old = Core::Quillmoor::SaveExplored({{kOtherArea, 7, 7}});
    WriteBytes(Explored(0), old);
    fail_writes = true;
    StandAt({4.0f, 0.0f, 4.0f});
    PlayTheMap();
    EXPECT_EQ(writes, 1);
    // The fixture's writer fails before it touches the disk, so unchanged bytes mean that no other
    // step of the save wrote to or truncated the file.
    EXPECT_EQ(ReadBytes(Explored(0)), old) << "the failed write left the old cells";

    // Through the platform's checked writer: a new cell later replaces the file whole, no leftovers.
    Coop::SetExploredFileWriter(nullptr);
    // 21 s pass, more than the 20 s gap between saves, so the cell entered next is written within
    // the following 15 frames.
    Run(210);
    StandAt({20.0f, 0.0f, 4.0f});
    Run(15);
    // Cell (0, 0) is the one whose write failed. It stayed in memory and goes out with the new
    // cell, next to the record loaded from the old file.
    EXPECT_EQ(CellsIn(Explored(0)),
              (std::vector<ExploredCell>{{kFirstMap, 0, 0}, {kFirstMap, 2, 0}, {kOtherArea, 7, 7}}));
    // The folder holds the slot's other files too (its shop lines were cleared).
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(user.path())) {
        if (entry.path().filename() != Coop::ShopLinesFile(0).filename()) {
            files.push_back(entry.path().filename());
        }
    }
    // One name exactly: a temporary file left by the replacing write would appear here as a second
    // entry.
    EXPECT_EQ(files, (std::vector<fs::path>{"quillmoor_party_explored_slot0.txt"}));
}

TEST_F(MapScreen, AFailedWriteLogsOneError) {
    WriteBytes(Explored(0), Core::Quillmoor::SaveExplored({{kOtherArea, 7, 7}}));
    fail_writes = true;
    StandAt({4.0f, 0.0f, 4.0f});
    std::string log = Run(120);
    ASSERT_NE(Coop::PlayingMap(), 0u);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(Occurrences(log, "Quillmoor map screen: could not write the explored cells to"), 1) << log;
    EXPECT_EQ(Occurrences(log, "No space left on device"), 1) << log;
    // 30 s is longer than the gap between saves, so the time alone does not bring a retry.
    log = Run(300);
    EXPECT_EQ(writes, 1) << "tried again only after new cells";
}

TEST_F(MapScreen, TheOpenScreenShowsThePlayerTheLitLampsAndTheClearedAreas) {
    StandAt({12.5f, 3.0f, -7.0f});
    PlayTheMap();
    qmcoop_map view;
    ASSERT_EQ(qmcoop_map_view(&view, 0), 1);
    // `open` is 1 although the screen is asked for as closed; the second argument of
    // qmcoop_map_view decides about the position, not about this field.
    EXPECT_EQ(view.open, 1) << "in the world";
    EXPECT_EQ(view.map, kFirstMap);
    EXPECT_EQ(view.has_mark_a, 0) << "a closed screen's view carries no position";

    const std::span<const u32> bosses = Core::Quillmoor::AreaBossFlags(lamps[0].map);
    // The area is the map id with its low half cleared, for example 0x0A010203 gives 0x0A010000.
    // The view lists cleared areas in this form.
    const u32 area = lamps[0].map & 0xFFFF0000u;
    // Stops the test before bosses.size() - 1 below, which would wrap around for an empty list.
    ASSERT_FALSE(bosses.empty()) << "the first lamp's area has bosses";
    struct Case {
        const char* name;
        std::size_t bosses_down;
        bool cleared;
    };
    const Case cases[] = {
        {"no boss down", 0, false},
        {"all but one down", bosses.size() - 1, false},
        {"every boss down", bosses.size(), true},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < bosses.size(); ++i) {
            // Flags are written both ways in each case, so none depends on what the case before it
            // left.
            flags->Set(static_cast<s32>(bosses[i]), i < c.bosses_down);
        }
        // The answer is dropped: this call reports the screen as open, and the frames after it
        // bring the view up to date for the second call.
        qmcoop_map_view(&view, 1);
        Run(5); // more than the open screen's 400 ms
        ASSERT_EQ(qmcoop_map_view(&view, 1), 1) << c.name;
        EXPECT_EQ(view.has_mark_a, 1) << c.name;
        EXPECT_EQ(view.mark_a[0], 12.5f) << c.name;
        EXPECT_EQ(view.mark_a[2], -7.0f) << c.name;
        EXPECT_EQ(view.travel_check, 0) << c.name;
        const bool listed = std::find(view.areas, view.areas + view.area_count, area) != view.areas + view.area_count;
        EXPECT_EQ(listed, c.cleared) << c.name;
        // -1 stays if the lamp is not in the view, so a missing lamp fails the checks below and is
        // not mistaken for an unlit one.
        int lit = -1;
        int unlit = -1;
        for (int32_t i = 0; i < view.lamp_count; ++i) {
            lit = view.lamps[i].id == lamps[0].id ? view.lamps[i].lit : lit;
            unlit = view.lamps[i].id == lamps[1].id ? view.lamps[i].lit : unlit;
        }
        EXPECT_EQ(lit, 1) << c.name;
        EXPECT_EQ(unlit, 0) << c.name;
    }
    // Down on the open screen: the travel check says so.
    SetHp(0);
    Run(5);
    ASSERT_EQ(qmcoop_map_view(&view, 1), 1);
    // The same number that refuses a trip to a player without hit points, so the overlay can tell
    // before a lamp is picked.
    EXPECT_EQ(view.travel_check, 3);
}

// The reader works on bytes alone, so no game is installed. Skipped is the declared count less the
// cells loaded; a header that is refused gives no cells and a count of 0.
TEST(ExploredFile, BadRecordsAreSkippedAndTheRestLoads) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<ExploredCell> cells;
        std::uint64_t skipped;
    };
    std::vector<std::uint8_t> good = FileHeader(2);
    // The coordinates take in both ends of the i16 range, 32767 here and -32768 in the next
    // record, so a sign or width slip would show.
    AppendRecord(good, 0x0A000000, -1, 32767);
    AppendRecord(good, 0x0A010000, -32768, 0);
    std::vector<std::uint8_t> bad_map = FileHeader(3);
    AppendRecord(bad_map, 0x0A000000, 1, 1);
    // A map with its low half set and, in the next record, map 0 are both refused, while the good
    // record before them is kept.
    AppendRecord(bad_map, 0x0A000005, 2, 2);
    AppendRecord(bad_map, 0, 3, 3);
    std::vector<std::uint8_t> short_file = FileHeader(3);
    AppendRecord(short_file, 0x0A000000, 1, 1);
    // One byte of a second record. Of the three declared, one loads, and the cut one and the
    // absent one make 2 skipped.
    short_file.push_back(0x0A);
    std::vector<std::uint8_t> foreign = good;
    foreign[5] = '2';
    // The file declares 1000001 records and holds one, so 1000000 are skipped. The count from the
    // header cannot be taken as the number of records present.
    std::vector<std::uint8_t> too_many = FileHeader(1000001);
    AppendRecord(too_many, 0x0A000000, 5, 5);
    const Case cases[] = {
        {"a whole file", good, {{0x0A000000, -1, 32767}, {0x0A010000, -32768, 0}}, 0},
        {"records of no area", bad_map, {{0x0A000000, 1, 1}}, 2},
        {"cut inside its second record", short_file, {{0x0A000000, 1, 1}}, 2},
        {"more cells than the model holds", too_many, {{0x0A000000, 5, 5}}, 1000000},
        {"another magic", foreign, {}, 0},
        {"only part of a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 11), {}, 0},
    };
    for (const Case& c : cases) {
        // Starts at 7, so an expected 0 passes only if the reader sets the value itself.
        std::uint64_t skipped = 7;
        EXPECT_EQ(Coop::ReadExploredCells(c.bytes, skipped), c.cells) << c.name;
        EXPECT_EQ(skipped, c.skipped) << c.name;
    }
}

} // namespace map_screen_test
} // namespace
