#pragma once

// Payloads of the world-log frames that members send to the host (kill
// proposals 52, snapshot requests 54, flag proposals 57, HP proposals 59) and of
// the host's batches (53). The peer frame's magic and type byte are not part of
// them. Encoders cut what exceeds a frame's limits; decoders refuse short,
// miscounted and overlong input and trailing bytes.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/coop/world_log.h"

namespace QuillmoorCoop {

/// Frame numbers, equal to their peer frame type bytes.
enum class WorldLogFrame : u8 {
    Proposal = 52,
    Batch = 53,
    SnapshotRequest = 54,
    Snapshot = 55,
    ShownSnapshot = 56,
    FlagProposal = 57,
    MapStateSnapshot = 58,
    HpProposal = 59,
    HpSnapshot = 60,
    FlagsSnapshot = 61,
};

/// Entries per batch cut by `BatchWorldLog`, and the most a batch frame holds.
inline constexpr std::size_t kBatchEntries = 100;
inline constexpr std::size_t kBatchFrameEntries = 255;
inline constexpr std::size_t kFlagProposalEvents = 64;
inline constexpr std::size_t kHpProposalEnemies = 100;

std::vector<u8> EncodeWorldLogProposal(const WorldLogProposal& proposal);
std::optional<WorldLogProposal> DecodeWorldLogProposal(std::span<const u8> payload);

/// Entries must carry consecutive sequences of the batch's epoch ending at or
/// below `last`; only the sequence of the first is written. The decoder refuses
/// a kind byte that names no kind of the log (15, 0x20 and above).
std::vector<u8> EncodeWorldLogBatch(const WorldLogBatch& batch);
std::optional<WorldLogBatch> DecodeWorldLogBatch(std::span<const u8> payload);

std::vector<u8> EncodeWorldLogSnapshotRequest(const WorldLogSnapshotRequest& request);
std::optional<WorldLogSnapshotRequest> DecodeWorldLogSnapshotRequest(std::span<const u8> payload);

/// Sends the newest 64 events when there are more.
std::vector<u8> EncodeWorldLogFlagProposal(const WorldLogFlagProposal& proposal);
std::optional<WorldLogFlagProposal> DecodeWorldLogFlagProposal(std::span<const u8> payload);

/// Sends the first 100 enemies when there are more.
std::vector<u8> EncodeWorldLogHpProposal(const WorldLogHpProposal& proposal);
std::optional<WorldLogHpProposal> DecodeWorldLogHpProposal(std::span<const u8> payload);

/// Cuts entries into batches of 100; no entries give one empty batch that tells
/// the members the host's epoch and newest sequence.
std::vector<WorldLogBatch> BatchWorldLog(std::string_view host, u64 epoch, u64 last,
                                         std::span<const WorldLogEntry> entries);

} // namespace QuillmoorCoop
