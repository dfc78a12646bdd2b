/*
 * Lets a party's multiplayer session survive a player's travel between maps. Handlers on the stage
 * transition and on the game's LeaveSession and StopRequest calls write a start time into
 * `party_trip`, and the two leave handlers answer true, which skips the game's call, while that
 * start is recent. The per-frame `TickPartyTrip` notices the arrival, clears the record and raises
 * the pending flags and times that other parts work off. In between, `EndSessionOnWorldTeardown`
 * ends the session itself when no trip is active. The shared state is the trip record under
 * `party_trip_mutex`, and the hooks go in after the world-teardown hook.
 */
#include "emulator/core/party/quillmoor_join_trips.h"

#include <array>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_sites.h"
#include "model/rules/session_rules.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// The hook handlers may run inside game code that the arrival steps reach
// while they hold the trip lock, so the lock may be taken again on the
// game thread.
std::recursive_mutex party_trip_mutex;
// An empty `started_at` is what marks "no trip". The other fields keep their last values after a
// reset, so readers must test `started_at` first.
PartyTrip party_trip;
std::vector<u32> effects_before_trip;
std::atomic<s32> member_leaves_seen{0};
std::atomic<bool> kept_lamps_reset{false};
bool recreate_players_pending = false;
bool recreate_pending_after_join = false;
std::set<std::string> recreated_since_trip;
bool restore_search_pending = false;
std::atomic<bool> guest_trip_in_flight{false};
std::optional<s64> guest_trip_fixup_at;
std::optional<s64> wipe_respawn_at;
PartyTripSeams party_trip_seams;

namespace {

// Sixteen bytes past `kLeaveSessionOffset`: a smaller image cannot hold that routine, and the
// install stops before touching it.
constexpr u64 kSmallestTravelImage = 0x15BED20;
constexpr u64 kLeaveSessionOffset = 0x15BED10;
constexpr u64 kStageTransitionOffset = 0x13CDE30;
constexpr u64 kMemberLeaveOffset = 0x1E54DB0;
// Just enough to cover the last field read: the 4-byte state at 0x124 ends at 0x128. The reload
// object's 0x88 covers its state at 0x84 in the same way.
constexpr u64 kTripMatchingBytes = 0x128;
constexpr u64 kReloadObjectBytes = 0x88;
constexpr s64 kWipeKeepsMs = 45000;
constexpr s64 kFixupAfterNs = 1'000'000'000;
constexpr s64 kWipeRespawnAfterNs = 5'000'000'000;
constexpr std::array<u8, 6> kStopRequestPrologue = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};

using StopRequestRoutine = bool(QM_GAME_CALL*)(u64 matching);

/// Under the trip lock.
bool TripUnderWayLocked(s64 now) {
    // A start 89.9 s ago still counts, one exactly 90 s ago does not. A trip recorded outside a
    // session never counts until `TripBecomesPartyTrip` clears its mark.
    return party_trip.started_at && !party_trip.outside_session && now - *party_trip.started_at < kPartyTripNs;
}

/// The caller's return address: the word at the guest rsp, 0 when unreadable.
u64 ReturnAddress(const GuestRegisterSnapshot* snapshot) {
    // Works because the handlers run at the function's entry, where the game's call instruction
    // has just pushed the return address and rsp still points at it.
    return snapshot == nullptr ? 0 : ReadGame<u64>(snapshot->rsp).value_or(0);
}

/// The offset of a return address from the image base; none below the base.
std::optional<u64> CallerOffset(u64 address) {
    // Without this test an address below the base would wrap around in the unsigned subtraction
    // and come out as a huge offset.
    if (image_base == 0 || address < image_base) {
        return std::nullopt;
    }
    return address - image_base;
}

// A wipe time of 0 means there was none, and the full 45000 ms is passed as elapsed instead of the
// raw clock reading. With a wipe at 10000 and the clock at 12500, the rule gets 2500.
bool JustAfterWipe(u64 offset) {
    const s64 wipe = LastPartyWipeMs();
    const s64 since = wipe == 0 ? kWipeKeepsMs : SteadyMilliseconds() - wipe;
    return KeepsSessionAfterWipe(offset, InPartySession(), since);
}

/// After a trip starts or a session forms during one: what the other parts keep.
void KeepAcrossTrip() {
    // Both callers have released the trip lock by now, so the seams run without it. The effects
    // are copied here because `effects_before_trip` has to describe the player before the trip.
    if (party_trip_seams.save_remote_join_tasks) {
        party_trip_seams.save_remote_join_tasks();
    }
    effects_before_trip = LocalEffects();
    if (party_trip_seams.park_enemy_watch) {
        party_trip_seams.park_enemy_watch();
    }
}

