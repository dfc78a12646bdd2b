// Who runs each enemy (part of the quillmoor_kills_hp unit): an enemy's AI
// targets and the fights given to this player through the game's targeting
// routine, the places of the map's enemies that the owner sends and the next
// owner puts back, and the boss runner with the boss index and claims.
// Everything here runs on the game's thread, inside the co-op tick or the
// ownership-step hook.

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/boss_runner.h"
#include "model/rules/coop_types.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

namespace {
namespace enemy_runners {

// Reads the game's character records, their targeting objects and the players' board to decide
// which enemies fight here, where they stand and who runs each boss. EnemyPlacesNow is the common
// walk under the periodic send, the put-back after a change of owner and the tick's seams, and
// GiveFightOn hands a target to the game. First positions, send time and runner picks are plain
// state without a lock; the claims sit behind a mutex. InstallEnemyRunners stores the entry points
// in enemy_seams.
constexpr std::size_t kMostTargetNodes = 64;
constexpr u32 kMostMissLines = 20;
// Maximum health from which a character counts as boss sized: 1500 is in, 1499 is out.
constexpr s32 kBossSizedMaxHp = 1500;
constexpr s64 kPlacesEveryMs = 1000;
// Event flag that must be on before SendMovedEnemyPlaces gives a boss without a target to this
// player.
constexpr s32 kBossFightFlag = 4000;
// Oldest board that BossRunnerOf still picks from; an age of exactly 3000 still counts as fresh.
constexpr s64 kFreshBoardMs = 3000;
// Top bit of the 16-bit ownership word: 0x8003 has it set and is left alone, 0x0003 does not.
constexpr u16 kRunsElsewhereBit = 0x8000;

using GiveTargetRoutine = void(QM_GAME_CALL*)(u64 targets, u64 zero, u64 player, u64 zero2, u64 tag);

// Shared by all enemies, so one that misses often can use up the log lines of the others.
std::atomic<u32> misses{0};

// The places' state (game thread).
std::map<u32, std::array<float, 3>> first_seen;
// Map that first_seen belongs to; another map number clears the positions, since a first place has
// no meaning elsewhere.
u32 seen_map = 0;
// Empty until the first pass, which therefore goes through without waiting.
std::optional<s64> sent_ms;

// The boss runner's state (game thread, but the claims and the index).
std::map<u32, BossRunnerPick> boss_runners;
// Runner last logged for each boss handle, so a line is written only when the choice changes.
std::map<u32, std::string> runners_logged;
// Guards boss_claims, which BossRunnerOf writes and OwnBossClaims reads.
std::mutex boss_claims_mutex;
BossClaims boss_claims;

// The result stays squared, so a limit must be squared too: 1.0f means one metre, but two metres
// would be 4.0f.
float SquaredDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

/// The game's targeting routine may be called: the image reaches it and this
/// is a thread of the game (it runs with the game's TLS).
bool TargetRoutineCallable() {
    // All of these must hold before the call: without a base the address would be a bare offset,
    // and a thread without the guest's TLS cannot run the routine.
    return image_base != 0 && MemoryPatcher::g_eboot_image_size > kGiveTargetRoutine + 16 &&
           HasMemoryAccess(image_base + kGiveTargetRoutine, 16, MemoryProt::Read) &&
           runtime_thread_has_guest_tls() != 0;
}

/// The pointer at the address when the record holding it is readable for `length`.
u64 LinkOf(u64 record, u64 length, u64 field) {
    // Tests the whole record up to `length`, not just the field. A failed step gives 0, which
    // fails here again in the next call, so EnemyTargeting can chain the links without a test
    // between them.
    if (record < kPointerFloor || !HasMemoryAccess(record, length, MemoryProt::Read)) {
        return 0;
    }
    return ReadPointer(record + field);
}

/// Players and the doll: never an enemy place.
std::unordered_set<u64> NotEnemies() {
    std::unordered_set<u64> players;
    players.insert(GetLocalPlayer());
    for (const OtherPlayer& other : OtherPlayers()) {
        players.insert(other.character);
    }
    players.insert(DollCharacter());
    // A missing player or doll may have been inserted as 0; this leaves only real addresses.
    players.erase(0);
    return players;
}

// Walks the places anew on each call, so the address is current. A handle that could not be read
// is stored as 0, so callers must rule out 0 before asking.
u64 CharacterWithHandle(u32 handle) {
    for (const EnemyPlaceAt& at : EnemyPlacesNow()) {
        if (at.place.enemy == handle) {
            return at.character;
        }
    }
    return 0;
}

// ---- The owner tick's seams ----

std::vector<EnemyPlace> PlacesForTheTick() {
    std::vector<EnemyPlace> places;
    for (const EnemyPlaceAt& at : EnemyPlacesNow()) {
        places.push_back(at.place);
    }
    return places;
}

// Returns whether the enemy holds a target after the call. `memory` is left as it was when the
// handle finds no living enemy.
bool GiveTakeoverFight(const EnemyPlace& place, bool& memory) {
    const u64 character = place.enemy == 0 ? 0 : CharacterWithHandle(place.enemy);
    if (character == 0) {
        return false;
    }
    const u64 targeting = EnemyTargeting(character);
    // Must come before GiveFightOn, whose new target would itself make this true. Remembered
    // players count here but not in the call below, so an enemy that only remembers someone can
    // still be given a fight.
    memory = targeting != 0 && HasCharacterTarget(targeting, true);
    return GiveFightOn(character, place.position, false);
}

} // namespace enemy_runners
} // namespace

