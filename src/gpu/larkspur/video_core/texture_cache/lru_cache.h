#pragma once

// A least-recently-used list of keys stamped with ticks: items live in a
// deque addressed by index, linked from the oldest (head) to the most recent
// (tail); freed indices are reused first in, first out.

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

} // namespace Common
