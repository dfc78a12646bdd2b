/*
 * Drives the map screen from the game thread: it takes lamp requests, follows a trip until the
 * player stands at the lamp, and publishes the view the screen shows. Requests arrive through
 * atomics that `TickMapScreen` empties each tick, while the trip and the view belong to the game
 * thread alone. The tick builds a full view when the screen is open or a lamp was picked, and a
 * reduced one otherwise. Along the way it notes the cells the player walks through, held per save
 * slot in a set under `explored_mutex` and written to the slot's file from time to time.
 */
#include "emulator/core/session/quillmoor_map_screen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/lamps.h"
#include "model/rules/map_items.h"
#include "model/rules/slot_files.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Coop {

std::atomic<bool> map_screen_open{false};
// 0 means no request, so lamp 0 cannot be asked for. There is no queue: a second store before the
// next tick replaces the first.
std::atomic<s32> map_trip_request{0};
std::atomic<s32> team_trip_request{0};

namespace {

constexpr s64 kMapSecondNs = 1'000'000'000;
constexpr s64 kClosedRefreshNs = 1000 * 1'000'000LL;
// The open screen refreshes more often than the closed one, and a picked lamp skips the wait
// entirely.
constexpr s64 kOpenRefreshNs = 400 * 1'000'000LL;
constexpr double kMapTripMostSeconds = 180.0;
// Time between the first sign of arrival and the final steps at the lamp.
constexpr s64 kMapTripSettleNs = kMapSecondNs;
constexpr s64 kExploredSaveEveryNs = 20 * kMapSecondNs;
// While this event flag is on, the travel check is told of a boss fight.
constexpr s32 kTripBlockingFlag = 4000;
constexpr u64 kLoadingByte = 0x8;
constexpr u64 kLampWord = 0x1528;
constexpr std::array<u8, 8> kExploredMagic{'Q', 'M', 'F', 'O', 'G', '1', 0, 0};
// Caps both the records read from a file and the growth of the set in memory.
constexpr u64 kExploredCellsMost = 1000000;

std::mutex team_trip_record_mutex;
// A second copy of the team request, because the tick clears `team_trip_request`;
// `RequestedTeamTrip` hands this one out once, independent of the tick.
std::optional<s32> team_trip_record; // team_trip_record_mutex

/// The own map trip; the game's thread only.
struct MapTrip {
    bool active = false;
    s32 lamp = 0;
    // What `StartTripToLamp` returned; may be empty, and is then passed on as null when the
    // arrival is judged.
    std::optional<LampPoint> point;
    MapTripProgress progress;
    s64 started_ns = 0;
    // Arrival has been seen and the trip is only waiting for `settle_until_ns`.
    bool settling = false;
    s64 settle_until_ns = 0;
};
MapTrip map_trip;

// The view last built and when; the game's thread only (published whole).
MapScreenView map_view_now;
s64 map_read_at_ns = 0;
// False until the first publish, so the first tick does not wait for a refresh interval.
bool map_read_once = false;

std::mutex explored_mutex;
std::set<ExploredCell> explored;   // explored_mutex
// -2 differs from every slot number and also from -1, so the first `NoteExplored` loads whatever
// slot is current.
s32 explored_slot = -2;            // explored_mutex
bool explored_dirty = false;       // explored_mutex
s64 explored_saved_at_ns = 0;      // explored_mutex
std::set<u32> explored_published;  // explored_mutex: areas handed to ExploredOn
ExploredFileWriter explored_writer; // explored_mutex

/// Unreadable global state counts as loading.
bool MapGameLoading() {
    const u64 global = GetGlobalState();
    if (global < kPointerFloor) {
        return true;
    }
    // A failed read counts as loading too, so no trip starts on unknown state.
    const std::optional<u8> loading = ReadGame<u8>(global + kLoadingByte);
    return !loading || *loading != 0;
}

bool MapPlayerInTheWorld(bool loading) {
    return !loading && GameHudUp() && GetLocalPlayer() != 0;
}

bool MapTripUnderWay() {
    return map_trip.active || PartyTripActive() || guest_lamp_trip_at.has_value() || guest_trip_in_flight.load();
}

void EndMapTrip() {
    map_trip = MapTrip{};
}

/// The cells of one area in set order, handed to ExploredOn. Under explored_mutex.
void PublishExploredArea(u32 area) {
    std::vector<ExploredCell> cells;
    // The lowest possible x and z give the first cell of the area. This and the loop's stop at the
    // first other map rely on cells being ordered by map before x and z.
    const auto first = explored.lower_bound(ExploredCell{area, INT16_MIN, INT16_MIN});
    for (auto it = first; it != explored.end() && it->map == area; ++it) {
        cells.push_back(*it);
    }
    explored_published.insert(area);
    SetExplored(area, std::move(cells));
}

/// Under explored_mutex.
void SaveExploredLocked() {
    if (explored_slot < 0) {
        return;
    }
    const std::vector<u8> bytes = SaveExplored(std::vector<ExploredCell>(explored.begin(), explored.end()));
    const std::filesystem::path path = ExploredFile(explored_slot);
    // Cleared first so that the log names a cause set by this write and not one left from an
    // earlier call.
    errno = 0;
    const bool written = explored_writer ? explored_writer(path.string(), bytes.data(), bytes.size())
                                         : Platform::ReplaceFile(path.string(), bytes.data(), bytes.size());
    if (!written) {
        const int error = errno;
        LOG_ERROR("Debug", "Quillmoor map screen: could not write the explored cells to {}: {}", path.string(),
                  error != 0 ? std::strerror(error) : "the write failed");
    }
    // Cleared after a failed write as well. The cells stay in the set, and `NoteExplored` writes
    // the whole set again after the next new cell once the save interval has passed.
    explored_dirty = false;
    explored_saved_at_ns = SteadyNanoseconds();
}

/// Empties the set and loads the slot's file. Under explored_mutex.
void LoadExploredSlot(s32 slot) {
    // Areas of the previous slot are emptied for the overlay before the list of them is cleared;
    // otherwise one character's explored cells would stay visible for the next.
    for (const u32 area : explored_published) {
        SetExplored(area, {});
    }
    explored_published.clear();
    explored.clear();
    explored_slot = slot;
    if (slot < 0) {
        return;
    }
    const std::filesystem::path path = ExploredFile(slot);
    std::ifstream in(path, std::ios::binary);
    // A slot without a file simply starts with an empty set.
    if (!in) {
        return;
    }
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    u64 skipped = 0;
    std::set<u32> areas;
    for (const ExploredCell& cell : ReadExploredCells(bytes, skipped)) {
        explored.insert(cell);
        areas.insert(cell.map);
    }
    if (skipped != 0) {
        LOG_WARNING("Debug", "Quillmoor map screen: {} holds {} explored cells; {} records could not be read",
                    path.string(), explored.size(), skipped);
    }
    for (const u32 area : areas) {
        PublishExploredArea(area);
    }
}

bool MapLampLitNow(s32 lamp) {
    // A lamp that has no flag of its own counts as lit.
    const std::optional<u32> flag = LampActiveFlag(lamp);
    return !flag || EventFlagOn(static_cast<s32>(*flag));
}

/// The whole view while the screen is open (or a lamp was picked).
MapScreenView BuildMapView(bool loading) {
    MapScreenView view;
    const bool in_world = MapPlayerInTheWorld(loading);
    view.open = in_world;
    view.wanted = in_world;
    // Outside the world the view stays at its defaults, so a picked lamp is neither lit nor
    // reachable in the check that follows.
    if (!in_world) {
        return view;
    }
    view.map = PlayingMap();
    const std::optional<Position> position = LocalPlayerPosition();
    view.mark_a = position;
    view.mark_b = CameraHeadingNow();
    for (const MapLamp& lamp : MapLamps()) {
        if (MapLampLitNow(lamp.id)) {
            view.lit_lamps.push_back(lamp.id);
        }
    }
    // This and the next field are read back by `TickMapScreen` for a picked lamp, so the check
    // uses the same state that the screen shows.
    view.travel_byte = LocalPlayerDown() ? 1 : 0;
    view.travel_word = EventFlagOn(kTripBlockingFlag) ? 1 : 0;
    if (position) {
        NoteExplored(view.map, *position);
    }
    for (const MapLamp& lamp : MapLamps()) {
        // Keeps the upper half of the map id: lamps on 0x15010203 and 0x15010000 share the area
        // 0x15010000, which is listed once.
        const u32 area = lamp.map & 0xFFFF0000u;
        const std::span<const u32> flags = AreaBossFlags(lamp.map);
        // The empty test matters because `std::all_of` is true for an empty range, which would
        // list an area that has no boss flags at all.
        if (flags.empty() || std::find(view.areas.begin(), view.areas.end(), area) != view.areas.end()) {
            continue;
        }
        if (std::all_of(flags.begin(), flags.end(), [](u32 flag) { return EventFlagOn(static_cast<s32>(flag)); })) {
            view.areas.push_back(area);
        }
    }
    return view;
}

void PublishMapView() {
    SetMapScreen(map_view_now);
    map_read_once = true;
}

} // namespace

