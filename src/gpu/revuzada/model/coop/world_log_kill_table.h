#pragma once

// The member's kills: map id to the enemy handles killed on it, each map's
// handles an ordered set without repeats. The handles of one map sit in one
// sorted vector instead of a tree node each: kills arrive mostly in ascending
// order, which appends, and a whole snapshot is merged in one pass.

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "model/coop/world_log.h"

namespace QuillmoorCoop {

/// An ordered set of enemy handles held in one sorted vector without repeats.
class WorldLogHandleSet {
public:
    using value_type = u32;
    using const_iterator = std::vector<u32>::const_iterator;
    using iterator = const_iterator;

    WorldLogHandleSet() = default;
    WorldLogHandleSet(std::initializer_list<u32> handles) { insert(handles.begin(), handles.end()); }

    const_iterator begin() const { return handles_.begin(); }
    const_iterator end() const { return handles_.end(); }
    std::size_t size() const { return handles_.size(); }
    bool empty() const { return handles_.empty(); }
    bool contains(u32 handle) const { return std::binary_search(handles_.begin(), handles_.end(), handle); }
    void clear() { handles_.clear(); }

    /// False when the handle was held already.
    bool insert(u32 handle) {
        if (handles_.empty() || handles_.back() < handle) {
            Append(handle);
            return true;
        }
        const auto at = std::lower_bound(handles_.begin(), handles_.end(), handle);
        if (*at == handle) {
            return false;
        }
        handles_.insert(at, handle);
        return true;
    }
    /// The hint of std::set's form is not needed: an insert past the end is
    /// constant time anyway.
    void insert(const_iterator, u32 handle) { insert(handle); }

    /// Adds a range of handles in any order, repeats included.
    template <typename It>
    void insert(It first, It last) {
        const auto old_size = static_cast<std::ptrdiff_t>(handles_.size());
        handles_.insert(handles_.end(), first, last);
        const auto middle = handles_.begin() + old_size;
        if (!std::is_sorted(middle, handles_.end())) {
            std::sort(middle, handles_.end());
        }
        if (old_size != 0 && middle != handles_.end() && *middle < *(middle - 1)) {
            std::inplace_merge(handles_.begin(), middle, handles_.end());
        }
        handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    }

    /// The number of handles removed, 0 or 1.
    std::size_t erase(u32 handle) {
        const auto at = std::lower_bound(handles_.begin(), handles_.end(), handle);
        if (at == handles_.end() || *at != handle) {
            return 0;
        }
        handles_.erase(at);
        return 1;
    }

    bool operator==(const WorldLogHandleSet&) const = default;
    friend bool operator==(const WorldLogHandleSet& a, const std::set<u32>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    /// Room for the kills of a small map before the first regrowth.
    static constexpr std::size_t kFirstCapacity = 16;

    void Append(u32 handle) {
        if (handles_.capacity() == 0) {
            handles_.reserve(kFirstCapacity);
        }
        handles_.push_back(handle);
    }

    std::vector<u32> handles_;
};

/// Map id to its handle set; reads as a `WorldLogKills` table where one is asked for.
struct WorldLogKillTable : std::map<u32, WorldLogHandleSet> {
    using std::map<u32, WorldLogHandleSet>::map;

    operator WorldLogKills() const {
        WorldLogKills kills;
        for (const auto& [map, handles] : *this) {
            kills.emplace_hint(kills.end(), map, std::set<u32>(handles.begin(), handles.end()));
        }
        return kills;
    }

    friend bool operator==(const WorldLogKillTable& a, const WorldLogKillTable& b) {
        return static_cast<const std::map<u32, WorldLogHandleSet>&>(a) ==
               static_cast<const std::map<u32, WorldLogHandleSet>&>(b);
    }
    friend bool operator==(const WorldLogKillTable& a, const WorldLogKills& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.first == y.first && x.second == y.second;
        });
    }
};

u64 WorldLogKillCount(const WorldLogKillTable& kills);
std::unordered_set<u32> WorldLogHandles(const WorldLogKillTable& kills);

} // namespace QuillmoorCoop
