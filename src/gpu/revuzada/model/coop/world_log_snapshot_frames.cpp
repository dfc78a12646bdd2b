/*
 * Encodes and decodes the snapshots that bring a member's world log up to date. Each payload
 * starts with the same head; the kill, shown-character and HP snapshots add a part pair, while map
 * state and flags go without one. Encoders clamp their lists so that the count field and the
 * entries written after it agree. Decoders read in exactly the written order, refuse some bad
 * values at once, and otherwise leave the result to Whole, which gets the finished snapshot
 * together with its reader.
 */
#include "model/coop/world_log_snapshot_frames.h"

#include <algorithm>

#include "model/coop/payload.h"
#include "model/coop/world_log_blocks.h"

namespace QuillmoorCoop {

namespace {

constexpr std::size_t kShownCharacterSize = 5;
// Sequence 8 bytes, kind 1 and flag id 4; an entry's epoch is not sent.
constexpr std::size_t kFlagEntrySize = 13;
// This limit and the next are the largest value a u16 field holds, so the casts in the encoders
// lose nothing.
constexpr std::size_t kMostStateBytes = 0xFFFF;
constexpr std::size_t kMostHpReports = 0xFFFF;

// Every snapshot payload opens with the host's id, epoch and sequence.
template <typename T>
void WriteHead(PayloadWriter& out, const T& snapshot) {
    out.Text(snapshot.host);
    out.U64(snapshot.epoch);
    out.U64(snapshot.sequence);
}

template <typename T>
void ReadHead(PayloadReader& in, T& snapshot) {
    snapshot.host = in.Text();
    snapshot.epoch = in.U64();
    snapshot.sequence = in.U64();
}

// Part and part count of a cut snapshot; part must be below parts.
template <typename T>
void WriteParts(PayloadWriter& out, const T& snapshot) {
    out.U8(snapshot.part);
    out.U8(snapshot.parts);
}

// A bad pair only marks the reader as failed, and the caller reads on until its own checks or
// Whole. Part 2 of 3 passes, 3 of 3 fails, and a part count of 0 fails with any part.
template <typename T>
void ReadParts(PayloadReader& in, T& snapshot) {
    snapshot.part = in.U8();
    snapshot.parts = in.U8();
    if (snapshot.part >= snapshot.parts) {
        in.Fail();
    }
}

} // namespace

std::vector<u8> EncodeWorldLogSnapshot(const WorldLogSnapshot& snapshot) {
    PayloadWriter out;
    WriteHead(out, snapshot);
    WriteParts(out, snapshot);
    WriteKillsBlock(out, snapshot.kills);
    return out.Take();
}

std::optional<WorldLogSnapshot> DecodeWorldLogSnapshot(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogSnapshot snapshot;
    ReadHead(in, snapshot);
    ReadParts(in, snapshot);
    snapshot.kills = ReadKillsBlock(in);
    return Whole(std::move(snapshot), in);
}

std::vector<u8> EncodeWorldLogShownSnapshot(const WorldLogShownSnapshot& snapshot) {
    // The clamped count goes into the payload as well as into the loop: with 300 characters the
    // field says 240 and 240 pairs follow.
    const std::size_t count = std::min(snapshot.shown.size(), kShownSnapshotCharacters);
    PayloadWriter out;
    WriteHead(out, snapshot);
    WriteParts(out, snapshot);
    out.U32(snapshot.map);
    out.U16(static_cast<u16>(count));
    auto it = snapshot.shown.begin();
    for (std::size_t i = 0; i < count; ++i, ++it) {
        out.U32(it->first);
        out.U8(it->second);
    }
    return out.Take();
}

std::optional<WorldLogShownSnapshot> DecodeWorldLogShownSnapshot(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogShownSnapshot snapshot;
    ReadHead(in, snapshot);
    ReadParts(in, snapshot);
    snapshot.map = in.U32();
    const u16 count = in.U16();
    // Asked before the loop, so that a large count in a short payload is refused without building
    // any entries.
    if (!in.Holds(count, kShownCharacterSize)) {
        return std::nullopt;
    }
    for (u16 i = 0; i < count; ++i) {
        const u32 handle = in.U32();
        // A handle that occurs twice keeps the bits of its last occurrence.
        snapshot.shown[handle] = in.U8();
    }
    return Whole(std::move(snapshot), in);
}

std::vector<u8> EncodeWorldLogMapStateSnapshot(const WorldLogMapStateSnapshot& snapshot) {
    const std::size_t length = std::min(snapshot.state.size(), kMostStateBytes);
    PayloadWriter out;
    WriteHead(out, snapshot);
    out.U32(snapshot.map);
    out.U16(static_cast<u16>(length));
    // The return point follows the state directly, so exactly as many bytes must be written as the
    // length field says.
    out.Bytes(std::span<const u8>{snapshot.state}.first(length));
    out.S32(snapshot.return_point.lamp);
    out.U32(snapshot.return_point.map);
    return out.Take();
}

std::optional<WorldLogMapStateSnapshot> DecodeWorldLogMapStateSnapshot(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogMapStateSnapshot snapshot;
    ReadHead(in, snapshot);
    snapshot.map = in.U32();
    const u16 length = in.U16();
    // A map's state is whole (1250 bytes) or absent.
    if (length != 0 && length != kMapStateBytes) {
        return std::nullopt;
    }
    const auto state = in.Bytes(length);
    snapshot.state.assign(state.begin(), state.end());
    snapshot.return_point.lamp = in.S32();
    snapshot.return_point.map = in.U32();
    return Whole(std::move(snapshot), in);
}

std::vector<u8> EncodeWorldLogHpSnapshot(const WorldLogHpSnapshot& snapshot) {
    const std::size_t count = std::min(snapshot.reports.size(), kMostHpReports);
    PayloadWriter out;
    WriteHead(out, snapshot);
    WriteParts(out, snapshot);
    out.U16(static_cast<u16>(count));
    auto report = snapshot.reports.begin();
    for (std::size_t i = 0; i < count; ++i, ++report) {
        out.U64(report->first);
        out.U32(report->second.map);
        // Reports keep enemies keyed by handle with an hp and max_hp pair; the block writer takes
        // a flat list, so each report is unrolled first.
        std::vector<EnemyHp> enemies;
        enemies.reserve(report->second.enemies.size());
        for (const auto& [handle, hp] : report->second.enemies) {
            enemies.push_back({handle, hp.first, hp.second});
        }
        WriteEnemiesBlock(out, enemies);
    }
    return out.Take();
}

std::optional<WorldLogHpSnapshot> DecodeWorldLogHpSnapshot(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogHpSnapshot snapshot;
    ReadHead(in, snapshot);
    ReadParts(in, snapshot);
    const u16 count = in.U16();
    // Each report takes at least its source, map and enemy count.
    if (!in.Holds(count, 14)) {
        return std::nullopt;
    }
    // The test above covers only the smallest size of a report. Enemy lists vary in length, so a
    // read can still fail midway, and the loop then stops instead of running through the remaining
    // count.
    for (u16 i = 0; i < count && !in.Failed(); ++i) {
        const u64 source = in.U64();
        const u32 map = in.U32();
        const auto enemies = ReadEnemiesBlock(in);
        // With a repeated source the later map replaces the earlier one, and enemies are merged by
        // handle: handle 1, then handles 1 and 2, leave both, with the later values for 1.
        WorldLogHpReport& report = snapshot.reports[source];
        report.map = map;
        for (const EnemyHp& enemy : enemies) {
            report.enemies[enemy.handle] = {enemy.hp, enemy.max_hp};
        }
    }
    return Whole(std::move(snapshot), in);
}

std::vector<u8> EncodeWorldLogFlagsSnapshot(const WorldLogFlagsSnapshot& snapshot) {
    const std::size_t count = std::min(snapshot.entries.size(), kFlagsSnapshotEntries);
    PayloadWriter out;
    WriteHead(out, snapshot);
    out.U8(snapshot.after_wipe ? 1 : 0);
    out.U8(static_cast<u8>(count));
    // The newest entries sit at the end of the list, so with 100 entries this starts at index 36
    // and keeps their order. Kinds are not filtered here: a single entry of another kind makes the
    // decoder refuse the whole payload.
    for (auto it = snapshot.entries.end() - static_cast<std::ptrdiff_t>(count);
         it != snapshot.entries.end(); ++it) {
        out.U64(it->sequence);
        out.U8(static_cast<u8>(it->kind));
        out.U32(it->a);
    }
    return out.Take();
}

std::optional<WorldLogFlagsSnapshot> DecodeWorldLogFlagsSnapshot(std::span<const u8> payload) {
    PayloadReader in{payload};
    WorldLogFlagsSnapshot snapshot;
    ReadHead(in, snapshot);
    const u8 after_wipe = in.U8();
    if (after_wipe > 1) {
        return std::nullopt;
    }
    snapshot.after_wipe = after_wipe == 1;
    const u8 count = in.U8();
    if (!in.Holds(count, kFlagEntrySize)) {
        return std::nullopt;
    }
    snapshot.entries.reserve(count);
    for (u8 i = 0; i < count; ++i) {
        WorldLogEntry entry;
        entry.sequence = in.U64();
        // Entries take their epoch from the head, so all entries of one snapshot must belong to
        // that epoch.
        entry.epoch = snapshot.epoch;
        const u8 kind = in.U8();
        // Checked before the cast, so no other byte value becomes a WorldLogKind.
        if (kind != static_cast<u8>(WorldLogKind::FlagOn) &&
            kind != static_cast<u8>(WorldLogKind::FlagOff)) {
            return std::nullopt;
        }
        entry.kind = static_cast<WorldLogKind>(kind);
        entry.a = in.U32();
        snapshot.entries.push_back(entry);
    }
    return Whole(std::move(snapshot), in);
}

} // namespace QuillmoorCoop

