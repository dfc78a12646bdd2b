#pragma once

// A vector of disjoint half-open intervals sorted by start. Adding an
// interval replaces whatever it overlaps (the first overlapped element keeps
// its part before it, the last its part after it) and merges neighbours that
// touch; subtracting cuts the same way without inserting. Lookups bisect the
// interval ends.
//
// An element type has `start` and `end` (u64) and two members: `Cut(n)`
// drops its first n units (a backing advances its offset), and
// `Joins(next)` tells whether it and the touching `next` may become one.

#include <algorithm>
#include <vector>

#include "common/types.h"

namespace VideoCore {

/// A plain interval: touching intervals always merge.
struct Interval {
    u64 start = 0;
    u64 end = 0;

    void Cut(u64) {}
    bool Joins(const Interval&) const { return true; }
    bool operator==(const Interval&) const = default;
};

template <typename T>
class IntervalList {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    void Add(const T& x) {
        if (x.start >= x.end) {
            return;
        }
        const size_t at = Remove(x.start, x.end);
        items.insert(items.begin() + at, x);
        MergeAround(at);
    }

    void Subtract(u64 a, u64 b) {
        if (a < b) {
            Remove(a, b);
        }
    }

    /// The first interval that ends after `value`.
    const_iterator FirstEndingAfter(u64 value) const {
        return std::upper_bound(items.begin(), items.end(), value,
                                [](u64 v, const T& item) { return v < item.end; });
    }

    bool Empty() const { return items.empty(); }
    size_t Size() const { return items.size(); }
    void Clear() { items.clear(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }
    const T& operator[](size_t i) const { return items[i]; }

private:
    /// Removes [a, b) from the list; returns the index where an interval
    /// starting at a belongs.
    size_t Remove(u64 a, u64 b) {
        size_t first = static_cast<size_t>(FirstEndingAfter(a) - items.begin());
        size_t last = first;
        while (last < items.size() && items[last].start < b) {
            ++last;
        }
        if (first == last) {
            return first;
        }
        // The elements [first, last) overlap [a, b).
        std::vector<T> kept;
        const T& head = items[first];
        if (head.start < a) {
            T left = head;
            left.end = a;
            kept.push_back(left);
        }
        const T& tail = items[last - 1];
        if (tail.end > b) {
            T right = tail;
            right.Cut(b - right.start);
            right.start = b;
            kept.push_back(right);
        }
        items.erase(items.begin() + first, items.begin() + last);
        items.insert(items.begin() + first, kept.begin(), kept.end());
        return first + ((!kept.empty() && kept.front().start < a) ? 1 : 0);
    }

    void MergeAround(size_t at) {
        if (at + 1 < items.size() && items[at].end == items[at + 1].start &&
            items[at].Joins(items[at + 1])) {
            items[at].end = items[at + 1].end;
            items.erase(items.begin() + at + 1);
        }
        if (at > 0 && items[at - 1].end == items[at].start && items[at - 1].Joins(items[at])) {
            items[at - 1].end = items[at].end;
            items.erase(items.begin() + at);
        }
    }

    std::vector<T> items;
};

} // namespace VideoCore