// ---- Enemy targets and fights ----------------------------------------------

u64 EnemyTargeting(u64 character) {
    // Follows three links, each checked to the end of its pointer: 0x3B8 + 8 = 0x3C0, 0xB0 + 8 =
    // 0xB8 and 0x560 + 8 = 0x568. Changing an offset means changing its length too.
    const u64 a = enemy_runners::LinkOf(character, 0x3C0, 0x3B8);
    const u64 b = enemy_runners::LinkOf(a, 0xB8, 0xB0);
    const u64 c = enemy_runners::LinkOf(b, 0x568, 0x560);
    if (c == 0 || image_base == 0 || !HasMemoryAccess(c, 32, MemoryProt::Read)) {
        return 0;
    }
    const u64 table = ReadGame<u64>(c).value_or(0);
    // The first word must be one of the known class tables at the current image base. Any other
    // object gives 0, so callers do not read target nodes out of an unrelated class.
    for (const u64 offset : kTargetingTables) {
        if (table == image_base + offset) {
            return c;
        }
    }
    return 0;
}

std::vector<TargetNodeView> TargetNodesOf(u64 targeting) {
    std::vector<TargetNodeView> nodes;
    if (targeting < kPointerFloor) {
        return nodes;
    }
    u64 node = ReadPointer(targeting + 0x18);
    // The cap ends the walk if the links form a loop. An unreadable node ends it as well, and the
    // nodes copied before it are still returned.
    while (node != 0 && nodes.size() < enemy_runners::kMostTargetNodes) {
        // 0x54 reaches the end of the furthest field used, the four-byte handle at +0x50.
        if (!HasMemoryAccess(node, 0x54, MemoryProt::Read)) {
            break;
        }
        TargetNodeView view;
        view.kind = ReadGame<u8>(node + 0x02).value_or(0);
        view.state = ReadGame<s32>(node + 0x28).value_or(0);
        view.handle = ReadGame<u32>(node + 0x50).value_or(0);
        nodes.push_back(view);
        node = ReadPointer(node + 0x08);
    }
    return nodes;
}

std::vector<u32> LivePlayerHandles() {
    std::vector<PlayerCopyView> copies;
    for (const OtherPlayer& other : OtherPlayers()) {
        // Nothing is judged here: health, the disabled mark and the vouching go along, and
        // LivePlayerHandlesOf decides which copies count.
        copies.push_back({ReadGame<u32>(other.character + 0x08).value_or(0), static_cast<s32>(other.hp_word),
                          IsCharacterDisabled(other.character), CopyVouchedFor(other.character)});
    }
    std::optional<u32> own;
    const u64 local = GetLocalPlayer();
    // Health is read as signed, so a word of 0xFFFFFFFF is -1 and counts as dead. `own` then stays
    // empty and the local player is not offered as a live target.
    if (local != 0 && static_cast<s32>(CharacterHp(local)) >= 1) {
        own = ReadGame<u32>(local + 0x08).value_or(0);
    }
    return LivePlayerHandlesOf(own, copies);
}

bool HasCharacterTarget(u64 targeting, bool memories) {
    const std::vector<TargetNodeView> nodes = TargetNodesOf(targeting);
    // Without nodes there is nothing to compare, so the walk over the players is saved.
    if (nodes.empty()) {
        return false;
    }
    const std::vector<u32> live = LivePlayerHandles();
    return HoldsLiveTarget(nodes, live, memories);
}