void RequestTeamTrip(s32 lamp) {
    team_trip_request.store(lamp);
    const std::lock_guard lock(team_trip_record_mutex);
    team_trip_record = lamp;
}

std::optional<s32> RequestedTeamTrip() {
    const std::lock_guard lock(team_trip_record_mutex);
    return std::exchange(team_trip_record, std::nullopt);
}

// Asks two sources in turn. If the player's record can be reached, a value of 0 or less, or one
// that cannot be read, settles it as down. In the other cases the party panel's own state decides.
bool LocalPlayerDown() {
    const u64 local = GetLocalPlayer();
    if (local >= kPointerFloor) {
        const u64 holder = ReadPointer(local + 0x3B0);
        const u64 record = holder != 0 ? ReadPointer(holder + 0x20) : 0;
        if (record != 0) {
            const std::optional<s32> hp = ReadGame<s32>(record + 0xF8);
            if (!hp || *hp <= 0) {
                return true;
            }
        }
    }
    PartyPanelView panel;
    ReadPartyPanel(panel);
    return panel.own_state == 2 || panel.own_state == 3 || panel.own_state == 4;
}

bool MapTripActive() {
    return map_trip.active;
}

// Does no checks of its own; `TickMapScreen` runs the travel check before calling it.
void StartMapTrip(s32 lamp) {
    // A guest in a session travels by the party's lamp trip, due at once. `map_trip` is left
    // alone, so `MapTripActive` stays false while `MapTripUnderWay` sees the trip through
    // `guest_lamp_trip_at`.
    if (IsPartyGuestRole() && InPartySession()) {
        guest_trip_point.store(lamp);
        guest_lamp_trip_at = SteadyMilliseconds();
        LOG_INFO("Debug", "Quillmoor map screen: party guest travels to {}", lamp);
        return;
    }
    EndMapTrip();
    map_trip.active = true;
    map_trip.lamp = lamp;
    map_trip.progress.target = PackedMapOfWarpPoint(lamp);
    map_trip.started_ns = SteadyNanoseconds();
    map_trip.point = StartTripToLamp(lamp);
    LOG_INFO("Debug", "Quillmoor map screen: travels to {} ({:#x}), at the lamp={}", lamp, map_trip.progress.target,
             map_trip.point.has_value());
}

