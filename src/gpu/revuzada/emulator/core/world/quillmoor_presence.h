#pragma once

// The member presence reconcile: once a frame the other player characters
// that the game shows are compared with the party's vitals board, which tells
// where each member really is. An older second copy of a member is hidden at
// once; a copy that no member has stood by for a while is hidden with the
// game's own switch, and shown again once a member comes near or the board
// goes stale while in a session. It also publishes which copies are vouched
// for and which are invaders' bodies, and fades a copy back in after a fall.

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// The game's routine that switches a character off (1) or on (0).
inline constexpr u64 kCharacterSwitchRoutine = 0x18C6390;

/// One reconcile pass (game thread, once a frame).
void ReconcileMemberPresence();
/// Forgets every copy the pass keeps (tests start from nothing).
void ResetMemberPresence();

} // namespace Core::Quillmoor::Coop
