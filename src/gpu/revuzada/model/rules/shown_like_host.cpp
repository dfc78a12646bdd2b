/*
 * Compares the character states the host published with this game's own and returns lists of the
 * differences, so a character already standing as wanted yields no entry and nothing is written to
 * the game here. The comparing rules look up the host's states by handle and walk this game's
 * list, which leaves characters the host did not report alone and keeps the output in this game's
 * order. Two classes carry memory between calls: one puts a remembered near state in place of a
 * far one, the other delays switch-ons until they have been proposed long enough.
 */
#include "model/rules/shown_like_host.h"

#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

namespace {

// None when either position is unknown; both distance rules below then answer false, so an unknown
// position counts neither as close nor as far.
std::optional<float> SquaredDistanceOf(const Position& a, const Position& b) {
    if (!a || !b) {
        return std::nullopt;
    }
    return SquaredDistance(*a, *b);
}

/// The host's states by handle, a later one replacing an earlier one.
std::map<u32, CharacterShown> ByHandle(std::span<const CharacterShown> host) {
    std::map<u32, CharacterShown> out;
    for (const CharacterShown& state : host) {
        out[state.handle] = state;
    }
    return out;
}

} // namespace

bool IsDeadInItsWorld(u8 bits) {
    return (bits & 0x05) != 0;
}

// The maximum must be positive because 0 of 0 HP tells nothing: such a character is dead only when
// its bits say so.
bool IsDeadInItsWorld(u8 bits, s32 hp, s32 max_hp) {
    return IsDeadInItsWorld(bits) || (hp <= 0 && max_hp > 0);
}

// One dead entry is enough for a handle that is listed twice, unlike `ByHandle`, where the later
// entry decides.
HandleSet DeadInTheHostsWorld(std::span<const CharacterShown> host) {
    HandleSet dead;
    for (const CharacterShown& state : host) {
        if (state.dead) {
            dead.insert(state.handle);
        }
    }
    return dead;
}

// Compares squares, 1600 being 40 * 40, so no root is needed. At exactly 40 units the answer is
// already false, and from 40 to 50 units neither this rule nor `FarFromHost` applies.
bool DiesInsteadOfHiding(const Position& host, const Position& character) {
    const auto d = SquaredDistanceOf(host, character);
    return d && *d < 1600.0f;
}

bool FarFromHost(const Position& host, const Position& character) {
    const auto d = SquaredDistanceOf(host, character);
    return d && *d > 2500.0f;
}

// The offset within the range carries over to the flag: 2200503 gives 12204003.
std::optional<s32> AmbushSlotFlag(s32 character_id) {
    if (character_id < 2200500 || character_id > 2200508) {
        return std::nullopt;
    }
    return 12204000 + (character_id - 2200500);
}

// The memory belongs to one map and is dropped when `packed_map` changes, before any state is
// looked up, so a handle never gets a state remembered on another map.
std::vector<CharacterShown> HostNearStates::Fill(u32 packed_map, std::span<const CharacterShown> host) {
    if (packed_map != map_) {
        map_ = packed_map;
        near_.clear();
    }
    std::vector<CharacterShown> out;
    out.reserve(host.size());
    for (const CharacterShown& state : host) {
        if (state.far) {
            // Only near states are stored, so a substituted state has `far` clear and the rules
            // that take it treat it as a near one. A far character never seen near on this map
            // passes through with `far` still set.
            const auto it = near_.find(state.handle);
            out.push_back(it != near_.end() ? it->second : state);
        } else {
            near_[state.handle] = state;
            out.push_back(state);
        }
    }
    return out;
}

std::vector<CharacterShown> ShownLikeTheHost(std::span<const CharacterShown> host, std::span<const CharacterShown> own,
                                             const HandleSet& skip, const HandleSet& hidden_by_rule) {
    const auto states = ByHandle(host);
    std::vector<CharacterShown> out;
    for (const CharacterShown& mine : own) {
        const auto it = states.find(mine.handle);
        if (it == states.end() || skip.contains(mine.handle)) {
            continue;
        }
        const CharacterShown& theirs = it->second;
        // A near state is copied as it is. A far one can never hide a character, only show one
        // again: hidden here and in `hidden_by_rule` gives false and so a change, while a
        // character hidden for another reason keeps its own value.
        const bool want = !theirs.far ? theirs.status_set : mine.status_set && !hidden_by_rule.contains(mine.handle);
        if (want != mine.status_set) {
            CharacterShown change;
            change.handle = mine.handle;
            change.status_set = want;
            out.push_back(change);
        }
    }
    return out;
}

