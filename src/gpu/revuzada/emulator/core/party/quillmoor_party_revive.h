#pragma once

// Revives in place. The game sends a player who dies in another player's
// world home: a dead guest leaves the host's world, a dead host reloads its
// world and throws its guests out, and a guest whose host left goes home too.
// The handlers here answer at the game's own sites instead: a dead guest, a
// dead host of a party session and an invader in its target's world are
// revived where they lie by the revive calls (game routines and a few own
// steps, run in step order; the last one moves a party member to its respawn
// point), and a guest whose host leaves stays while other members remain.
//
// Everything runs on the game's thread inside the game's call of the hooked
// site; the invader's death note is an atomic that the invasion tick takes.

#include "common/types.h"
#include "model/rules/placement.h"

namespace Core {
struct GuestRegisterSnapshot;
}

namespace Core::Quillmoor::Coop {

/// The revive calls with `last` as their twelfth step; a game routine whose
/// first bytes are not its prologue (or that lies outside the image) is left
/// out, and so is a step that would call one.
GhostDeathCalls MakeReviveCalls(GhostDeathCalls::Step last);

/// At the ghost-death trace site: revives a dead guest in place (an invader
/// as `ReviveInvaderInPlace`).
void ReviveGuestAfterGhostDeath();
/// Revives an invader without moving it and notes its death for the invasion tick.
void ReviveInvaderInPlace();
/// An invader death was noted since the last call; the note is cleared.
bool TakeInvaderDeath();

/// Function override at the host's death respawn: true (the game's respawn
/// skipped) when a party host or an invader was revived in place.
bool OverrideHostDeathRespawn(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Function override at the game's leave limit: true (the game's leave
/// routine skipped) when the guest stays where it is.
bool StayWhenTheHostLeaves(u64 site_id, const GuestRegisterSnapshot* snapshot);

} // namespace Core::Quillmoor::Coop
