#pragma once

// The co-op layer's small text files per save slot of the game (flag lists,
// world changes, resume point, trip and world records) with their dated
// backups, the save path's slot, and the flag-count rules that notice another
// character loaded into a slot, so that old lists are not applied to it.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// "quillmoor_party_<kind>_slot<slot>.txt". The kinds: "confirmed",
/// "progress", "world", "resume", "move", "character", "explored",
/// "invasion_home", "personal_world", "team_world".
std::string SlotFileName(std::string_view kind, s32 slot);
/// "<file>.bak-<stamp>".
std::string SlotBackupName(std::string_view file, std::string_view stamp);
/// The file's backups past the newest `keep`, oldest first (names in byte
/// order, which is time order for the stamps).
std::vector<std::string> SlotBackupsToRemove(std::string_view file, std::span<const std::string> names, u64 keep);
inline constexpr u64 kSlotBackupsKept = 5;
/// The kinds of a character's files, copied aside when another character takes the slot.
inline constexpr std::string_view CharacterSlotFiles[] = {"progress", "world", "confirmed", "resume", "team_world"};

/// The digit of "/savedata0/userdata000<digit>".
std::optional<s32> CharacterSlotOfSavePath(std::string_view path);
/// The count of set event flags grew too much for one session of play.
bool IsOtherCharacter(s32 before, s32 now);
bool ForgetsSlotLists(std::optional<s32> saved, s32 now, bool new_character);
/// The slot keeps lists while its count is 0.
bool IsNewCharacterInSlot(std::span<const s32> lists, u64 count);
/// The larger of two counts of the set flags that agree within 1 % (at least 20).
std::optional<s32> SettledFlagCount(std::optional<s32> first, std::optional<s32> second);

} // namespace Core::Quillmoor
