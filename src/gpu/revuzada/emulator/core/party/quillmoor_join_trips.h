#pragma once

// Party trips: the game ends its multiplayer session whenever a player
// travels (a stage transition, a lamp trip, a world reload), and a world
// teardown ends it too. Four function-override hooks on the game's session
// code recognise the start of a party trip and skip the game's session-leave
// and stop-request calls while the trip is under way; the per-frame part
// `TickPartyTrip` sees the arrival and runs the arrival steps that settle the
// party on the new map. At the world-teardown trace site the session is ended
// unless a trip keeps it; irregular member leaves are logged and counted.
//
// Everything runs on the game's thread; the trip record lies under
// `party_trip_mutex` because the hook handlers run inside game code reached
// from the tick and other parts ask `PartyTripActive`.

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core {
struct GuestRegisterSnapshot;
}

namespace Core::Quillmoor::Coop {

/// A trip counts as under way for this long after its start.
inline constexpr s64 kPartyTripNs = 90'000'000'000;
/// A world reload that has not left its world is dropped after this long.
inline constexpr s64 kEmptyReloadNs = 5'000'000'000;

inline constexpr u64 kReloadObjectPlace = 0x553D6D0;
inline constexpr u64 kStopRequestRoutine = 0x1ED07A0;
/// StopRequest called for a member's irregular leave.
inline constexpr u64 kIrregularLeaveStopRequest = 0x178A6C3;

/// The one trip record.
struct PartyTrip {
    std::optional<s64> started_at; ///< steady ns; none when no trip is recorded
    u32 map = 0;
    u64 player = 0;
    bool world_reload = false;
    bool left_world = false;
    bool outside_session = false;
};
/// Recursive: a hook reached from game code called under it takes it again.
extern std::recursive_mutex party_trip_mutex;
extern PartyTrip party_trip;

/// The local player's effects when the last party trip started (game thread).
extern std::vector<u32> effects_before_trip;
/// Member leaves that were neither this game's own nor inside a trip.
extern std::atomic<s32> member_leaves_seen;
/// Set by the "kept lamps" reset of a new character.
extern std::atomic<bool> kept_lamps_reset;

// What the arrival sets for the parts that settle the party (game thread).
extern bool recreate_players_pending;
extern bool recreate_pending_after_join;
extern std::set<std::string> recreated_since_trip;
extern bool restore_search_pending;
/// Set by the guest lamp trip and the map-screen trip; cleared on arrival.
extern std::atomic<bool> guest_trip_in_flight;
/// Steady ns: the position fix-up after a guest trip's arrival.
extern std::optional<s64> guest_trip_fixup_at;
/// Steady ns: the world respawn check after a wipe's trip.
extern std::optional<s64> wipe_respawn_at;

/// Where parts that land later connect; each null seam does nothing.
struct PartyTripSeams {
    void (*save_remote_join_tasks)() = nullptr;
    void (*park_enemy_watch)() = nullptr;
    /// This game took the team over as host.
    bool (*team_host_took_over)() = nullptr;
    /// Restocks from storage through the game; true when done.
    bool (*restock_from_storage)(std::string_view reason) = nullptr;
    /// The team's world put into the save after a load.
    void (*apply_team_world_on_load)(bool after_trip) = nullptr;
    /// The team's time of day set in the game.
    void (*follow_team_time_of_day)() = nullptr;
};
extern PartyTripSeams party_trip_seams;

/// The trip hooks, the stop-request and member-leave hooks (start-up, after
/// the world-teardown hook); sets the local placement seam of party death and
/// the trip test of the enemy step.
void InstallRevuzadaTravel(u64 image_base, u64 image_size);

/// Records the start of a trip; the snapshot may be null.
void StartPartyTrip(const GuestRegisterSnapshot* snapshot, bool world_reload);

// The hook handlers; true skips the game function.
bool KeepSessionAfterTrip(u64 site_id, const GuestRegisterSnapshot* snapshot);
bool RecordPartyTrip(u64 site_id, const GuestRegisterSnapshot* snapshot);
bool KeepMatchingDuringTrip(u64 site_id, const GuestRegisterSnapshot* snapshot);
bool LogMemberLeave(u64 site_id, const GuestRegisterSnapshot* snapshot);

/// The arrival of a trip, once per frame (first part of the co-op tick).
void TickPartyTrip();
/// A trip is under way: recorded in a session less than 90 s ago.
bool PartyTripActive();
/// At the world teardown: ends the session unless a trip keeps it.
void EndSessionOnWorldTeardown();
/// Calls the game's session leave (StopRequest) on the matching state: its
/// result, none when the routine is not the game's.
std::optional<bool> CallSessionLeave(u64 matching);

} // namespace Core::Quillmoor::Coop
