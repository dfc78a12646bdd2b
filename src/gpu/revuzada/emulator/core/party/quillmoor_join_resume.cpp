// Guest resume and the guest lamp trip: the resume's phases (deciding,
// travelling to the target, keeping the place in the resume file) and the
// lamp trip's timers.

#include "emulator/core/party/quillmoor_join_resume.h"

#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/coop_types.h"
#include "model/rules/host_place.h"
#include "model/rules/slot_files.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Steady milliseconds at which the lamp touch is due; empty when none is. TickGuestLampTrip clears
// it as it fires.
std::optional<s64> guest_lamp_touch_at;
// The lamp point that StartTripToLamp gave for the current trip. It is kept until the arrival
// check has compared it with the player's position, then cleared.
std::optional<LampPoint> guest_trip_planned;
// Hooks into the team resume. Any of them may be null, so each use in this code tests the pointer
// first.
TeamResumeSeams team_resume_seams;

namespace {

// The same three seconds in two units: nanoseconds for the gate in ResumeWhereTheGuestLeft,
// milliseconds for the wait in DecideResume. They have to change together.
constexpr s64 kResumeStableNs = 3'000'000'000;
constexpr s64 kResumeStableMs = 3000;
constexpr s64 kResumeSaveEveryNs = 5'000'000'000;
constexpr s64 kResumeTripMostNs = 120'000'000'000;
constexpr u64 kResumeLoadingField = 0x8;
constexpr u64 kTripSummonWarpField = 0x1520;
constexpr u64 kLampTouchRoutine = 0x132E290;
constexpr s32 kLampTouchEntity = 10000;
constexpr s32 kLampTouchAnimation = 101160;

// Deciding leads to Travelling or straight to Keeping, and Travelling ends in Keeping. A new save
// slot, or being sent home from a session, goes back to Deciding.
enum class GuestResumePhase : u32 { Deciding = 0, Travelling = 1, Keeping = 2 };

/// The resume's state for one save slot.
struct GuestResume {
    // -1 matches no real slot, so the first real one counts as a change and resets the state.
    s32 for_slot = -1;
    GuestResumePhase phase = GuestResumePhase::Deciding;
    std::optional<s64> stable_since;
    // 0 means the map after this load has not been noted yet.
    u32 loaded_map = 0;
    std::optional<Position> loaded_at;
    std::optional<s64> loaded_since;
    // Meaningful only while Travelling; DecideResume sets it as the trip is arranged.
    ResumePoint target;
    s64 travel_started = 0;
    // The point last written to the file successfully, not merely the last one tried.
    ResumePoint saved;
    std::optional<s64> last_saved;
    // Number of set flags as last counted outside a session. Inside a session the old value is
    // carried along, and a decision taken there starts it at 0.
    s32 own_progress = 0;
    bool was_in_session = false;
};
GuestResume guest_resume;

bool ResumeTeamDue() {
    return team_resume_seams.team_resume_due != nullptr && team_resume_seams.team_resume_due();
}

void ResumeTeamEnd() {
    if (team_resume_seams.end_team_resume != nullptr) {
        team_resume_seams.end_team_resume();
    }
}

/// The game loads: no global state, or its loading byte is set (or unreadable).
bool ResumeGameLoading() {
    const u64 global = GetGlobalState();
    return global < kPointerFloor || ReadGame<u8>(global + kResumeLoadingField).value_or(1) != 0;
}

/// A load that is the party's own trip: one that started inside a session less than 90 s ago.
bool ResumeLoadIsATrip(s64 now) {
    const std::lock_guard lock(party_trip_mutex);
    return party_trip.started_at && !party_trip.outside_session && now - *party_trip.started_at < kPartyTripNs;
}

// Turns an unusable point into none, so the choice between the sources does not have to check the
// points again.
std::optional<ResumePoint> UsableResumeOrNone(std::optional<ResumePoint> point) {
    if (point && !UsableResumePoint(*point)) {
        return std::nullopt;
    }
    return point;
}

std::optional<ResumePoint> OwnResumeFilePoint(s32 slot) {
    return UsableResumeOrNone(ParseResumePoint(ReadWholeFile(ResumeFile(slot))));
}

std::optional<ResumePoint> ResumeHostPlace() {
    if (team_resume_seams.team_start_host == nullptr) {
        return std::nullopt;
    }
    // The host is asked for before the lock is taken, so the hook never runs while vitals_mutex is
    // held.
    const std::string host = team_resume_seams.team_start_host();
    const std::lock_guard lock(vitals_mutex);
    return UsableResumeOrNone(HostPlaceOf(vitals_board.rows, host));
}

// Skips the end while a trip is under way; TravelToResume then ends the team resume on arrival or
// timeout.
void ResumeEndWhenKept(GuestResume& r) {
    if (r.phase == GuestResumePhase::Keeping) {
        ResumeTeamEnd();
    }
}

// Picks the point to resume at and acts on it. An early return leaves the phase at Deciding, so
// the next stable tick tries again. The caller must have set stable_since, because it is read here
// without a check.
void DecideResume(GuestResume& r, bool in_session, u32 map, const Position& position, s64 now) {
    const bool due = ResumeTeamDue();
    const s64 loaded_for = r.loaded_since ? (now - *r.loaded_since) / 1'000'000 : 0;
    if (WaitsForTeamSession(due, in_session, loaded_for)) {
        return;
    }
    const std::optional<ResumePoint> host = due ? ResumeHostPlace() : std::nullopt;
    const s64 stable_ms = (now - *r.stable_since) / 1'000'000;
    // Passes the time beyond the three seconds already spent getting here: 4500 ms of stability
    // counts as 1500 ms of waiting for the host's place.
    if (WaitsForHostPlace(due, host.has_value(), stable_ms - kResumeStableMs)) {
        return;
    }
    if (due) {
        LOG_INFO("Debug", "Quillmoor party: team load: the host's place is {}",
                 host ? fmt::format("map {:#x} ({}, {}, {})", host->map, host->x, host->y, host->z)
                      : std::string("not known; the guest's own last place"));
    }
    const s32 slot = character_slot.load();
    const std::optional<ResumePoint> own = OwnResumeFilePoint(slot);
    // Asked only once both waits are over, so ticks spent waiting do not call this hook.
    const std::optional<ResumePoint> service = UsableResumeOrNone(
        team_resume_seams.take_server_resume_point != nullptr ? team_resume_seams.take_server_resume_point()
                                                              : std::nullopt);
    const std::optional<ResumePoint> point = PickResumePoint(!due && in_session, own, service, host);
    // Flags are counted only outside a session; a count that cannot be read becomes 0.
    r.own_progress = in_session ? 0 : static_cast<s32>(CountSetFlags().value_or(0));
    if (!point) {
        r.phase = GuestResumePhase::Keeping;
        ResumeTeamEnd();
        return;
    }
    const ResumeStep step = ChooseResumeStep(*point, map, position, r.own_progress, r.loaded_map, r.loaded_at);
    // The default outcome. Only the TravelFirst case below replaces it, and the check after the
    // switch relies on that.
    r.phase = GuestResumePhase::Keeping;
    if (map != r.loaded_map) {
        LOG_INFO("Debug", "Quillmoor party: guest travelled on from map {:#x}; no resume", r.loaded_map);
    }
    switch (step.kind) {
    case ResumeStepKind::MoveOnMap:
        TeleportLocalPlayer({point->x, point->y, point->z}, 0.0f);
        LOG_INFO("Debug", "Quillmoor party: guest resumed at ({}, {}, {}) on map {:#x}", point->x, point->y, point->z,
                 map);
        break;
    case ResumeStepKind::TravelFirst:
        r.target = *point;
        // This does not travel by itself. It leaves the lamp and a due time of now for
        // TickGuestLampTrip, which comes later in the step table (17 against 12) and so starts the
        // trip in the same tick. The due time is in milliseconds, travel_started in nanoseconds.
        guest_trip_point.store(static_cast<s32>(step.warp));
        guest_lamp_trip_at = SteadyMilliseconds();
        r.travel_started = now;
        r.phase = GuestResumePhase::Travelling;
        LOG_INFO("Debug", "Quillmoor party: guest resumes on map {:#x}; travelling to {}", point->map, step.warp);
        break;
    case ResumeStepKind::OtherCharacter: {
        // The overload with an error code does not throw when the file cannot be removed; a file
        // that is already gone is no error.
        std::error_code error;
        std::filesystem::remove(ResumeFile(slot), error);
        LOG_INFO("Debug", "Quillmoor party: another character in save slot {}; no resume", slot);
        break;
    }
    case ResumeStepKind::Nothing:
        break;
    }
    ResumeEndWhenKept(r);
}

void TravelToResume(GuestResume& r, u32 map, s64 now, bool stable_long) {
    // Being on the right map is not enough: the player is moved only after three seconds of
    // stability, and any load on the way restarts that count.
    if (stable_long && map == r.target.map) {
        TeleportLocalPlayer({r.target.x, r.target.y, r.target.z}, 0.0f);
        r.phase = GuestResumePhase::Keeping;
        LOG_INFO("Debug", "Quillmoor party: guest resumed at ({}, {}, {}) on map {:#x}", r.target.x, r.target.y,
                 r.target.z, map);
        ResumeTeamEnd();
        return;
    }
    // The caller returns early while the game loads, so the limit is tested only on stable ticks.
    // After it the guest stays where it is and saving its place begins.
    if (now - r.travel_started > kResumeTripMostNs) {
        r.phase = GuestResumePhase::Keeping;
        ResumeTeamEnd();
        LOG_WARNING("Debug", "Quillmoor party: the resume's trip to map {:#x} never arrived", r.target.map);
    }
}

// Writes the guest's place to the slot's file, at most once every five seconds. The first call
// goes through at once, because last_saved is still empty.
void KeepResumePlace(GuestResume& r, bool in_session, u32 map, const Position& position, s64 now) {
    if (r.last_saved && now - *r.last_saved < kResumeSaveEveryNs) {
        return;
    }
    // Stamped before the outcome is known, so a failed write or an unchanged place also waits five
    // seconds and the flags are not counted on each tick.
    r.last_saved = now;
    s32 progress = r.own_progress;
    if (!in_session) {
        if (const std::optional<u32> count = CountSetFlags()) {
            progress = static_cast<s32>(*count);
        }
    }
    r.own_progress = progress;
    const ResumePoint point{map, position[0], position[1], position[2], progress};
    // Here the rule only tells whether the player has moved away from the saved point, so no
    // loaded map or place is passed.
    const ResumeStep step = ChooseResumeStep(r.saved, map, position, progress, 0, std::nullopt);
    // A saved point of another map is replaced even when the rule asks for nothing; this also
    // covers the empty point after a slot change.
    if (step.kind == ResumeStepKind::Nothing && r.saved.map == map) {
        return;
    }
    // The point counts as saved only once the file holds it: a failed write
    // is tried again at the next turn instead of waiting for the guest to
    // move on, so a crash never resumes at an older place than needed.
    if (WriteWholeFile(ResumeFile(character_slot.load()), EncodeResumePoint(point) + "\n")) {
        r.saved = point;
    }
}

// Has to hold before the direct call in TickGuestLampTrip: the thread needs guest TLS, and the
// routine must be found at its fixed offset.
bool LampTouchRoutineIntact() {
    return runtime_thread_has_guest_tls() != 0 && RoutineWithFramePrologue(image_base, kLampTouchRoutine) != 0;
}

} // namespace