/// The reset "trip under way": a trip recorded outside a session becomes a
/// party trip when the session forms within its 90 s.
void TripBecomesPartyTrip() {
    {
        // `started_at` stays as it was, so a session that forms 30 s into the trip has 60 s of
        // protection left, not a new 90 s. The scope ends the lock before `KeepAcrossTrip` calls
        // into other parts.
        const std::lock_guard lock(party_trip_mutex);
        const s64 now = SteadyNanoseconds();
        if (!party_trip.started_at || !party_trip.outside_session || now - *party_trip.started_at >= kPartyTripNs) {
            return;
        }
        party_trip.outside_session = false;
    }
    KeepAcrossTrip();
    LOG_INFO("Debug", "Quillmoor party trip: the session formed during a trip, map={:#x}", CurrentPlace().map);
}

// The trip reset counts party trips, the join reset raises a trip already recorded, and the
// new-character reset leaves a mark that the lamp upkeep takes and clears later.
bool RegisterTripResets() {
    const bool visits = RegisterLifecycleReset("kill visit", {Lifecycle::Trip}, [] { ++party_trips_started; });
    const bool under_way = RegisterLifecycleReset("trip under way", {Lifecycle::Join}, TripBecomesPartyTrip);
    const bool lamps = RegisterLifecycleReset("kept lamps", {Lifecycle::NewCharacter}, [] { kept_lamps_reset = true; });
    return visits && under_way && lamps;
}

// Runs the registration during static initialisation, so the resets exist even when
// `InstallRevuzadaTravel` returns early.
const bool trip_resets_registered = RegisterTripResets();

bool PlaceForPartyDeath(const LocalPlacement& placement) {
    return PlaceLocalPlayerNow(placement.position, placement.rotation, placement.reason);
}

/// Installs the hook of a site row; the failure's reason when it did not go in.
std::optional<std::string> InstallTripHook(u64 base, u64 size, std::string_view row_name, u64 fallback_offset,
                                           GuestFunctionOverrideHandler handler) {
    // The fallback offset never decides where a hook goes: without a site row nothing is
    // installed, and the offset serves to build the failure reason. An empty result means success.
    const CoopSite* row = FindCoopSite(row_name);
    const u64 offset = row == nullptr ? fallback_offset : row->offset;
    if (row != nullptr && InstallCoopHook(base + row->offset, HexBytes(row->original), 0, handler)) {
        return std::nullopt;
    }
    return SiteFailure(base, size, offset);
}

// Call chains are logged for leaves that the handlers let through, and outside a party session
// they are left out.
void LogCallChainInSession(std::string_view label, const GuestRegisterSnapshot* snapshot) {
    if (party_controller.has_value() && InPartySession() && snapshot != nullptr) {
        LogGameCallChainAt(label, snapshot->rsp);
    }
}

} // namespace

void InstallRevuzadaTravel(u64 base, u64 size) {
    // The placement and trip test that other parts ask for, whatever the hooks.
    party_death_seams.place_local_player = PlaceForPartyDeath;
    enemy_seams.party_trip_active = PartyTripActive;
    if (size < kSmallestTravelImage || !party_controller.has_value()) {
        return;
    }
    // Checked before any hook goes in, so without the teardown hook the game's own leave calls
    // stay untouched.
    if (!world_teardown_hook_installed) {
        coop_features.Skipped("revuzada travel", "needs world teardown");
        return;
    }
    struct TripHook {
        std::string_view row;
        u64 offset;
        GuestFunctionOverrideHandler handler;
    };
    const TripHook trip_hooks[] = {
        {"LeaveSession", kLeaveSessionOffset, KeepSessionAfterTrip},
        {"stage transition entry", kStageTransitionOffset, RecordPartyTrip},
    };
    // These two hooks belong together: one records the trip, the other skips the leave. If either
    // fails, the install ends here and the installed flag stays false, while the StopRequest and
    // member-leave hooks below may fail without stopping the rest.
    for (const TripHook& hook : trip_hooks) {
        if (const auto failure = InstallTripHook(base, size, hook.row, hook.offset, hook.handler)) {
            LOG_ERROR("Debug", "Quillmoor revuzada travel hooks unavailable; a trip ends the session");
            coop_features.Skipped("revuzada travel", *failure);
            return;
        }
    }
    revuzada_travel_hooks_installed = true;
    coop_features.On("revuzada travel");

    if (const auto failure =
            InstallTripHook(base, size, "CSMultiPlayMan StopRequest", kStopRequestRoutine, KeepMatchingDuringTrip)) {
        LOG_ERROR("Debug", "Quillmoor StopRequest hook unavailable; a guest's trip leaves the room");
        coop_features.Skipped("stop request", *failure);
    } else {
        // `CallSessionLeave` reads this flag, because with the hook in place the routine no longer
        // has to begin with its known bytes.
        stop_request_hook_installed = true;
        coop_features.On("stop request");
    }
    if (const auto failure = InstallTripHook(base, size, "member leave", kMemberLeaveOffset, LogMemberLeave)) {
        LOG_ERROR("Debug", "Quillmoor member-leave log unavailable");
        coop_features.Skipped("member leave log", *failure);
    } else {
        coop_features.On("member leave log");
    }
    LOG_INFO("Debug", "Quillmoor revuzada travel: a party member's trip keeps the session");
}

