#pragma once

// Scripted play: a script of commands drives the game as a player would and
// writes one "ok" or "FAILED" line per command. The script file is named by
// LARKSPUR_QUILLMOOR_AUTOPLAY and loaded at the first pad read; its title
// phase runs from the pad read, its steps from the co-op tick.

#include <span>

#include "common/types.h"

namespace Core::Quillmoor {

/// At every pad read (any thread): loads the script once and runs its title
/// phase; false while no script runs (the outputs untouched), else the
/// buttons and the four stick bytes the script holds.
bool AutoplayPad(u32& buttons, std::span<u8, 4> sticks);

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// Tick part "TickAutoplay": one step of the script while in the world.
void TickAutoplay();
/// Tick part "CheckAutoplayWatch": the draw and effects watches.
void CheckAutoplayWatch();

} // namespace Core::Quillmoor::Coop
