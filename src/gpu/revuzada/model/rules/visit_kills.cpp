/*
 * Finds this player's kills by comparing each round's characters with the round before, and
 * returns kills and withdrawals as changes. A kill stays in kills_, with its map in killed_on_,
 * until the visit key changes; then it moves to held_ or is withdrawn. The state is updated before
 * a method returns, so a change the caller drops is not given again. kills_ and killed_on_ must be
 * changed together, because the map decides whether a kill is held.
 */
#include "model/rules/visit_kills.h"

#include <algorithm>

namespace Core::Quillmoor {

namespace {

bool MatchesAny(u32 map, std::span<const u32> maps) {
    return std::any_of(maps.begin(), maps.end(), [&](u32 other) { return SameKillMap(map, other); });
}

bool Contains(std::span<const u32> values, u32 value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

VisitKillChange Withdraw(u32 handle) {
    return {static_cast<s32>(handle), false};
}

} // namespace

bool SameKillMap(u32 a, u32 b) {
    // Comes before the equality test so that two zeros do not match each other.
    if (a == 0 || b == 0) {
        return false;
    }
    if (a == b) {
        return true;
    }
    const auto twin = [](u32 m) { return m == 0x18000000u || m == 0x18010000u; };
    return twin(a) && twin(b);
}

std::vector<VisitKillChange> VisitKills::Observe(u64 visit, std::span<const SeenCharacter> seen,
                                                 std::span<const u32> other_maps, u32 packed_map) {
    std::vector<VisitKillChange> changes;
    if (visit != visit_) {
        for (const u32 handle : kills_) {
            // Looked up with contains first, because operator[] alone would insert a missing
            // handle.
            const u32 on = killed_on_.contains(handle) ? killed_on_[handle] : 0;
            if (on != 0 && MatchesAny(on, other_maps)) {
                std::vector<u32>& held = held_[on];
                if (!Contains(held, handle)) {
                    held.push_back(handle);
                }
            } else {
                changes.push_back(Withdraw(handle));
            }
        }
        kills_.clear();
        killed_on_.clear();
        // The first sample of each character in the new visit is then a fresh baseline, not
        // compared with the old visit.
        seen_.clear();
        visit_ = visit;
    }
    // The visit key carries its starting map in the upper 32 bits: 0x1800000000000005 gives
    // 0x18000000.
    const u32 map = packed_map != 0 ? packed_map : static_cast<u32>(visit_ >> 32);

    for (auto it = held_.begin(); it != held_.end();) {
        // A held kill also stays while this player is back on its map, not only while another
        // member is there.
        if (SameKillMap(it->first, map) || MatchesAny(it->first, other_maps)) {
            ++it;
            continue;
        }
        for (const u32 handle : it->second) {
            changes.push_back(Withdraw(handle));
        }
        it = held_.erase(it);
    }

    for (const SeenCharacter& c : seen) {
        const auto found = seen_.find(c.handle);
        // A first sight only sets the baseline, so a character already dead when first seen is no
        // kill.
        if (found == seen_.end()) {
            seen_.emplace(c.handle, Seen{c.hp, c.object, c.not_counted});
            continue;
        }
        Seen& last = found->second;
        // Nothing is judged while settling, yet the sample is still stored below. A drop from 100
        // to 0 during settling therefore does not count as a kill afterwards.
        if (!c.settling) {
            const auto killed = std::find(kills_.begin(), kills_.end(), c.handle);
            // The same handle with another object is a different life, so its HP change is neither
            // a kill nor a revival.
            const bool same_life = c.object == last.object;
            if (killed != kills_.end() && same_life && last.hp <= 0 && c.hp > 0) {
                kills_.erase(killed);
                killed_on_.erase(c.handle);
                changes.push_back(Withdraw(c.handle));
            } else if (!c.by_another && same_life && last.hp > 0 && !last.not_counted && c.hp <= 0 &&
                       killed == kills_.end()) {
                // Reached when HP fell from above 0 to 0 or less between two samples. not_counted
                // is taken from the earlier sample, by_another from this one.
                kills_.push_back(c.handle);
                killed_on_[c.handle] = map;
                changes.emplace_back(static_cast<s32>(c.handle), true);
            }
        }
        last = Seen{c.hp, c.object, c.not_counted};
    }
    return changes;
}

std::vector<u32> VisitKills::Held(u32 packed_map) const {
    const auto it = held_.find(packed_map);
    return it != held_.end() ? it->second : std::vector<u32>{};
}

std::map<u32, std::set<u32>> VisitKills::Standing() const {
    std::map<u32, std::set<u32>> standing;
    for (const auto& [map, handles] : held_) {
        // The sets merge a handle that is held for a map and killed there again.
        standing[map].insert(handles.begin(), handles.end());
    }
    for (const u32 handle : kills_) {
        const auto on = killed_on_.find(handle);
        standing[on != killed_on_.end() ? on->second : 0].insert(handle);
    }
    return standing;
}

std::vector<VisitKillChange> VisitKills::Forget() {
    std::vector<VisitKillChange> changes;
    for (const u32 handle : kills_) {
        changes.push_back(Withdraw(handle));
    }
    for (const auto& [map, handles] : held_) {
        for (const u32 handle : handles) {
            // Needs kills_ still filled, so the lists are cleared only after both loops.
            if (!Contains(kills_, handle)) {
                changes.push_back(Withdraw(handle));
            }
        }
    }
    kills_.clear();
    killed_on_.clear();
    held_.clear();
    // visit_ stays as it is, so a further round of the same visit starts from new baselines.
    seen_.clear();
    return changes;
}

std::vector<VisitKillChange> VisitKills::ForgetOn(std::span<const u32> maps) {
    std::vector<VisitKillChange> changes;
    // Gives one withdrawal per handle, even if it is both a kill and held, or held for several of
    // the maps.
    std::set<u32> emitted;
    // The predicate also records the withdrawals, which works because it runs once per element.
    // seen_ is kept, so a character still lying dead is not counted again.
    std::erase_if(kills_, [&](u32 handle) {
        const auto on = killed_on_.find(handle);
        if (on == killed_on_.end() || !Contains(maps, on->second)) {
            return false;
        }
        killed_on_.erase(on);
        changes.push_back(Withdraw(handle));
        emitted.insert(handle);
        return true;
    });
    for (auto it = held_.begin(); it != held_.end();) {
        if (!Contains(maps, it->first)) {
            ++it;
            continue;
        }
        for (const u32 handle : it->second) {
            if (emitted.insert(handle).second) {
                changes.push_back(Withdraw(handle));
            }
        }
        it = held_.erase(it);
    }
    return changes;
}

} // namespace Core::Quillmoor
