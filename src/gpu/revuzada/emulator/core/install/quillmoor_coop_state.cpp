/*
 * Defines the values that the co-op layer shares and keeps track of the current character slot.
 * The installed flags start false, image_base at 0 and character_slot at -1, so an early reader
 * sees nothing installed and no character. NoteSaveFileOpened is the one function here that
 * changes any of them: it moves the slot and announces a new character.
 */
#include "emulator/core/install/quillmoor_coop_state.h"

#include <cstdlib>
#include <cstring>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/slot_files.h"

namespace MemoryPatcher {

u64 g_eboot_address = 0;
u64 g_eboot_image_size = 0;
std::string g_game_serial;

} // namespace MemoryPatcher

namespace Core::Quillmoor::Coop {

std::atomic<int> character_slot{-1};

void NoteSaveFileOpened(std::string_view guest_path) {
    const auto slot = CharacterSlotOfSavePath(guest_path);
    if (!slot) {
        return;
    }
    // The character name is read once the title load has opened its save.
    NoteSaveOpenedForNameAt(SteadyMilliseconds());
    MakeEnemiesHarder();
    // The exchange stores the new slot and returns the former one in a single step. Starting from
    // -1, opening slot 2 logs the slot and raises NewCharacter; opening slot 2 again does neither,
    // though the two calls above still run each time.
    if (character_slot.exchange(*slot) != *slot) {
        LOG_INFO("Debug", "Quillmoor party: character save slot {}", *slot);
        OnLifecycle(Lifecycle::NewCharacter);
    }
}
std::string game_folder;
u64 image_base = 0;
CoopFeatureReport coop_features;

bool negative_area_patch_installed = false;
bool area_flag_patch_installed = false;
bool responder_bell_area_patch_installed = false;
bool responder_bell_common_patch_installed = false;
bool active_bell_negative_area_patch_installed = false;
bool active_bell_area_flag_patch_installed = false;
bool responder_search_negative_area_patch_installed = false;
bool sos_status_area_patch_installed = false;
bool summon_candidate_area_patch_installed = false;
bool summon_build_area_patch_installed = false;
bool summon_build_world_state_patch_installed = false;
bool summon_build_negative_event_patch_installed = false;
bool stage_transition_keep_matching_patch_installed = false;

bool summon_build_host_placement_hook_installed = false;
bool cross_map_guest_handoff_hook_installed = false;
bool summon_reload_state_hook_installed = false;
bool deferred_summon_reload_hook_installed = false;
bool healing_fountain_host_availability_hook_installed = false;

bool world_teardown_hook_installed = false;
bool ghost_death_revive_hook_installed = false;
bool revuzada_travel_hooks_installed = false;
bool stop_request_hook_installed = false;
bool host_death_respawn_hook_installed = false;
bool channel_table_installed = false;
bool team_join_ready = false;
bool enemy_owner_installed = false;

bool EnvFlagEnabled(const char* name) {
    const char* value = std::getenv(name);
    // The null test has to come first, because neither value[0] nor strcmp may be given a null
    // pointer.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

} // namespace Core::Quillmoor::Coop