// Starts or restarts the one trip record, so a second transition during a trip begins a new 90 s
// from the current map and player. Outside a session a stage transition is still recorded, marked
// `outside_session`, in case a session forms while it runs; a world reload there is ignored.
void StartPartyTrip(const GuestRegisterSnapshot* snapshot, bool world_reload) {
    if (!InPartySession()) {
        if (world_reload) {
            return;
        }
        const std::lock_guard lock(party_trip_mutex);
        party_trip = {SteadyNanoseconds(), GetCurrentPackedMap(), GetLocalPlayer(), false, false, true};
        return;
    }
    // A reload may turn out to load nothing, so its Trip event waits until `TickPartyTrip` has
    // seen it arrive. An ordinary trip announces itself at once, before the record is written.
    if (!world_reload) {
        OnLifecycle(Lifecycle::Trip);
    }
    {
        const std::lock_guard lock(party_trip_mutex);
        party_trip = {SteadyNanoseconds(), GetCurrentPackedMap(), GetLocalPlayer(), world_reload, false, false};
    }
    KeepAcrossTrip();
    LOG_INFO("Debug", "Quillmoor party trip started map={:#x}", CurrentPlace().map);
    if (snapshot != nullptr) {
        LogGameCallChainAt("party trip", snapshot->rsp);
    }
}

// Returning false lets the game's transition go on; the hook only takes note of it.
bool RecordPartyTrip(u64, const GuestRegisterSnapshot* snapshot) {
    StartPartyTrip(snapshot, false);
    return false;
}

// The checks build on each other. When a world reload calls LeaveSession with no trip active, the
// first check starts one, the wipe check is then passed over because a trip is active, and the
// third check skips this same call. That is why `PartyTripActive` is asked anew each time.
bool KeepSessionAfterTrip(u64, const GuestRegisterSnapshot* snapshot) {
    const u64 caller = ReturnAddress(snapshot);
    const std::optional<u64> offset = CallerOffset(caller);
    if (!PartyTripActive() && InPartySession() && offset && IsWorldReloadLeaveSession(*offset)) {
        StartPartyTrip(snapshot, true);
        LOG_INFO("Debug", "Quillmoor party: a world reload's leave is a trip once it loads");
    }
    if (!PartyTripActive() && offset && JustAfterWipe(*offset)) {
        LOG_INFO("Debug", "Quillmoor party: kept the session through the game's LeaveSession after the wipe");
        return true;
    }
    if (PartyTripActive()) {
        LOG_INFO("Debug", "Quillmoor party trip: skipped LeaveSession from {:#x} map={:#x}", offset.value_or(caller),
                 CurrentPlace().map);
        return true;
    }
    LogCallChainInSession("LeaveSession", snapshot);
    return false;
}

// Works like `KeepSessionAfterTrip`, with one more reason to hold the session. A reload recognised
// by its caller starts the trip first, so the very StopRequest that revealed it is skipped too.
bool KeepMatchingDuringTrip(u64, const GuestRegisterSnapshot* snapshot) {
    const u64 caller = ReturnAddress(snapshot);
    const std::optional<u64> offset = CallerOffset(caller);
    if (offset && StartsTripOnWorldReload(*offset, PartyTripActive(), InPartySession())) {
        StartPartyTrip(snapshot, true);
        LOG_INFO("Debug", "Quillmoor party: a world reload (time of day) is a trip once it loads");
    }
    if (PartyTripActive()) {
        LOG_INFO("Debug", "Quillmoor party trip: skipped StopRequest from {:#x}", offset.value_or(caller));
        return true;
    }
    // Applies to a single call place, the one for a member's irregular leave. The seam may be
    // null, so it is tested before it is called; without it the request falls through to the wipe
    // check.
    if (offset && *offset == kIrregularLeaveStopRequest && party_trip_seams.team_host_took_over &&
        party_trip_seams.team_host_took_over()) {
        LOG_INFO("Debug", "Quillmoor party: kept the team's session this game hosts now (a member's irregular leave "
                          "would end it)");
        return true;
    }
    if (offset && JustAfterWipe(*offset)) {
        LOG_INFO("Debug", "Quillmoor party: kept the session through the game's StopRequest after the wipe");
        return true;
    }
    LogCallChainInSession("CSMultiPlayMan StopRequest", snapshot);
    return false;
}