// Gives at most one entry, the local player, and none when that player has no position.
std::vector<FightSpot> PlayersToFight() {
    const u64 local = GetLocalPlayer();
    const std::optional<Position> position = local == 0 ? std::nullopt : CharacterPosition(local);
    if (!position) {
        return {};
    }
    // Relies on the order of the Vital values: anything below Down counts as standing. A player
    // who is down still gets an entry, so GiveFightOn can log that reason and not a missing place.
    const bool standing = static_cast<u8>(party_death_run.down_state.vital) < static_cast<u8>(Vital::Down);
    return {FightSpot{PlayerSpot{*position, standing}, local}};
}

// True only when the enemy had no target before the call and holds one after it. `memories` says
// whether a remembered live player is enough to leave the enemy alone.
bool GiveFightOn(u64 character, const std::array<float, 3>& place, bool memories) {
    const u64 targeting = EnemyTargeting(character);
    if (targeting == 0 || HasCharacterTarget(targeting, memories)) {
        return false;
    }
    const std::vector<FightSpot> players = PlayersToFight();
    std::vector<PlayerSpot> spots;
    // Same order as `players`, because the index picked from `spots` is used on `players` below.
    for (const FightSpot& player : players) {
        spots.push_back(player.spot);
    }
    if (const std::optional<std::size_t> pick = NearestStandingPlayer(place, spots)) {
        if (!enemy_runners::TargetRoutineCallable()) {
            return false;
        }
        // The routine takes the address 0x10 into the targeting object, not its start, together
        // with the word stored at +0x08.
        const u64 tag = ReadGame<u64>(targeting + 0x08).value_or(0);
        reinterpret_cast<enemy_runners::GiveTargetRoutine>(image_base + kGiveTargetRoutine)(
            targeting + 0x10, 0, players[*pick].character, 0, tag);
        // The routine returns nothing, so success is read back from the nodes. Memories count here
        // whatever the caller passed.
        return HasCharacterTarget(targeting, true);
    }
    // fetch_add returns the count before the step, so 0 to 19 write a line and later misses are
    // only counted.
    if (enemy_runners::misses.fetch_add(1) < enemy_runners::kMostMissLines) {
        const char* why = "has no place";
        float distance = 0.0f;
        if (!spots.empty()) {
            // With at most one spot, the front one explains the miss: a standing player who was
            // not picked was too far away.
            why = spots.front().standing ? "is out of range" : "is not standing";
            distance = std::sqrt(enemy_runners::SquaredDistance(spots.front().position, place));
        }
        LOG_INFO("Debug", "Quillmoor party: enemy {:x} gets no fight here: this player {} ({:.1f} m from ({:.1f}, "
                          "{:.1f}, {:.1f}))",
                 ReadGame<u32>(character + 0x08).value_or(0), why, distance, place[0], place[1], place[2]);
    }
    return false;
}

// ---- Enemy places ----------------------------------------------------------

std::vector<EnemyPlaceAt> EnemyPlacesNow() {
    std::vector<EnemyPlaceAt> places;
    const u64 manager = CharacterManager();
    if (manager == 0) {
        return places;
    }
    const std::unordered_set<u64> players = enemy_runners::NotEnemies();
    // The live players once for the whole walk.
    const std::vector<u32> live = LivePlayerHandles();
    for (const u64 c : CharacterRecords(manager)) {
        // Dead characters are left out along with the players, so the places hold living enemies
        // only.
        if (players.contains(c) || static_cast<s32>(CharacterHp(c)) < 1) {
            continue;
        }
        const std::optional<Position> position = CharacterPosition(c);
        const u64 modules = ReadPointer(c + 0x3B0);
        const u64 physics = modules == 0 ? 0 : ReadPointer(modules + 0x68);
        // A character without a physics record has no facing to read, so it is skipped and not
        // listed with a made-up one.
        if (!position || physics == 0) {
            continue;
        }
        EnemyPlaceAt at;
        at.character = c;
        at.place.enemy = ReadGame<u32>(c + 0x08).value_or(0);
        at.place.position = *position;
        at.place.facing = ReadGame<float>(physics + 0x1D4).value_or(0.0f);
        const u64 targeting = EnemyTargeting(c);
        // Remembered live players count, so an enemy that only remembers someone is listed as
        // fighting.
        at.place.fighting = targeting != 0 && HoldsLiveTarget(TargetNodesOf(targeting), live, true);
        places.push_back(at);
    }
    return places;
}

bool IsBossSized(u64 character) {
    // Any missing link leaves max_hp empty and the answer false.
    const u64 modules = character < kPointerFloor ? 0 : ReadPointer(character + 0x3B0);
    const u64 data = modules == 0 ? 0 : ReadPointer(modules + 0x20);
    const std::optional<s32> max_hp = data == 0 ? std::nullopt : ReadGame<s32>(data + 0xFC);
    return max_hp && *max_hp >= enemy_runners::kBossSizedMaxHp;
}

