/*
 * Each pass runs in a fixed order. It first drops state for characters no longer listed and
 * settles duplicate copies, then takes copies of the board and the current map. Without a session,
 * a fresh board and a known map it withdraws its judgements; otherwise it publishes invader
 * handles and vouched characters and decides for each copy whether it is shown. The bookkeeping
 * between passes sits in one static Presence without a lock, while the data shared with other code
 * is read or written under its own mutex.
 */
#include "emulator/core/world/quillmoor_presence.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/party/invasion.h"
#include "model/rules/coop_types.h"
#include "model/rules/downed_bodies.h"
#include "model/rules/downed_state.h"
#include "model/rules/party_controller.h"
#include "model/rules/party_death_rules.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

namespace {

// 5000 times 1,000,000 ns is five seconds; a board heard exactly that long ago no longer counts as
// fresh.
constexpr s64 kFreshBoardNs = 5000LL * 1'000'000;
// The span reaches just past the int read at 0x124: 0x124 + 4 = 0x128.
constexpr u64 kMatchingBytes = 0x128;

using SwitchRoutine = void(QM_GAME_CALL*)(u64 character, u64 off);

// The keys are character addresses, so an entry holds good only while the game lists that
// character; the pass prunes the rest.
template <typename Value>
struct ByCharacter {
    std::unordered_map<u64, Value> map;
    ByCharacter() { map.max_load_factor(1.0f); }
};

struct CharacterSet {
    std::unordered_set<u64> set;
    CharacterSet() { set.max_load_factor(1.0f); }
};

// A character is in at most one of hidden and stale_hidden: each move between them inserts into
// one and erases from the other. All times are in steady milliseconds.
struct Presence {
    ByCharacter<s64> first_seen;
    // Start of the present stretch without a member nearby; erased when a row vouches for the copy
    // or its position is missing.
    ByCharacter<s64> unmatched_since;
    CharacterSet hidden;
    CharacterSet stale_hidden;
    ByCharacter<FadeBack> fade_back;
};

Presence& State() {
    static Presence presence;
    return presence;
}

u32 Handle(u64 character) {
    return ReadValue<unsigned int>(character, 0x8);
}

/// Calls the game's switch on the game thread; nothing elsewhere.
void SwitchCharacter(u64 character, bool off) {
    // The routine is guest code, so it needs the loaded image and a thread that has guest
    // thread-local storage.
    if (image_base == 0 || runtime_thread_has_guest_tls() == 0) {
        return;
    }
    reinterpret_cast<SwitchRoutine>(image_base + kCharacterSwitchRoutine)(character, off ? 1 : 0);
}

// A missing controller, or matching state that is a bad pointer or unreadable, counts as not being
// in a session.
bool InPartySessionNow() {
    if (!party_controller) {
        return false;
    }
    const u64 matching = GetMatchingState();
    if (matching < kPointerFloor || !HasMemoryAccess(matching, kMatchingBytes, MemoryProt::Read)) {
        return false;
    }
    return IsPartySession(true, ReadValue<int>(matching, 0x124));
}

std::string BoardText(const std::vector<MemberVitals>& rows) {
    std::string text;
    for (const MemberVitals& row : rows) {
        text += fmt::format(" [{} map {:#x} at ({:.0f}, {:.0f}, {:.0f})]", row.member, row.map, row.position[0],
                            row.position[1], row.position[2]);
    }
    return text;
}

} // namespace

// Replaces the bookkeeping alone; no character is switched on or off here.
void ResetMemberPresence() {
    State() = Presence{};
}

