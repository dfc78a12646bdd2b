#pragma once

// In the host's world some of the host's flags tell what the host owns, has
// learned or was given. These rules say how to put such flags back to what this
// player really has, and hold the other small fixed game rules of the party:
// progress a guest takes over on a load, the co-op boss HP scale, the Doll's
// blessing steps, the ritual altars and the boss encounters. All pure.

#include <optional>
#include <span>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// Write `value` to the flag only when `write` is set.
struct FlagFix {
    bool value = false;
    bool write = false;

    bool operator==(const FlagFix&) const = default;
};

/// The Dream messengers' shop lines, 12101000 to 12101009.
std::span<const s32> ShopLineFlags();

/// A party guest gains `insight` when `encounter` turns on while `found` is off.
struct EncounterInsight {
    s32 encounter = 0;
    s32 found = 0;
    s32 insight = 0;

    bool operator==(const EncounterInsight&) const = default;
};
std::span<const EncounterInsight> EncounterInsights();

/// The chalice goods of a ritual altar number.
std::optional<s32> AltarChaliceGoods(u32 altar);

FlagFix HeldItemFlagFix(bool on, bool flag, bool holds);
FlagFix GestureFlagFix(bool on, bool flag, bool learned);
FlagFix GiftTalkFlagFix(bool on, bool flag, bool holds);
FlagFix OwnedWeaponFlagFix(bool on, bool flag, bool holds, bool recheck);

/// 5500 to 5521: owned-weapon flags that are also cleared when the weapon is gone.
bool RechecksOwnedWeaponFlagAlways(s32 flag);
/// Some held id is the weapon at one of its 11 upgrade levels (base + 100 k, k 0..10).
bool HoldsWeapon(u32 base, std::span<const u32> held);

struct GestureSlot {
    s32 slot = 0; ///< 0 to 29
    bool learned = false;

    bool operator==(const GestureSlot&) const = default;
};
std::optional<GestureSlot> DecodeGestureSlot(u32 word);

/// The shop lines are cleared once per save slot, outside the Dream.
bool RechecksShopLines(bool on, s32 slot, bool done, u32 packed_map);

/// The flags set by a guest for itself (9401 and 9403) to set on a load in the
/// world: 9401 only once the slot reached the Dream, 9403 only with the workshop open.
std::vector<s32> GuestProgressFlags(bool guest, bool on, u32 packed_map, bool dream_reached, bool workshop_open);

inline bool SetsGuestWorldChangesOnLoad(bool guest, bool forced) {
    return forced || !guest;
}

struct ScaledHp {
    s32 max = 0;
    s32 hp = 0;

    bool operator==(const ScaledHp&) const = default;
};
/// Effects 7500, 7501 and 7502 scale a not yet scaled boss by 1.5, 2.0 and 2.5
/// (single precision, halves away from zero). None when nothing is to be
/// written, also when the scaled HP would not fit 32 bits.
std::optional<ScaledHp> CoopHpScale(s32 base_max, s32 max, s32 hp, std::span<const s32> effects);

/// A step of the Doll's blessing (72100101, 72100102) written by another player
/// is taken as it comes when it does not set the flag or the game's check agrees.
bool TakesDollBlessingStep(s32 flag, bool sets, bool check);
/// Another member's altar warp request or layer pick is not taken over.
bool SkipsOthersAltarWarp(s32 flag, bool others);

} // namespace Core::Quillmoor
