#include "emulator/core/quillmoor_pending.h"

#include "emulator/core/quillmoor_boards.h"
#include "emulator/core/quillmoor_world_log.h"

#include "emulator/core/quillmoor_coop_tick.h"
#include "emulator/core/quillmoor_flags_store.h"
#include "emulator/core/quillmoor_game_memory.h"
#include "emulator/core/quillmoor_game_state.h"
#include "emulator/core/quillmoor_kills_hp.h"
#include "emulator/core/quillmoor_save_backups.h"
#include "emulator/core/quillmoor_trace_diag.h"
#include "model/rules/kill_rules.h"

namespace Core::Quillmoor {

void SetBuildIdentity(std::string_view label, u64 events_hash, u64 image_hash, u64 patch_hash) {
    // The peer hello tells room peers which build this game runs; the build
    // fingerprint joins it once the install computes one.
    Coop::SetOwnHello(OwnPeerHello({std::string(label), image_hash, events_hash, patch_hash},
                                   Coop::WorldLogSwitchOn(), std::string{}));
}

void InstallReverseEngineeringTrace() {}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

void InstallCoopFeatures(u64, u64) {
    // Near the end of the feature steps: the save backups, then the co-op trace.
    StartSaveBackupsFromEnvironment();
    StartCoopTrace();
}

void TickPlace() {}
void TickAutoplay() {}
void TickPartyTrip() {}
void TickPlayersOnThisMap() {
    // So far the world-flag steps, the enemy step and the enemy owner tick of
    // the players-on-this-map part.
    const bool in_party = InPartySession();
    const bool shares = SharesWithParty(party_controller.has_value(), GetLocalPlayer() >= kPointerFloor);
    KeepGuestProgress(in_party);
    LogFlagChangesInSession(shares);
    {
        const TickStepTimer timer("enemy step");
        KeepEnemyDeathsInStep(shares);
    }
    const u32 map = PlayingMap();
    const TickPartTimer timer("TickEnemyOwner");
    TickEnemyOwner(in_party, IsUsablePackedMap(map) ? map : 0);
}
void TickHostRules() {}
void TickMapScreen() {}
void CheckAutoplayWatch() {}
void LogBossFightBullets() {}
void LogJoinTaskChanges() {}
void WatchSummonJoin() {}
void KeepGuestBloodstainMark() {}
void ShowGuestBloodstain() {}
void LogBloodstainStateChanges() {}
void LogMapChanges() {}
void LogLocalEffectChanges() {}
void LogActionBlockingState() {}
void KeepBossHpInStep() {}
void LogNearbyEnemyControl() {}
void LogEnemyTargets() {}
void ClearStaleDeathMarks() {}
void LogJoinTasksOnChange() {}
void ReconcileMemberPresence() {}
void LogUnsharedNearbyCharacters() {}
void LogOtherPlayersChanges() {}
void TickDuel() {}
void TickPings() {}
void TickLampRest() {}

void ReopenClosedPartySession() {}
bool HostHasRoomForMore() {
    return false;
}
std::optional<SteadyTime> LastSummonSearchPost() {
    return std::nullopt;
}
bool StartPlayerSummonSearch(u64, u32) {
    return false;
}
void TickInvasion() {}
bool TickTeamJoin(bool) {
    return false;
}
void StartTeamLobby() {}

u32 pending_summon_reload_map = 0;
u32 pending_summon_reload_state_map = 0;
thread_local u32 pending_responder_resume = 0;

void ApplyCrossMapSummonHostPlacement(const GuestRegisterSnapshot*) {}
void ApplyCrossMapSummonGuestPlacement(const GuestRegisterSnapshot*) {}
void ApplySummonReloadStateAtDescriptor(const GuestRegisterSnapshot*) {}
void ApplyHealingFountainHostAvailability(const GuestRegisterSnapshot*) {}
void EndSessionOnWorldTeardown() {}
void ReviveGuestAfterGhostDeath() {}
void RefreshRevuzadaLocalPlacement() {}
void ApplyPreMatchCrossMapGuestWarp() {}
void ApplyDeferredSummonReload() {}
void ResumePreMatchCrossMapResponder() {}

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

void StartDiscordStatus() {}

} // namespace ZiriIntegration
