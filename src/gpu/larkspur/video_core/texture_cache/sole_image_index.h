#pragma once

// The registered images that are alone at their guest address, by address,
// for a lookup that reads them without the cache lock: an open-addressed
// table (linear probing, deletion by shifting back, no tombstones) of
// records made of atomic words, grown in place inside one reservation of
// address space, so that a reader never meets freed memory. One writer at a
// time (the cache lock held) changes it inside a sequence that is odd while
// it works; a reader takes a record, and whatever else it reads meanwhile,
// only when the sequence was even and the same before and after. A record is
// four words (two to a cache line), its fields packed: one whose values do
// not fit is not kept (its image is found with the lock). Every word a
// reader may read is only ever accessed atomically: the slots are plain
// words in pages the system gives zeroed (an empty slot), read and written
// through atomic references, never constructed over.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "common/assert.h"
#include "common/slot_vector_pages.h"
#include "common/types.h"

namespace VideoCore {

class SoleImageIndex {
public:
    /// What a record holds of its image (the address 0 is no record).
    struct Record {
        u64 address = 0;        ///< below 2^40
        u64 size_depth = 0;     ///< guest size | depth << 32
        u64 extent = 0;         ///< width | height << 32
        u32 format = 0;
        u32 type = 0;           ///< below 256
        u32 levels = 0;         ///< below 256
        u32 layers = 0;         ///< below 65536
        u32 id = ~0u;           ///< the image's slot, below 2^24
    };

    /// A guest address mixed so that every bit of it reaches the low bits
    /// (the 64-bit finaliser of MurmurHash3): image addresses, a few KiB or
    /// MiB apart, spread over a table's buckets.
    static u64 HashAddress(u64 k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return k;
    }

    /// Whether a record of these values can be kept.
    static bool Fits(const Record& r) {
        return r.address != 0 && r.address < (u64{1} << 40) && r.id < (1u << 24) &&
               r.type < 256 && r.levels < 256 && r.layers < 65536;
    }

    /// Records at most: 2^21 (32 bytes each, 64 MiB of address space, of
    /// which only what the records in use need is committed). Past three
    /// quarters of it an insertion is dropped: its image is found with the lock.
    static constexpr u64 kMaxSlots = u64{1} << 21;
    static constexpr u64 kFirstSlots = 2048;

    SoleImageIndex() = default;
    ~SoleImageIndex() {
        if (storage != nullptr) {
            Common::SlotVectorReleasePages(storage, kMaxSlots * sizeof(Slot));
        }
    }
    SoleImageIndex(const SoleImageIndex&) = delete;
    SoleImageIndex& operator=(const SoleImageIndex&) = delete;

    /// Writer: adds the record of an address that has none (none that does
    /// not fit).
    void Insert(const Record& record) {
        if (!Fits(record) || count + 1 > kMaxSlots / 4 * 3) {
            return;
        }
        Begin();
        if (storage == nullptr || count + 1 > Capacity() / 4 * 3) {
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
            const u64 word = Get(slots[i].a);
            if (word == 0) {
                return;
            }
            if ((word & kAddressMask) == address) {
                break;
            }
        }
        Begin();
        // Shift the records after it back, each no further than its home.
        for (u64 j = (i + 1) & m;; j = (j + 1) & m) {
            const u64 word = Get(slots[j].a);
            if (word == 0) {
                break;
            }
            const u64 home = Home(word & kAddressMask, m);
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
        // The mask of a grown table is published after its new slots are
        // committed: a reader that sees it may read all of them.
        const u64 m = mask.load(std::memory_order_acquire);
        // Bounded, as a reader racing a writer may see any mix of records.
        for (u64 n = 0, i = Home(address, m); n <= m; ++n, i = (i + 1) & m) {
            const Slot& slot = table[i];
            const u64 a = Get(slot.a);
            if (a == 0) {
                return false;
            }
            if ((a & kAddressMask) != address) {
                continue;
            }
            out = Load(slot);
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
    static constexpr u64 kAddressMask = (u64{1} << 40) - 1;

    /// a: address | id << 40; b: size and depth; c: width and height;
    /// d: format | layers << 32 | levels << 48 | type << 56. All zero: empty.
    struct alignas(32) Slot {
        u64 a;
        u64 b;
        u64 c;
        u64 d;
    };
    static_assert(sizeof(Slot) == 32);
    static_assert(std::atomic_ref<u64>::required_alignment <= alignof(u64));

    /// Relaxed atomic accesses of a slot's words (the sequence orders them).
    static u64 Get(const u64& word) {
        return std::atomic_ref<u64>(const_cast<u64&>(word)).load(std::memory_order_relaxed);
    }
    static void Put(u64& word, u64 value) {
        std::atomic_ref<u64>(word).store(value, std::memory_order_relaxed);
    }

    static Record Unpack(u64 a, u64 b, u64 c, u64 d) {
        Record r;
        r.address = a & kAddressMask;
        r.id = static_cast<u32>(a >> 40);
        r.size_depth = b;
        r.extent = c;
        r.format = static_cast<u32>(d);
        r.layers = static_cast<u32>((d >> 32) & 0xFFFF);
        r.levels = static_cast<u32>((d >> 48) & 0xFF);
        r.type = static_cast<u32>(d >> 56);
        return r;
    }

    static u64 Home(u64 address, u64 m) { return HashAddress(address) & m; }

    void Begin() {
        sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void End() {
        sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    static void Store(Slot& slot, const Record& r) {
        Put(slot.b, r.size_depth);
        Put(slot.c, r.extent);
        Put(slot.d, u64{r.format} | u64{r.layers} << 32 | u64{r.levels} << 48 | u64{r.type} << 56);
        Put(slot.a, r.address == 0 ? 0 : r.address | u64{r.id} << 40);
    }
    static Record Load(const Slot& slot) {
        return Unpack(Get(slot.a), Get(slot.b), Get(slot.c), Get(slot.d));
    }
    static void Copy(const Slot& from, Slot& to) { Store(to, Load(from)); }
    static void Clear(Slot& slot) { Store(slot, Record{}); }

    void Place(const Record& record) {
        const u64 m = mask.load(std::memory_order_relaxed);
        u64 i = Home(record.address, m);
        while (Get(slots[i].a) != 0) {
            i = (i + 1) & m;
        }
        Store(slots[i], record);
    }

    /// Inside a change: doubles the slots (the first time, reserves and
    /// commits the first ones) and places the records again. Committed pages
    /// were never used, so the system gives them zeroed: empty slots, which
    /// no store makes (a reader may read them as soon as it sees the mask).
    void Grow() {
        if (storage == nullptr) {
            storage = Common::SlotVectorReservePages(kMaxSlots * sizeof(Slot));
            slots = static_cast<Slot*>(storage);
            Common::SlotVectorCommitPages(slots, kFirstSlots * sizeof(Slot));
            mask.store(kFirstSlots - 1, std::memory_order_release);
            slots_view.store(slots, std::memory_order_release);
            return;
        }
        const u64 old_slots = Capacity();
        std::vector<Record> records;
        records.reserve(count);
        for (u64 i = 0; i < old_slots; ++i) {
            if (Get(slots[i].a) != 0) {
                records.push_back(Load(slots[i]));
                Clear(slots[i]);
            }
        }
        Common::SlotVectorCommitPages(slots + old_slots, old_slots * sizeof(Slot));
        mask.store(old_slots * 2 - 1, std::memory_order_release);
        for (const Record& record : records) {
            Place(record);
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