// Works in two phases over many ticks: first it waits for the arrival with the HUD up, then for
// the settle time, and only then writes the lamp and moves the player. The time limit covers both
// phases.
void TickMapTripArrival(bool loading) {
    if (!map_trip.active) {
        return;
    }
    const s64 now = SteadyNanoseconds();
    if (loading) {
        // Stays set for the rest of the trip, so the arrival check still knows of a loading screen
        // that has ended.
        map_trip.progress.loaded = true;
    }
    map_trip.progress.seconds = static_cast<double>(now - map_trip.started_ns) / 1e9;
    if (map_trip.progress.seconds > kMapTripMostSeconds) {
        LOG_WARNING("Debug", "Quillmoor map screen: the trip to {} never arrived", map_trip.lamp);
        EndMapTrip();
        return;
    }
    if (!map_trip.settling) {
        const bool busy = loading || PartyTripActive();
        if (!MapTripArrived(map_trip.progress, GetCurrentPackedMap(), busy) || !GameHudUp()) {
            return;
        }
        // An arrival seen 12 s into the trip is finished from 13 s on; the arrival is not tested
        // again in between.
        map_trip.settling = true;
        map_trip.settle_until_ns = now + kMapTripSettleNs;
        return;
    }
    if (now < map_trip.settle_until_ns) {
        return;
    }
    const u64 global = GetGlobalState();
    if (global >= kPointerFloor) {
        // Records the lamp in the global state before the possible move to the respawn point
        // below.
        WriteGame<u32>(global + kLampWord, static_cast<u32>(map_trip.lamp));
    }
    const std::optional<Position> position = LocalPlayerPosition();
    const bool move = ArrivalNeedsMove(map_trip.point ? &*map_trip.point : nullptr, position);
    const Position shown = position.value_or(Position{});
    LOG_INFO("Debug", "Quillmoor map screen: arrived at {} ({}, {}, {}), moved to the lamp={}", map_trip.lamp,
             shown[0], shown[1], shown[2], move);
    // The lamp and point were needed by the lines above, so the trip is cleared only now; `move`
    // keeps the one result still used.
    EndMapTrip();
    if (move) {
        MoveToRespawnPoint(true);
    }
}

