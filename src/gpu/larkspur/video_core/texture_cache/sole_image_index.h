#pragma once

// The registered images that are alone at their guest address, by address,
// for a lookup that reads them without the cache lock: an open-addressed
// table (linear probing, deletion by shifting back, no tombstones) of
// records made of atomic words, grown in place inside one reservation of
// address space, so that a reader never meets freed memory. One writer at a
// time (the cache lock held) changes it inside a sequence that is odd while
// it works; a reader takes a record, and whatever else it reads meanwhile,
// only when the sequence was even and the same before and after. A record's
// image pointer is null or an image's address (their storage never moves).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include "common/assert.h"
#include "common/slot_vector_pages.h"
#include "common/types.h"

namespace VideoCore {

struct Image;

class SoleImageIndex {
public:
    /// What a record holds of its image (the address 0 is no record).
    struct Record {
        u64 address = 0;
        u64 size_depth = 0;     ///< guest size | depth << 32
        u64 extent = 0;         ///< width | height << 32
        u64 format_type = 0;    ///< pixel format | image type << 32
        u64 levels_layers = 0;  ///< levels | layers << 32
        const Image* image = nullptr;
        u32 id = ~0u;
    };

    /// Records at most: 2^21 (64 bytes each, 128 MiB of address space, of
    /// which only what the records in use need is committed). Past half of
    /// it an insertion is dropped: its image is found with the lock.
    static constexpr u64 kMaxSlots = u64{1} << 21;
    static constexpr u64 kFirstSlots = 1024;

    SoleImageIndex() = default;
    ~SoleImageIndex() {
        if (storage != nullptr) {
            Common::SlotVectorReleasePages(storage, kMaxSlots * sizeof(Slot));
        }
    }
    SoleImageIndex(const SoleImageIndex&) = delete;
    SoleImageIndex& operator=(const SoleImageIndex&) = delete;

    /// Writer: adds the record of an address that has none.
    void Insert(const Record& record) {
        ASSERT(record.address != 0);
        if (count + 1 > kMaxSlots / 2) {
            return;
        }
        Begin();
        if (storage == nullptr || count + 1 > Capacity() / 2) {
            Grow();
        }
        Place(record);
        ++count;
        End();
    }

    /// Writer: removes the record of an address (none: nothing).
    void Erase(u64 address) {
        if (storage == nullptr) {
            return;
        }
        const u64 m = mask.load(std::memory_order_relaxed);
        u64 i = Home(address, m);
        for (;; i = (i + 1) & m) {
            const u64 at = slots[i].address.load(std::memory_order_relaxed);
            if (at == 0) {
                return;
            }
            if (at == address) {
                break;
            }
        }
        Begin();
        // Shift the records after it back, each no further than its home.
        for (u64 j = (i + 1) & m;; j = (j + 1) & m) {
            const u64 at = slots[j].address.load(std::memory_order_relaxed);
            if (at == 0) {
                break;
            }
            const u64 home = Home(at, m);
            if (((j - home) & m) >= ((j - i) & m)) {
                Copy(slots[j], slots[i]);
                i = j;
            }
        }
        Clear(slots[i]);
        --count;
        End();
    }

    /// Writer: the record of an address, if any.
    bool Contains(u64 address) const {
        Record record;
        return storage != nullptr && Probe(address, record);
    }

    /// Reader: the sequence to hand to Validate, or odd while a writer works.
    u64 ReadBegin() const { return sequence.load(std::memory_order_acquire); }
    /// Reader: false when no record holds the address (or the table is being
    /// changed); the record read is trusted only after Validate.
    bool Probe(u64 address, Record& out) const {
        Slot* const table = slots_view.load(std::memory_order_acquire);
        if (table == nullptr) {
            return false;
        }
        const u64 m = mask.load(std::memory_order_relaxed);
        // Bounded, as a reader racing a writer may see any mix of records.
        for (u64 n = 0, i = Home(address, m); n <= m; ++n, i = (i + 1) & m) {
            const Slot& slot = table[i];
            const u64 at = slot.address.load(std::memory_order_relaxed);
            if (at == 0) {
                return false;
            }
            if (at != address) {
                continue;
            }
            out.address = at;
            out.size_depth = slot.size_depth.load(std::memory_order_relaxed);
            out.extent = slot.extent.load(std::memory_order_relaxed);
            out.format_type = slot.format_type.load(std::memory_order_relaxed);
            out.levels_layers = slot.levels_layers.load(std::memory_order_relaxed);
            out.image = slot.image.load(std::memory_order_relaxed);
            out.id = static_cast<u32>(slot.id.load(std::memory_order_relaxed));
            return true;
        }
        return false;
    }
    /// Reader: whether nothing changed since ReadBegin answered `begin`.
    bool Validate(u64 begin) const {
        std::atomic_thread_fence(std::memory_order_acquire);
        return (begin & 1) == 0 && sequence.load(std::memory_order_relaxed) == begin;
    }

