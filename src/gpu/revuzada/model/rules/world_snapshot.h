#pragma once

// The world snapshot: several world-log frames, each with its frame number,
// packed into one byte string so that a member can take the whole state of
// the party's world log at once; its two text forms, and the wording of one
// world-log entry for the log lines of the world-log side and the stream.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/coop/world_log.h"

namespace Core::Quillmoor {

/// (frame number 52..61, the frame's payload), in packed order.
using WorldSnapshotEntries = std::vector<std::pair<u8, std::vector<u8>>>;

inline constexpr std::size_t kWorldSnapshotMostEntries = 65535;
inline constexpr std::size_t kWorldSnapshotMostEntryBytes = 65535;

/// Version 1, a u16 count, then per entry its kind, a u16 length and its
/// bytes. None for more than 65535 entries or an entry above 65535 bytes,
/// whose lengths would not fit their fields.
std::optional<std::vector<u8>> EncodeWorldSnapshot(const WorldSnapshotEntries& entries);
/// None for another version, a cut entry, trailing bytes or a count that
/// differs from the entries read.
std::optional<WorldSnapshotEntries> DecodeWorldSnapshot(std::span<const u8> bytes);

/// The label and, when there are bytes, a blank and their lower-case hex.
std::string EncodeWorldSnapshotUpdate(std::string_view label, std::span<const u8> bytes);
/// "<decimal> <hex bytes>" after trailing line ends are dropped; the empty
/// text is (0, no bytes), an answer without a snapshot.
std::optional<std::pair<s64, std::vector<u8>>> ParseWorldSnapshotAnswer(std::string_view text);

/// "seq <n> ..." by the entry's kind ("kill 0x.. on 0x..", "flag <id> on", ...).
std::string FormatWorldLogEntry(const QuillmoorCoop::WorldLogEntry& entry);

} // namespace Core::Quillmoor
