#pragma once

// Least versions of what the install, the trace sites and the co-op tick call
// in parts that are built later: the build identity, the feature installation,
// the diagnostics trace, the Discord presence, the tick
// parts of the party, session, enemy and diagnostics features, and the trace
// sites' placement actions. Each keeps the name and meaning its owner gives it
// and does nothing (or answers "nothing there") until its owner lands.

#include <optional>
#include <string_view>

#include "common/types.h"
#include "model/rules/coop_types.h"
#include "platform/fault.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor {

/// Records this build's identity (its fingerprint and this player's hello).
void SetBuildIdentity(std::string_view label, u64 events_hash, u64 image_hash, u64 patch_hash);

/// Installs the diagnostics trace when its switch is on.
void InstallReverseEngineeringTrace();

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// Installs every optional co-op feature in its fixed order; so far only the
/// save backups and the co-op trace, near the end.
void InstallCoopFeatures(u64 image_base, u64 image_size);

// Tick parts, in the order the co-op tick runs them.
void TickPlace();
void TickAutoplay();
void TickPartyTrip();
void TickPlayersOnThisMap();
void TickHostRules();
void TickMapScreen();
void CheckAutoplayWatch();
void LogBossFightBullets();
void LogJoinTaskChanges();
void WatchSummonJoin();
void KeepGuestBloodstainMark();
void ShowGuestBloodstain();
void LogBloodstainStateChanges();
void LogMapChanges();
void LogLocalEffectChanges();
void LogActionBlockingState();
void KeepBossHpInStep();
void LogNearbyEnemyControl();
void LogEnemyTargets();
void ClearStaleDeathMarks();
void LogJoinTasksOnChange();
void ReconcileMemberPresence();
void LogUnsharedNearbyCharacters();
void LogOtherPlayersChanges();
void TickDuel();
void TickPings();
void TickLampRest();

// What the party controller step asks of the party and session features.
/// Reopens the session that the game closed to joiners.
void ReopenClosedPartySession();
/// The host's session has room for another member.
bool HostHasRoomForMore();
/// When this game last posted a summon search.
std::optional<SteadyTime> LastSummonSearchPost();
/// Starts the game's summon search with the bell effect (9000 or 9005).
bool StartPlayerSummonSearch(u64 character, u32 bell_effect);
void TickInvasion();
/// True when the team join handled this frame.
bool TickTeamJoin(bool ring_requested);
/// Starts the team lobby that decides the party.
void StartTeamLobby();

/// Non-zero while a summon reload is pending.
extern u32 pending_summon_reload_map;
extern u32 pending_summon_reload_state_map;
/// This thread's pending responder resume; 0 or 0xFFFFFFFF for none.
extern thread_local u32 pending_responder_resume;

// The trace sites' co-op actions.
void ApplyCrossMapSummonHostPlacement(const GuestRegisterSnapshot* snapshot);
void ApplyCrossMapSummonGuestPlacement(const GuestRegisterSnapshot* snapshot);
void ApplySummonReloadStateAtDescriptor(const GuestRegisterSnapshot* snapshot);
void ApplyHealingFountainHostAvailability(const GuestRegisterSnapshot* snapshot);
void EndSessionOnWorldTeardown();
void ReviveGuestAfterGhostDeath();
// The placement steps of the per-frame site.
void RefreshRevuzadaLocalPlacement();
void ApplyPreMatchCrossMapGuestWarp();
void ApplyDeferredSummonReload();
void ResumePreMatchCrossMapResponder();

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

/// Starts the co-op layer's Discord presence.
void StartDiscordStatus();

} // namespace ZiriIntegration
