#pragma once

// The game's param files as loaded in memory, and the co-op layer's edits of a
// few of them: harder enemies, faster-turning bosses, no multiplayer HP bonus of
// bosses. Every edit takes the whole file as a writable span, reads and writes
// only inside it, and leaves a file of another type or a too-short row untouched.
//
// Layout (little-endian): u16 row count at 10, the NUL-terminated type name at
// 12, from 64 one 24-byte entry per row sorted by id: s32 id at +0 and the u64
// offset of the row's data (from the file start) at +8.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

struct HarderEnemies {
    float hp = 1.0f;
    float damage = 1.0f;
    float poise = 1.0f;

    bool operator==(const HarderEnemies&) const = default;
};

/// The co-op boss effects: the game's HP bonus of bosses in multiplayer.
inline constexpr std::array<s32, 4> kCoopBossHpEffects{7500, 7501, 7502, 7503};
/// The NPC attack file holds this row; the players' file of the same type does not.
inline constexpr s32 kNpcAttackMarkerRow = 271000;

bool IsParamOfType(std::span<const u8> file, std::string_view type);
/// The data offset of the row with this id; none for an unusable file or no such row.
std::optional<u64> FindParamRow(std::span<const u8> file, s32 id);

/// "hp,damage,poise", each 1 to 10; none when all three are 1 or the text is bad.
std::optional<HarderEnemies> ParseHarderEnemies(std::string_view text);

u32 HarderEnemyHp(u32 hp, float factor);
s16 HarderEnemyPoise(s16 poise, u32 hp, float factor);
u16 HarderEnemyAttack(u16 attack, float factor);

/// NPC HP and poise; returns the rows changed.
u64 MakeNpcParamHarder(std::span<u8> file, const HarderEnemies& harder);
/// Turn speed of the bosses times the factor; returns the rows scaled.
u64 ScaleBossTurnSpeed(std::span<u8> file, float factor);
/// The four attack powers of every NPC attack; returns the rows changed.
u64 MakeNpcAttacksHarder(std::span<u8> file, float damage);
/// HP rate 1 for the co-op boss effects; returns the rows changed.
u64 RemoveCoopBossHpBonus(std::span<u8> file);

using EffectRate = std::pair<s32, float>;
/// (id, HP rate) of the co-op boss effects present, in id order.
std::vector<EffectRate> CoopBossHpRates(std::span<const u8> file);
/// Writes each rate into the row of its id when present.
void SetCoopBossHpRates(std::span<u8> file, std::span<const EffectRate> rates);

/// Sets the icon id of the listed SP_EFFECT rows to -1 (none); returns the rows changed.
u64 RemoveEffectIcons(std::span<u8> file, std::span<const s32> effects);

} // namespace Core::Quillmoor
