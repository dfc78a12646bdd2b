#pragma once

// Least-recently-used lists of items stamped with ticks, linked from the
// oldest (head) to the most recent (tail). `LeastRecentlyUsedCache` keeps
// its items (keys) in a deque addressed by index, freed indices reused
// first in, first out; `SlotLeastRecentlyUsedList` links records that the
// caller keeps by slot (slot i is item i). Both link and walk the same way
// (`LruLinks`).

#include <deque>

#include "common/types.h"

namespace Common {

/// The links and the walk of a list whose items `Derived` keeps: its
/// `Record(index)` is an item's record with `prev` and `next` (indices,
/// kNone at the ends), its `TickOf(record)` and `SetTick(record, tick)` the
/// item's tick.
template <typename Derived, typename Index>
class LruLinks {
public:
    static constexpr Index kNone = static_cast<Index>(~u64{0});

    /// When the item's tick is below `tick`: set it and move the item to the tail.
    void Touch(Index index, u64 tick) {
        auto& record = Self().Record(index);
        if (Derived::TickOf(record) >= tick) {
            return;
        }
        Derived::SetTick(record, tick);
        if (index == tail) {
            return;
        }
        Unlink(index);
        Link(index);
    }

    /// Walks from the oldest item while its tick is at most `limit` (signed
    /// comparison), calling `visit(index, record, tick)`, which returns false
    /// to stop. The next item is read before, so the visit may free or move
    /// the item it was given.
    template <typename Visit>
    void Walk(u64 limit, Visit&& visit) {
        Index index = head;
        while (index != kNone) {
            const auto& record = Self().Record(index);
            const u64 tick = Derived::TickOf(record);
            if (static_cast<s64>(tick) > static_cast<s64>(limit)) {
                return;
            }
            const Index next = record.next;
            if (!visit(index, record, tick)) {
                return;
            }
            index = next;
        }
    }

    Index Head() const { return head; }
    Index Tail() const { return tail; }

protected:
    /// Links the item at the tail.
    void Link(Index index) {
        auto& record = Self().Record(index);
        record.prev = tail;
        record.next = kNone;
        if (tail != kNone) {
            Self().Record(tail).next = index;
        } else {
            head = index;
        }
        tail = index;
    }

    /// Unlinks the item; its own links are cleared.
    void Unlink(Index index) {
        auto& record = Self().Record(index);
        if (record.prev != kNone) {
            Self().Record(record.prev).next = record.next;
        } else if (head == index) {
            head = record.next;
        }
        if (record.next != kNone) {
            Self().Record(record.next).prev = record.prev;
        } else if (tail == index) {
            tail = record.prev;
        }
        record.prev = kNone;
        record.next = kNone;
    }

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    Index head = kNone;
    Index tail = kNone;
};

template <typename Key, typename Tick>
class LeastRecentlyUsedCache : public LruLinks<LeastRecentlyUsedCache<Key, Tick>, u64> {
    using Links = LruLinks<LeastRecentlyUsedCache<Key, Tick>, u64>;
    friend Links;

public:
    static constexpr u64 kNone = Links::kNone;

    struct Item {
        Key key{};
        Tick tick = 0;
        u64 next = kNone;
        u64 prev = kNone;
    };

    /// A fresh item (unlinked); the caller fills key and tick, then Link().
    u64 Build() {
        if (!free_items.empty()) {
            const u64 index = free_items.front();
            free_items.pop_front();
            items[index].next = kNone;
            items[index].prev = kNone;
            return index;
        }
        items.push_back(Item{});
        return items.size() - 1;
    }

    using Links::Link;

    /// A new item with key and tick, linked at the tail.
    u64 Insert(Key key, Tick tick) {
        const u64 index = Build();
        items[index].key = key;
        items[index].tick = tick;
        Link(index);
        return index;
    }

    void Free(u64 index) {
        this->Unlink(index);
        free_items.push_back(index);
    }

    /// Walks from the oldest item while its tick is at most `limit` (signed
    /// comparison); the visitor gets (index, key, tick) and returns false to
    /// stop. The next item is read before the visitor runs, so the visitor
    /// may free or move the item it was given.
    template <typename Visitor>
    void ForEachItemBelow(Tick limit, Visitor&& visitor) {
        this->Walk(static_cast<u64>(limit), [&](u64 index, const Item& item, u64 tick) {
            return visitor(index, item.key, static_cast<Tick>(tick));
        });
    }

    const Item& At(u64 index) const { return items[index]; }

private:
    Item& Record(u64 index) { return items[index]; }
    static u64 TickOf(const Item& item) { return static_cast<u64>(item.tick); }
    static void SetTick(Item& item, u64 tick) { item.tick = static_cast<Tick>(tick); }

    std::deque<Item> items;
    std::deque<u64> free_items;
};

/// The list over records that the caller keeps by slot (the texture
/// cache's table of image ticks): linked through the record's `prev` and
/// `next` (slots) and `listed` (the item's tick + 1; 0 while it is not in
/// the list), so that a touch reads only the records of the slot and its
/// neighbours. Records of zeroed memory are items not in the list.
template <typename Record_>
class SlotLeastRecentlyUsedList : public LruLinks<SlotLeastRecentlyUsedList<Record_>, u32> {
    using Links = LruLinks<SlotLeastRecentlyUsedList<Record_>, u32>;
    friend Links;

public:
    explicit SlotLeastRecentlyUsedList(Record_* records_) : records{records_} {}

    bool Contains(u32 slot) const { return records[slot].listed != 0; }

    /// Links the slot at the tail with `tick`.
    void Insert(u32 slot, u64 tick) {
        records[slot].listed = tick + 1;
        this->Link(slot);
    }

    void Free(u32 slot) {
        this->Unlink(slot);
        records[slot].listed = 0;
    }

    /// Walks from the oldest slot while its tick is at most `limit` (signed
    /// comparison); the visitor gets (slot, tick) and returns false to stop.
    /// The next slot is read before the visitor runs, so the visitor may free
    /// or move the slot it was given.
    template <typename Visitor>
    void ForEachItemBelow(u64 limit, Visitor&& visitor) {
        this->Walk(limit, [&](u32 slot, const Record_&, u64 tick) { return visitor(slot, tick); });
    }

private:
    Record_& Record(u32 slot) { return records[slot]; }
    static u64 TickOf(const Record_& record) { return record.listed - 1; }
    static void SetTick(Record_& record, u64 tick) { record.listed = tick + 1; }

    Record_* records;
};

} // namespace Common
