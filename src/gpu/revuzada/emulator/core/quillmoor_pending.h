#pragma once

// Least versions of what the pad read and the co-op tick call in parts that
// are built later: scripted play, and the enemy-owner and team-mode switches.
// Each keeps the name and meaning its owner gives it and does nothing (or
// answers "nothing there") until its owner lands; each says below which unit
// replaces it.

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

/// The scripted-play driver's pad state for this read; no script is loaded
/// in this build, so it gives none. Replaced by scripted play's step
/// interpreter, run from the pad read.
bool AutoplayPad(u32& buttons, std::span<u8, 4> sticks);
} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

// The enemy-owner and team-mode switches: always on in this build, as their
// owner has them; they stay here until the feature installer keeps them.
bool EnemyOwnerOn();
bool TeamModeOn();

// Tick parts, in the order the co-op tick runs them: scripted play's tick and
// watch (replaced by scripted play).
void TickAutoplay();
void CheckAutoplayWatch();

} // namespace Core::Quillmoor::Coop

