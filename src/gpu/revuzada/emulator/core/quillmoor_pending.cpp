#include "emulator/core/quillmoor_pending.h"

#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/world/quillmoor_world_log.h"

#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/install/quillmoor_save_backups.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/rules/kill_rules.h"
#include "model/rules/packet_trace.h"

#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace Core::Quillmoor {


void InstallReverseEngineeringTrace() {}

bool AutoplayPad(u32&, std::span<u8, 4>) {
    return false;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {


bool EnemyOwnerOn() {
    return true;
}
bool TeamModeOn() {
    return true;
}


void TickAutoplay() {}
void CheckAutoplayWatch() {}



} // namespace Core::Quillmoor::Coop
