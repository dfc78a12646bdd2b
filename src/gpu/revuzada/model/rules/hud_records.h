#pragma once

// The game HUD's fixed-layout records that show the party: a 168-byte tag per
// party list row (two text lines, a bar, a screen position), the 64-byte
// prompt record, and the small rules around them (row positions with the HUD
// edge shift, which remote nameplate an address is, reference-holding HUD
// values, a changed party list record). The texts are written by the game
// side into game memory; these records only point at them.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/party_panel.h"

namespace Core::Quillmoor {

inline constexpr std::size_t kHudTagBytes = 168;
inline constexpr std::size_t kHudPromptBytes = 64;
/// The game's prompt record without its first 8 bytes.
inline constexpr std::size_t kHudPromptTemplateBytes = 56;
/// Text lengths and capacities the records carry.
inline constexpr u64 kHudTextMost = 63;

/// The entry's tag: shown, position, bar, and the two lines' string records
/// pointing at `first_text` and `second_text`; the rest from the template.
void WriteTagData(std::span<u8, kHudTagBytes> out, std::span<const u8, kHudTagBytes> tmpl, const PartyListEntry& entry,
                  s32 x, s32 y, u64 first_text, u64 second_text);
/// The prompt record: shown and the string record of the text (`length`
/// units, at most 63) with its other bytes from the template.
void WritePromptData(std::span<u8, kHudPromptBytes> out, std::span<const u8, kHudPromptTemplateBytes> tmpl,
                     const PartyPrompt& prompt, u64 text, u64 length);
/// A text as the records' strings hold it: one unit per byte of the UTF-8
/// text, at most 63, then a 0 unit.
std::vector<char16_t> HudTextUnits(std::string_view text);

/// The port's HUD edge shift, held for the program; may be set from another
/// thread than the one that reads it.
void SetHudEdgeShift(float x, float y);
/// The screen position of a party list row: (204, 330 + 95 row) less the shift.
std::pair<s32, s32> PartyListPosition(s32 row);

/// Which of the 7 remote nameplate records (168 bytes each, from 2984 bytes
/// into the HUD object) starts at the address.
std::optional<u32> RemoteTagIndex(u64 address, u64 hud);
/// 0 for a value without a reference (no bit 0x40), else 1 to release it, 2 to keep it.
u32 HudValueFate(u32 flags, bool keep);
/// The game's party list record or its owner is not the one the tags were made for.
bool PartyListOutdated(u64 record, u64 owner, u64 known_record, u64 known_owner);

} // namespace Core::Quillmoor
