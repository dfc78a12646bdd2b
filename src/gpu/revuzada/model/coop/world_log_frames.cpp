/*
 * Encodes and decodes the payloads of single world-log frames and cuts a run of entries into
 * batches. Each encoder writes through a PayloadWriter in a fixed order that its decoder must
 * repeat field by field, since the payload holds no tags. Counts are checked against the payload
 * before a decoder reserves room for entries or events, and each decoder ends in Whole, so a
 * failed read or bytes left over give nullopt instead of a partial record.
 */
#include "model/coop/world_log_frames.h"

#include <algorithm>

#include "model/coop/payload.h"
#include "model/coop/world_log_blocks.h"

namespace QuillmoorCoop {

namespace {

// One kind byte and three u32 fields: 1 + 4 + 4 + 4. It must match what the encoder writes per
// entry, as the decoder's length check rests on it.
constexpr std::size_t kBatchEntrySize = 13;
// A u32 number, an s32 flag and one on byte: 4 + 4 + 1.
constexpr std::size_t kFlagEventSize = 9;

// A Shown entry carries its low four shown bits in the kind byte as well.
u8 KindByte(const WorldLogEntry& entry) {
    if (entry.kind == WorldLogKind::Shown) {
        // Shown bits 0x3 give byte 0x13. The full b is still written as its own field.
        return static_cast<u8>(0x10 | (entry.b & 0x0F));
    }
    return static_cast<u8>(entry.kind);
}

// The kind a batch entry's byte names: 0..14 as they stand, 0x10..0x1F Shown.
// Byte 15 and 0x20..0xFF name no kind that the log carries.
std::optional<WorldLogKind> KindOfByte(u8 byte) {
    // The low four bits are dropped here, as the decoder takes b from its own field.
    if ((byte >> 4) == 0x1) {
        return WorldLogKind::Shown;
    }
    if (byte <= static_cast<u8>(WorldLogKind::ReturnPoint)) {
        return static_cast<WorldLogKind>(byte);
    }
    return std::nullopt;
}

} // namespace

std::vector<u8> EncodeWorldLogProposal(const WorldLogProposal& proposal) {
    PayloadWriter out;
    out.Text(proposal.member);
    out.U64(proposal.epoch);
    out.U32(proposal.run);
    out.U32(proposal.number);
    WriteKillsBlock(out, proposal.kills);
    return out.Take();
}

std::optional<WorldLogProposal> DecodeWorldLogProposal(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogProposal proposal;
    proposal.member = in.Text();
    proposal.epoch = in.U64();
    proposal.run = in.U32();
    proposal.number = in.U32();
    proposal.kills = ReadKillsBlock(in);
    return Whole(std::move(proposal), in);
}

std::vector<u8> EncodeWorldLogBatch(const WorldLogBatch& batch) {
    // The count travels in one byte, so 255 is the most it can state; later entries are left out.
    const std::size_t count = std::min(batch.entries.size(), kBatchFrameEntries);
    PayloadWriter out;
    out.Text(batch.host);
    out.U64(batch.epoch);
    out.U64(batch.last);
    out.U8(static_cast<u8>(count));
    // An empty batch with last 40 writes 41, the next sequence to come.
    out.U64(count > 0 ? batch.entries.front().sequence : batch.last + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const WorldLogEntry& entry = batch.entries[i];
        out.U8(KindByte(entry));
        out.U32(entry.map);
        out.U32(entry.a);
        out.U32(entry.b);
    }
    return out.Take();
}

std::optional<WorldLogBatch> DecodeWorldLogBatch(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogBatch batch;
    batch.host = in.Text();
    batch.epoch = in.U64();
    batch.last = in.U64();
    const u8 count = in.U8();
    const u64 first = in.U64();
    // The entries' sequences first .. first + count - 1 must end at or below last;
    // written without the sum so that a first near the top cannot wrap around.
    if (count > 0 && (first == 0 || first - 1 > batch.last || count > batch.last - (first - 1))) {
        // With last 10, first 9 and count 2 pass, as 10 - 8 leaves room for two; count 3 is
        // refused. First 0 is refused before first - 1 could wrap.
        return std::nullopt;
    }
    if (!in.Holds(count, kBatchEntrySize)) {
        return std::nullopt;
    }
    batch.entries.reserve(count);
    for (u8 i = 0; i < count; ++i) {
        WorldLogEntry entry;
        // Rebuilt from the position: first 9 gives 9, 10, 11. The epoch comes from the batch, as
        // entries carry none in the payload.
        entry.sequence = first + i;
        entry.epoch = batch.epoch;
        const std::optional<WorldLogKind> kind = KindOfByte(in.U8());
        if (!kind) {
            return std::nullopt;
        }
        entry.kind = *kind;
        entry.map = in.U32();
        entry.a = in.U32();
        entry.b = in.U32();
        batch.entries.push_back(entry);
    }
    return Whole(std::move(batch), in);
}

std::vector<u8> EncodeWorldLogSnapshotRequest(const WorldLogSnapshotRequest& request) {
    PayloadWriter out;
    out.Text(request.member);
    out.U64(request.epoch);
    out.U64(request.have);
    return out.Take();
}

std::optional<WorldLogSnapshotRequest> DecodeWorldLogSnapshotRequest(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogSnapshotRequest request;
    request.member = in.Text();
    request.epoch = in.U64();
    request.have = in.U64();
    return Whole(std::move(request), in);
}

std::vector<u8> EncodeWorldLogFlagProposal(const WorldLogFlagProposal& proposal) {
    const std::size_t count = std::min(proposal.events.size(), kFlagProposalEvents);
    PayloadWriter out;
    out.Text(proposal.member);
    out.U64(proposal.epoch);
    out.U32(proposal.run);
    out.U8(static_cast<u8>(count));
    // The newest events stand at the back: of 70 the first 6 are skipped. The rest keep their
    // order, which matters because the host passes over a number not above the highest it has
    // seen.
    for (auto it = proposal.events.end() - static_cast<std::ptrdiff_t>(count);
         it != proposal.events.end(); ++it) {
        out.U32(it->number);
        out.S32(it->flag);
        out.U8(it->on ? 1 : 0);
    }
    return out.Take();
}

std::optional<WorldLogFlagProposal> DecodeWorldLogFlagProposal(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogFlagProposal proposal;
    proposal.member = in.Text();
    proposal.epoch = in.U64();
    proposal.run = in.U32();
    const u8 count = in.U8();
    if (!in.Holds(count, kFlagEventSize)) {
        return std::nullopt;
    }
    proposal.events.reserve(count);
    for (u8 i = 0; i < count; ++i) {
        WorldLogFlagEvent event;
        event.number = in.U32();
        event.flag = in.S32();
        const u8 on = in.U8();
        // The encoder writes 0 or 1 only; another value marks a malformed payload.
        if (on > 1) {
            return std::nullopt;
        }
        event.on = on == 1;
        proposal.events.push_back(event);
    }
    return Whole(std::move(proposal), in);
}

std::vector<u8> EncodeWorldLogHpProposal(const WorldLogHpProposal& proposal) {
    PayloadWriter out;
    out.Text(proposal.member);
    out.U64(proposal.epoch);
    out.U32(proposal.run);
    out.U32(proposal.number);
    out.U32(proposal.map);
    out.U64(proposal.source);
    const std::span<const EnemyHp> enemies{proposal.enemies};
    // Cut here to 100, well below the 65535 the block itself allows.
    WriteEnemiesBlock(out, enemies.first(std::min(enemies.size(), kHpProposalEnemies)));
    return out.Take();
}

std::optional<WorldLogHpProposal> DecodeWorldLogHpProposal(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogHpProposal proposal;
    proposal.member = in.Text();
    proposal.epoch = in.U64();
    proposal.run = in.U32();
    proposal.number = in.U32();
    proposal.map = in.U32();
    proposal.source = in.U64();
    proposal.enemies = ReadEnemiesBlock(in);
    return Whole(std::move(proposal), in);
}

std::vector<WorldLogBatch> BatchWorldLog(std::string_view host, u64 epoch, u64 last,
                                         std::span<const WorldLogEntry> entries) {
    std::vector<WorldLogBatch> batches;
    // 250 entries give batches of 100, 100 and 50. Each repeats the same last, so even the first
    // tells how far the log reaches.
    for (std::size_t at = 0; at < entries.size(); at += kBatchEntries) {
        const auto run = entries.subspan(at, std::min(kBatchEntries, entries.size() - at));
        batches.push_back({std::string(host), epoch, last, {run.begin(), run.end()}});
    }
    if (batches.empty()) {
        batches.push_back({std::string(host), epoch, last, {}});
    }
    return batches;
}

} // namespace QuillmoorCoop
