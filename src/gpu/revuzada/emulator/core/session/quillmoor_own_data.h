#pragma once

// This player's game-data record and character name as the game keeps them:
// read through the guarded accessors on any thread, no state kept.

#include <string>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// The game-data manager's place in the image; its +0x8 is this player's record.
inline constexpr u64 kGameDataManagerPlace = 0x553B130;
/// The record's character level (u32).
inline constexpr u64 kGameDataLevelField = 0x90;

/// The address of this player's game-data record, 0 when absent.
u64 OwnGameData();
/// This player's character name in UTF-8, empty when it cannot be read.
std::string OwnCharacterName();

} // namespace Core::Quillmoor::Coop