std::filesystem::path ResumeFile(s32 slot) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / SlotFileName("resume", slot);
}

// Text from a file can parse to infinity or NaN; such a value must not reach the placement.
bool UsableResumePoint(const ResumePoint& point) {
    return IsUsablePackedMap(point.map) && std::isfinite(point.x) && std::isfinite(point.y) &&
           std::isfinite(point.z);
}

// Runs once per tick for a guest. It first handles a changed slot and a guest sent home, then
// waits for a stable game, and only then hands over to the current phase.
void ResumeWhereTheGuestLeft(bool in_session) {
    if (!IsPartyGuestRole()) {
        return;
    }
    GuestResume& r = guest_resume;
    const s32 slot = character_slot.load();
    if (slot != r.for_slot) {
        r.for_slot = slot;
        r.phase = GuestResumePhase::Deciding;
        r.stable_since.reset();
        r.loaded_at.reset();
        r.loaded_since.reset();
        r.loaded_map = 0;
        r.saved = {};
    }
    const bool loading = ResumeGameLoading();
    const u32 map = GetCurrentPackedMap();
    const std::optional<Position> position = LocalPlayerPosition();
    const s64 now = SteadyNanoseconds();

    if (in_session) {
        r.was_in_session = true;
    } else if (r.was_in_session && loading && !ResumeLoadIsATrip(now)) {
        // The session is gone, the game is loading and no recent party trip explains the load.
        // Clearing the flag makes this happen once per session.
        r.was_in_session = false;
        r.phase = GuestResumePhase::Deciding;
        r.loaded_map = 0;
        r.loaded_at.reset();
        r.loaded_since.reset();
        LOG_INFO("Debug", "Quillmoor party: guest sent home; it will resume at its last point");
        TraceLife("sent-home", {});
    }

    // The slot is part of the test because the resume file is named after it.
    const bool stable = !loading && IsUsablePackedMap(map) && position.has_value() && slot >= 0;
    if (!stable) {
        r.stable_since.reset();
        // While a team resume is due, another load makes the noted map and place stale, so the
        // next stable tick notes them again. loaded_since stays, so the wait for the session still
        // counts from the first load.
        if (loading && r.phase == GuestResumePhase::Deciding && ResumeTeamDue()) {
            r.loaded_map = 0;
            r.loaded_at.reset();
        }
        return;
    }
    if (!r.stable_since) {
        r.stable_since = now;
    }
    // Stable since 10 s on the clock, this turns true at 13 s; one unstable tick starts the count
    // again.
    const bool stable_long = now - *r.stable_since >= kResumeStableNs;
    // Notes where the load put the player, on the first stable tick only. Later ticks leave it
    // alone, so DecideResume can see whether the guest has moved on since.
    if (r.phase == GuestResumePhase::Deciding && r.loaded_map == 0) {
        r.loaded_map = map;
        r.loaded_at = position;
        if (!r.loaded_since) {
            r.loaded_since = now;
        }
    }
    switch (r.phase) {
    case GuestResumePhase::Deciding:
        if (stable_long) {
            DecideResume(r, in_session, map, *position, now);
        }
        break;
    case GuestResumePhase::Travelling:
        // Called without waiting for the three seconds, so the trip's time limit can also run out
        // before then.
        TravelToResume(r, map, now, stable_long);
        break;
    case GuestResumePhase::Keeping:
        if (stable_long) {
            KeepResumePlace(r, in_session, map, *position, now);
        }
        break;
    }
}

