#pragma once

// The process-wide values of the co-op layer: the game image and its identity,
// set by the install entry, and the installed flags, set by the install steps
// and read by the rest of the layer. All are written on the main thread before
// the game runs and only read afterwards.

#include <atomic>
#include <string>
#include <string_view>

#include "common/types.h"
#include "model/rules/coop_feature_report.h"

namespace MemoryPatcher {

/// The game image's base; qm-runner exports it for outside tools.
extern u64 g_eboot_address;
extern u64 g_eboot_image_size;
/// TITLE_ID of param.sfo, empty when absent.
extern std::string g_game_serial;

} // namespace MemoryPatcher

namespace Core::Quillmoor::Coop {

/// This build's identity text.
inline constexpr std::string_view kBuildIdentity = "ziri100-p198";

/// The save slot of the character whose save file the game opened last; -1
/// before any.
extern std::atomic<int> character_slot;
/// Takes the slot of a character's save file ("/savedata0/userdata000<digit>");
/// other paths change nothing.
void NoteSaveFileOpened(std::string_view guest_path);

/// The application folder handed to the install, empty when none.
extern std::string game_folder;
/// The image base, set only once the "revuzada core" sites have matched.
extern u64 image_base;
/// Every feature's outcome, emptied at the start of each install.
extern CoopFeatureReport coop_features;

// Core byte patches, set together when the "revuzada core" patches are written.
extern bool negative_area_patch_installed;
extern bool area_flag_patch_installed;
extern bool responder_bell_area_patch_installed;
extern bool responder_bell_common_patch_installed;
extern bool active_bell_negative_area_patch_installed;
extern bool active_bell_area_flag_patch_installed;
extern bool responder_search_negative_area_patch_installed;
extern bool sos_status_area_patch_installed;
extern bool summon_candidate_area_patch_installed;
extern bool summon_build_area_patch_installed;
extern bool summon_build_world_state_patch_installed;
extern bool summon_build_negative_event_patch_installed;
extern bool stage_transition_keep_matching_patch_installed;

// Core hooks.
extern bool summon_build_host_placement_hook_installed;
extern bool cross_map_guest_handoff_hook_installed;
extern bool summon_reload_state_hook_installed;
extern bool deferred_summon_reload_hook_installed;
extern bool healing_fountain_host_availability_hook_installed;

// Feature hooks.
extern bool world_teardown_hook_installed;
extern bool ghost_death_revive_hook_installed;
extern bool revuzada_travel_hooks_installed;
extern bool stop_request_hook_installed;
extern bool host_death_respawn_hook_installed;
extern bool channel_table_installed;
extern bool team_join_ready;
extern bool enemy_owner_installed;

/// The thirteen core byte-patch flags in their order.
inline bool* const kCoreBytePatchFlags[] = {
    &negative_area_patch_installed,
    &area_flag_patch_installed,
    &responder_bell_area_patch_installed,
    &responder_bell_common_patch_installed,
    &active_bell_negative_area_patch_installed,
    &active_bell_area_flag_patch_installed,
    &responder_search_negative_area_patch_installed,
    &sos_status_area_patch_installed,
    &summon_candidate_area_patch_installed,
    &summon_build_area_patch_installed,
    &summon_build_world_state_patch_installed,
    &summon_build_negative_event_patch_installed,
    &stage_transition_keep_matching_patch_installed,
};

/// True when the variable is set, not empty and not exactly "0" ("00", "false"
/// and "no" count as on).
bool EnvFlagEnabled(const char* name);

} // namespace Core::Quillmoor::Coop