void TickMapScreen() {
    const s64 now = SteadyNanoseconds();
    const bool open = map_screen_open.load();
    // Taken with an exchange, so each request is tried once; a refused one is not repeated on the
    // next tick.
    const s32 picked = map_trip_request.exchange(0);
    const s32 team = team_trip_request.exchange(0);
    const bool loading = MapGameLoading();

    if (team != 0) {
        const bool in_world = MapPlayerInTheWorld(loading);
        MapTravelState state;
        // A team trip does not ask whether this player has lit the lamp. The lookup below only
        // requires that the lamp is known.
        state.lamp_lit = true;
        state.player_ready = in_world;
        state.down = in_world && LocalPlayerDown();
        state.boss_fight = in_world && EventFlagOn(kTripBlockingFlag);
        state.travelling = MapTripUnderWay();
        MapTravelCheckResult code = MapTravelCheck(state);
        if (code == MapTravelCheckResult::Go && !FindMapLamp(team)) {
            code = MapTravelCheckResult::NotLit; // a lamp the tables do not know
        }
        if (code == MapTravelCheckResult::Go) {
            LOG_INFO("Debug", "Co-op team trip: this player travels to {}", team);
            StartMapTrip(team);
        } else {
            LOG_INFO("Debug", "Co-op team trip: this player stays (block {})", static_cast<s32>(code));
        }
    }

    // A picked lamp takes the full path even when the screen is closed, since the check needs a
    // freshly built view.
    if (!open && picked == 0) {
        TickMapTripArrival(map_trip.active && loading);
        if (map_read_once && now - map_read_at_ns < kClosedRefreshNs) {
            return;
        }
        map_read_at_ns = now;
        const bool in_world = MapPlayerInTheWorld(loading);
        u32 map = 0;
        if (in_world) {
            map = PlayingMap();
            if (const std::optional<Position> position = LocalPlayerPosition()) {
                // Exploring is noted with the screen closed too, at the pace of the closed
                // refresh.
                NoteExplored(map, *position);
            }
        }
        // Only the in-the-world flag and the map are fresh; a position kept
        // from an earlier open screen would be stale.
        map_view_now.open = in_world;
        map_view_now.wanted = in_world;
        map_view_now.map = map;
        map_view_now.mark_a.reset();
        map_view_now.mark_b.reset();
        PublishMapView();
        return;
    }

    // Runs before the view is built, so a trip that ends in this tick is no longer shown as
    // travelling.
    TickMapTripArrival(loading);
    if (picked == 0 && map_read_once && now - map_read_at_ns < kOpenRefreshNs) {
        return;
    }
    map_read_at_ns = now;
    MapScreenView view = BuildMapView(loading);
    // Includes a team trip started earlier in this tick, so the check on a picked lamp sees it.
    view.travelling = MapTripUnderWay();
    if (picked != 0) {
        MapTravelState state;
        state.lamp_lit = std::find(view.lit_lamps.begin(), view.lit_lamps.end(), picked) != view.lit_lamps.end();
        state.player_ready = view.open;
        state.down = view.travel_byte != 0;
        state.boss_fight = view.travel_word != 0;
        state.travelling = view.travelling;
        MapTravelCheckResult code = MapTravelCheck(state);
        if (code == MapTravelCheckResult::Go && !FindMapLamp(picked)) {
            code = MapTravelCheckResult::NotLit;
        }
        if (code == MapTravelCheckResult::Go) {
            StartMapTrip(picked);
            // The view was built before the trip began, so its flag is corrected by hand.
            view.travelling = true;
        } else {
            LOG_INFO("Debug", "Quillmoor map screen: no trip to {} ({})", picked, static_cast<s32>(code));
        }
    }
    map_view_now = std::move(view);
    PublishMapView();
}

