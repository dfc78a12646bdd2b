/*
 * Turns what the game state shows in each frame into place changes and session events, and runs
 * the resets registered for those events. TickPlace samples the game, updates the shared tracker,
 * calls the listeners, and then compares the party session with the last tick to raise join, leave
 * and member-left events through OnLifecycle. The tracker and listener list share place_mutex, and
 * the resets have a lock of their own. The session watch and the map-change log have no lock and
 * must stay on the game thread.
 */
#include "emulator/core/install/quillmoor_lifecycle.h"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/rules/autoplay.h"
#include "model/rules/party_controller.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/session_members.h"
#include "model/rules/trace_samples.h"

namespace Core::Quillmoor::Coop {

std::atomic<s64> world_loaded_ms{0};

namespace {

constexpr u64 kSessionTypeField = 0x124;
// Reaches just past the 4-byte session type at 0x124, the only field read here.
constexpr u64 kMatchingBytes = 0x128;
constexpr s32 kHostWorldSession = 6;

// Function-local so that units may register from their own start-up.
std::mutex& LifecycleMutex() {
    static std::mutex mutex;
    return mutex;
}

LifecycleResets& Resets() {
    static LifecycleResets resets;
    return resets;
}

using PlaceListener = std::function<void(const PlaceChange&)>;

// Starts with three listeners, for the log, the world times and the trace, so those run before any
// added through OnPlaceChange. Touch the list only with place_mutex held.
std::vector<PlaceListener>& PlaceListeners() {
    static std::vector<PlaceListener> listeners = [] {
        std::vector<PlaceListener> start;
        start.emplace_back([](const PlaceChange& change) {
            if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
                LOG_INFO("Debug", "{}", FormatPlaceChange(change));
            }
        });
        start.emplace_back([](const PlaceChange& change) {
            if (StartsNewWorld(change)) {
                world_changed_ms = SteadyMilliseconds();
                world_loaded_ms = SteadyMilliseconds();
            }
        });
        start.emplace_back([](const PlaceChange& change) {
            Trace("place", TracePlaceFields(change));
        });
        return start;
    }();
    return listeners;
}

// The session watch: game thread only.
bool was_in_session = false;
SessionArrival arrival;
MemberDepartures departures;

// The map-change log: game thread only.
u32 last_map = 0;
PositionTrail trail;

/// The matching state's session type when the party is in a session of its own.
std::optional<s32> PartySessionType() {
    if (!party_controller) {
        return std::nullopt;
    }
    const u64 matching = GetMatchingState();
    if (matching < kPointerFloor || !HasMemoryAccess(matching, kMatchingBytes, MemoryProt::Read)) {
        return std::nullopt;
    }
    const s32 type = ReadValue<int>(matching, kSessionTypeField);
    if (!IsPartySession(true, type)) {
        return std::nullopt;
    }
    return type;
}

PlaceReading ReadPlace() {
    PlaceReading reading;
    reading.now = SteadyMilliseconds();
    const u64 player = GetLocalPlayer();
    reading.player = player >= kPointerFloor ? player : 0;
    reading.map = GetCurrentPackedMap();
    if (const auto position = LocalPlayerPosition()) {
        reading.position = *position;
        reading.has_position = true;
    }
    const u64 global = GetGlobalState();
    // An unreadable flag counts as loading, which makes TickPlace treat the frame as not settled.
    reading.loading = global < kPointerFloor || !HasMemoryAccess(global + 8, 1, MemoryProt::Read) ||
                      ReadValue<unsigned char>(global, 8) != 0;
    reading.trip = PartyTripActive();
    reading.cutscene = false;
    const u64 parameters = reading.player != 0 ? ReadPointer(reading.player + 0x3B0) : 0;
    const u64 record = parameters >= kPointerFloor ? ReadPointer(parameters + 0x20) : 0;
    if (record >= kPointerFloor) {
        const std::optional<s32> hp = ReadGame<s32>(record + 0xF8);
        // Once the record is reached, unreadable health counts as dead, and the signed read makes
        // negative health dead too. If the record is not reached, the reading keeps its default.
        reading.dead = !hp || *hp <= 0;
    }
    return reading;
}

u64 OtherMemberCount() {
    return OtherSessionMembers().size();
}

} // namespace

bool RegisterLifecycleReset(std::string name, std::initializer_list<Lifecycle> events, std::function<void()> action) {
    const std::lock_guard lock(LifecycleMutex());
    return Resets().Register(std::move(name), events, std::move(action));
}

