// Seeds of world_log_fuzz: one payload of each reader, written by the co-op
// model's own writers, behind its reader byte (with bit 7, the trailing-byte
// check, set on every seed).

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/datagram_input.h"
#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_payloads.h"
#include "model/coop/world_log_snapshot_frames.h"

namespace {

using namespace QuillmoorCoop;

// The handle 4000000000 is above 2^31, so it comes back wrong if a writer or reader treats handles
// as signed.
WorldLogKills Kills() {
    return {{0x15000000u, {3, 17, 4000000000u}}, {0x0a010000u, {9}}};
}

// Sequences run without a gap from `first`: with `first` 8 the five entries get 8 to 12 and the
// ids 108 to 112. The caller's last sequence, 12, has to match the end of that run.
std::vector<WorldLogEntry> Entries(u64 epoch, u64 first) {
    const WorldLogKind kinds[] = {WorldLogKind::Kill, WorldLogKind::FlagOn, WorldLogKind::Shown,
                                  WorldLogKind::MapFlagOff, WorldLogKind::HpSource};
    std::vector<WorldLogEntry> entries;
    for (const WorldLogKind kind : kinds) {
        const u64 sequence = first + entries.size();
        entries.push_back({sequence, epoch, 0x15000000u, kind, static_cast<u32>(100 + sequence), 7});
    }
    return entries;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = FuzzInput::CorpusFolder(argc, argv);
    if (folder.empty()) {
        return 2;
    }
    const u64 epoch = WorldLogEpoch(0x1357u, 2);
    std::vector<std::pair<std::string, std::vector<u8>>> seeds;
    const auto add = [&](std::string name, u8 reader, std::vector<u8> payload) {
        // The fuzz target takes the reader from the low four bits, so `reader` must stay below 16;
        // reader 5 becomes 0x85. The payload is a copy, so the caller's vector keeps no reader
        // byte and can still be decoded directly.
        payload.insert(payload.begin(), static_cast<u8>(0x80 | reader));
        seeds.emplace_back(std::move(name), std::move(payload));
    };

    add("proposal", 0, EncodeWorldLogProposal({"member-a", epoch, 0x1357u, 4, Kills()}));
    for (const WorldLogBatch& batch : BatchWorldLog("host", epoch, 12, Entries(epoch, 8))) {
        add("batch", 1, EncodeWorldLogBatch(batch));
    }
    add("snapshot-request", 2, EncodeWorldLogSnapshotRequest({"member-a", epoch, 5}));
    add("snapshot-kills", 3, EncodeWorldLogSnapshot({"host", epoch, 12, 0, 2, Kills()}));
    add("snapshot-shown", 4,
        EncodeWorldLogShownSnapshot({"host", epoch, 12, 1, 3, 0x0a010000u, {{9, 0x1f}, {12, 0x08}}}));
    add("flag-proposal", 5,
        EncodeWorldLogFlagProposal({"member-b", epoch, 0x2469u, {{1, 7000, true}, {2, -1, false}}}));
    std::vector<u8> state(kMapStateBytes);
    state[0] = 0x81;
    state[kMapStateBytes - 1] = 0x40;
    add("snapshot-map-state", 6,
        EncodeWorldLogMapStateSnapshot({"host", epoch, 12, 0x15000000u, state, {-5, 7}}));
    const std::vector<EnemyHp> enemies{{1, -20, 100}, {2, 50, 50}};
    add("hp-proposal", 7,
        EncodeWorldLogHpProposal({"member-a", epoch, 0x1357u, 3, 0x15000000u, 0xAB00000001ull, enemies}));
    WorldLogHpTable table;
    table[0xAB00000001ull] = {0x15000000u, {{1, {-20, 100}}, {2, {50, 50}}}};
    add("snapshot-hp", 8, EncodeWorldLogHpSnapshot({"host", epoch, 12, 0, 1, table}));
    std::vector<WorldLogEntry> flags{{10, epoch, 0, WorldLogKind::FlagOn, 7000, 0},
                                     {11, epoch, 0, WorldLogKind::FlagOff, 7001, 0}};
    add("snapshot-flags", 9, EncodeWorldLogFlagsSnapshot({"host", epoch, 12, flags, true}));
    add("enemy-hp", 10, EncodeEnemyHp(0xAB00000001ull, enemies));
    // The two characters hold opposite values in each of the five bools, so a swapped or dropped
    // bit changes the bytes.
    const std::vector<CharacterShown> shown{{9, true, false, true, false, true}, {12, false, true, false, true, false}};
    add("shown", 11, EncodeShownCharacters(shown));
    add("start", 12, EncodeWorldLogStart(epoch, true));
    add("show", 13, EncodeWorldLogShow(0x0a010000u, shown));
    // Bit 7 changes nothing for this seed: reader 14 takes every byte after the map, so the target
    // skips the longer and cut payloads.
    add("map-state-input", 14, EncodeWorldLogMapStateInput(0x15000000u, state));
    add("return-point", 15, EncodeWorldLogReturnPointInput({-5, 7}));

    // What the readers take but the writers write otherwise: an empty batch
    // whose first-sequence field is not last + 1 (found by this target), a
    // shown entry whose kind byte disagrees with its bits, a shown bits byte
    // with the ignored bits set.
    std::vector<u8> empty_batch = EncodeWorldLogBatch({"host", epoch, 12, {}});
    // The offset is the name's length byte, the four letters of "host", then epoch (8), last
    // sequence (8) and entry count (1). It hits the low byte of the first sequence: 13 (0x0D)
    // becomes 0x57. Another name length moves the field.
    empty_batch[1 + 4 + 17] ^= 0x5A;
    add("batch-empty-first", 1, empty_batch);
    std::vector<u8> shown_batch =
        EncodeWorldLogBatch({"host", epoch, 12, {{12, epoch, 0x0a010000u, WorldLogKind::Shown, 9, 0x13}}});
    // The first entry starts 25 bytes after the name, with its kind byte. The value 0x13 makes the
    // writer put 0x13 there; 0x1F is still a shown kind but disagrees with it.
    shown_batch[1 + 4 + 25] = 0x1F;
    add("batch-shown-kind-byte", 1, shown_batch);
    // One character: four id bytes, then the bits byte, which writes back as 0x1F.
    const std::vector<u8> ignored_bits{9, 0, 0, 0, 0xFF};
    add("shown-ignored-bits", 11, ignored_bits);
    // Checked before the first file is written, so a refusal here leaves the folder untouched.
    if (!DecodeWorldLogBatch(empty_batch) || !DecodeWorldLogBatch(shown_batch) ||
        !DecodeShownCharacters(ignored_bits)) {
        std::fprintf(stderr, "a seed of what the readers take is refused\n");
        return 1;
    }

    int index = 0;
    for (const auto& [name, bytes] : seeds) {
        // The index keeps names apart when `BatchWorldLog` returns several batches, all named
        // "batch".
        if (!FuzzInput::WriteSeed(folder, std::to_string(index++) + "-" + name, bytes)) {
            return 1;
        }
    }
    return 0;
}
