#include <algorithm>
#include <numeric>
#include <vector>

#include "runtime/loader/boot_file.h"

SegmentIndex::SegmentIndex(const BootSegment* segments, std::uint64_t count,
                           std::uint64_t required_flags, std::uint64_t pad_to) {
    std::vector<std::uint64_t> order;
    for (std::uint64_t i = 0; i < count; ++i) {
        if ((segments[i].flags & required_flags) == required_flags) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [segments](std::uint64_t a, std::uint64_t b) {
        return segments[a].offset < segments[b].offset;
    });
    count_ = order.size();
    starts_ = std::make_unique<std::uint64_t[]>(count_ + 1);
    max_ends_ = std::make_unique<std::uint64_t[]>(count_ + 1);
    std::uint64_t max_end = 0;
    for (std::uint64_t i = 0; i < count_; ++i) {
        const BootSegment& s = segments[order[i]];
        std::uint64_t end = s.offset + s.size;
        if (pad_to != 0) {
            end = (end + pad_to - 1) / pad_to * pad_to;
        }
        max_end = std::max(max_end, end);
        starts_[i] = s.offset;
        max_ends_[i] = max_end;
    }
}

bool SegmentIndex::Contains(std::uint64_t offset, std::uint64_t length) const {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    return Covering(offset, length, from, to);
}

bool SegmentIndex::Covering(std::uint64_t offset, std::uint64_t length, std::uint64_t& from,
                            std::uint64_t& to) const {
    // The last segment starting at or before the offset carries the largest end
    // of all segments that could hold the range.
    const std::uint64_t* first = starts_.get();
    const std::uint64_t k = std::upper_bound(first, first + count_, offset) - first;
    if (k == 0) {
        return false;
    }
    const std::uint64_t end = max_ends_[k - 1];
    if (end < offset || end - offset < length) {
        return false;
    }
    // A range starting at or after this start finds this entry or a later
    // one, whose running maximum end is at least this one.
    from = starts_[k - 1];
    to = end;
    return true;
}