void OnLifecycle(Lifecycle event) {
    std::vector<std::string> names;
    u64 epoch = 0;
    {
        // The dispatch and the count share one lock, so the epoch belongs to this event. The mutex
        // is not recursive: nothing that Dispatch calls may come back into OnLifecycle,
        // SessionEpoch or RegisterLifecycleReset, or the thread would block on itself.
        const std::lock_guard lock(LifecycleMutex());
        names = Resets().Dispatch(event);
        epoch = Resets().Count();
    }
    TraceLife(std::string(LifecycleName(event)).c_str(), {{"epoch", fmt::format("{}", epoch)}});
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        LOG_INFO("Debug", "{}", FormatLifecycleDispatch(event, epoch, names));
    }
}

u64 SessionEpoch() {
    const std::lock_guard lock(LifecycleMutex());
    return Resets().Count();
}

void OnPlaceChange(std::function<void(const PlaceChange&)> listener) {
    const std::lock_guard lock(place_mutex);
    PlaceListeners().push_back(std::move(listener));
}

void TickPlace() {
    const PlaceReading reading = ReadPlace();
    std::optional<PlaceChange> change;
    std::vector<PlaceListener> listeners;
    {
        const std::lock_guard lock(place_mutex);
        change = place_tracker.Update(reading);
        if (change) {
            // The list is copied so that listeners run after the lock is released. They may then
            // call CurrentPlace or OnPlaceChange without deadlock, and one added during a change
            // first hears of the next.
            listeners = PlaceListeners();
        }
    }
    if (change) {
        for (const PlaceListener& listener : listeners) {
            listener(*change);
        }
    }

    u64 gone = 0;
    // During a trip the session type is not looked at: no join or leave is raised, and
    // was_in_session and in_session_world keep their values until the trip ends.
    if (reading.trip) {
        // Members are not re-read during a trip.
        gone = was_in_session ? departures.Tick(true, false, OtherMemberCount(), reading.now)
                              : departures.Tick(false, false, 0, reading.now);
    } else {
        const std::optional<s32> session_type = PartySessionType();
        const bool in_session = session_type.has_value();
        // Only a change between in and out raises an event: none to type 6 gives one join, while 6
        // to 3 gives nothing. The flag is updated first, so the steps below already see the new
        // state.
        if (in_session != was_in_session) {
            was_in_session = in_session;
            OnLifecycle(in_session ? Lifecycle::Join : Lifecycle::Leave);
        }
        Place place;
        {
            const std::lock_guard lock(place_mutex);
            place = place_tracker.Current();
        }
        // An empty optional never equals the constant, so being outside a session needs no
        // separate test.
        const bool host_world = session_type == kHostWorldSession;
        const bool before = in_session_world.load();
        const bool in_world = arrival.Tick(was_in_session, host_world, place.visit,
                                           place.state == PlaceState::Playing, reading.now);
        in_session_world = in_world;
        if (in_world != before && Common::Log::ShouldLog(Common::Log::Level::Info)) {
            LOG_INFO("Debug", "Quillmoor party: {} the session's world (map {:#x} visit {})",
                     in_world ? "in" : "out of", place.map, place.visit);
        }
        const bool settled = !reading.loading;
        gone = was_in_session ? departures.Tick(true, settled, OtherMemberCount(), reading.now)
                              : departures.Tick(false, settled, 0, reading.now);
    }
    // Raises one event for each member gone: two departures found in the same frame dispatch the
    // resets twice, after any join or leave of that frame.
    for (u64 i = 0; i < gone; ++i) {
        OnLifecycle(Lifecycle::MemberLeft);
    }
}

// Forgets the tracked state without raising events. A session still running therefore counts as a
// fresh join at the next tick outside a trip. Listeners and registered resets stay in place.
void ResetPlaceStep() {
    {
        const std::lock_guard lock(place_mutex);
        place_tracker = PlaceTracker{};
    }
    was_in_session = false;
    arrival = {};
    departures = {};
    in_session_world = false;
    last_map = 0;
    trail = {};
}

void LogMapChanges() {
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        return;
    }
    const u32 map = GetCurrentPackedMap();
    const std::optional<Position> position = LocalPlayerPosition();
    if (position) {
        // Noted before the map comparison, so the trail of a logged change includes the position
        // it is logged with.
        trail.Note(static_cast<u64>(SteadyMilliseconds()), *position);
    }
    if (map == last_map) {
        return;
    }
    // Both maps must be known. Going from map A through 0 to map B logs nothing, because each of
    // the two steps has a 0 on one side.
    if (map != 0 && last_map != 0 && position) {
        LOG_INFO("Debug", "Quillmoor map change {:#x} -> {:#x} at ({:.1f}, {:.1f}, {:.1f}) trip={}; trail: {}",
                 last_map, map, (*position)[0], (*position)[1], (*position)[2], PartyTripActive(),
                 FormatTrail(trail.points));
    }
    // Updated even when no line was written, so each change is considered once and the next trail
    // holds only points noted after it.
    last_map = map;
    trail = {};
}

} // namespace Core::Quillmoor::Coop
