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

void InstallItemModuleDiagnostics(u64, u64) {}
void InstallItemButtonDiagnostics(u64, u64) {}

bool EnemyOwnerOn() {
    return true;
}
bool TeamModeOn() {
    return true;
}
void CoopCameraStep(u64, const GuestRegisterSnapshot*) {}
void NoteRemoStep(u64, const GuestRegisterSnapshot*) {}
bool HoldTitleLoadForTeam(s32, bool) {
    return false;
}
void TeamBackAtTitle() {}

namespace {
std::mutex team_menu_records_mutex;
std::optional<s32> requested_team_trip;       // team_menu_records_mutex
std::optional<std::vector<u32>> reported_rot; // team_menu_records_mutex
} // namespace
void RequestTeamTrip(s32 point) {
    const std::lock_guard lock(team_menu_records_mutex);
    requested_team_trip = point;
}
std::optional<s32> RequestedTeamTrip() {
    const std::lock_guard lock(team_menu_records_mutex);
    return std::exchange(requested_team_trip, std::nullopt);
}
void ReportRot(std::span<const u32> penalties) {
    const std::lock_guard lock(team_menu_records_mutex);
    reported_rot = std::vector<u32>(penalties.begin(), penalties.end());
}
std::optional<std::vector<u32>> ReportedRot() {
    const std::lock_guard lock(team_menu_records_mutex);
    return reported_rot;
}
std::optional<std::vector<u32>> TakeKeptRot() {
    return std::nullopt;
}


void TickAutoplay() {}
void TickMapScreen() {}
void CheckAutoplayWatch() {}
void LogLocalEffectChanges() {}
void LogActionBlockingState() {}
void LogNearbyEnemyControl() {}
void LogEnemyTargets() {}
void LogOtherPlayersChanges() {}
void TickDuel() {}
void TickPings() {}

void TickInvasion() {}


} // namespace Core::Quillmoor::Coop