void ReconcileMemberPresence() {
    Presence& state = State();
    const std::vector<OtherPlayer> players = OtherPlayers();
    std::unordered_set<u64> listed;
    for (const OtherPlayer& player : players) {
        listed.insert(player.character);
    }
    const auto unlisted = [&](u64 character) { return !listed.contains(character); };
    // Pruning comes first, so an address that leaves the list and is listed again later starts
    // with a new first_seen and no old hidden mark.
    std::erase_if(state.hidden.set, unlisted);
    std::erase_if(state.stale_hidden.set, unlisted);
    std::erase_if(state.unmatched_since.map, [&](const auto& entry) { return unlisted(entry.first); });
    std::erase_if(state.first_seen.map, [&](const auto& entry) { return unlisted(entry.first); });
    std::erase_if(state.fade_back.map, [&](const auto& entry) { return unlisted(entry.first); });

    const s64 now = SteadyMilliseconds();
    std::vector<u64> identities;
    std::vector<s64> seen;
    for (const OtherPlayer& player : players) {
        identities.push_back(MemberIdentityOf(player.character));
        // try_emplace keeps an existing time, so this is when the copy was first listed, not the
        // time of this pass.
        seen.push_back(state.first_seen.map.try_emplace(player.character, now).first->second);
    }
    // identities, seen and stale share the index of players; an entry must be pushed for each
    // player, or the verdicts would shift to the wrong copy.
    const std::vector<bool> stale = StaleDuplicatePlayers(identities, seen);
    for (std::size_t i = 0; i < players.size(); ++i) {
        const u64 character = players[i].character;
        // Acts just on the change to stale. A copy that is already disabled is not switched again
        // but is still recorded.
        if (stale[i] && !state.stale_hidden.set.contains(character)) {
            if (!IsCharacterDisabled(character)) {
                SwitchCharacter(character, true);
                ForgetGroundOfHidden(character);
            }
            state.stale_hidden.set.insert(character);
            state.hidden.set.erase(character);
            state.unmatched_since.map.erase(character);
            LOG_WARNING("Debug",
                        "Quillmoor presence: player {:#x} is a second copy of member {:#x}: hidden (the newest "
                        "copy stays)",
                        Handle(character), identities[i]);
        } else if (!stale[i] && state.stale_hidden.set.contains(character)) {
            // The copy is not shown here. It moves to hidden, and the last loop switches it on
            // once a member's row vouches for it or its position is missing.
            state.stale_hidden.set.erase(character);
            state.hidden.set.insert(character);
            LOG_INFO("Debug", "Quillmoor presence: player {:#x} is member {:#x}'s only copy again", Handle(character),
                     identities[i]);
        }
    }

    std::vector<MemberVitals> rows;
    std::vector<MemberVitals> hostiles;
    std::string own;
    bool fresh = false;
    {
        // The board is copied out so that the game calls further down run without this lock held.
        const std::lock_guard lock(vitals_mutex);
        rows = vitals_board.rows;
        hostiles = hostile_vitals;
        own = vitals_member;
        fresh = vitals_heard_at && SteadyNanoseconds() - *vitals_heard_at < kFreshBoardNs;
    }
    u32 map = 0;
    {
        const std::lock_guard lock(place_mutex);
        map = place_tracker.Current().map;
    }
    const bool in_session = InPartySessionNow();

    // Without all three, a missing row proves nothing about where a member is, so no copy is newly
    // hidden.
    if (!in_session || !fresh || map == 0) {
        {
            // vouched_characters keeps its old contents, so vouched_known is what tells whether
            // the set may be used.
            const std::lock_guard lock(vouched_mutex);
            vouched_known = false;
        }
        SetInvaderHandles({});
        // Time spent without a usable board must not count towards hiding, so the wait starts
        // over.
        state.unmatched_since.map.clear();
        // When this says no, the copies stay off and stay in hidden for a later pass. Stale
        // duplicates are not touched either way.
        if (ShowsHiddenCopies(in_session, fresh, map != 0)) {
            for (const u64 character : state.hidden.set) {
                if (IsCharacterDisabled(character)) {
                    SwitchCharacter(character, false);
                }
            }
            state.hidden.set.clear();
            state.unmatched_since.map.clear();
        }
        return;
    }

    std::vector<std::optional<Position>> positions;
    for (const OtherPlayer& player : players) {
        positions.push_back(player.has_position ? std::optional<Position>(player.position) : std::nullopt);
    }
    // True when another member lies dead on this map; the fade tracker gets it for each player.
    bool dead_on_map = false;
    for (const MemberVitals& row : rows) {
        dead_on_map = dead_on_map || (row.member != own && row.map == map && row.vital == Vital::Dead);
    }
    std::vector<u32> invaders;
    if (!hostiles.empty()) {
        const std::vector<bool> bodies = InvaderBodies(positions, rows, hostiles, own, map);
        for (std::size_t i = 0; i < players.size() && i < bodies.size(); ++i) {
            if (bodies[i]) {
                invaders.push_back(Handle(players[i].character));
            }
        }
        // Hostile rows join the members' after the bodies are found, so an invader's copy can be
        // vouched for too and is not hidden for lack of a member.
        rows.insert(rows.end(), hostiles.begin(), hostiles.end());
    }
    // Called with an empty list as well, which clears the handles of the pass before.
    SetInvaderHandles(invaders);

    // Each result is an index into the joined rows, so rows must not change from here on.
    const std::vector<std::optional<std::size_t>> vouching = VouchingMembers(positions, rows, own, map);
    {
        const std::lock_guard lock(vouched_mutex);
        vouched_known = true;
        vouched_characters.clear();
        for (std::size_t i = 0; i < players.size() && i < vouching.size(); ++i) {
            if (vouching[i]) {
                vouched_characters.insert(players[i].character);
            }
        }
    }

    for (std::size_t i = 0; i < players.size(); ++i) {
        const OtherPlayer& player = players[i];
        const u64 character = player.character;
        // A stale duplicate stays off even when a member stands right beside it.
        if (state.stale_hidden.set.contains(character)) {
            continue;
        }
        const MemberVitals* row = i < vouching.size() && vouching[i] ? &rows[*vouching[i]] : nullptr;
        // Empty when no row vouches. Tick stands first in the condition below, so the tracker
        // advances on each pass even when nothing is written.
        const std::optional<Vital> vital = row != nullptr ? std::optional<Vital>(row->vital) : std::nullopt;
        // Only an up member's row fires the fade back.
        if (state.fade_back.map[character].Tick(CharacterFade(character), dead_on_map, vital) && row != nullptr &&
            HasMemoryAccess(character + 0x20C, 4, MemoryProt::Write) && WriteGame(character + 0x20C, 1.0f)) {
            LOG_INFO("Debug",
                     "Quillmoor presence: player {:#x} faded out (a fall into the void) and its member {} is up "
                     "again: faded back in",
                     Handle(character), row->member);
        }
        // A copy without a position cannot be judged, so it is treated like a vouched one: its
        // wait ends and it is shown.
        if (row != nullptr || !player.has_position) {
            state.unmatched_since.map.erase(character);
            // The erase result limits the switch to copies in hidden; a character disabled by
            // something else stays off.
            if (state.hidden.set.erase(character) != 0 && IsCharacterDisabled(character)) {
                SwitchCharacter(character, false);
                LOG_INFO("Debug",
                         "Quillmoor presence: a member stands by player {:#x} at ({:.0f}, {:.0f}, {:.0f}) again: "
                         "shown; board (self {}):{}",
                         Handle(character), player.position[0], player.position[1], player.position[2], own,
                         BoardText(rows));
            }
            continue;
        }
        const s64 unmatched = state.unmatched_since.map.try_emplace(character, now).first->second;
        // A copy that is already disabled is not added to hidden, so this code will not switch it
        // on later.
        if (PresenceHides(now, state.first_seen.map[character], unmatched) && !state.hidden.set.contains(character) &&
            !IsCharacterDisabled(character)) {
            SwitchCharacter(character, true);
            ForgetGroundOfHidden(character);
            state.hidden.set.insert(character);
            const u32 handle = Handle(character);
            const int forgotten = ForgetCharacterTargets(std::span<const u32>(&handle, 1));
            LOG_INFO("Debug",
                     "Quillmoor presence: no member on map {:#x} by player {:#x} at ({:.0f}, {:.0f}, {:.0f}): "
                     "hidden ({} enemies' targets on it forgotten)",
                     map, handle, player.position[0], player.position[1], player.position[2], forgotten);
        }
    }
}

} // namespace Core::Quillmoor::Coop
