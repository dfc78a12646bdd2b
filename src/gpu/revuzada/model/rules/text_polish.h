#pragma once

// The game's multiplayer wording (bells, beckoners, cooperators, phantoms)
// rewritten for a party of a host and guests: 26 message texts, the names of
// the roles a game record leaves unnamed, and the bell icons of four co-op
// effects. Fixed data and pure rules; the game side finds the texts in memory.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"

namespace Core::Quillmoor {

struct PolishedMessage {
    u32 category = 0;
    s32 id = 0;
    std::u16string_view game_text;
    std::u16string_view new_text; ///< always shorter than the game's text
};

/// The 26 messages, in table order.
std::span<const PolishedMessage> PolishedMessages();
/// The new text of the first entry of this category and id whose game text is
/// `text` exactly; none otherwise.
std::optional<std::u16string_view> PolishedText(u32 category, s32 id, std::u16string_view text);

/// The co-op effects whose bell icons are removed.
inline constexpr std::array<s32, 4> kCoopBellIconEffects{9003, 9004, 9008, 9009};
/// In an SP_EFFECT file, the bell icons of the co-op effects become -1; returns the rows changed.
u64 RemoveBellIcons(std::span<u8> file);

/// Size of the game record that holds the role names and their fallbacks.
inline constexpr std::size_t kRoleRecordSize = 4352;
/// Each unnamed role (name id 0 at 804 + 4k) takes its fallback (932 + 4k) when
/// that is set, k from 0 to 10; returns the roles named.
u64 NameUnnamedGuestRole(std::span<u8, kRoleRecordSize> record);

} // namespace Core::Quillmoor