// Does part of its work for a member who is not the owner: first places are recorded and a boss
// may get its fight, while only the owner sends. A member who becomes owner later thus already has
// first places to compare with.
void SendMovedEnemyPlaces(u32 map, s64 now_ms, bool owner) {
    using namespace enemy_runners;
    if (map != seen_map) {
        seen_map = map;
        first_seen.clear();
    }
    // Comes after the map check, so old places are dropped even on a call that stops here. After a
    // pass at 5000, a call at 5999 returns and one at 6000 goes on.
    if (sent_ms && now_ms - *sent_ms < kPlacesEveryMs) {
        return;
    }
    sent_ms = now_ms;
    const bool boss_fights_here = EventFlagOn(kBossFightFlag);
    const u64 manager = CharacterManager();
    std::vector<EnemyPlace> places;
    for (const EnemyPlaceAt& at : EnemyPlacesNow()) {
        // try_emplace keeps the position of the first pass, so MovedEnemyPlaces gets that one and
        // not last second's.
        first_seen.try_emplace(at.place.enemy, at.place.position);
        places.push_back(at.place);
        if (!boss_fights_here || at.place.fighting || !IsBossSized(at.character)) {
            continue;
        }
        const u64 word = manager == 0 ? 0 : OwnershipWordAddress(manager, at.character);
        // Without an ownership word nothing tells who runs the boss, so it gets no target here.
        if (word == 0) {
            continue;
        }
        if (const std::optional<u16> value = ReadGame<u16>(word); value && (*value & kRunsElsewhereBit) != 0) {
            continue; // another member runs the boss
        }
        if (GiveFightOn(at.character, at.place.position, true)) {
            LOG_INFO("Debug",
                     "Quillmoor party: boss {:x} runs here in its fight with no target: it goes for the nearest "
                     "standing player",
                     at.place.enemy);
        }
    }
    if (owner) {
        const std::vector<EnemyPlace> moved = MovedEnemyPlaces(places, first_seen);
        EnemyPlacesToServer(map, moved);
    }
}

// False means nothing was heard or the whole set was refused. True means the takeover ran, even if
// no enemy had to be moved.
bool PutBackOwnersEnemyPlaces(u32 map) {
    const std::vector<EnemyPlace> heard = HeardEnemyPlacesOf(map);
    if (heard.empty()) {
        return false;
    }
    // Dropped before the check, so a set is applied at most once and a refused one does not come
    // back on the next call.
    DropHeardEnemyPlaces(map);
    const std::optional<std::vector<EnemyPlace>> sound = SoundEnemyPlaces(heard);
    // No value refuses the whole set; a shorter list goes on without the rest. With 10 heard and 8
    // sound, 2 are logged as left out and 8 are used.
    if (!sound || sound->size() != heard.size()) {
        // Heard from another member: never written when out of bounds.
        LOG_WARNING("Debug",
                    "Quillmoor party: enemy owner: {} of the last owner's {} enemy places on map {:#x} left out (a "
                    "place that is not a finite number, or more than one round sends)",
                    sound ? heard.size() - sound->size() : heard.size(), heard.size(), map);
        if (!sound) {
            return false;
        }
    }
    u32 put_back = 0;
    u32 fights = 0;
    u32 going_on = 0;
    std::vector<u32> fighting;
    for (const EnemyPlaceAt& at : EnemyPlacesNow()) {
        // 0 stands for an unreadable handle and must not match a heard place that also carries 0.
        if (at.place.enemy == 0) {
            continue;
        }
        const auto match = std::find_if(sound->begin(), sound->end(),
                                        [&](const EnemyPlace& place) { return place.enemy == at.place.enemy; });
        if (match == sound->end()) {
            continue;
        }
        // An enemy within one metre stays put: 0.6 off on two axes gives 0.72 and is left, 0.8
        // gives 1.28 and is moved.
        if (enemy_runners::SquaredDistance(at.place.position, match->position) > 1.0f &&
            PlaceCharacterAt(at.character, {match->position[0], match->position[1], match->position[2], 1.0f},
                             {0.0f, match->facing, 0.0f, 0.0f}, "EnemyPlace", false)) {
            ++put_back;
        }
        // Independent of the move, so an enemy already in place gets its fight too. Its handle is
        // queued whether or not GiveFightOn succeeds.
        if (match->fighting) {
            ++fights;
            fighting.push_back(match->enemy);
            if (GiveFightOn(at.character, match->position, true)) {
                ++going_on;
            }
        }
    }
    LOG_INFO("Debug",
             "Quillmoor party: enemy owner: took the map over with {} of the last owner's {} moved enemies put back "
             "where it had them; {} of its {} fights go on here",
             put_back, sound->size(), going_on, fights);
    StartTakeoverFights(std::move(fighting), SteadyMilliseconds());
    return true;
}

