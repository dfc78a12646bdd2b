/*
 * Remembers how the latest search for each key ended: a caller asks Lookup first, searches only
 * when told to, then reports back through Found or Missed. New entries all pass through Append,
 * which keeps one per key and at most 16, oldest first. Apart from that, a plain list maps names
 * to addresses, and ParamTableSize measures a table from its row offsets.
 */
#include "model/rules/search_caches.h"

#include <algorithm>
#include <cstring>

namespace Core::Quillmoor {

namespace {

constexpr s64 kFirstWaitMs = 10000;
constexpr s64 kLongestWaitMs = 60000;
constexpr u64 kParamHeader = 64;
constexpr u64 kParamEntry = 24;

bool SameNames(const std::vector<std::string>& a, std::span<const std::string> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

/// 10000 ms after the first miss in a row, doubling up to 60000 ms.
s64 WaitAfter(s32 misses) {
    // The clamp keeps the shift between 0 and 3: 3 misses wait 40000 ms, 4 or more reach 80000 and
    // are cut to 60000.
    const s32 doublings = std::clamp(misses, 1, 4) - 1;
    return std::min(kFirstWaitMs << doublings, kLongestWaitMs);
}

} // namespace

SessionNameCache::LookupResult SessionNameCache::Lookup(u64 key, std::span<const std::string> names, s64 now_ms,
                                                        bool force) const {
    for (const Entry& entry : entries_) {
        if (entry.key != key || !SameNames(entry.names, names)) {
            continue;
        }
        if (entry.found) {
            return {Answer::Found, entry.block};
        }
        if (!force && now_ms - entry.at_ms < WaitAfter(entry.misses)) {
            return {Answer::Wait, {}};
        }
        // A key has one entry at most, so no later one can match; a miss whose wait is over, or a
        // forced lookup, ends as Search.
        break;
    }
    return {};
}

void SessionNameCache::Found(u64 key, std::span<const std::string> names, Block block) {
    Append({key, std::vector<std::string>(names.begin(), names.end()), block, true, 0, 0});
}

void SessionNameCache::Missed(u64 key, std::span<const std::string> names, s64 now_ms) {
    // The streak must be read before Append drops the old entry. A success or other names in
    // between restart it at 1.
    s32 misses = 1;
    for (const Entry& entry : entries_) {
        if (entry.key == key && !entry.found && SameNames(entry.names, names)) {
            misses = entry.misses + 1;
        }
    }
    Append({key, std::vector<std::string>(names.begin(), names.end()), {}, false, now_ms, misses});
}

void SessionNameCache::Keep(Entry entry) {
    Append(std::move(entry));
}

void SessionNameCache::Forget(u64 key) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.key == key; });
}

void SessionNameCache::Append(Entry entry) {
    // Dropping the key's old entry first lets a full cache renew a key without pushing out
    // another.
    Forget(entry.key);
    if (entries_.size() >= kMostEntries) {
        entries_.erase(entries_.begin());
    }
    entries_.push_back(std::move(entry));
}

std::optional<u64> LoadedParamSlots::Slot(std::string_view name) const {
    for (const Entry& slot : slots_) {
        if (slot.name == name) {
            return slot.address;
        }
    }
    return std::nullopt;
}

void LoadedParamSlots::Found(std::string_view name, u64 address) {
    for (Entry& slot : slots_) {
        if (slot.name == name) {
            slot.address = address;
            return;
        }
    }
    slots_.push_back({std::string(name), address});
}

u64 ParamTableSize(std::span<const u8> table, u16 rows, u64 row_size) {
    // With 2 rows of 100 bytes at offsets 112 and 400, the size starts at 64 + 48 = 112 and ends
    // at 500.
    u64 size = kParamHeader + kParamEntry * rows;
    for (u64 row = 0; row < rows; ++row) {
        const u64 at = kParamHeader + kParamEntry * row + 8;
        if (at + 8 > table.size()) {
            break;
        }
        u64 offset = 0;
        std::memcpy(&offset, table.data() + at, sizeof(offset));
        // A sum past the u64 range becomes the largest value; wrapped, it would look like a small
        // table.
        const u64 end = offset > ~u64{0} - row_size ? ~u64{0} : offset + row_size;
        size = std::max(size, end);
    }
    return size;
}

} // namespace Core::Quillmoor
