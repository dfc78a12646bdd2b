#pragma once

// A two-level table from guest page number to an entry: 1024 first-level
// pointers made at construction, second-level tables of 1024 entries taken
// from a pool on the first write to one of their pages and kept until the
// table goes. Pages at or above the covered space have no entry at all.

#include <array>
#include <memory>

#include "common/object_pool.h"
#include "common/types.h"

namespace VideoCore {

template <typename Traits>
class MultiLevelPageTable {
public:
    using Entry = typename Traits::Entry;
    static constexpr u32 kPageBits = Traits::PageBits;
    static constexpr u32 kSecondLevelBits = Traits::SecondLevelBits;
    static constexpr u32 kFirstLevelBits = Traits::AddressSpaceBits - kPageBits - kSecondLevelBits;
    static constexpr u64 kFirstLevelEntries = u64{1} << kFirstLevelBits;
    static constexpr u64 kSecondLevelEntries = u64{1} << kSecondLevelBits;
    static constexpr u64 kNumPages = u64{1} << (Traits::AddressSpaceBits - kPageBits);
    static constexpr u64 kAddressLimit = u64{1} << Traits::AddressSpaceBits;

    struct Table {
        std::array<Entry, kSecondLevelEntries> entries{};
    };

    MultiLevelPageTable()
        : first_level{std::make_unique<Table*[]>(kFirstLevelEntries)}, pool{kSecondLevelEntries} {}

    /// The entry of a page, or null when its table was never written.
    Entry* Find(u64 page) const {
        if (page >= kNumPages) {
            return nullptr;
        }
        Table* const table = first_level[page >> kSecondLevelBits];
        return table != nullptr ? &table->entries[page & (kSecondLevelEntries - 1)] : nullptr;
    }

    /// The entry of a page below kNumPages, making its table.
    Entry& operator[](u64 page) {
        Table*& table = first_level[page >> kSecondLevelBits];
        if (table == nullptr) {
            table = pool.Create();
            ++tables;
        }
        return table->entries[page & (kSecondLevelEntries - 1)];
    }

    /// Second-level tables made so far.
    u64 Tables() const { return tables; }

private:
    std::unique_ptr<Table*[]> first_level;
    Common::ObjectPool<Table> pool;
    u64 tables = 0;
};

} // namespace VideoCore