// Three separate timers, each cleared before it acts so that it fires once. The arrival check runs
// first and the trip start last: the check clears guest_trip_planned, and in the other order it
// would wipe the plan of a trip started in the same tick.
void TickGuestLampTrip() {
    const s64 now_ns = SteadyNanoseconds();
    const s64 now_ms = now_ns / 1'000'000;
    if (guest_trip_fixup_at && now_ns >= *guest_trip_fixup_at) {
        guest_trip_fixup_at.reset();
        const std::optional<Position> position = LocalPlayerPosition();
        // The zeros are for the log line only; the decision below gets the optional itself and can
        // tell an unknown position from the origin.
        const Position at = position.value_or(Position{});
        LOG_INFO("Debug",
                 "Quillmoor party guest trip: position after arrival known={} ({}, {}, {}) planned at the lamp={}",
                 position.has_value(), at[0], at[1], at[2], guest_trip_planned.has_value());
        // Points into the optional, so it must not be used after the reset at the end of this
        // block.
        const LampPoint* planned = guest_trip_planned ? &*guest_trip_planned : nullptr;
        if (ArrivalNeedsMove(planned, position)) {
            MoveToRespawnPoint(true);
        }
        const u64 global = GetGlobalState();
        // Looked at only for a trip with a planned lamp. An unreadable byte counts as 0 and is
        // left alone.
        if (global >= kPointerFloor && guest_trip_planned &&
            ReadGame<u8>(global + kTripSummonWarpField).value_or(0) != 0) {
            LOG_INFO("Debug", "Quillmoor party guest trip: summon warp byte still set; cleared");
            WriteGame<u8>(global + kTripSummonWarpField, 0);
        }
        guest_trip_planned.reset();
    }
    if (guest_lamp_touch_at && now_ms >= *guest_lamp_touch_at) {
        guest_lamp_touch_at.reset();
        if (LampTouchRoutineIntact()) {
            using AnimationRequest = void(QM_GAME_CALL*)(u64 zero, s32 entity, s32 animation);
            reinterpret_cast<AnimationRequest>(image_base + kLampTouchRoutine)(0, kLampTouchEntity, kLampTouchAnimation);
        }
    }
    if (guest_lamp_trip_at && now_ms >= *guest_lamp_trip_at) {
        guest_lamp_trip_at.reset();
        // The plan is stored before the flag is raised, so the plan is already in place when the
        // trip is marked as in flight.
        guest_trip_planned = StartTripToLamp(guest_trip_point.load());
        guest_trip_in_flight.store(true);
    }
}

} // namespace Core::Quillmoor::Coop
