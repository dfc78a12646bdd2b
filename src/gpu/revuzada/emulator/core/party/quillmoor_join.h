#pragma once

// Joining in place: the summon placement (a map, a position, a heading and an
// area), the two stores that hold this game's own placement and the received
// one, the host and guest hooks that rewrite the game's summon data with them,
// the game's warp routines driven toward a transported placement, the summon
// reload after a cross-map join, the pre-match warp with the responder resume,
// and the text form of a placement that travels in an HTTP header.
//
// Every step runs on the game's thread apart from the header functions, which
// the HTTP threads call; the stores are touched only under
// `revuzada_placement_mutex`, held for copying and never while the game is
// called. Each step leaves what it did in a thread-local outcome record that
// the trace capture copies.

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/types.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "model/rules/coop_types.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// A descriptor with its valid byte.
struct StoredPlacement {
    SummonPlacementDescriptor descriptor{};
    bool valid = false;
};

extern std::mutex revuzada_placement_mutex;
/// This game's own placement, offered to others in the header.
extern StoredPlacement revuzada_host_placement;
/// The placement this game is to join at.
extern StoredPlacement revuzada_received_host_placement;
/// The received placement has been seen in a running guest session.
extern bool revuzada_received_host_placement_life;
/// The received placement has already carried this game to its map.
extern bool revuzada_received_host_placement_consumed;

/// Summon reload marks: the map a handoff warps to, 0 for none.
extern std::atomic<u32> pending_summon_reload_map;
extern std::atomic<u32> pending_summon_reload_state_map;

/// The armed responder resume of this thread (map 0: none).
struct PendingResponderResume {
    u32 map = 0;
    u32 area = 0;
    u32 ready_observations = 0;
    u32 attempts = 0;
    bool dispatched = false;
    s64 dispatch_ns = 0;
};
extern thread_local PendingResponderResume pending_responder_resume;

// Outcome records; each begins with its result word.
struct HostPlacementRewrite {
    std::string_view result = "invalid_prepared";
    u64 prepared = 0;
    SummonPlacementDescriptor prepared_descriptor{};
    SummonPlacementDescriptor local{};
};
struct GuestPlacementHandoff {
    std::string_view result = "invalid_object";
    u64 object = 0;
    u64 global_state = 0;
    u32 current_map = 0;
    u32 target_map = 0;
    u32 requested_map = 0;
    u8 received_valid = 0;
    bool placement_written = false;
    u8 select_result = 0;
    bool reload_armed = false;
    s32 transition_result = 0;
};
struct SummonReloadState {
    std::string_view result = "not_pending";
    u32 target_map = 0;
    u32 descriptor_map = 0;
    u64 reload_state = 0;
    s32 state_before = 0;
    s32 state_after = 0;
    bool reload_started = false;
    bool state_setter_used = false;
    bool placement_refreshed = false;
};
struct DeferredSummonReload {
    std::string_view result = "not_pending";
    u32 target_map = 0;
    u32 current_map = 0;
    bool reload_started = false;
};
struct PreMatchGuestWarp {
    std::string_view result = "not_pending";
    u64 global_state = 0;
    u32 current_map = 0;
    u32 target_map = 0;
    u32 selected_map = 0;
    s32 session_kind = -1;
    bool placement_written = false;
    u8 select_result = 0;
    bool responder_armed = false;
    s32 transition_result = 0;
};
struct ResponderResume {
    std::string_view result = "not_pending";
    u32 target_map = 0;
    u32 current_map = 0;
    u32 target_area = 0;
    u32 current_area = 0;
    u64 global_state = 0;
    u64 matching_state = 0;
    s32 session_kind = -1;
    u64 matching_controller = 0;
    u64 player = 0;
    u32 ready_observations = 0;
    u32 attempts = 0;
    bool effect_active = false;
    bool native_result = false;
};
extern thread_local HostPlacementRewrite host_placement_rewrite;
extern thread_local GuestPlacementHandoff guest_placement_handoff;
extern thread_local SummonReloadState summon_reload_state;
extern thread_local DeferredSummonReload deferred_summon_reload;
extern thread_local PreMatchGuestWarp pre_match_guest_warp;
extern thread_local ResponderResume responder_resume;

