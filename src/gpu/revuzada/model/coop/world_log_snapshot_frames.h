#pragma once

// Payloads of the five snapshot frames the host sends to a member that fell
// behind: kills (55), shown characters (56), map state with the return point
// (58), enemy HP (60) and recent flag entries (61). Same layout rules as the
// other world-log frames. Whether parts fit together is the member's concern.

#include <optional>
#include <span>
#include <vector>

#include "model/coop/world_log.h"

namespace QuillmoorCoop {

inline constexpr std::size_t kShownSnapshotCharacters = 240;
inline constexpr std::size_t kFlagsSnapshotEntries = 64;

std::vector<u8> EncodeWorldLogSnapshot(const WorldLogSnapshot& snapshot);
std::optional<WorldLogSnapshot> DecodeWorldLogSnapshot(std::span<const u8> payload);

/// Sends the 240 lowest handles when there are more.
std::vector<u8> EncodeWorldLogShownSnapshot(const WorldLogShownSnapshot& snapshot);
std::optional<WorldLogShownSnapshot> DecodeWorldLogShownSnapshot(std::span<const u8> payload);

/// A state is 1250 bytes; more than 65535 are cut. The decoder takes a state of
/// 1250 bytes or none at all.
std::vector<u8> EncodeWorldLogMapStateSnapshot(const WorldLogMapStateSnapshot& snapshot);
std::optional<WorldLogMapStateSnapshot> DecodeWorldLogMapStateSnapshot(std::span<const u8> payload);

/// A repeated source in a payload merges into the earlier report.
std::vector<u8> EncodeWorldLogHpSnapshot(const WorldLogHpSnapshot& snapshot);
std::optional<WorldLogHpSnapshot> DecodeWorldLogHpSnapshot(std::span<const u8> payload);

/// Sends the newest 64 entries, each as its sequence, kind byte and flag id.
/// The decoder takes only the flag kinds (5 and 6).
std::vector<u8> EncodeWorldLogFlagsSnapshot(const WorldLogFlagsSnapshot& snapshot);
std::optional<WorldLogFlagsSnapshot> DecodeWorldLogFlagsSnapshot(std::span<const u8> payload);

} // namespace QuillmoorCoop
