/*
 * Walks the game's character table and keeps enemy deaths in step between party members.
 * KeepEnemyDeathsInStep is the tick: it turns the characters into SeenAt records, lets VisitKills
 * find what changed, joins this with the party's and the host's kills, and hands the result to the
 * enemy_seams callbacks, skipping those not set. The lifecycle resets mostly just raise atomic
 * flags, which a later pass picks up. The tick keeps its memory in function statics without a
 * lock, so it must run on one thread.
 */
#include "emulator/core/world/quillmoor_kills_hp.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/rules/kill_rules.h"
#include "model/rules/map_boards.h"
#include "model/rules/place_tracker.h"
#include "model/rules/shown_like_host.h"
#include "model/rules/trace_record.h"
#include "model/rules/trace_samples.h"
#include "model/rules/visit_kills.h"
#include "platform/random.h"

namespace Core::Quillmoor::Coop {

namespace {

// This and the slot limit bound counts read from game memory, so a garbage count costs at most 64
// * 1024 slot reads per walk.
constexpr u64 kMostBlocks = 64;
constexpr u64 kMostSlots = 1024;
constexpr u64 kBlockStride = 0x160;
constexpr u64 kSlotStride = 0x38;
// Reaches just past the pointer at 0x3B0, so the character fields read in this code lie inside the
// range checked by the walk.
constexpr u64 kCharacterBytes = 0x3B8;

u32 DrawEnemyHpSource() {
    u32 word = 0;
    if (!Platform::RandomBytes(&word, sizeof(word))) {
        // No random source: the clock still tells two starts apart.
        word = static_cast<u32>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                std::chrono::system_clock::now().time_since_epoch().count());
    }
    // The lowest bit is forced on, so the result is odd and cannot be 0: a draw of 6 becomes 7.
    return word | 1u;
}

} // namespace

// Built before the game starts; the registrations run in this order.
const u32 enemy_hp_source = DrawEnemyHpSource();

// This flag and the two after it are raised by the lifecycle resets below. Raising one twice
// before it is taken counts as one reset.
std::atomic<bool> party_hp_reset{false};
std::atomic<bool> party_kills_reset{false};
std::atomic<bool> story_removals_reset{false};
std::mutex wipe_hp_hold_mutex;
WipeHpHold wipe_hp_hold;
// Fed to the visit tracker on each pass, and noted by the wipe hold to show how many trips had
// begun at the wipe.
std::atomic<u64> party_trips_started{0};

// Guards own_damage; LastHitOn takes both of its answers under one lock.
std::mutex own_hits_mutex;
OwnDamage own_damage;
std::atomic<bool> hit_hooks_installed{false};

// The bools here exist so that their initialisers run at start-up and register the resets; their
// order in the code is the order of registration.
const bool enemy_places_reset_registered =
    RegisterLifecycleReset("enemy places", {Lifecycle::Wipe}, [] { ForgetEnemyPlaces(); });
const bool party_hp_reset_registered =
    RegisterLifecycleReset("enemy hp", {Lifecycle::Wipe}, [] { party_hp_reset.store(true); });
// Writes the time of the wipe as the last change of the world, which CharacterSettles measures
// from in the kill watch.
const bool shown_wipe_registered =
    RegisterLifecycleReset("shown state", {Lifecycle::Wipe}, [] { world_changed_ms.exchange(SteadyMilliseconds()); });
const bool wipe_hp_hold_registered = RegisterLifecycleReset("enemy hp until the wipe's trip", {Lifecycle::Wipe}, [] {
    const std::lock_guard lock(wipe_hp_hold_mutex);
    // Keeps the trip count of this moment, so that a trip started after the wipe shows as a higher
    // count.
    wipe_hp_hold = {party_trips_started.load(), SteadyMilliseconds(), true};
});
// Only a flag, because the kill record is a static of KeepEnemyDeathsInStep; that function takes
// it and forgets the kills in its next full pass.
const bool party_kills_reset_registered =
    RegisterLifecycleReset("kills", {Lifecycle::Wipe}, [] { party_kills_reset.store(true); });
const bool story_removals_registered =
    RegisterLifecycleReset("story removals", {Lifecycle::NewCharacter}, [] { story_removals_reset.store(true); });

// Callbacks that the tick calls by name. Each is tested before its call, so one that is not set
// merely leaves its step out.
EnemySeams enemy_seams;

// ---- The character walk ----------------------------------------------------

