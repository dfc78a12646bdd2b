#pragma once

// Two caches that spare the game side repeated searches of game memory: where
// a session member's online id was found (or that the search failed, tried
// again after a growing wait), and where each named param table was found;
// and the size a game param table takes. The caller holds them under its lock.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

class SessionNameCache {
public:
    static constexpr std::size_t kMostEntries = 16;

    struct Block {
        u64 address = 0;
        u64 size = 0;

        bool operator==(const Block&) const = default;
    };

    struct Entry {
        u64 key = 0; ///< the game's session member record
        std::vector<std::string> names; ///< the online ids searched for
        Block block;
        bool found = false;
        s64 at_ms = 0; ///< when the search failed
        s32 misses = 0; ///< failed searches in a row

        bool operator==(const Entry&) const = default;
    };

    enum class Answer : u8 {
        Search = 0, ///< search now
        Found = 1,  ///< in the block
        Wait = 2,   ///< the last search failed too recently
    };

    struct LookupResult {
        Answer kind = Answer::Search;
        Block block; ///< zero unless found

        bool operator==(const LookupResult&) const = default;
    };

    /// Found for an entry of the key with the same names in the same order;
    /// Wait after a miss for 10000, 20000, 40000 and then 60000 ms (unless
    /// forced); Search otherwise.
    LookupResult Lookup(u64 key, std::span<const std::string> names, s64 now_ms, bool force) const;
    void Found(u64 key, std::span<const std::string> names, Block block);
    void Missed(u64 key, std::span<const std::string> names, s64 now_ms);
    void Keep(Entry entry);
    void Forget(u64 key);

    const std::vector<Entry>& Entries() const { return entries_; }

private:
    void Append(Entry entry);

    std::vector<Entry> entries_; ///< oldest first
};

/// The game address where each named param table was found.
class LoadedParamSlots {
public:
    std::optional<u64> Slot(std::string_view name) const;
    void Found(std::string_view name, u64 address);

private:
    struct Entry {
        std::string name;
        u64 address = 0;
    };
    std::vector<Entry> slots_;
};

/// The bytes a param table takes: its header and row entries, and the data of
/// its farthest row. Entries that lie past the span are not read.
u64 ParamTableSize(std::span<const u8> table, u16 rows, u64 row_size);

} // namespace Core::Quillmoor
