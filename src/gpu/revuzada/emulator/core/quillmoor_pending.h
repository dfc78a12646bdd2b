#pragma once

// Least versions of what the install, the trace sites and the co-op tick call
// in parts that are built later: the diagnostics trace, the
// Discord presence, the installers and handlers of the travel, party, enemy,
// session and diagnostics features, the tick parts of those features and the
// trace sites' placement actions. Each keeps the name and meaning its owner
// gives it and does nothing (or answers "nothing there") until its owner
// lands.

#include <atomic>
#include <filesystem>
#include <optional>
#include <vector>
#include <span>
#include <string_view>

#include "common/types.h"
#include "model/rules/coop_types.h"
#include "platform/fault.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor {


/// Installs the diagnostics trace when its switch is on.
void InstallReverseEngineeringTrace();

/// The scripted-play driver's pad state for this read; no script is loaded
/// in this build, so it gives none.
bool AutoplayPad(u32& buttons, std::span<u8, 4> sticks);
} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

// Handlers and installers of the travel, party, enemy, session and
// diagnostics features; each installer decides and reports for itself.
void InstallItemModuleDiagnostics(u64 image_base, u64 image_size);
void InstallItemButtonDiagnostics(u64 image_base, u64 image_size);

// The session features' switches, handlers and clients.
bool EnemyOwnerOn();
bool TeamModeOn();



// Tick parts, in the order the co-op tick runs them.
void TickAutoplay();
void CheckAutoplayWatch();
void LogLocalEffectChanges();
void LogActionBlockingState();
void LogOtherPlayersChanges();



// The trace sites' co-op actions.
// The placement steps of the per-frame site.

} // namespace Core::Quillmoor::Coop