    u64 Count() const { return count; }
    u64 Capacity() const { return mask.load(std::memory_order_relaxed) + 1; }

private:
    struct alignas(64) Slot {
        std::atomic<u64> address{0};
        std::atomic<u64> size_depth{0};
        std::atomic<u64> extent{0};
        std::atomic<u64> format_type{0};
        std::atomic<u64> levels_layers{0};
        std::atomic<const Image*> image{nullptr};
        std::atomic<u64> id{0};
    };
    static_assert(sizeof(Slot) == 64);

    static u64 Home(u64 address, u64 m) {
        u64 k = address;
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return k & m;
    }

    void Begin() {
        sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void End() {
        sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    static void Store(Slot& slot, const Record& r) {
        slot.size_depth.store(r.size_depth, std::memory_order_relaxed);
        slot.extent.store(r.extent, std::memory_order_relaxed);
        slot.format_type.store(r.format_type, std::memory_order_relaxed);
        slot.levels_layers.store(r.levels_layers, std::memory_order_relaxed);
        slot.image.store(r.image, std::memory_order_relaxed);
        slot.id.store(r.id, std::memory_order_relaxed);
        slot.address.store(r.address, std::memory_order_relaxed);
    }
    static Record Load(const Slot& slot) {
        Record r;
        r.address = slot.address.load(std::memory_order_relaxed);
        r.size_depth = slot.size_depth.load(std::memory_order_relaxed);
        r.extent = slot.extent.load(std::memory_order_relaxed);
        r.format_type = slot.format_type.load(std::memory_order_relaxed);
        r.levels_layers = slot.levels_layers.load(std::memory_order_relaxed);
        r.image = slot.image.load(std::memory_order_relaxed);
        r.id = static_cast<u32>(slot.id.load(std::memory_order_relaxed));
        return r;
    }
    static void Copy(const Slot& from, Slot& to) { Store(to, Load(from)); }
    static void Clear(Slot& slot) { Store(slot, Record{}); }

    void Place(const Record& record) {
        const u64 m = mask.load(std::memory_order_relaxed);
        u64 i = Home(record.address, m);
        while (slots[i].address.load(std::memory_order_relaxed) != 0) {
            i = (i + 1) & m;
        }
        Store(slots[i], record);
    }

    /// Inside a change: doubles the slots (the first time, reserves and makes
    /// the first ones) and places the records again.
    void Grow() {
        if (storage == nullptr) {
            storage = Common::SlotVectorReservePages(kMaxSlots * sizeof(Slot));
            slots = static_cast<Slot*>(storage);
            Commit(0, kFirstSlots);
            mask.store(kFirstSlots - 1, std::memory_order_relaxed);
            slots_view.store(slots, std::memory_order_release);
            return;
        }
        const u64 old_slots = Capacity();
        std::vector<Record> records;
        records.reserve(count);
        for (u64 i = 0; i < old_slots; ++i) {
            if (slots[i].address.load(std::memory_order_relaxed) != 0) {
                records.push_back(Load(slots[i]));
                Clear(slots[i]);
            }
        }
        Commit(old_slots, old_slots * 2);
        mask.store(old_slots * 2 - 1, std::memory_order_relaxed);
        for (const Record& record : records) {
            Place(record);
        }
    }

    void Commit(u64 from, u64 to) {
        Common::SlotVectorCommitPages(slots + from, (to - from) * sizeof(Slot));
        for (u64 i = from; i < to; ++i) {
            new (&slots[i]) Slot{};
        }
    }

    std::atomic<u64> sequence{0};
    std::atomic<u64> mask{0};
    std::atomic<Slot*> slots_view{nullptr};
    void* storage = nullptr;
    Slot* slots = nullptr;
    u64 count = 0;
};

} // namespace VideoCore