std::filesystem::path ExploredFile(s32 slot) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / SlotFileName("explored", slot);
}

// The layout is an 8-byte magic, a 4-byte count at offset 8, then 8-byte records from offset 12: a
// 4-byte map, and x and z in 2 bytes each. A short file or a wrong magic gives no cells and a
// `skipped` of 0.
std::vector<ExploredCell> ReadExploredCells(std::span<const u8> bytes, u64& skipped) {
    skipped = 0;
    std::vector<ExploredCell> cells;
    if (bytes.size() < 12 || !std::equal(kExploredMagic.begin(), kExploredMagic.end(), bytes.begin())) {
        return cells;
    }
    u32 count = 0;
    std::memcpy(&count, bytes.data() + 8, 4);
    const u64 whole = (bytes.size() - 12) / 8;
    // The stored count is not relied on. A 30-byte file that claims 3 records has (30 - 12) / 8 =
    // 2 whole ones, so 2 are taken and 1 is counted as skipped. The reserve below is bounded by
    // the same minimum.
    const u64 taken = std::min<u64>({count, whole, kExploredCellsMost});
    skipped = count - taken;
    cells.reserve(taken);
    for (u64 i = 0; i < taken; ++i) {
        const u8* record = bytes.data() + 12 + 8 * i;
        ExploredCell cell;
        u16 x = 0;
        u16 z = 0;
        // Copied byte by byte because a record at offset 12 need not be aligned for a direct read.
        std::memcpy(&cell.map, record, 4);
        std::memcpy(&x, record + 4, 2);
        std::memcpy(&z, record + 6, 2);
        cell.x = static_cast<s16>(x);
        cell.z = static_cast<s16>(z);
        if (cell.map == 0 || (cell.map & 0xFFFFu) != 0) {
            ++skipped; // not an area's map id
            continue;
        }
        cells.push_back(cell);
    }
    return cells;
}

void NoteExplored(u32 map, const std::array<float, 3>& position) {
    const std::lock_guard lock(explored_mutex);
    const s32 slot = character_slot.load();
    // The slot change is handled before the position is judged. Unsaved cells are written while
    // `explored_slot` still names the old slot, so they land in that character's file.
    if (slot != explored_slot) {
        if (explored_dirty) {
            SaveExploredLocked();
        }
        LoadExploredSlot(slot);
    }
    if (slot < 0 || map == 0 || !std::isfinite(position[0]) || !std::isfinite(position[2])) {
        return;
    }
    const ExploredCell cell = ExploredCellAt(map, position[0], position[2]);
    // At the cap no further cell is added, but those already held are still saved.
    const bool room = explored.size() < kExploredCellsMost;
    const bool added = room && explored.insert(cell).second;
    if (added) {
        explored_dirty = true;
        PublishExploredArea(cell.map);
    } else if (!explored_dirty) {
        return;
    }
    if (SteadyNanoseconds() - explored_saved_at_ns > kExploredSaveEveryNs) {
        SaveExploredLocked();
    }
}

// Writes without regard to the dirty mark or the interval; it does nothing until a valid slot has
// been loaded.
void SaveExploredNow() {
    const std::lock_guard lock(explored_mutex);
    SaveExploredLocked();
}

// An empty writer brings back `Platform::ReplaceFile`.
void SetExploredFileWriter(ExploredFileWriter writer) {
    const std::lock_guard lock(explored_mutex);
    explored_writer = std::move(writer);
}

} // namespace Core::Quillmoor::Coop
