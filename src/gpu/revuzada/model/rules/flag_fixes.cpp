/*
 * Answers small questions about flags, items, gestures and boss HP from the arguments and fixed
 * tables, keeping no state. The flag fixes compare a flag with what the player really has and
 * return both the value and whether to write it. Guest progress is read from the flag table's
 * categories, so the table decides which flags are candidates.
 */
#include "model/rules/flag_fixes.h"

#include <array>
#include <cmath>

#include "model/rules/flag_table.h"

namespace Core::Quillmoor {

namespace {

constexpr std::array<s32, 10> kShopLines{12101000, 12101001, 12101002, 12101003, 12101004,
                                         12101005, 12101006, 12101007, 12101008, 12101009};

// The second number in each row is a found flag, and all of them lie in the flag table's rows for
// boss insight found, whose policy is the own player's.
constexpr std::array<EncounterInsight, 20> kEncounters{{
    {12101800, 9343, 1}, {12101850, 9307, 5}, {12201800, 9338, 1}, {12301800, 9339, 1},
    {12301700, 9340, 1}, {12401800, 9301, 1}, {12411700, 9300, 1}, {12411800, 9336, 1},
    {12421800, 9304, 3}, {12501800, 9341, 1}, {12601800, 9306, 3}, {12601850, 9342, 2},
    {12801800, 9305, 1}, {13201800, 9303, 2}, {13301800, 9302, 3}, {13401800, 9344, 1},
    {13401850, 9302, 1}, {13501800, 9346, 1}, {13501850, 9348, 2}, {13601800, 9347, 5},
}};

constexpr u32 kDream = 0x15000000;

} // namespace

std::span<const s32> ShopLineFlags() {
    return kShopLines;
}

std::span<const EncounterInsight> EncounterInsights() {
    return kEncounters;
}

std::optional<s32> AltarChaliceGoods(u32 altar) {
    // The goods follow 6009 + 10 x altar (21 gives 6219), but only for the altars listed.
    // Computing it would also give goods for numbers such as 11, which must return none.
    switch (altar) {
    case 10:
        return 6109;
    case 20:
        return 6209;
    case 21:
        return 6219;
    case 30:
        return 6309;
    case 31:
        return 6319;
    case 40:
        return 6409;
    case 42:
        return 6429;
    case 50:
        return 6509;
    case 52:
        return 6529;
    case 53:
        return 6539;
    default:
        return std::nullopt;
    }
}

FlagFix HeldItemFlagFix(bool on, bool flag, bool holds) {
    return {holds, on && flag != holds};
}

FlagFix GestureFlagFix(bool on, bool flag, bool learned) {
    // This fix can only clear. A gesture that is learned while its flag is off is left alone,
    // unlike a held item, whose flag is corrected in both directions.
    return {false, on && flag && !learned};
}

FlagFix GiftTalkFlagFix(bool on, bool flag, bool holds) {
    return {false, on && flag && !holds};
}

FlagFix OwnedWeaponFlagFix(bool on, bool flag, bool holds, bool recheck) {
    // A missing flag is set whenever the weapon is held, but a set flag is cleared only with
    // recheck. Flag on, weapon gone and recheck off therefore writes nothing.
    return {holds, on && flag != holds && (recheck || !flag)};
}

bool RechecksOwnedWeaponFlagAlways(s32 flag) {
    return flag >= 5500 && flag <= 5521;
}

bool HoldsWeapon(u32 base, std::span<const u32> held) {
    for (const u32 h : held) {
        // The first test keeps h - base from wrapping below zero, and the 64-bit sum keeps base +
        // 1000 from wrapping at the top. For base 5000000, 5000300 matches, while 5000350 and
        // 5001100 do not.
        if (h >= base && u64{h} <= u64{base} + 1000 && (h - base) % 100 == 0) {
            return true;
        }
    }
    return false;
}

std::optional<GestureSlot> DecodeGestureSlot(u32 word) {
    if (word >= 0xFFFF0000u || (word & 0xFFFEu) == 0xFFFEu) {
        return std::nullopt;
    }
    // Bit 0 is the learned mark and the bits above it a number from 1 to 30. Word 0x0007 gives 3,
    // so slot 2, learned. The signed cast turns low halves from 0x8000 up negative, and the range
    // test refuses them.
    const s32 s = static_cast<s16>(word & 0xFFFFu) >> 1;
    if (s < 1 || s > 30) {
        return std::nullopt;
    }
    return GestureSlot{s - 1, (word & 1u) != 0};
}

bool RechecksShopLines(bool on, s32 slot, bool done, u32 packed_map) {
    return on && slot >= 0 && !done && packed_map != 0 && packed_map != kDream;
}

std::vector<s32> GuestProgressFlags(bool guest, bool on, u32 packed_map, bool dream_reached, bool workshop_open) {
    std::vector<s32> flags;
    if (!guest || !on || packed_map == 0 || packed_map == kDream) {
        return flags;
    }
    for (const FlagRow& row : FlagTable()) {
        if (!row.rule.Has(FlagCategory::kGuestSetsItself) || row.period != 0) {
            continue;
        }
        // The counter is wider than the flags, so a row ending at the largest s32 would still end
        // the loop.
        for (s64 flag = row.first; flag <= row.last; ++flag) {
            if ((flag == 9401 && !dream_reached) || (flag == 9403 && !workshop_open)) {
                continue;
            }
            flags.push_back(static_cast<s32>(flag));
        }
    }
    return flags;
}

std::optional<ScaledHp> CoopHpScale(s32 base_max, s32 max, s32 hp, std::span<const s32> effects) {
    // A maximum that differs from the base one counts as already scaled, which keeps repeated
    // calls from multiplying the HP again.
    if (base_max != max || max <= 0 || hp <= 0) {
        return std::nullopt;
    }
    for (const s32 effect : effects) {
        if (effect < 7500 || effect > 7502) {
            continue;
        }
        // The first matching effect decides and later ones are ignored. With effect 7500, max 1001
        // and hp 333 become 1501.5 and 499.5, rounded to 1502 and 500.
        const float rate = effect == 7500 ? 1.5f : effect == 7501 ? 2.0f : 2.5f;
        const float scaled_max = std::round(static_cast<float>(max) * rate);
        const float scaled_hp = std::round(static_cast<float>(hp) * rate);
        // 2^31 is the first float past the int32 range.
        if (scaled_max >= 2147483648.0f || scaled_hp >= 2147483648.0f) {
            return std::nullopt;
        }
        return ScaledHp{static_cast<s32>(scaled_max), static_cast<s32>(scaled_hp)};
    }
    return std::nullopt;
}

bool TakesDollBlessingStep(s32 flag, bool sets, bool check) {
    // The check matters only when the step sets the flag; a clear of either flag is taken
    // regardless. Any other flag gives false.
    return (flag == 72100101 || flag == 72100102) && (!sets || check);
}

bool SkipsOthersAltarWarp(s32 flag, bool others) {
    return others && ((flag >= 72100420 && flag <= 72100429) || (flag >= 72100300 && flag <= 72100309));
}

} // namespace Core::Quillmoor
