#pragma once

// An ordered set of disjoint half-open byte ranges of guest addresses:
// adding merges overlapping and touching ranges, subtracting splits them.
// The buffer cache keeps the ranges the GPU wrote in one; the GPU fault
// manager merges faulted pages with one.

#include <algorithm>

#include <boost/icl/interval_set.hpp>
#include <boost/pool/pool_alloc.hpp>

#include "common/types.h"

namespace VideoCore {

/// Nodes of the sets come from a pool growing by 1024 nodes, up to 2048 at a time.
template <typename T>
using RangeSetsAllocator =
    boost::fast_pool_allocator<T, boost::default_user_allocator_new_delete,
                               boost::details::pool::default_mutex, 1024, 2048>;

class RangeSet {
public:
    using IntervalSet =
        boost::icl::interval_set<VAddr, std::less, boost::icl::right_open_interval<VAddr, std::less>,
                                 RangeSetsAllocator>;
    using Interval = IntervalSet::interval_type;

    void Add(VAddr base, u64 size) {
        if (size != 0) {
            ranges.add(Interval{base, base + size});
        }
    }
    void Subtract(VAddr base, u64 size) {
        if (size != 0) {
            ranges.subtract(Interval{base, base + size});
        }
    }
    void Clear() { ranges.clear(); }
    bool Empty() const { return ranges.empty(); }
    std::size_t Count() const { return boost::icl::interval_count(ranges); }

    /// func(start, end) per range, ascending.
    template <typename Func>
    void ForEach(Func&& func) const {
        for (const auto& range : ranges) {
            func(range.lower(), range.upper());
        }
    }
    /// func(start, end) per range clipped to [base, base + size), ascending.
    template <typename Func>
    void ForEachInRange(VAddr base, u64 size, Func&& func) const {
        const Interval window{base, base + size};
        for (auto it = ranges.find(window); it != ranges.end() && it->lower() < base + size; ++it) {
            func(std::max(it->lower(), base), std::min(it->upper(), base + size));
        }
    }
    bool Intersects(VAddr base, u64 size) const {
        return size != 0 && ranges.find(Interval{base, base + size}) != ranges.end();
    }

private:
    IntervalSet ranges;
};

} // namespace VideoCore
