#pragma once

// Enemies keep target nodes that say which character they are after. A downed
// member's body stops being a target, a body that is gone is forgotten, and
// when the enemy owner leaves a map and comes back its fights go on. Also the
// log texts of enemy handle lists and of why an enemy cannot take a target.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// One enemy target node as read from the game.
struct TargetNodeView {
    u8 kind = 0; ///< only the low 7 bits count
    s32 state = 0;
    u32 handle = 0; ///< the character the node points at
};

struct PlayerCopyView {
    u32 handle = 0;
    s32 hp = 0;
    bool disabled = false; ///< the game has the character disabled
    bool vouched = false;  ///< some member vouches for the copy
};

/// An enemy considered as a target, as read from the game.
struct TargetCandidate {
    s32 state = 0;
    bool built = false;
    bool in_ai_list = false;
    u8 control = 0; ///< flag bits
    s32 wake = 0;
    bool info_valid = false;
    u8 info_0d = 0; ///< the info byte at 0xd
    u8 info_18 = 0; ///< the info byte at 0x18
};

/// Some node of kind 1 (or 7 with `also_kind_7`) and state 1 points at one of the handles.
bool HoldsLiveTarget(std::span<const TargetNodeView> nodes, std::span<const u32> handles, bool also_kind_7);
/// The live, enabled, vouched copies' handles in order, then `own`.
std::vector<u32> LivePlayerHandlesOf(std::optional<u32> own, std::span<const PlayerCopyView> copies);
/// A node of kind 1 and state 1 pointing at one of the handles is cleared:
/// with the downed bodies when a member goes down, and with the bodies gone.
bool ForgetsTargetNode(u8 kind, s32 state, u32 handle, std::span<const u32> handles);
inline bool ForgetsGoneTargetNode(u8 kind, s32 state, u32 handle, std::span<const u32> handles) {
    return ForgetsTargetNode(kind, state, handle, handles);
}

/// The fights this player takes over, retried once a second for 15 s.
struct TakeoverFights {
    std::vector<u32> handles;
    s64 started = 0;
    std::optional<s64> last_due;

    void Start(std::vector<u32> enemies, s64 now_ms);
    std::vector<u32> Due(s64 now_ms);
};

/// The enemies in fights when the enemy owner left a map; they go on when it
/// runs the same map again within 5 s.
struct OwnerGap {
    std::vector<u32> handles;
    u32 map = 0;
    s64 left = 0;

    void Leave(u32 left_map, std::vector<u32> enemies, s64 now_ms);
    /// Takes the stored handles out; they are the result only for the same map within 5000 ms.
    std::vector<u32> Back(u32 back_map, s64 now_ms);
};

/// "0x10 0x2a"; "none" for no handles.
std::string EnemyHandlesText(std::span<const u32> handles);
/// Why the enemy cannot take a target; "" when it can.
std::string TargetCandidateBlock(const TargetCandidate& candidate);

} // namespace Core::Quillmoor