// ---- Boss runner and boss index --------------------------------------------

bool IsMe(const std::string& member) {
    // An empty name means that no member was chosen, and it would match while vitals_member is
    // empty too.
    if (member.empty()) {
        return false;
    }
    const std::lock_guard lock(vitals_mutex);
    return member == vitals_member;
}

// An empty result leaves the boss to the game's own runner; characters that are not handed out get
// it at once.
std::string BossRunnerOf(u64 character) {
    using namespace enemy_runners;
    if (!HandsOutBoss(NpcTypeOf(character), IsBossSized(character))) {
        return {};
    }
    const std::optional<Position> position = CharacterPosition(character);
    const VitalsView view = ReadVitalsBoard();
    const u32 handle = ReadGame<u32>(character + 0x08).value_or(0);
    const u32 index = ReadGame<u32>(character + 0x90).value_or(0);
    // A new handle gets a default pick here, which is what the next branch returns until a Tick
    // has chosen.
    BossRunnerPick& pick = boss_runners[handle];
    // With an old board or no position the last choice stands, so a short gap in the data does not
    // change the runner. The index is noted all the same.
    if (!position || view.age > kFreshBoardMs) {
        NoteBossIndex(index, pick.runner, SteadyMilliseconds());
        return pick.runner;
    }
    const bool owner = CurrentEnemyRole() == EnemyRole::Owner;
    const std::string owner_name = owner ? view.member : CurrentEnemyOwner();
    const std::string runner = pick.Tick(PlayingMap(), handle, *position, view.board.rows, owner_name);
    NoteBossIndex(index, runner, SteadyMilliseconds());

    bool listed = false;
    // Looks up whether this member's own row already carries the claim. An empty member name
    // matches no row.
    for (const MemberVitals& row : view.board.rows) {
        if (!view.member.empty() && row.member == view.member) {
            listed = std::find(row.boss_claims.begin(), row.boss_claims.end(), handle) != row.boss_claims.end();
            break;
        }
    }
    // Stays at the largest float when the local player has no position, so that player counts as
    // far away and not as at distance 0.
    float distance = std::numeric_limits<float>::max();
    if (const std::optional<Position> own = LocalPlayerPosition()) {
        distance = std::sqrt(SquaredDistance(*own, *position));
    }
    const u64 kind = ReadPointer(character + 0x18);
    // The claim is refreshed only while the control record's word at +0x14 is 4 and the boss has
    // health, so a dead boss gets no new time.
    if (ClaimsBoss(runner, view.member, owner, listed, distance) && kind != 0 &&
        ReadGame<u32>(kind + 0x14).value_or(0) == 4 && static_cast<s32>(CharacterHp(character)) > 0) {
        const std::lock_guard lock(boss_claims_mutex);
        boss_claims.Ran(handle, SteadyMilliseconds());
    }
    // find tells a boss never logged from one logged with an empty runner, so the first choice
    // gets its line even when it is empty.
    const auto logged = runners_logged.find(handle);
    if (logged == runners_logged.end() || logged->second != runner) {
        runners_logged[handle] = runner;
        LOG_INFO("Debug", "Quillmoor enemy owner: boss {:#x} is run by {}", handle,
                 runner.empty() ? std::string("the game's own runner") : runner);
    }
    return runner;
}

// Takes the lock that BossRunnerOf writes under, and passes the present time so Current can judge
// the claims by age.
std::vector<u32> OwnBossClaims() {
    const std::lock_guard lock(enemy_runners::boss_claims_mutex);
    return enemy_runners::boss_claims.Current(SteadyMilliseconds());
}

// PlacesForTheTick and GiveTakeoverFight are adapters: the tick works with handles, while
// EnemyPlacesNow and GiveFightOn work with character addresses.
void InstallEnemyRunners() {
    enemy_seams.enemy_places_now = enemy_runners::PlacesForTheTick;
    enemy_seams.give_fight_on = enemy_runners::GiveTakeoverFight;
    enemy_seams.put_back_owners_places = PutBackOwnersEnemyPlaces;
    enemy_seams.send_moved_places = SendMovedEnemyPlaces;
    enemy_seams.is_boss_sized = IsBossSized;
    enemy_seams.boss_runner_of = BossRunnerOf;
    enemy_seams.enemies_by_me = EnemiesByMe;
    enemy_seams.log_wake_groups = LogWakeGroups;
}

} // namespace Core::Quillmoor::Coop
