#pragma once

// A least-recently-used list of keys stamped with ticks: items live in a
// deque addressed by index, linked from the oldest (head) to the most recent
// (tail); freed indices are reused first in, first out. And the same list
// over records that the caller keeps by slot.

#include <deque>

#include "common/types.h"

namespace Common {

template <typename Key, typename Tick>
class LeastRecentlyUsedCache {
public:
    static constexpr u64 kNone = ~u64{0};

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

    /// Links the item at the tail.
    void Link(u64 index) {
        Item& item = items[index];
        item.prev = tail;
        item.next = kNone;
        if (tail != kNone) {
            items[tail].next = index;
        } else {
            head = index;
        }
        tail = index;
    }

    /// A new item with key and tick, linked at the tail.
    u64 Insert(Key key, Tick tick) {
        const u64 index = Build();
        items[index].key = key;
        items[index].tick = tick;
        Link(index);
        return index;
    }

    /// When the item's tick is below `tick`: set it and move the item to the tail.
    void Touch(u64 index, Tick tick) {
        Item& item = items[index];
        if (item.tick >= tick) {
            return;
        }
        item.tick = tick;
        if (index == tail) {
            return;
        }
        Unlink(index);
        Link(index);
    }

    void Free(u64 index) {
        Unlink(index);
        items[index].next = kNone;
        items[index].prev = kNone;
        free_items.push_back(index);
    }

    /// Walks from the oldest item while its tick is at most `limit` (signed
    /// comparison); the visitor gets (index, key, tick) and returns false to
    /// stop. The next item is read before the visitor runs, so the visitor
    /// may free or move the item it was given.
    template <typename Visitor>
    void ForEachItemBelow(Tick limit, Visitor&& visitor) {
        u64 index = head;
        while (index != kNone) {
            const Item& item = items[index];
            if (static_cast<s64>(item.tick) > static_cast<s64>(limit)) {
                return;
            }
            const u64 next = item.next;
            if (!visitor(index, item.key, item.tick)) {
                return;
            }
            index = next;
        }
    }

    const Item& At(u64 index) const { return items[index]; }
    u64 Head() const { return head; }
    u64 Tail() const { return tail; }

private:
    void Unlink(u64 index) {
        Item& item = items[index];
        if (item.prev != kNone) {
            items[item.prev].next = item.next;
        } else if (head == index) {
            head = item.next;
        }
        if (item.next != kNone) {
            items[item.next].prev = item.prev;
        } else if (tail == index) {
            tail = item.prev;
        }
    }

    std::deque<Item> items;
    std::deque<u64> free_items;
    u64 head = kNone;
    u64 tail = kNone;
};

/// The same list over records that the caller keeps by slot (the texture
/// cache's table of image ticks): slot i is item i, linked through the
/// record's `prev` and `next` (slots) and `listed` (the item's tick + 1; 0
/// while it is not in the list), so that a touch reads only the records of
/// the slot and its neighbours. Records of zeroed memory are items not in
/// the list.
template <typename Record>
class SlotLeastRecentlyUsedList {
public:
    static constexpr u32 kNone = ~0u;

    explicit SlotLeastRecentlyUsedList(Record* records_) : records{records_} {}

    bool Contains(u32 slot) const { return records[slot].listed != 0; }

    /// Links the slot at the tail with `tick`.
    void Insert(u32 slot, u64 tick) {
        records[slot].listed = tick + 1;
        Link(slot);
    }

    /// When the slot's tick is below `tick`: set it and move the slot to the tail.
    void Touch(u32 slot, u64 tick) {
        Record& record = records[slot];
        if (record.listed >= tick + 1) {
            return;
        }
        record.listed = tick + 1;
        if (slot == tail) {
            return;
        }
        Unlink(slot);
        Link(slot);
    }

    void Free(u32 slot) {
        Unlink(slot);
        records[slot].listed = 0;
    }

    /// Walks from the oldest slot while its tick is at most `limit` (signed
    /// comparison); the visitor gets (slot, tick) and returns false to stop.
    /// The next slot is read before the visitor runs, so the visitor may free
    /// or move the slot it was given.
    template <typename Visitor>
    void ForEachItemBelow(u64 limit, Visitor&& visitor) {
        u32 slot = head;
        while (slot != kNone) {
            const Record& record = records[slot];
            const u64 tick = record.listed - 1;
            if (static_cast<s64>(tick) > static_cast<s64>(limit)) {
                return;
            }
            const u32 next = record.next;
            if (!visitor(slot, tick)) {
                return;
            }
            slot = next;
        }
    }

    u32 Head() const { return head; }
    u32 Tail() const { return tail; }

private:
    void Link(u32 slot) {
        Record& record = records[slot];
        record.prev = tail;
        record.next = kNone;
        if (tail != kNone) {
            records[tail].next = slot;
        } else {
            head = slot;
        }
        tail = slot;
    }

    void Unlink(u32 slot) {
        Record& record = records[slot];
        if (record.prev != kNone) {
            records[record.prev].next = record.next;
        } else if (head == slot) {
            head = record.next;
        }
        if (record.next != kNone) {
            records[record.next].prev = record.prev;
        } else if (tail == slot) {
            tail = record.prev;
        }
        record.prev = kNone;
        record.next = kNone;
    }

    Record* records;
    u32 head = kNone;
    u32 tail = kNone;
};

} // namespace Common