/// The local player's placement; `result` gets "captured" or why not
/// ("invalid_manager", "invalid_map", "invalid_transform",
/// "non_finite_transform"). The descriptor may be partly filled on failure.
bool ReadLocalSummonPlacement(SummonPlacementDescriptor& descriptor, std::string_view& result);

/// The game routine at this image offset still starts with the bytes of its
/// call row in the co-op site table (or, without a call row, of its trace-site
/// row); a routine without a row with known bytes never passes.
bool GameRoutineIntact(u64 offset);

/// What the native warp sequence saw.
struct NativeWarpRun {
    u8 select_result = 0;
    u32 requested_map = 0;
    s32 transition_result = 0;
    bool reload_armed = false;
};
/// The game's warp routines toward the transported placement of the global
/// state: the position, rotation and map setters, the forced warp, the select
/// (it must answer true and leave `target` as the requested map) and the stage
/// transition, each checked by `GameRoutineIntact` before any is called. With
/// `arm_reload` the summon reload marks are set just before the transition and
/// cleared again when it fails. Empty on success, else the result word
/// ("native_call_out_of_range", "native_routine_changed",
/// "native_select_failed", "stage_transition_failed").
std::string_view RunNativeWarp(u64 global, u32 target, bool arm_reload, NativeWarpRun& run);

/// Stores the local placement as this game's own when it can be read.
void RefreshRevuzadaLocalPlacement();
/// Makes the descriptor the received placement; a different one clears the
/// life and consumed bits, the same one keeps them.
void ReceiveRevuzadaPlacement(const SummonPlacementDescriptor& descriptor);

// The hook steps at "SummonBuild.Entry", "CSMultiPlayerIns.CrossMapGuestHandoff"
// and "Warp.StageDescriptor.Finalize"; they never edit the snapshot.
void ApplyCrossMapSummonHostPlacement(const GuestRegisterSnapshot* snapshot);
void ApplyCrossMapSummonGuestPlacement(const GuestRegisterSnapshot* snapshot);
void ApplySummonReloadStateAtDescriptor(const GuestRegisterSnapshot* snapshot);

// The per-frame steps after the placement refresh, in this order.
void ApplyPreMatchCrossMapGuestWarp();
void ApplyDeferredSummonReload();
void ResumePreMatchCrossMapResponder();

/// Adds the bell effect (9000 or 9005) through the player's own add-effect
/// virtual when its slot holds the game's function; false (a Warning) when not.
bool StartPlayerSummonSearch(u64 player, u32 bell_effect);

// The header "X-Larkspur-Quillmoor-Host-Placement" and the summon notes; these
// run on HTTP threads as well as on the game's thread.

/// "1," then map, x, y, z and heading as 8 lower-case hex digits each with a
/// comma, then the signed area; none while this game's placement is not valid.
std::optional<std::string> GetRevuzadaHostPlacementHeader();
/// Checks a received value and makes it the received placement (for a party
/// guest that can read its own placement, its own instead); false and nothing
/// stored for a value longer than 64 characters or breaking a field rule.
bool SetRevuzadaHostPlacementHeader(std::string_view value);
/// Clears the received valid byte and the consumed bit.
void ClearRevuzadaHostPlacementHeader();
void NoteSummonDelivered();
void NoteSummonSearchPosted();
/// Reads and clears the summon-delivered note.
bool TakeSummonDelivered();
/// When this game last posted a summon search.
std::optional<SteadyTime> LastSummonSearchPost();
/// Makes the HTTP library's summon route call the header functions above.
void TakeOverSummonRoutePlacement();

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

/// One capture line and one Info line for the game's Matching2 leave-room
/// call (the supported build only): where it was called from and the reload
/// state at that moment.
void TraceMatching2LeaveRoom(u64 return_address, u64 room_id);

} // namespace Core::Quillmoor