// Watches without interfering: each path returns false, so the game's leave always runs.
bool LogMemberLeave(u64, const GuestRegisterSnapshot* snapshot) {
    if (!party_controller.has_value()) {
        return false;
    }
    bool self = false;
    const u64 matching = GetMatchingState();
    const u64 member = snapshot == nullptr ? 0 : snapshot->rsi;
    // The member is the routine's second argument, in rsi. It is this game's own when its first
    // word equals the word at 0xD0 of the matching state; if either pointer is below the floor,
    // `self` stays false.
    if (matching >= kPointerFloor && member >= kPointerFloor) {
        self = ReadGame<u64>(member).value_or(0) == ReadGame<u64>(matching + 0xD0).value_or(0);
    }
    const u64 caller = ReturnAddress(snapshot);
    const bool trip = PartyTripActive();
    LOG_INFO("Debug", "Quillmoor member leave from {:#x} self={} trip={} map={:#x}",
             CallerOffset(caller).value_or(caller), self, trip, CurrentPlace().map);
    if (!self && !trip) {
        ++member_leaves_seen;
    }
    return false;
}

// Decides under the trip lock whether the trip has arrived and does the first arrival steps there.
// The respawn move and the guest's world steps wait until the lock is released, which is why their
// conditions are carried out in local variables.
void TickPartyTrip() {
    const u64 global = GetGlobalState();
    if (global < kPointerFloor || !HasMemoryAccess(global, 9, MemoryProt::Read)) {
        return;
    }
    bool reload = false;
    bool guest = false;
    bool wipe_trip = false;
    {
        const std::lock_guard lock(party_trip_mutex);
        const s64 now = SteadyNanoseconds();
        // Taken before the record is cleared further down, since afterwards the answer would
        // always be false.
        const bool under_way = TripUnderWayLocked(now);
        const bool loading = ReadGame<u8>(global + 0x8).value_or(0) != 0;
        const u64 player = GetLocalPlayer();
        const u32 map = GetCurrentPackedMap();
        if (!party_trip.started_at) {
            return;
        }
        // Stays true once set, so a short loading phase seen in one frame is remembered when the
        // arrival is judged in a later one.
        if (player == 0 || loading || player != party_trip.player) {
            party_trip.left_world = true;
        }
        // Needs a player, no loading, and another player object or another map than at the start.
        // A return to the same map therefore shows through the new player object. For a reload, a
        // changed map alone is not enough: the world must have been left first.
        const bool arrived = player != 0 && !loading && (player != party_trip.player || map != party_trip.map) &&
                             (!party_trip.world_reload || party_trip.left_world);
        if (!arrived) {
            // A reload that still has the same player and no loading after 5 s is dropped;
            // otherwise it would go on holding back the game's leave calls until the 90 s ran out.
            if (party_trip.world_reload && !party_trip.left_world && now - *party_trip.started_at >= kEmptyReloadNs) {
                party_trip.started_at.reset();
                LOG_INFO("Debug", "Quillmoor party: the world reload loaded nothing (map {:#x}): no trip, the session "
                                  "kept",
                         map);
            }
            return;
        }
        // From here `PartyTripActive` is false and the game's leave calls go through again.
        // Clearing first also makes the arrival steps run once per trip.
        party_trip.started_at.reset();
        // An arrival after the 90 s, or of a trip still marked outside a session, ends the record
        // without any of the party steps.
        if (!under_way) {
            return;
        }
        reload = party_trip.world_reload;
        if (reload) {
            OnLifecycle(Lifecycle::Trip);
        }
        const auto at = LocalPlayerPosition().value_or(Position{});
        LOG_INFO("Debug", "Quillmoor party trip: arrived map={:#x} at=({}, {}, {}) lamp={}", map, at[0], at[1], at[2],
                 ReadValue<int>(global, 0x1528));
        SnapCamera();
        recreate_players_pending = true;
        recreate_pending_after_join = false;
        recreated_since_trip.clear();
        restore_search_pending = true;
        guest = IsPartyGuestRole();
        if (!reload && party_trip_seams.restock_from_storage) {
            party_trip_seams.restock_from_storage("a trip");
        }
        // Reading and clearing in one step spends the mark on this arrival. With the arrival seen
        // at 20 s, the fix-up is due at 21 s and the respawn check after a wipe at 25 s.
        if (guest_trip_in_flight.exchange(false)) {
            guest_trip_fixup_at = now + kFixupAfterNs;
        }
        wipe_trip = wipe_trip_respawn_pending.exchange(false);
        if (wipe_trip) {
            wipe_respawn_at = now + kWipeRespawnAfterNs;
        }
    }
    if (wipe_trip) {
        // The wipe's trip reached the respawn point's map: the move there.
        MoveToRespawnPoint(true);
    }
    // The host is done here. For a guest the team's world goes in first, then the session's world
    // changes, then the time of day.
    if (!guest) {
        return;
    }
    if (party_trip_seams.apply_team_world_on_load) {
        party_trip_seams.apply_team_world_on_load(true);
    }
    const u32 set = SetGuestWorldChanges(false);
    LOG_INFO("Debug", "Quillmoor party trip: set {} of the session's world changes on arrival", set);
    if (party_trip_seams.follow_team_time_of_day) {
        party_trip_seams.follow_team_time_of_day();
    }
}

