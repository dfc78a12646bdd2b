/*
 * Learns per map which characters the story removes and, after a load, proposes to hold those off
 * until the removal shows up or time runs out. `Step` only proposes: the caller disables the ids
 * in `off` and confirms each with `Held`, and later steps release them through `on` or
 * `handed_over`. What was learnt stays across map changes until `Forget`, while a hold lasts only
 * as long as its character is listed.
 */
#include "model/rules/story_removals.h"

#include <algorithm>
#include <array>

namespace Core::Quillmoor {

namespace {
constexpr std::array<s32, 6> kDreamMessengers{2100215, 2100216, 2100220, 2100221, 2100230, 2100231};
} // namespace

StoryHoldStep StoryRemovals::Step(u32 map, s64 loaded_ms, s64 now_ms, std::span<const StoryCharacter> characters) {
    std::set<u32>& story = remembered_[map];
    const s64 age = now_ms - loaded_ms;
    StoryHoldStep step;
    std::set<u32> seen;
    for (const StoryCharacter& c : characters) {
        seen.insert(c.id);
        const auto hold = held_.find(c.id);
        const bool held = hold != held_.end();
        // The order of the branches matters: death ends hold and memory, then another rule's claim
        // goes before the hold, and only a character free of all these is held off or learnt from.
        if (c.dead) {
            if (held) {
                step.on.push_back(c.id);
                held_.erase(hold);
            }
            story.erase(c.id);
        } else if (c.own || c.handed_over) {
            // The hold passes to the other rule without an entry in `on`, so the character is not
            // enabled in between.
            if (held) {
                step.handed_over.push_back(c.id);
                held_.erase(hold);
            }
            // An own character is only ever added to the memory here; finding it present does not
            // erase it.
            if (age >= kStorySettleMs && c.own && c.removed) {
                story.insert(c.id);
            }
        } else if (held) {
            if (c.removed) {
                step.on.push_back(c.id); // the story removed it itself
                // The hold's time runs from `Held`, not from the load: one begun at 5000 ends at
                // 25000. The id is then forgotten, so the next load does not hold it again.
                held_.erase(hold);
            } else if (now_ms - hold->second >= kStorySettleMs) {
                step.on.push_back(c.id); // the story did not remove it
                held_.erase(hold);
                story.erase(c.id);
            }
        } else if (age < kStorySettleMs) {
            // Proposed again in each step until `Held` is called or the character is seen disabled
            // or removed.
            if (story.contains(c.id) && !c.removed && !c.disabled) {
                step.off.push_back(c.id);
            }
        } else if (c.removed) {
            // Once the story has settled the memory follows the map both ways, so a character that
            // came back is dropped from it.
            story.insert(c.id);
        } else {
            story.erase(c.id);
        }
    }
    // Characters no longer listed lose their hold without a release entry.
    std::erase_if(held_, [&](const auto& hold) { return !seen.contains(hold.first); });
    return step;
}

// A release comes only for ids recorded here, so each one disabled from `off` has to be reported.
// A repeated call restarts the time.
void StoryRemovals::Held(u32 id, s64 now_ms) {
    held_[id] = now_ms;
}

void StoryRemovals::Forget() {
    remembered_.clear();
    held_.clear();
}

std::size_t StoryRemovals::RememberedOn(u32 map) const {
    const auto it = remembered_.find(map);
    return it == remembered_.end() ? 0 : it->second.size();
}

bool StoryRemovals::Remembers(u32 map, u32 id) const {
    const auto it = remembered_.find(map);
    return it != remembered_.end() && it->second.contains(id);
}

// An id in both sets goes into both lists.
OwnRestore RestoresOwnCharacters(std::span<const u32> ids, const std::set<u32>& first, const std::set<u32>& second) {
    OwnRestore restore;
    for (const u32 id : ids) {
        if (first.contains(id)) {
            restore.first.push_back(id);
        }
        if (second.contains(id)) {
            restore.second.push_back(id);
        }
    }
    return restore;
}

bool FollowsTheHostsShown(s32 id) {
    return std::find(kDreamMessengers.begin(), kDreamMessengers.end(), id) == kDreamMessengers.end();
}

} // namespace Core::Quillmoor