u64 CharacterManager() {
    const u64 base = MemoryPatcher::g_eboot_address;
    if (base == 0 || kCharacterManagerPlace + 8 > MemoryPatcher::g_eboot_image_size) {
        return 0;
    }
    return ReadPointer(base + kCharacterManagerPlace);
}

// Readable character addresses from all blocks, the local player's among them. Empty when the
// manager, its block count or its block list cannot be used.
std::vector<u64> CharacterRecords(u64 manager) {
    std::vector<u64> records;
    if (manager < kPointerFloor) {
        return records;
    }
    const s32 block_count = ReadGame<s32>(manager + 0x20).value_or(0);
    const u64 blocks = ReadPointer(manager + 0x28);
    if (block_count <= 0 || blocks == 0) {
        return records;
    }
    const u64 walked_blocks = std::min<u64>(static_cast<u64>(block_count), kMostBlocks);
    for (u64 i = 0; i < walked_blocks; ++i) {
        const u64 block = blocks + i * kBlockStride;
        const s32 slot_count = ReadGame<s32>(block + 0xB8).value_or(0);
        const u64 slots = ReadPointer(block + 0xC0);
        // An empty block is skipped without ending the walk, since later blocks may still hold
        // characters.
        if (slot_count <= 0 || slots == 0) {
            continue;
        }
        const u64 walked_slots = std::min<u64>(static_cast<u64>(slot_count), kMostSlots);
        for (u64 j = 0; j < walked_slots; ++j) {
            const u64 character = ReadPointer(slots + j * kSlotStride);
            // Unusable slots leave no gap, so a position in the result says nothing about the slot
            // number.
            if (character != 0 && HasMemoryAccess(character, kCharacterBytes, MemoryProt::Read)) {
                records.push_back(character);
            }
        }
    }
    return records;
}

bool IsBossCharacter(u64 character) {
    const u64 control = ReadPointer(character + 0x18);
    // An unreadable field counts as 0, so a character in doubt is not a boss.
    return control != 0 && ReadGame<u32>(control + 0x14).value_or(0) == 4;
}

// ---- Host away -------------------------------------------------------------

bool HostAwayFromThisMap() {
    const u32 map = PlayingMap();
    if (!InPartySession() || !IsUsablePackedMap(map)) {
        return false;
    }
    // Asked before the lock is taken, so that the board's mutex is not held during that call.
    const std::optional<u32> host = HostMapFromItsPost();
    const std::lock_guard lock(map_board_mutex);
    constexpr s64 kBoardFreshNs = 3'000'000'000;
    if (SteadyNanoseconds() - map_board_time > kBoardFreshNs) {
        return false;
    }
    return HostAway(host, map_board, map_board_member, map);
}

// ---- Enemy deaths kept in step ---------------------------------------------

std::atomic<bool> enemy_step_due{false};
std::atomic<s32> enemy_steps_forced{0};

namespace {
constexpr s32 kForcedEnemySteps = 6;
} // namespace
// Character address to handle, for the current visit only; KeepEnemyDeathsInStep clears it when
// the visit changes.
std::map<u64, u32> hidden;
// Handles whose deaths here are not this member's own kills; they are filtered out of the changes
// before drops, log and party see them.
std::unordered_set<u32> died_for_others;

void ForceEnemySteps() {
    // Stores the count instead of adding to it, so two calls in a row still leave 6 forced steps,
    // not 12.
    enemy_steps_forced.store(kForcedEnemySteps);
}

