#pragma once

// The party's characters' data on game memory, watched on the game thread:
// fingerprints of the stats and face of this player's game-data record and of
// the four member slots' records.

#include <optional>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// The member slots' game-data records: the array at the manager's +0x10, this far apart.
inline constexpr u64 kMemberGameDataField = 0x10;
inline constexpr u64 kMemberGameDataBytes = 0x6A0;
inline constexpr int kMemberDataSlots = 4;

/// 64-bit FNV-1a over the record's eleven stats, its +0xD4 and +0xE0 words
/// and its face (240 bytes at +0x4AC); none unless the record is readable
/// over its first 0x5A0 bytes.
std::optional<u64> MemberDataFingerprint(u64 record);
std::optional<u64> OwnDataFingerprint();

/// When this player's fingerprint changed and stayed so for 2000 ms while the
/// game's session takes its data, has the game send it to the session again
/// (its routine checked first; a refusal is said once).
void ResendOwnDataOnChange(bool in_session);

/// Logs each member slot whose stats or face changed since the last tick
/// (the first fingerprint of a slot is taken silently).
void LogMemberDataChanges(bool in_session);

} // namespace Core::Quillmoor::Coop
