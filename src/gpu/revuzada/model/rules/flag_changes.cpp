/*
 * Turns two snapshots of a flag block into lists of flags that went on and off, then picks the
 * changes to send out. ChangedFlags produces the lists, and the filters ask the flag table for
 * each flag's rule. Two stateful classes hold back further changes: one remembers per map what
 * changed during the load, the other matches changes against recent writes by the team. Both take
 * times from the caller and compare them in milliseconds.
 */
#include "model/rules/flag_changes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "model/rules/flag_table.h"

namespace Core::Quillmoor {

namespace {

/// Appends the flags of the differing bits of one byte pair.
inline void ByteChanges(u8 before, u8 after, u32 first_flag, FlagChanges& out) {
    // Each pass handles the highest differing bit and clears it. For before 0x00 and after 0x41
    // the difference is 0x41, which puts first_flag + 1 and then first_flag + 7 into the on list.
    u32 diff = static_cast<u32>(before ^ after);
    while (diff != 0) {
        const int j = std::countl_zero(static_cast<u8>(diff));
        const u32 mask = 0x80u >> j;
        const s32 flag = static_cast<s32>(first_flag + static_cast<u32>(j));
        ((after & mask) != 0 ? out.on : out.off).push_back(flag);
        diff &= ~mask;
    }
}

} // namespace

FlagChanges ChangedFlags(u32 block, u32 group_size, std::span<const u8> before, std::span<const u8> after) {
    FlagChanges out;
    const std::size_t size = std::min(before.size(), after.size());
    const u32 base = block * group_size;
    const u8* const a = before.data();
    const u8* const b = after.data();
    // Copied with memcpy because the snapshot bytes need not be aligned for a 64-bit read.
    const auto word = [&](std::size_t at) {
        u64 x = 0;
        u64 y = 0;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        return x ^ y;
    };
    // The differing bytes of one word, lowest address first (the word is read
    // in little-endian order, so byte k is bits 8k..8k+7).
    const auto word_changes = [&](std::size_t at, u64 diff) {
        while (diff != 0) {
            // With at = 8 and diff = 0x50000, 16 trailing zero bits give k = 8 + 2 = 10, so the
            // byte's flags start at base + 80. The whole byte is then cleared, as ByteChanges has
            // dealt with all its bits.
            const std::size_t k = at + static_cast<std::size_t>(std::countr_zero(diff) / 8);
            ByteChanges(a[k], b[k], base + static_cast<u32>(8 * k), out);
            diff &= ~(u64{0xFF} << (8 * (k - at)));
        }
    };
    static_assert(std::endian::native == std::endian::little, "words are read in little-endian order");
    std::size_t i = 0;
    // Four words at a time while nothing differs.
    for (; i + 32 <= size; i += 32) {
        const u64 w0 = word(i);
        const u64 w1 = word(i + 8);
        const u64 w2 = word(i + 16);
        const u64 w3 = word(i + 24);
        if ((w0 | w1 | w2 | w3) == 0) {
            continue;
        }
        word_changes(i, w0);
        word_changes(i + 8, w1);
        word_changes(i + 16, w2);
        word_changes(i + 24, w3);
    }
    for (; i + 8 <= size; i += 8) {
        word_changes(i, word(i));
    }
    // What is left is shorter than a word and must be read bytewise to stay inside the spans. A
    // size of 45 takes one round of 32 bytes, one word and five single bytes.
    for (; i < size; ++i) {
        if (a[i] != b[i]) {
            ByteChanges(a[i], b[i], base + static_cast<u32>(8 * i), out);
        }
    }
    return out;
}

std::vector<FlagUpdate> FlagsToShare(const FlagChanges& changes) {
    std::vector<FlagUpdate> out;
    for (const s32 flag : changes.on) {
        if (SharedWithParty(flag)) {
            out.emplace_back(flag, true);
        }
    }
    for (const s32 flag : changes.off) {
        if (SharesClearsWithParty(flag)) {
            out.emplace_back(flag, false);
        }
    }
    return out;
}

std::vector<FlagUpdate> LoneGuestFlagsToShare(const FlagChanges& changes, u32 packed_map) {
    // A map owns 10000 flags: packed map 0x18010000 covers 12410000 to 12419999. The bounds are
    // s64 to compare with any flag without overflow.
    const s64 low = MapFlagBase(packed_map);
    const s64 high = low + 10000;
    const auto posts = [&](s32 flag) {
        if (flag < low || flag >= high) {
            return false;
        }
        const FlagRule rule = RuleFor(flag);
        return rule.policy == FlagPolicy::HostWorld && rule.Has(FlagCategory::kOneVisit);
    };
    std::vector<FlagUpdate> out;
    for (const s32 flag : changes.on) {
        if (posts(flag)) {
            out.emplace_back(flag, true);
        }
    }
    for (const s32 flag : changes.off) {
        if (posts(flag)) {
            out.emplace_back(flag, false);
        }
    }
    std::sort(out.begin(), out.end()); // by flag, false before true
    return out;
}

std::vector<FlagUpdate> LoneGuestShares::Take(const FlagChanges& changes, u32 packed_map, s64 since_load_ms) {
    // The set for a map outlives later loads of it, and nothing here removes a flag from it. A
    // flag held once stays unposted on that map while this object lives.
    std::unordered_set<s32>& held = held_[packed_map];
    std::vector<FlagUpdate> updates = LoneGuestFlagsToShare(changes, packed_map);
    // A change at 7999 ms is held and one at 8000 ms may be posted. Only flags that passed the
    // filter above are remembered.
    if (since_load_ms < kGraceMs) {
        for (const FlagUpdate& update : updates) {
            held.insert(update.first);
        }
        return {};
    }
    std::erase_if(updates, [&](const FlagUpdate& update) { return held.contains(update.first); });
    return updates;
}

void TeamFlagWrites::Note(s32 flag, bool on, s64 now_ms) {
    // Old notes are dropped on each new note, which keeps the map from growing without end. A flag
    // has one note, so a newer write replaces the older value and time.
    std::erase_if(notes_, [&](const auto& entry) { return now_ms - entry.second.at > kKeepMs; });
    notes_[flag] = {on, now_ms};
}

u64 TeamFlagWrites::LeaveOut(FlagChanges& changes, s64 now_ms) {
    u64 removed = 0;
    const auto written = [&](s32 flag, bool on) {
        // The value must match too: a note that the flag went on does not hide a change to off,
        // and stays for a later match. Erasing the note on a match lets a second identical change
        // through as the player's own.
        const auto it = notes_.find(flag);
        if (it == notes_.end() || it->second.on != on || now_ms - it->second.at > kKeepMs) {
            return false;
        }
        notes_.erase(it);
        ++removed;
        return true;
    };
    std::erase_if(changes.on, [&](s32 flag) { return written(flag, true); });
    std::erase_if(changes.off, [&](s32 flag) { return written(flag, false); });
    return removed;
}

} // namespace Core::Quillmoor
