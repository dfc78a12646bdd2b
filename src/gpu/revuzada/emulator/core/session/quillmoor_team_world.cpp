/*
 * Moves event flags between the save's flag store, the slot's personal world file and the team's
 * shared world. ApplyTeamWorldOnLoad takes one path per map load: a new playthrough keeps its
 * flags, a due own world comes back from the file, or the copied team world goes in once the
 * save's state of those blocks is written aside. Between loads TickTeamWorld reports the host's
 * flags, while a guest picks up time of day and story changes. These per-frame steps check
 * team_world_taken, which the load paths set. The flag store is read afresh for each step, since a
 * load can change which blocks it holds.
 */
#include "emulator/core/session/quillmoor_team_world.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"

namespace Core::Quillmoor::Coop {

WorldFlags team_world_reported;
std::optional<s64> team_world_reported_ms;
WorldFlags team_story_followed;
bool personal_world_due = false;
bool next_playthrough_due = false;

namespace {

/// The save's clear count: the u32 at +0x68 of the game-data manager's record.
constexpr u64 kClearCountField = 0x68;
// Offset from the image base where the pointer to the game-data record is stored. SaveClearCount
// reads that pointer first and only then adds kClearCountField.
constexpr u64 kGameDataPlace = 0x553B130;
/// The guest steps wait while the global state's byte at +8 says the game is busy.
constexpr u64 kGlobalBusyByte = 8;
/// The story log text stops growing once it passes this many characters.
constexpr std::size_t kStoryLogTextMost = 299;

// Under team_mutex.
PlaythroughWatch playthroughs;
std::optional<s64> warned_ms;
/// Slots whose load already asked whether their own world has to come back
/// since the save last played in a team.
std::set<s32> personal_world_checked;

// Game thread only.
std::optional<s64> time_of_day_checked_ms;
// Kept apart from the time-of-day clock so that one guest step cannot use up the other's interval.
std::optional<s64> story_checked_ms;

// Stamps `last` only when it grants a run, so refused calls do not push the next run back. An
// empty `last` is due at once. With `every` 2000 and `last` 5000, a call at 6999 is refused, and a
// call at 7000 passes and becomes the new start.
bool Due(std::optional<s64>& last, s64 now, s64 every) {
    if (last && now - *last < every) {
        return false;
    }
    last = now;
    return true;
}

/// The global state is set and the game is not busy: the guest steps may write flags.
bool GameFreeForFlags() {
    const u64 global = GetGlobalState();
    // The floor test turns away a null or tiny pointer, and the second test an address that wraps
    // round when the offset is added.
    if (global < kPointerFloor || global + kGlobalBusyByte < global) {
        return false;
    }
    // A byte that cannot be read counts as busy, so no flag is written on a guess.
    const std::optional<u8> busy = ReadGame<u8>(global + kGlobalBusyByte);
    return busy && *busy == 0;
}

/// The views of the store's blocks that the test picks.
template <typename Pick>
std::vector<FlagBlockBits> ViewsWhere(const WorldStore& store, Pick&& pick) {
    // Each view is a span over the store's own bytes, so the result must not outlive the store it
    // was picked from.
    std::vector<FlagBlockBits> views;
    for (const FlagBlockBits& view : store.views) {
        if (pick(view.block)) {
            views.push_back(view);
        }
    }
    return views;
}

std::vector<u32> BlockIds(std::span<const FlagBlockBits> views) {
    std::vector<u32> ids;
    ids.reserve(views.size());
    for (const FlagBlockBits& view : views) {
        ids.push_back(view.block);
    }
    // Sorted because Holds searches these ids by halving.
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// Blocks of the team's world that this save cannot take: not in its flag
/// store, or holding flags past the end of the store's block (a world of
/// another block size, whose block would clear this save's flags it does not
/// cover).
std::set<u32> UnusableTeamBlocks(const WorldStore& store, const WorldFlags& team) {
    std::set<u32> unusable;
    for (u32 id : team.blocks) {
        const auto found = std::find_if(store.views.begin(), store.views.end(),
                                        [id](const FlagBlockBits& view) { return view.block == id; });
        if (found == store.views.end()) {
            unusable.insert(id);
            continue;
        }
        // Widened to 64 bits before multiplying, so a large block id cannot wrap. With 1000 flags
        // per block and 100 bytes in the store, block 5 starts at 5000, its bytes end at 5800 and
        // the block ends at 6000. A team flag 5800 makes the block unusable, while 5799 does not.
        // With 125 bytes the two ends meet and nothing can lie between them.
        const s64 first = static_cast<s64>(id) * store.flags_per_block;
        const s64 end = first + 8 * static_cast<s64>(found->bits.size());
        const s64 block_end = first + store.flags_per_block;
        // The search needs team.on in ascending order. One flag in the gap is enough, so the body
        // runs at most once.
        for (auto it = std::lower_bound(team.on.begin(), team.on.end(), end); it != team.on.end() && *it < block_end;
             ++it) {
            unusable.insert(id);
            break;
        }
    }
    return unusable;
}

bool Holds(const std::vector<u32>& sorted, u32 id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

/// Step 2: the save's clear count grew since this slot was last seen.
void WatchPlaythrough(s32 slot) {
    // The store is read only as a readiness test and its contents are dropped. While the flags
    // cannot be read, the watch is not told the clear count, so growth is still new to it at a
    // later load.
    if (slot < 0 || !ReadWorldStore()) {
        return;
    }
    const std::optional<u32> clears = SaveClearCount();
    if (!clears) {
        return;
    }
    const std::lock_guard lock(team_mutex);
    if (playthroughs.NextPlaythrough(slot, static_cast<s32>(*clears))) {
        next_playthrough_due = true;
        LOG_INFO("Debug", "Co-op team world: slot {} starts its next playthrough (clear count {})", slot, *clears);
    }
}

/// Step 3: the next playthrough's world is the save's new one. False while
/// the store cannot be read (the due flag stays).
void StartNextPlaythrough(s32 slot) {
    std::optional<WorldStore> store = ReadWorldStore();
    if (slot < 0 || !store) {
        return;
    }
    std::error_code ignored;
    // The file holds the flags of the playthrough that ended. Left in place, it would let
    // OwnWorldBack write them over the new world.
    std::filesystem::remove(PersonalWorldFile(slot), ignored);
    std::string whose = "no team";
    {
        const std::lock_guard lock(team_mutex);
        next_playthrough_due = false;
        // With the file gone there is nothing left to bring back.
        personal_world_due = false;
        // In a team, every block of the new world counts as already taken. Emptying the last
        // report makes TickTeamWorld see a difference at its next look, so a host sends the new
        // world.
        if (team_world_due) {
            for (const WorldStore::Block& block : store->blocks) {
                team_world_blocks.insert(block.id);
            }
            team_world_taken = true;
            team_world_reported = {};
            whose = team_host ? "the team's from this host's next report" : "the team's again at its trips";
        }
    }
    LOG_INFO("Debug",
             "Co-op team world: slot {}'s next playthrough keeps its new world ({} blocks; {}; its own world kept "
             "aside dropped)",
             slot, store->blocks.size(), whose);
}

/// Step 5 for a team that has a world (team_mutex held): the own state of the
/// blocks kept aside, then the team's flags in them.
void TakeTeamWorld(s32 slot, const WorldStore& store, const qmcoop::TeamWorld& team, bool after_trip) {
    const WorldFlags wf = WorldFlagsOf(team);
    const std::set<u32> unusable = UnusableTeamBlocks(store, wf);
    if (!unusable.empty()) {
        LOG_WARNING("Debug",
                    "Co-op team world: {} blocks of the team's world left out (not in this save's flag store or not "
                    "of its block size)",
                    unusable.size());
    }
    // Only a guest's load after a trip counts as taking the world again; a host's never does.
    const bool again = after_trip && !team_host;
    const std::vector<FlagBlockBits> taken = ViewsWhere(store, [&](u32 id) {
        return !unusable.contains(id) && TakesTeamWorldBlock(id, team_world_blocks, wf.blocks, again);
    });
    const std::vector<u32> taken_ids = BlockIds(taken);
    if (!taken.empty()) {
        const std::filesystem::path file = PersonalWorldFile(slot);
        // Text that does not parse gives an empty own world, so each taken block then counts as
        // missing and is captured below.
        WorldFlags own = ParseWorldFlags(ReadWholeFile(file)).value_or(WorldFlags{});
        std::vector<FlagBlockBits> missing;
        for (const FlagBlockBits& view : taken) {
            // A block already in the file is not captured again, because the save may hold the
            // team's flags there by now and they would be stored as its own. With 3 and 5 in the
            // file and 3, 5 and 8 taken, only 8 is captured.
            if (!Holds(own.blocks, view.block)) {
                missing.push_back(view);
            }
        }
        if (!missing.empty()) {
            const WorldFlags captured = CaptureWorldFlags(store.flags_per_block, missing, false);
            own.blocks.insert(own.blocks.end(), captured.blocks.begin(), captured.blocks.end());
            own.on.insert(own.on.end(), captured.on.begin(), captured.on.end());
            // The captured entries were appended at the end; both lists go back into ascending
            // order, which Holds relies on.
            std::sort(own.blocks.begin(), own.blocks.end());
            std::sort(own.on.begin(), own.on.end());
            if (const std::optional<std::string> error = TryWriteWholeFile(file, FormatWorldFlags(own))) {
                // Unkept, the save's own flags would be lost to the team's:
                // the team's world waits for a load that can keep them.
                LOG_ERROR("Debug",
                          "Co-op team world: slot {}'s own world could not be kept aside in {} ({}): the team's "
                          "world stays out of this load",
                          slot, file.string(), *error);
                // Neither the lamp flags nor the world flags have been written at this point, so
                // the save leaves this load with its own state untouched.
                return;
            }
            LOG_INFO("Debug", "Co-op team world: slot {}'s own world kept aside ({} more blocks, {} flags on in all)",
                     slot, missing.size(), own.on.size());
        }
    }
    // The team's lamps after the own state is kept: a kept world never holds
    // the team's lamp flags as the save's own.
    if (!team_host) {
        const std::vector<s32> lamp_flags = TeamLampFlagsToSet(wf, EventFlagOn);
        for (s32 flag : lamp_flags) {
            SetEventFlag(flag, true);
        }
        if (!lamp_flags.empty()) {
            // The lamp list is made from all blocks of the store, not just the taken ones, and
            // only when there was a lamp flag to set.
            std::vector<u32> ids;
            for (const WorldStore::Block& block : store.blocks) {
                ids.push_back(block.id);
            }
            ListLamps(TeamWorldLamps(store.flags_per_block, ids, wf));
            LOG_INFO("Debug", "Co-op team world: {} of the team's lamp flags lit again in this load",
                     lamp_flags.size());
        }
    }
    // Only the taken views are passed, so flags in the other blocks keep the save's values.
    const std::size_t changed = SetWorldFlags(store.flags_per_block, taken, wf);
    // Added to the earlier ids rather than replacing them: TakesTeamWorldBlock is given this set
    // at the next load.
    team_world_blocks.insert(taken_ids.begin(), taken_ids.end());
    if (!team_host) {
        // The starting point for FollowTeamStory: it compares later team worlds with the one just
        // put in, so these flags are not replayed as new steps.
        team_story_followed = wf;
    }
    team_world_taken = true;
    const std::string trip = again ? fmt::format(" again after a trip's load (map {:#x})", GetCurrentPackedMap()) : "";
    LOG_INFO("Debug", "Co-op team world: the team's world is in this save{}: {} blocks, {} flags changed (version {})",
             trip, taken.size(), changed, team.version());
}

/// Step 5: the team's world, when one was copied at this load.
void TeamWorldIntoSave(s32 slot, const qmcoop::TeamWorld& team, bool after_trip) {
    std::optional<WorldStore> store = ReadWorldStore();
    if (slot < 0 || !store) {
        return;
    }
    // The lock is held through TakeTeamWorld, which expects it and writes shared state up to its
    // end.
    const std::lock_guard lock(team_mutex);
    if (team.has_world()) {
        TakeTeamWorld(slot, *store, team, after_trip);
        return;
    }
    if (!team_world_taken) {
        LOG_INFO("Debug", "Co-op team world: the team has no world yet: {}",
                 team_host ? "this save's makes it" : "the host's save makes it");
    }
    if (team_host) {
        // The host's own world becomes the team's through its reports.
        for (const WorldStore::Block& block : store->blocks) {
            team_world_blocks.insert(block.id);
        }
    }
    // Set even though there is no world yet, because TickTeamWorld sends nothing until it is true
    // and the host's first report is what makes the world.
    team_world_taken = true;
}

/// Step 6: the save plays alone; its own world comes back block by block.
void OwnWorldBack(s32 slot) {
    const std::filesystem::path file = PersonalWorldFile(slot);
    const std::string text = ReadWholeFile(file);
    const std::lock_guard lock(team_mutex);
    // No file, or an empty one, means nothing was kept aside, so the wait ends.
    if (text.empty()) {
        personal_world_due = false;
        return;
    }
    std::optional<WorldFlags> own = ParseWorldFlags(text);
    std::optional<WorldStore> store = own ? ReadWorldStore() : std::nullopt;
    if (!own || !store) {
        LOG_WARNING("Debug", "Co-op team world: slot {}'s own world {}", slot,
                    own ? "waits (the flags are not readable now)" : "does not read: left");
        // The two failures end differently. Text that does not parse will not improve, so the wait
        // is over and the file stays on disk; a store that cannot be read now leaves the flag set
        // for another load.
        if (!own) {
            personal_world_due = false;
        }
        return;
    }
    const std::vector<FlagBlockBits> back = ViewsWhere(*store, [&](u32 id) { return Holds(own->blocks, id); });
    // None of the kept blocks is in the store at this load. The file and the due flag both stay
    // for a later one.
    if (back.empty()) {
        return;
    }
    // The flags are set before the file is cut down, so stopping in between still leaves these
    // blocks in the file.
    const std::size_t changed = SetWorldFlags(store->flags_per_block, back, *own);
    const std::vector<u32> back_ids = BlockIds(back);
    const u32 per_block = store->flags_per_block;
    std::erase_if(own->blocks, [&](u32 id) { return Holds(back_ids, id); });
    // A flag's block is its number divided by the block size: with 1000 flags per block, flag 5123
    // belongs to block 5 and leaves the list together with it.
    std::erase_if(own->on, [&](s32 flag) { return Holds(back_ids, static_cast<u32>(flag) / per_block); });
    if (own->blocks.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        personal_world_due = false;
    } else {
        // The file now holds just the blocks still to come, and personal_world_due stays set so
        // that the next load carries on.
        WriteWholeFile(file, FormatWorldFlags(*own));
    }
    LOG_INFO("Debug",
             "Co-op team world: slot {} plays alone: its own world is back in {} blocks ({} flags changed, {} blocks "
             "to come)",
             slot, back.size(), changed, own->blocks.size());
}

} // namespace

std::optional<u32> SaveClearCount() {
    if (image_base == 0) {
        return std::nullopt;
    }
    const u64 record = ReadPointer(image_base + kGameDataPlace);
    // A zero pointer means there is no record to read, which callers must keep apart from a clear
    // count of 0.
    if (record == 0) {
        return std::nullopt;
    }
    return ReadGame<u32>(record + kClearCountField);
}

void ApplyTeamWorldOnLoad(bool after_trip) {
    // Runs before the other steps so that they find the character's own flags in the store.
    // Otherwise the capture in TakeTeamWorld could keep a visited world aside as the save's own.
    RestoreInvasionHomeOnLoad();
    if (Invading()) {
        return;
    }
    const s32 slot = character_slot.load();
    WatchPlaythrough(slot);
    bool next = false;
    {
        const std::lock_guard lock(team_mutex);
        // Copied out in a short scope, because StartNextPlaythrough takes the lock itself.
        next = next_playthrough_due;
    }
    if (next) {
        StartNextPlaythrough(slot);
        // Returns even if the store could not be read and the flag is still set, so the team's
        // world does not go in before the new playthrough has been dealt with.
        return;
    }
    bool own_due = false;
    std::optional<qmcoop::TeamWorld> team;
    {
        const std::lock_guard lock(team_mutex);
        if (team_world_due) {
            // Leaving the team later brings the own world back at a load.
            personal_world_checked.clear();
        } else if (slot >= 0 && personal_world_checked.insert(slot).second) {
            personal_world_due = true;
        }
        own_due = personal_world_due;
        if (team_world_due && team_world) {
            // A copy, so that the world can be put in after this lock is released.
            team = *team_world;
        }
        if (team_world_due && !team_world) {
            const s64 now = SteadyMilliseconds();
            if (!warned_ms || now - *warned_ms > kTeamWorldLateWarningMs) {
                warned_ms = now;
                LOG_WARNING("Debug",
                            "Co-op team world: the map loads before the server's world came; it goes in at the next "
                            "load");
            }
        }
    }
    // An own world that is due goes before the team's: OwnWorldBack runs and the copied team world
    // is not used at this load.
    if (slot < 0 || !own_due) {
        if (team) {
            TeamWorldIntoSave(slot, *team, after_trip);
        }
        return;
    }
    OwnWorldBack(slot);
}

void TickTeamWorld(s64 now) {
    {
        const std::lock_guard lock(team_mutex);
        // The host waits until a team world has been copied here, but not until it has content:
        // has_world is not asked, so a team without a world can get its first one from this
        // report.
        if (!team_host || team_party.empty() || !team_world_taken || !team_world ||
            (team_world_reported_ms && now - *team_world_reported_ms < kTeamWorldReportMs)) {
            return;
        }
        // Stamped before the store is read, so a failed read or an unchanged world also waits the
        // full interval. A look at 20000 puts the next one at 30000 or later.
        team_world_reported_ms = now;
    }
    const std::optional<WorldStore> store = ReadWorldStore();
    if (!store) {
        return;
    }
    WorldFlags flags = CaptureWorldFlags(store->flags_per_block, store->views, false);
    std::string character;
    {
        const std::lock_guard lock(team_mutex);
        if (flags == team_world_reported) {
            return;
        }
        team_world_reported = flags;
        character = lobby_name;
    }
    qmcoop::Envelope envelope;
    qmcoop::TeamWorld* body = envelope.mutable_team_world();
    for (s32 flag : flags.on) {
        body->add_flags(flag);
    }
    // Only flags that are on are listed, so the blocks must travel with them: a flag absent from
    // the list is off if its block is named, and unknown if it is not.
    for (u32 block : flags.blocks) {
        body->add_blocks(block);
    }
    body->set_character(character);
    QueueServerWorld(std::move(envelope));
    LOG_INFO("Debug", "Co-op team world: this host's world to the server ({} flags on)", flags.on.size());
}

void FollowTeamTimeOfDay(s64 now) {
    // Due stands last because it stamps the clock; a call outside a guest's session must not use
    // up the interval.
    if (!IsPartyGuestRole() || !InPartySession() || !Due(time_of_day_checked_ms, now, kTeamWorldFollowMs)) {
        return;
    }
    WorldFlags times;
    {
        const std::lock_guard lock(team_mutex);
        if (!team_host && team_world_taken && team_world && team_world->has_world()) {
            for (s32 flag : team_world->flags()) {
                if (flag >= TimeOfDayFlags.front() && flag <= TimeOfDayFlags.back()) {
                    times.on.push_back(flag);
                }
            }
        }
    }
    std::sort(times.on.begin(), times.on.end());
    // If the team's world has no time-of-day flag on, the guest keeps its own time.
    if (times.on.empty() || !GameFreeForFlags()) {
        return;
    }
    // This step switches flags on and writes no flag off.
    for (s32 flag : TimeOfDayToFollow(times, EventFlagOn)) {
        SetEventFlag(flag, true);
        LOG_INFO("Debug", "Co-op team world: the team's time of day is this guest's too (flag {})", flag);
    }
}

void FollowTeamStory(s64 now) {
    if (!IsPartyGuestRole() || !Due(story_checked_ms, now, kTeamWorldFollowMs)) {
        return;
    }
    std::vector<FlagValue> steps;
    {
        const std::lock_guard lock(team_mutex);
        if (team_host || !team_world_taken || !team_world || !team_world->has_world() || !InPartySession()) {
            // Forgetting the old world here means that a guest who comes back starts from a fresh
            // copy, without replaying steps from the time in between.
            team_story_followed = {};
            return;
        }
        if (!GameFreeForFlags()) {
            // The followed world is left as it was, so steps that arrive while the game is busy
            // still show up as differences at a later run.
            return;
        }
        WorldFlags current = WorldFlagsOf(*team_world);
        // With nothing followed yet there is nothing to compare, so the first world seen is only
        // recorded.
        if (!team_story_followed.blocks.empty()) {
            steps = TeamStoryToFollow(team_story_followed, current);
        }
        team_story_followed = std::move(current);
    }
    std::string text;
    for (const auto& [flag, on] : steps) {
        // Flags that already have the host's value are neither written nor logged.
        if (EventFlagOn(flag) == on) {
            continue;
        }
        SetEventFlag(flag, on);
        // Only the log is cut short; the remaining flags are still set.
        if (text.size() <= kStoryLogTextMost) {
            text += fmt::format(" {}{}", on ? "" : "-", flag);
        }
    }
    if (!text.empty()) {
        LOG_INFO("Debug", "Co-op team world: the host's story steps followed here (-off):{}", text);
    }
}

void InstallTeamWorldSeams() {
    party_trip_seams.apply_team_world_on_load = &ApplyTeamWorldOnLoad;
    // The load-time counterpart of FollowTeamTimeOfDay, defined with the world store.
    party_trip_seams.follow_team_time_of_day = &ApplyTeamTimeOfDayOnLoad;
}

// Leaves team_world_taken, team_world_blocks and the copied team world as they are; a test that
// depends on them has to set them itself.
void ResetTeamWorldForTest() {
    const std::lock_guard lock(team_mutex);
    team_world_reported = {};
    team_world_reported_ms.reset();
    team_story_followed = {};
    personal_world_due = false;
    next_playthrough_due = false;
    playthroughs = {};
    warned_ms.reset();
    personal_world_checked.clear();
    time_of_day_checked_ms.reset();
    story_checked_ms.reset();
}

} // namespace Core::Quillmoor::Coop