// The answer turns false by itself after 90 s, so a trip that never arrives cannot hold the
// session for good.
bool PartyTripActive() {
    const std::lock_guard lock(party_trip_mutex);
    return TripUnderWayLocked(SteadyNanoseconds());
}

// Does nothing unless the matching state and the reload object can both be read in full, as the
// decision needs a number from each.
void EndSessionOnWorldTeardown() {
    const u64 matching = GetMatchingState();
    const u64 reload_object = image_base == 0 ? 0 : ReadPointer(image_base + kReloadObjectPlace);
    if (matching < kPointerFloor || !HasMemoryAccess(matching, kTripMatchingBytes, MemoryProt::Read) ||
        reload_object < kPointerFloor || !HasMemoryAccess(reload_object, kReloadObjectBytes, MemoryProt::Read)) {
        return;
    }
    const s32 state = ReadValue<int>(matching, 0x124);
    const s32 reload = ReadValue<int>(reload_object, 0x84);
    const bool pending = pending_summon_reload_map != 0 || pending_summon_reload_state_map != 0;
    const bool trip = PartyTripActive();
    // The test spares building the effects text when the line would not be written.
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        std::string effects;
        for (const u32 effect : LocalEffects()) {
            effects += fmt::format(" {}", effect);
        }
        LOG_INFO("Debug", "Quillmoor world teardown: matching state {} reload state {} reload pending {} trip {} "
                          "effects{}",
                 state, reload, pending, trip, effects);
    }
    // The rule is asked before the trip, so the "kept the session" line below appears only for a
    // teardown that would have ended it.
    if (!ShouldEndSessionOnWorldTeardown(state, reload, pending)) {
        return;
    }
    if (trip) {
        LOG_INFO("Debug", "Quillmoor party trip: kept the session through the world teardown");
        return;
    }
    const std::optional<bool> left = CallSessionLeave(matching);
    if (!left) {
        LOG_ERROR("Debug", "Quillmoor world teardown: the StopRequest routine is not the game's; the session stays");
        return;
    }
    const bool result = *left;
    LOG_INFO("Debug", "Quillmoor {} left its world; ended the session result={}", state == 3 ? "host" : "guest",
             result);
}

// An empty result means the routine was not called, while false is the game's own answer.
// `matching` is passed on unchecked, so the caller must have tested it.
std::optional<bool> CallSessionLeave(u64 matching) {
    // The routine is called only while it starts with its own prologue or
    // with the stop-request hook in front of it.
    const u64 routine = image_base + kStopRequestRoutine;
    std::array<u8, kStopRequestPrologue.size()> start{};
    // The image size is compared first, so the read of the opening bytes stays inside the image.
    const bool callable = MemoryPatcher::g_eboot_image_size > kStopRequestRoutine + start.size() &&
                          ReadGameBytes(routine, start.data(), start.size()) &&
                          (start == kStopRequestPrologue || stop_request_hook_installed);
    if (!callable) {
        return std::nullopt;
    }
    return reinterpret_cast<StopRequestRoutine>(routine)(matching);
}

} // namespace Core::Quillmoor::Coop
