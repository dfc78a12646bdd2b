/*
 * Reads enemy handles out of a hand-out packet and rewrites the entry list meant for one party
 * member. The boss list is split by member name into bosses to keep back and bosses to give;
 * giving works them into the entries, and the settle filter blanks kept bosses and recent
 * arrivals. Only the filter has memory: a record per member that each call updates, so its calls
 * need one clock that does not run backwards.
 */
#include "model/rules/enemy_hand_out.h"

#include <algorithm>

namespace Core::Quillmoor {

namespace {

constexpr s64 kSettleMs = 1000;

u16 HandleOf(u32 entry) {
    return static_cast<u16>(entry & 0xFFFF);
}

bool Contains(std::span<const u32> list, u32 value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::vector<u32> HandOutIds(std::span<const u8> packet) {
    std::vector<u32> ids;
    if (packet.size() <= 3) {
        return ids;
    }
    const u32 n = u32{packet[0]} | u32{packet[1]} << 8 | u32{packet[2]} << 16 | u32{packet[3]} << 24;
    // The count is capped before it sizes anything. Two entries need 12 bytes; extra bytes at the
    // end are accepted and ignored.
    if (n > kHandOutMostEntries || packet.size() < 4 + std::size_t{4} * n) {
        return ids;
    }
    for (u32 i = 0; i < n; ++i) {
        const std::size_t at = 4 + std::size_t{4} * i;
        const u32 handle = u32{packet[at]} | u32{packet[at + 1]} << 8;
        if (handle != 0xFFFF) {
            ids.push_back(handle);
        }
    }
    return ids;
}

bool HandedOut(std::span<const u32> list, u32 handle) {
    return Contains(list, handle);
}

std::vector<u32> BossesKeptFrom(std::span<const BossHand> hands, std::string_view member) {
    std::vector<u32> out;
    for (const BossHand& hand : hands) {
        // A boss without a member is kept from everyone, even from an empty member name, so the
        // two boss lists never overlap.
        if (hand.member.empty() || hand.member != member) {
            out.push_back(hand.boss);
        }
    }
    return out;
}

std::vector<u32> BossesGivenTo(std::span<const BossHand> hands, std::string_view member) {
    std::vector<u32> out;
    for (const BossHand& hand : hands) {
        if (!hand.member.empty() && hand.member == member) {
            out.push_back(hand.boss);
        }
    }
    return out;
}

std::vector<u32> GiveBosses(std::vector<u32> entries, std::span<const u32> bosses) {
    const auto is_boss = [&](u32 entry) { return Contains(bosses, HandleOf(entry)); };
    for (const u32 boss : bosses) {
        if (std::any_of(entries.begin(), entries.end(), [&](u32 entry) { return HandleOf(entry) == boss; })) {
            continue;
        }
        const auto empty = std::find(entries.begin(), entries.end(), kHandOutHeldEntry);
        if (empty != entries.end()) {
            *empty = boss;
            continue;
        }
        // Searching from the back spares entries that already hold a listed boss. Entries {5, 7}
        // with bosses {9, 5} become {5, 9}; if every entry is a boss, the new one is left out.
        const auto last_other = std::find_if_not(entries.rbegin(), entries.rend(), is_boss);
        if (last_other != entries.rend()) {
            *last_other = boss;
        }
    }
    return entries;
}

std::vector<u32> HandOutSettle::Filter(const std::string& member, std::span<const u32> entries, s64 now_ms,
                                       std::span<const u32> kept) {
    Member& record = members_[member];
    if (now_ms - record.last_ms > kSettleMs) {
        record.seen.clear();
        record.passed.clear();
        record.had_entries = false;
    }
    record.last_ms = now_ms;
    // Read before the update below, so the first list with entries passes whole; empty lists
    // before it do not use that up.
    const bool settling = record.had_entries;
    record.had_entries = record.had_entries || !entries.empty();

    std::set<u16> present;
    std::vector<u32> out;
    out.reserve(entries.size());
    for (const u32 entry : entries) {
        const u16 handle = HandleOf(entry);
        // A kept handle is not marked present, so its record is erased below and it counts as new
        // if it is later given to this member.
        if (Contains(kept, handle)) {
            out.push_back(kHandOutHeldEntry);
            continue;
        }
        present.insert(handle);
        // An existing time is left alone: a handle first seen at 5000 is still held at 5900 and
        // passes at 6000.
        const s64 first_seen = record.seen.try_emplace(handle, now_ms).first->second;
        if (settling && !record.passed.contains(handle) && now_ms - first_seen < kSettleMs) {
            out.push_back(kHandOutHeldEntry);
            continue;
        }
        record.passed.insert(handle);
        out.push_back(entry);
    }
    // Missing from a single call forgets a handle, so its wait starts again when it returns.
    std::erase_if(record.seen, [&](const auto& item) { return !present.contains(item.first); });
    std::erase_if(record.passed, [&](u16 handle) { return !present.contains(handle); });
    return out;
}

} // namespace Core::Quillmoor