namespace {

// One under 100 ms, because the test is "greater than": a tick exactly 100 ms after the last pass
// is already due.
constexpr s64 kWatchEveryNs = 99'999'999;
constexpr s64 kMapBoardFreshNs = 9'999'999'999;

bool GameLoading() {
    const u64 global = GetGlobalState();
    // No global state counts as loading, but an unreadable loading byte counts as 0, that is, not
    // loading.
    return global < kPointerFloor || ReadGame<u8>(global + 0x8).value_or(0) != 0;
}

std::vector<u64> WalkWithoutLocal(u64 manager) {
    std::vector<u64> characters = CharacterRecords(manager);
    const u64 local = GetLocalPlayer();
    // The local player stands in the same table as the enemies and must not be watched as one of
    // them.
    std::erase(characters, local);
    return characters;
}

std::vector<u32> HiddenHandles() {
    std::vector<u32> handles;
    handles.reserve(hidden.size());
    for (const auto& [address, handle] : hidden) {
        handles.push_back(handle);
    }
    return handles;
}

struct LastHit {
    // Empty when own_damage has no answer for the handle, which is not the same as a hit by
    // somebody else.
    std::optional<bool> own;
    std::optional<s64> zero_at;
};

LastHit LastHitOn(u32 handle) {
    const std::lock_guard lock(own_hits_mutex);
    return {own_damage.LastHitOwn(handle), own_damage.ZeroHitMs(handle)};
}

// Joins the character's fields with the record of hits on it. The settling mark is left for the
// caller, which alone knows when the character was first seen or changed owner.
SeenAt SeeCharacter(u64 address, s64 now_ms) {
    SeenAt at;
    at.address = address;
    const s32 hp = static_cast<s32>(CharacterHp(address));
    at.seen.handle = ReadGame<u32>(address + 0x8).value_or(0);
    at.seen.object = address;
    at.death_flags = ReadGame<u8>(address + 0x1E3).value_or(0);
    const LastHit last = LastHitOn(at.seen.handle);
    const bool dead = SeenDead(at.death_flags, hp, last.zero_at, now_ms);
    // After this an HP of 0 means dead and nothing else. An enemy at 0 that SeenDead does not yet
    // accept is given 1, a living one at 350 keeps 350, and one judged dead at 20 becomes 0.
    at.seen.hp = dead ? 0 : std::max(hp, 1);
    at.seen.not_counted = (at.death_flags & kNotRealDeathBit) != 0;
    at.seen.by_another = KilledByAnother(hit_hooks_installed.load(), last.own, !IsPartyGuestRole(),
                                         CurrentEnemyRole() == EnemyRole::Owner);
    return at;
}

std::vector<u32> OtherMembersMaps() {
    std::vector<u32> maps;
    const std::lock_guard lock(map_board_mutex);
    // A stale board gives the same empty list as a party with nobody else on it.
    if (SteadyNanoseconds() - map_board_time > kMapBoardFreshNs) {
        return maps;
    }
    for (const MemberMap& row : map_board) {
        // Members on the same map each add their row, so a map can appear more than once.
        if (row.name != map_board_member) {
            maps.push_back(row.map);
        }
    }
    return maps;
}

std::string MapsText(std::span<const u32> maps) {
    std::string text;
    for (const u32 map : maps) {
        text += fmt::format("{}{:#x}", text.empty() ? "" : ", ", map);
    }
    return text;
}

void TraceInputs(u64 visit, u32 map, std::span<const u32> others, std::span<const SeenAt> seen, bool reset) {
    static TraceSampler sampler;
    // Leaves before any text is built, so a switched-off trace costs only this test.
    if (!CoopTraceOn()) {
        return;
    }
    std::vector<std::string> tokens;
    for (const SeenAt& at : seen) {
        tokens.push_back(TraceToken(at.seen));
    }
    TraceFields fields = {{"visit", fmt::format("{:x}", visit)},
                          {"map", fmt::format("{:x}", map)},
                          {"others", TraceHandles(others)}};
    // Only fields that differ from the last sample come back, so a quiet world writes no line.
    TraceFields changed = sampler.Changes(0, fields, {{"chars", tokens}});
    if (reset) {
        changed.emplace_back("forget", "1");
    }
    if (!changed.empty()) {
        Trace("kills-in", std::move(changed));
    }
}

void LogKillBoard(std::span<const VisitKillChange> changes, u64 visit, std::span<const SeenAt> seen) {
    std::size_t kills = 0;
    std::string text;
    for (const auto& [handle, killed] : changes) {
        // The total counts new kills only; the log takes the rest of the changes as kills taken
        // back.
        kills += killed ? 1 : 0;
        text += fmt::format(" {}{:#x}", killed ? "" : "back ", static_cast<u32>(handle));
        if (!killed) {
            continue;
        }
        for (const SeenAt& at : seen) {
            if (at.seen.handle == static_cast<u32>(handle)) {
                text += fmt::format(" (dead {:#x} hp {})", at.death_flags, static_cast<s32>(CharacterHp(at.address)));
                break;
            }
        }
    }
    LOG_INFO("Debug", "Quillmoor party: kill board gets {} kills, {} back (visit {:#x}):{}", kills,
             changes.size() - kills, visit, text);
}

} // namespace