// First turns each host state into a wish (`off`, or `may_on` as leave to switch on), then holds
// the wishes against this game's switches. Handles in `skip` or not reported by the host get no
// change, even when this rule switched them off earlier.
std::vector<CharacterSwitch> SwitchedLikeTheHost(std::span<const CharacterShown> host,
                                                 std::span<const CharacterSwitch> own,
                                                 const HandleSet& switched_by_rule, const HandleSet& skip,
                                                 const HandleSet& ambush) {
    struct Wanted {
        bool off = false;
        bool may_on = false;
    };
    std::map<u32, Wanted> wanted;
    for (const auto& [handle, state] : ByHandle(host)) {
        // Hidden in the host's game counts the same as switched off there.
        const bool gone = state.disabled || state.status_set;
        if (state.far) {
            // A far state switches off ambush characters only and never gives leave to switch on,
            // so while the character is far just those in `switched_by_rule` can come back.
            wanted[handle] = {gone && ambush.contains(handle), false};
        } else if (gone) {
            wanted[handle] = {true, false};
        } else {
            // A character dead in the host's world is not switched on for being present there.
            wanted[handle] = {false, !state.dead};
        }
    }
    std::vector<CharacterSwitch> out;
    for (const CharacterSwitch& mine : own) {
        const auto it = wanted.find(mine.handle);
        if (it == wanted.end() || skip.contains(mine.handle)) {
            continue;
        }
        if (it->second.off) {
            // What this rule switched off comes back whenever `off` is not wanted, even if dead
            // here or a boss. A character switched off by something else needs `may_on`, and must
            // be alive here and no boss.
            if (!mine.disabled && !mine.boss) {
                out.push_back({mine.handle, true, false, false});
            }
        } else if (mine.disabled &&
                   (switched_by_rule.contains(mine.handle) || (it->second.may_on && !mine.dead && !mine.boss))) {
            out.push_back({mine.handle, false, false, false});
        }
    }
    return out;
}

// Switch-offs and the undoing of this rule's own switches pass at once; other switch-ons are timed
// from their first proposal. Proposed at 1000, 1900 and 3000, a handle is due at 3000, as 3000 -
// 1000 reaches `kWaitMs`.
std::vector<CharacterSwitch> SwitchOnWait::Due(std::span<const CharacterSwitch> proposed,
                                               const HandleSet& switched_by_rule, s64 now) {
    std::vector<CharacterSwitch> due;
    std::map<u32, s64> waiting;
    for (const CharacterSwitch& s : proposed) {
        if (s.disabled || switched_by_rule.contains(s.handle)) {
            due.push_back(s);
            continue;
        }
        const auto it = since_.find(s.handle);
        const s64 since = it != since_.end() ? it->second : now;
        if (now - since >= kWaitMs) {
            due.push_back(s);
        } else {
            waiting[s.handle] = since;
        }
    }
    // Replacing the whole map is what makes the wait unbroken: a handle not proposed in this call
    // loses its start time and begins again. One that was just given out is gone too, so a
    // repeated proposal waits anew.
    since_ = std::move(waiting);
    return due;
}

// Needs no host states, so it also reaches characters the host does not report. Those already
// enabled are left out.
std::vector<CharacterSwitch> UndoneOnMapChange(const HandleSet& switched_by_rule, std::span<const CharacterSwitch> own) {
    std::vector<CharacterSwitch> out;
    for (const CharacterSwitch& mine : own) {
        if (mine.disabled && switched_by_rule.contains(mine.handle)) {
            out.push_back({mine.handle, false, false, false});
        }
    }
    return out;
}

std::vector<CharacterHits> HitsLikeTheHost(std::span<const CharacterShown> host, std::span<const CharacterHits> own,
                                           const HandleSet& skip) {
    std::map<u32, bool> hits;
    for (const CharacterShown& state : host) {
        // Only a near host character that is visible, switched on and alive has a say about hits;
        // for the others this game's setting stays.
        if (!state.far && !state.status_set && !state.disabled && !state.dead) {
            hits[state.handle] = state.hits_off;
        }
    }
    std::vector<CharacterHits> out;
    for (const CharacterHits& mine : own) {
        const auto it = hits.find(mine.handle);
        if (it != hits.end() && it->second != mine.hits_off && !skip.contains(mine.handle)) {
            out.push_back({mine.handle, it->second});
        }
    }
    return out;
}

} // namespace Core::Quillmoor
