#pragma once

// Respawns in a party: which dead characters a world respawn brings back,
// which script flags and hidden states survive it, which of this game's dead
// enemy copies the host has brought back, and the guard against bringing one
// enemy back again and again.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "model/coop/world_log.h"

namespace Core::Quillmoor {

/// A character as the game side reads it before a respawn.
struct RespawnCandidate {
    s32 hp = 0;
    s32 max_hp = 0;
    u8 death_flags = 0;             ///< the byte whose bit 0 the death-flag sites set
    bool disabled = false;
    bool byte_40_set = false;       ///< the character's byte at offset 40 is not 0
    bool changed_like_host = false; ///< this game changed it to match the host's shown state
    bool remembered = false;        ///< among the hidden characters remembered before the respawn
};

/// The kinds of world respawn the game side tells apart.
enum class WorldRespawnKind : u8 {
    Respawning = 0, ///< the world respawns: every dead character
    LeftBySave = 1, ///< only those this member's save left dead
    Remembered = 2, ///< only the remembered hidden ones
};

/// Dead only because this member's save left it so.
bool LeftDeadByItsSave(const RespawnCandidate& c);
/// Whether the respawn hook lets the game bring the character back.
bool RespawnsInWorldRespawn(WorldRespawnKind kind, const RespawnCandidate& c, bool respawning);
/// A living character keeps its script flag bits 0x40024000 from before the rest.
u64 RestoreScriptFlagsAfterRespawn(u64 saved, u64 current, s32 hp);
bool RespawnsAtPartyRest(s32 hp, bool rule_on);
/// A living character hidden before the respawn stays hidden.
bool KeepDisabledAfterRespawn(bool rule_on, s32 hp);

/// An enemy copy this game holds dead.
struct DeadCopy {
    u32 handle = 0;
    s64 died_at = 0;
    bool boss_sized = false;
};

/// The dead copies (not boss-sized, not in `skip`, dead for 3000 ms) that the
/// host shows alive, ascending.
std::vector<u32> BroughtBackByTheHost(std::span<const QuillmoorCoop::CharacterShown> host_shown,
                                      std::span<const DeadCopy> dead, const std::unordered_set<u32>& skip,
                                      s64 now_ms);

/// Holds back an enemy that died again within 5 s of being brought back,
/// until the host shows it dead or the place changes.
struct BringBackGuard {
    u64 place = 0;
    std::map<u32, s64> brought;
    std::set<u32> held;

    std::vector<u32> Filter(u64 place_key, std::span<const u32> handles,
                            std::span<const QuillmoorCoop::CharacterShown> host_shown,
                            std::span<const DeadCopy> dead);
    void Brought(std::span<const u32> handles, s64 now_ms);
};

/// Bring-backs wait for 15000 ms after the session host moved.
bool HoldsBringBacks(s64 now_ms, std::optional<s64> host_moved_at);

} // namespace Core::Quillmoor