// Runs on each tick, but the full pass from step 5 on happens only when time, news or a forced
// step calls for it. The numbered order matters: observed changes must exist before drops, the log
// and the party's kills, which all read them.
void KeepEnemyDeathsInStep(bool shares) {
    static s64 checked_ns = 0;
    static bool checked_once = false;
    static VisitTracker visit_tracker;
    static VisitKills visit_kills;
    static u64 hidden_visit = 0;
    static u64 died_visit = 0;
    // When each character address was first seen without a break; rebuilt on each full pass.
    static std::map<u64, s64> seen_since;
    static TakenBackKills taken_back;

    // 1. Time and loading.
    const s64 now_ns = SteadyNanoseconds();
    const bool loading = GameLoading();

    // 2. The inboxes, whatever the sharing.
    if (TakeDirectDamage()) {
        // Kept in the shared flag, not in a local, so that the news survives a tick on which the
        // gate below returns.
        enemy_step_due.store(true);
    }
    if (TakeServerWorldNews()) {
        enemy_step_due.store(true);
    }
    SendPeerHello();
    TickPortraits();
    bool forced = false;
    for (s32 left = enemy_steps_forced.load(); left > 0;) {
        // Takes one step off the count without going below zero. A failed exchange loads the
        // present value into left, so a count stored by ForceEnemySteps meanwhile is not
        // overwritten.
        if (enemy_steps_forced.compare_exchange_weak(left, left - 1)) {
            forced = true;
            break;
        }
    }

    // 3. Story removals and a lone guest's loaded characters.
    const u64 manager = CharacterManager();
    const u32 playing = PlayingMap();
    // This step runs on each tick, not just on full passes, but not while loading, when the
    // character table may be changing.
    if (manager != 0 && shares && !loading && IsUsablePackedMap(playing)) {
        const std::vector<u64> characters = WalkWithoutLocal(manager);
        const std::vector<u32> held = HiddenHandles();
        if (enemy_seams.hold_story_removals) {
            enemy_seams.hold_story_removals(playing, characters, held);
        }
        if (enemy_seams.switch_off_lone_guest) {
            enemy_seams.switch_off_lone_guest(playing, characters);
        }
    }

    // 4. The gate of the kill watch.
    const bool trip = enemy_seams.party_trip_active && enemy_seams.party_trip_active();
    if (!WatchesKills(shares, trip, loading)) {
        return;
    }
    // The due flag is taken only when the time has not come.
    const bool time_due = !checked_once || now_ns - checked_ns > kWatchEveryNs;
    // When the time has come the exchange is not reached, so news that came with a timed pass
    // stays marked and brings one more pass on the next tick.
    if (!(time_due || enemy_step_due.exchange(false) || forced)) {
        return;
    }
    checked_once = true;
    // Stamped before the manager and the map are checked, so a tick that finds neither waits a
    // full interval unless news or a forced step comes.
    checked_ns = now_ns;
    const u64 local = GetLocalPlayer();
    const u32 map = PlayingMap();
    if (manager == 0 || !IsUsablePackedMap(map)) {
        return;
    }

    // 5. The visit.
    const u64 visit = visit_tracker.Update(map, local, InPartySession(), party_trips_started.load());
    // The addresses in hidden belong to the old visit, where they may have stood for other
    // characters.
    if (visit != hidden_visit) {
        hidden.clear();
        hidden_visit = visit;
    }

    // 6. The seen characters.
    const s64 now = SteadyMilliseconds();
    std::vector<SeenAt> seen;
    for (const u64 address : WalkWithoutLocal(manager)) {
        seen.push_back(SeeCharacter(address, now));
    }

    // 7. Settling.
    std::map<u64, s64> since;
    for (const SeenAt& at : seen) {
        // Only characters seen now are carried over. One that drops out for a pass loses its time
        // and starts again from now when it returns.
        const auto it = seen_since.find(at.address);
        since[at.address] = it == seen_since.end() ? now : it->second;
    }
    seen_since = std::move(since);
    for (SeenAt& at : seen) {
        std::optional<s64> copy_time;
        if (const auto it = enemy_owner_changed_ms.find(at.address); it != enemy_owner_changed_ms.end()) {
            copy_time = it->second;
        }
        const LastHit last = LastHitOn(at.seen.handle);
        // A recent change of world or owner can make a death doubtful; whose hit came last is
        // weighed as well. This must be set before Observe reads the records.
        at.seen.settling = SettlingHidesDeath(CharacterSettles(now, world_changed_ms.load(), copy_time), last.own);
    }

    // 8. The other members' maps; 9. the kills made for others, per visit.
    const std::vector<u32> others = OtherMembersMaps();
    if (visit != died_visit) {
        died_for_others.clear();
        died_visit = visit;
    }
    // Taken only here, behind the gate, so a reset raised while the watch is closed waits for the
    // next full pass.
    const bool reset = party_kills_reset.exchange(false);

    // 10. The inputs, to the trace.
    TraceInputs(visit, map, others, seen, reset);

    // 11. Forgetting.
    std::vector<VisitKillChange> changes;
    if (reset) {
        changes = visit_kills.Forget();
    }
    const std::vector<u32> resets = TakeLogMapResets();
    // The maps' resets are fetched on each pass but used only without a full reset, which has
    // already forgotten all the kills.
    if (!reset && !resets.empty()) {
        changes = visit_kills.ForgetOn(resets);
        LOG_INFO("Debug", "Quillmoor party: the party's log reset {}: {} of this member's kills there taken back",
                 MapsText(resets), changes.size());
    }

    // 12. Observe.
    std::vector<SeenCharacter> plain;
    plain.reserve(seen.size());
    for (const SeenAt& at : seen) {
        plain.push_back(at.seen);
    }
    // Appended after the forgotten kills, so a kill taken back and then seen again appears in that
    // order.
    for (const VisitKillChange& change : visit_kills.Observe(visit, plain, others, map)) {
        changes.push_back(change);
    }
    // Only new kills are filtered; an entry that takes a kill back stays, even for such a handle.
    std::erase_if(changes, [](const VisitKillChange& change) {
        return change.second && died_for_others.contains(static_cast<u32>(change.first));
    });

    // 13. Enemy HP.
    if (enemy_seams.share_enemy_hp) {
        std::vector<u64> addresses;
        for (const SeenAt& at : seen) {
            addresses.push_back(at.address);
        }
        enemy_seams.share_enemy_hp(map, visit, addresses);
    }

    // 14. Own kill drops.
    const bool guest_in_session = IsPartyGuestRole() && InPartySession();
    if (guest_in_session && enemy_seams.give_member_kill_drop) {
        for (const auto& [handle, killed] : changes) {
            if (!killed) {
                continue;
            }
            for (const SeenAt& at : seen) {
                if (at.seen.handle == static_cast<u32>(handle)) {
                    // True marks the kill as this guest's own, which GiveMemberKillDrop needs for
                    // its decision. It also reads the lot's flag itself.
                    enemy_seams.give_member_kill_drop(at.address, at.seen.handle, true);
                    break;
                }
            }
        }
    }

    // 15. The kill board line; 16. the party's kills.
    if (!changes.empty()) {
        LogKillBoard(changes, visit, seen);
    }
    PartyKillsNow party = GatherPartyKills(visit_kills, map, changes, reset, died_for_others);

    // 17. A kill taken back here is not applied again from a stale report.
    for (const auto& [handle, killed] : changes) {
        if (!killed) {
            taken_back.TakeBack(static_cast<u32>(handle), now);
        }
    }
    for (const u32 handle : taken_back.Holding(party.kills, now)) {
        // Must come before the host's dead are added: those are not subject to the hold and would
        // be erased with the rest.
        party.kills.erase(handle);
        party.logged_kills.erase(handle);
    }

    // 18. The host's dead.
    std::optional<QuillmoorCoop::WorldLogShown> host_shown;
    if (guest_in_session && enemy_seams.host_shown_now) {
        host_shown = enemy_seams.host_shown_now();
        // A view of another map is dropped, so the callback below gets no host state rather than
        // the wrong one.
        if (host_shown && host_shown->map == map) {
            for (const u32 handle : DeadInTheHostsWorld(QuillmoorCoop::WorldLogShownCharacters(*host_shown))) {
                party.kills.insert(handle);
            }
        } else {
            host_shown.reset();
        }
    }

    // 19. Applied to this game; 20. undone on a map change, and the shown state.
    if (enemy_seams.apply_member_kills) {
        // The callback receives addresses of locals and of seen_since, which hold only during the
        // call; it must not keep them.
        enemy_seams.apply_member_kills({map, visit, seen, &seen_since, &party, &host_shown, now});
    }
    if (enemy_seams.undo_on_map_change) {
        std::vector<u64> addresses;
        for (const SeenAt& at : seen) {
            addresses.push_back(at.address);
        }
        enemy_seams.undo_on_map_change(map, addresses);
    }
    if (enemy_seams.shown_state) {
        // Read again after the callbacks above, so that the shown state goes by what is hidden at
        // this point.
        const std::vector<u32> held = HiddenHandles();
        enemy_seams.shown_state(map, seen, std::unordered_set<u32>(held.begin(), held.end()));
    }
}

} // namespace Core::Quillmoor::Coop
