// The enemy owner tick with its sync periods, traffic counters and jump
// watch, and the hand-out shaping (part of the quillmoor_kills_hp unit).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/enemy_roles.h"
#include "model/rules/enemy_targets.h"
#include "model/rules/map_boards.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// Every tick picks this player's enemy role for the map, stores it here, and then brings the
// game's sync periods and per-enemy ownership words in line with it. Packet hooks fill the
// counters and hand-out records from the other side; the tick reports the counters and spares
// enemies in a fresh received hand-out. TickEnemyOwner reads the old role before it stores the new
// one, because the steps for gaining and losing ownership depend on the difference.
std::atomic<u8> enemy_role{0};
// Grows by one per tick and is not reset, unlike enemy_frames, which ReportTraffic sets back to
// zero for each report.
std::atomic<u64> enemy_frame_serial{0};
std::atomic<u32> enemy_frames{0};
std::atomic<s64> became_owner_ms{0};
// Time at which WriteOwnershipWords last rewrote a character's word, keyed by the character's
// address.
std::unordered_map<u64, s64> enemy_owner_changed_ms;

// Guards both handed_by_me and handed_to_me.
std::mutex hand_out_mutex;
std::map<std::string, HandOutRecord> handed_by_me;
// An at_ms of 0 means no hand-out has been received yet; FreshHandOut tests for it.
HandOutRecord handed_to_me;
std::mutex boss_indices_mutex;
std::map<u32, BossIndex> boss_indices;

namespace {

constexpr u32 kMostLines = 60;
constexpr s64 kReportEveryMs = 10000;
// Set in an ownership word when another player's game runs the enemy; clear when this game does.
constexpr u16 kFollowingBit = 0x8000;
constexpr u32 kPacketKinds = 68;

std::mutex enemy_owner_mutex;
std::string enemy_owner_member;
EnemyRoleLog role_log;
// Stays 0 while this player is not the owner, so regaining the same map counts as a new take-over.
u32 owned_area = 0;
s64 put_back_until_ms = 0;
// Last map this player owned. It outlives the loss of the role, since owner_gap.Leave needs the
// old map when the tick's map may already be another.
u32 owned_map = 0;
TakeoverFights takeover_fights;
OwnerGap owner_gap;
// Starts at a size no set can have, so the first hand-out is logged even when it is empty.
u64 handed_last = ~u64{0};
u32 handed_logged = 0;
u32 logged = 0;

std::array<std::atomic<u32>, kPacketKinds> enemy_sent{};
std::atomic<u32> position_packets_in{0};
std::atomic<u32> position_entries_read{0};
std::mutex positions_taken_mutex;
std::map<u32, u32> positions_taken;
// Start of the current report interval; empty until the first tick sets it.
std::optional<s64> rates_ms;

double Seconds(s64 ms) {
    return static_cast<double>(ms) / 1000.0;
}

// None also reads as "follower", so a caller has to rule it out first, as ReportTraffic does.
std::string_view RoleWord(EnemyRole role) {
    return role == EnemyRole::Owner ? "owner" : "follower";
}

// Turns an offset in the game's image into an address, or 0 when no image is loaded or the range
// would end past it. Offset 0x100 with length 0x10 needs an image of at least 0x110 bytes.
u64 ImageAddress(u64 offset, u64 length) {
    const u64 base = MemoryPatcher::g_eboot_address;
    if (base == 0 || offset + length > MemoryPatcher::g_eboot_image_size) {
        return 0;
    }
    return base + offset;
}

/// The other players' characters, the local player and the doll.
std::unordered_set<u64> CharactersThatKeepTheirWords() {
    std::unordered_set<u64> keep;
    for (const OtherPlayer& other : OtherPlayers()) {
        keep.insert(other.character);
    }
    keep.insert(GetLocalPlayer());
    keep.insert(DollCharacter());
    // A missing local player or doll comes back as 0, which is no character and must not stay in
    // the set.
    keep.erase(0);
    return keep;
}

// Needs rates_ms to be set, which the tick sees to by only starting the interval on its first
// pass. Counters are divided by the time really elapsed, not by the nominal 10 s: 150 packets over
// 12 s print as 12.5.
void ReportTraffic(EnemyRole role, u32 map, s64 now) {
    const double seconds = Seconds(now - *rates_ms);
    rates_ms = now;
    // Read and reset are one atomic step, so a packet counted by another thread meanwhile falls
    // into this interval or the next and is not lost. The reset happens for role None too, which
    // keeps idle counts out of a later report.
    const u32 frames = enemy_frames.exchange(0);
    std::array<u32, kPacketKinds> sent{};
    for (u32 kind = 0; kind < kPacketKinds; ++kind) {
        sent[kind] = enemy_sent[kind].exchange(0);
    }
    const auto per_s = [&](u32 count) { return seconds > 0 ? count / seconds : 0.0; };
    if (role != EnemyRole::None) {
        LOG_INFO("Debug",
                 "Quillmoor party: enemy {} on map {:#x}: {:.0f} frames/s; sent per s: positions {:.1f}, HP {:.1f}, "
                 "AI records {:.1f}, per-hit {:.1f}, hand-over {:.1f}, hits {:.1f}",
                 RoleWord(role), map, per_s(frames), per_s(sent[4]), per_s(sent[5]), per_s(sent[61]), per_s(sent[65]),
                 per_s(sent[52]), per_s(sent[21]));
    }
    std::map<u32, u32> taken;
    {
        const std::lock_guard lock(positions_taken_mutex);
        // Swapping empties the shared map while the lock is held only briefly; the text is then
        // built from the private copy without blocking CountPositionTaken.
        taken.swap(positions_taken);
    }
    const u32 packets = position_packets_in.exchange(0);
    const u32 entries = position_entries_read.exchange(0);
    if (role == EnemyRole::Follower) {
        const auto mine = enemy_seams.enemies_by_me ? enemy_seams.enemies_by_me() : std::vector<std::pair<u32, u32>>{};
        LOG_INFO("Debug",
                 "Quillmoor party: enemy follower on map {:#x}: positions in {:.1f} packets and {:.1f} entries read "
                 "per s; positions taken per s by this player: {}",
                 map, per_s(packets), per_s(entries), PositionRatesText(taken, mine, seconds));
    }
}

// Asks which take-over fights are due, then offers only those enemies to give_fight_on. The seam
// reports through its second argument whether the enemy held just a memory of a player, and its
// return value decides whether a line is logged.
void RegiveTakeoverFights(s64 now) {
    const std::vector<u32> due = takeover_fights.Due(now);
    if (due.empty() || !enemy_seams.enemy_places_now || !enemy_seams.give_fight_on) {
        return;
    }
    for (const EnemyPlace& place : enemy_seams.enemy_places_now()) {
        if (std::find(due.begin(), due.end(), place.enemy) == due.end()) {
            continue;
        }
        bool memory = false;
        if (enemy_seams.give_fight_on(place, memory)) {
            LOG_INFO("Debug",
                     "Quillmoor party: enemy {:x} of the take-over held {}: it goes for this player (t={:.1f})",
                     place.enemy, memory ? "only its memory of a live player (re-given over a memory)" : "no live target",
                     Seconds(now));
        }
    }
}

std::vector<u32> FightingHandles() {
    std::vector<u32> ids;
    if (enemy_seams.enemy_places_now) {
        for (const EnemyPlace& place : enemy_seams.enemy_places_now()) {
            if (place.fighting) {
                ids.push_back(place.enemy);
            }
        }
    }
    return ids;
}

/// Writes the ownership words of the walked characters; the number changed.
u32 WriteOwnershipWords(u64 manager, EnemyRole role, u16 value, const std::unordered_set<u32>& handed, s64 now) {
    const std::unordered_set<u64> keep = CharactersThatKeepTheirWords();
    u32 changed = 0;
    for (const u64 c : CharacterRecords(manager)) {
        // HP is compared as signed, so a negative value counts as dead instead of as a huge
        // number.
        if (keep.contains(c) || static_cast<s32>(CharacterHp(c)) <= 0) {
            continue;
        }
        const bool follower = role == EnemyRole::Follower;
        const bool boss = follower && IsBossCharacter(c);
        const u32 h = ReadGame<u32>(c + 0x90).value_or(0);
        // Enemies the owner handed to this player keep their word, or the follower value would
        // take them away again. For a boss the runner is still looked up and the result dropped,
        // so that call is there only for what it does inside.
        if (handed.contains(h)) {
            if (boss && enemy_seams.boss_runner_of) {
                enemy_seams.boss_runner_of(c);
            }
            continue;
        }
        const u64 word = OwnershipWordAddress(manager, c);
        if (word == 0 || !HasMemoryAccess(word, 2, MemoryProt::Write)) {
            continue;
        }
        const u16 cur = ReadGame<u16>(word).value_or(0);
        const bool following = (cur & kFollowingBit) != 0;
        std::optional<u16> write;
        // A boss assigned to this player is run here although the role is Follower, so its
        // following bit is cleared instead of set. Without this case the next branch would hand it
        // back on each tick.
        if (boss && IsMe(enemy_seams.boss_runner_of ? enemy_seams.boss_runner_of(c) : std::string())) {
            if (following) {
                write = 0x0000;
            }
        } else if (role == EnemyRole::Owner ? following : !following) {
            write = value;
        }
        if (write && WriteGame<u16>(word, *write)) {
            // Reached only after a successful write, so a failed one leaves no time stamp and is
            // tried again next tick.
            enemy_owner_changed_ms[c] = now;
            ++changed;
        }
    }
    return changed;
}

} // namespace

// ---- Enemy owner tick ------------------------------------------------------

void StartTakeoverFights(std::vector<u32> handles, s64 now_ms) {
    takeover_fights.Start(std::move(handles), now_ms);
}

EnemyRole CurrentEnemyRole() {
    return static_cast<EnemyRole>(enemy_role.load());
}

std::string CurrentEnemyOwner() {
    const std::lock_guard lock(enemy_owner_mutex);
    return enemy_owner_member;
}

// Finds the 16-bit ownership word of a character from its handle: bits 11 to 15 choose a block,
// the low 11 bits a slot in it. Handle 0x1805 gives block 3 and slot 5, so the block pointer is
// read at table + 0x28 and the word lies 10 bytes into that block's words. Returns 0 when the top
// bit is set, a pointer is missing or an index is out of range.
u64 OwnershipWordAddress(u64 manager, u64 character) {
    const auto handle = ReadGame<u32>(character + 0x90);
    if (!handle || (*handle & 0x8000'0000u) != 0) {
        return 0;
    }
    const u64 table = ReadPointer(manager + 0xA40);
    if (table == 0) {
        return 0;
    }
    const u32 index = (*handle >> 11) & 0x1F;
    const s32 blocks = ReadGame<s32>(table + 0x08).value_or(0);
    if (blocks <= 0 || index >= static_cast<u32>(blocks)) {
        return 0;
    }
    const u64 block = ReadPointer(table + 0x10 + 8 * u64{index});
    if (block == 0) {
        return 0;
    }
    const u32 slot = *handle & 0x7FF;
    const s32 words = ReadGame<s32>(block + 0x10).value_or(0);
    if (words <= 0 || slot >= static_cast<u32>(words)) {
        return 0;
    }
    const u64 w = ReadPointer(block + 0x18);
    return w == 0 ? 0 : w + 2 * u64{slot};
}

// Walks the entity entries of each map piece and pairs the character's address with its entity id.
// An entry holds the id first and then a packed place: 0x8003 means block 2 (bits 14 to 19) and
// slot 3 (low 14 bits), so the character pointer sits 3 * 0x38 bytes into that block's slots.
std::unordered_map<u64, u32> CharacterEntityIds(u64 manager) {
    std::unordered_map<u64, u32> ids;
    if (manager < kPointerFloor) {
        return ids;
    }
    const s32 block_count = ReadGame<s32>(manager + 0x20).value_or(0);
    const u64 blocks = ReadPointer(manager + 0x28);
    // Both this cap and the 4096 below bound the walk when the game's memory holds a senseless
    // count.
    const u32 pieces = std::min<u32>(ReadGame<u32>(manager + 0x90).value_or(0), 16);
    for (u32 p = 0; p < pieces; ++p) {
        const u64 piece = ReadPointer(manager + 0x98 + 8 * u64{p});
        if (piece == 0) {
            continue;
        }
        const s32 count = std::min<s32>(ReadGame<s32>(piece + 0xE0).value_or(0), 4096);
        const u64 entries = ReadPointer(piece + 0xE8);
        if (count <= 0 || entries == 0) {
            continue;
        }
        for (s32 i = 0; i < count; ++i) {
            const auto entry = ReadGame<std::array<s32, 2>>(entries + 8 * u64(i));
            // A negative second value holds no usable place, so the entry is skipped before it is
            // unpacked.
            if (!entry || (*entry)[1] < 0) {
                continue;
            }
            const u32 code = static_cast<u32>((*entry)[1]);
            const u32 block_index = (code >> 14) & 0x3F;
            if (block_count <= 0 || block_index >= static_cast<u32>(block_count) || blocks == 0) {
                continue;
            }
            const u64 slots = ReadPointer(blocks + u64{block_index} * 0x160 + 0xC0);
            const u64 character = slots == 0 ? 0 : ReadPointer(slots + u64{code & 0x3FFF} * 0x38);
            ids[character] = static_cast<u32>((*entry)[0]);
        }
    }
    return ids;
}

// Picks the character whose entity id does not change hands with the map. The walk over all
// entities is costly, so the answer, including "none", is kept for one second; a different
// character manager drops it at once, since the old address belongs to the old world.
u64 DollCharacter() {
    static u64 manager_seen = 0;
    static std::optional<s64> looked_ms;
    static u64 doll = 0;
    const u64 manager = CharacterManager();
    const s64 now = SteadyMilliseconds();
    if (looked_ms && manager == manager_seen && now - *looked_ms < 1000) {
        return doll;
    }
    manager_seen = manager;
    looked_ms = now;
    doll = 0;
    if (manager != 0) {
        for (const auto& [character, id] : CharacterEntityIds(manager)) {
            if (!ChangesHandsWithTheMap(static_cast<s32>(id))) {
                doll = character;
            }
        }
    }
    return doll;
}

void TickEnemyOwner(bool in_party, u32 map) {
    if (enemy_seams.hold_own_hits) {
        enemy_seams.hold_own_hits();
    }
    if (enemy_seams.log_wake_groups && TraceTickPartsOn()) {
        enemy_seams.log_wake_groups();
    }
    const s64 now = SteadyMilliseconds();
    const double t = Seconds(now);
    std::string member;
    {
        // The name is copied under the lock so that the server query and the rest of the tick run
        // without holding it.
        const std::lock_guard lock(vitals_mutex);
        member = vitals_member;
    }
    std::vector<EnemyOwnerEntry> owners;
    EnemyRole role = EnemyRole::None;
    if (in_party) {
        owners = ServerEnemyOwners(now);
        role = EnemyRoleOn(owners, member, map);
    }
    const EnemyOwnerEntry* entry = EnemyOwnerOf(owners, map);

    const EnemyRole prev = CurrentEnemyRole();
    enemy_role.store(static_cast<u8>(role));
    {
        const std::lock_guard lock(enemy_owner_mutex);
        // Left empty for the owner and outside a party, so a name here always means someone else
        // runs the enemies.
        enemy_owner_member = role == EnemyRole::Follower && entry != nullptr ? entry->owner : std::string();
    }
    if (const auto text = role_log.Change(role, map, entry)) {
        LOG_INFO("Debug", "Quillmoor party: {} (t={:.1f})", *text, t);
    }
    const u32 area = role == EnemyRole::Owner ? map : 0;
    if (area != owned_area) {
        owned_area = area;
        if (area != 0 && entry != nullptr && TakesOverEnemyHp(*entry)) {
            became_owner_ms.store(now);
            // Opens a window for putting the former owner's places back. The step below is retried
            // each tick until it reports success or the time is up: a take-over at 5000 ms allows
            // tries up to 7999 ms.
            put_back_until_ms = now + 3000;
        }
    }
    if (role == EnemyRole::Owner && now < put_back_until_ms && enemy_seams.put_back_owners_places &&
        enemy_seams.put_back_owners_places(map)) {
        put_back_until_ms = 0;
    }
    if (in_party && enemy_seams.send_moved_places) {
        enemy_seams.send_moved_places(map, now, role == EnemyRole::Owner);
    }
    if (prev == EnemyRole::Owner && role != EnemyRole::Owner) {
        // Remembers which enemies were fighting when the role was lost, so that owner_gap.Back can
        // return them if the role comes back.
        owner_gap.Leave(owned_map, FightingHandles(), now);
    }
    if (prev != EnemyRole::Owner && role == EnemyRole::Owner) {
        std::vector<u32> fights = owner_gap.Back(map, now);
        if (!fights.empty()) {
            LOG_INFO("Debug", "Quillmoor party: enemy owner: runs map {:#x} again: its {} fights go on (t={:.1f})",
                     map, fights.size(), t);
            // Placed before RegiveTakeoverFights so the resumed fights are already known to it in
            // this same tick.
            takeover_fights.Start(std::move(fights), now);
        }
    }
    if (role == EnemyRole::Owner) {
        owned_map = map;
        RegiveTakeoverFights(now);
    }
    if (role != prev) {
        world_changed_ms.store(now);
    }

    enemy_frames.fetch_add(1);
    enemy_frame_serial.fetch_add(1);
    // From here to the report the work is done for any role and even without a character manager;
    // only the ownership words below need both a word and a manager.
    SetSyncPeriods(role);
    // Runs before this tick's ownership writes, so it sees the words as the game and the previous
    // tick left them.
    WatchEnemyJumps(role);
    if (!rates_ms) {
        rates_ms = now;
    } else if (now - *rates_ms >= kReportEveryMs) {
        ReportTraffic(role, map, now);
    }

    const std::optional<u16> word = EnemyOwnershipWord(role);
    const u64 manager = CharacterManager();
    if (!word || manager == 0) {
        return;
    }
    // Stays empty for an owner, who therefore claims every living enemy; only the other branch
    // fills it.
    std::unordered_set<u32> handed;
    if (role == EnemyRole::Owner) {
        if (!IsPartyGuestRole()) {
            // The host's game already runs every enemy.
            return;
        }
    } else {
        handed = FreshHandOut(role, now);
        if (handed.size() != handed_last && handed_logged < kMostLines) {
            handed_last = handed.size();
            ++handed_logged;
            LOG_INFO("Debug", "Quillmoor party: enemy follower runs {} enemies the owner handed it (t={:.1f})",
                     handed.size(), t);
        }
    }
    const u32 changed = WriteOwnershipWords(manager, role, *word, handed, now);
    if (changed > 0 && ++logged <= kMostLines) {
        LOG_INFO("Debug", "Quillmoor party: enemy owner: {} {} enemies on map {:#x} (t={:.1f})",
                 role == EnemyRole::Owner ? "took over" : "handed", changed, map, t);
    }
}

// ---- Sync periods and traffic ----------------------------------------------

void SetSyncPeriods(EnemyRole role) {
    const u64 manager = CharacterManager();
    const u64 record = manager == 0 ? 0 : ReadPointer(manager + 0xA40);
    if (record == 0 || !HasMemoryAccess(record + 0x630, 32, MemoryProt::Write)) {
        return;
    }
    WriteGame<float>(record + 0x630, static_cast<float>(HandOutSeconds(role)));
    WriteGame<float>(record + 0x638, static_cast<float>(NearListSeconds(role)));
    const float period = static_cast<float>(PositionRoundSeconds(role));
    // Only a differing position period gets past this point, which limits the log line to real
    // changes. A period of 0 means positions go out every frame.
    if (ReadGame<float>(record + 0x64C).value_or(0.0f) == period) {
        return;
    }
    WriteGame<float>(record + 0x64C, period);
    LOG_INFO("Debug", "Quillmoor party: enemy positions go out {}",
             period > 0 ? fmt::format("every {:.2f} s", period) : std::string("every frame"));
}

void CountEnemyPacketSent(u32 kind) {
    // Kinds beyond the counter array are ignored, as they would index past its end.
    if (kind < kPacketKinds) {
        enemy_sent[kind].fetch_add(1, std::memory_order_relaxed);
    }
}

void CountPositionPacketIn() {
    position_packets_in.fetch_add(1, std::memory_order_relaxed);
}

u64 EnemyFrameSerial() {
    return enemy_frame_serial.load();
}

// Counts one position entry per enemy while this player follows. At this point r12 lies just past
// the entry's 4-byte handle, hence the read at r12 - 4; the check for values under 4 stops that
// subtraction from wrapping.
void CountPositionTaken(u64, const GuestRegisterSnapshot* regs) {
    if (regs == nullptr || CurrentEnemyRole() != EnemyRole::Follower || regs->r12 < 4) {
        return;
    }
    const auto handle = ReadGame<u32>(regs->r12 - 4);
    if (!handle) {
        return;
    }
    position_entries_read.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(positions_taken_mutex);
    ++positions_taken[*handle];
}

// ---- Jump watch --------------------------------------------------------------

namespace {

// Follows two pointers from the character to its physics data. A missing pointer gives no
// position, while a single unreadable coordinate counts as 0.
std::optional<std::array<float, 3>> WatchedPosition(u64 character) {
    const u64 modules = ReadPointer(character + 0x3B0);
    const u64 physics = modules == 0 ? 0 : ReadPointer(modules + 0x68);
    if (physics == 0) {
        return std::nullopt;
    }
    return std::array<float, 3>{ReadGame<float>(physics + 0x1E0).value_or(0.0f),
                                ReadGame<float>(physics + 0x1E4).value_or(0.0f),
                                ReadGame<float>(physics + 0x1E8).value_or(0.0f)};
}

} // namespace

// Compares each nearby living enemy with the previous call and logs sudden moves and changes of
// who runs it. Both logs are capped, so a long session cannot flood the file.
void WatchEnemyJumps(EnemyRole role) {
    static std::unordered_map<u64, std::array<float, 3>> last;
    static std::unordered_map<u64, bool> ran_here;
    static u32 jumps_logged = 0;
    static u32 hands_logged = 0;

    const u64 manager = CharacterManager();
    const u64 local = GetLocalPlayer();
    const auto here = local == 0 ? std::nullopt : WatchedPosition(local);
    if (role == EnemyRole::None || manager == 0 || !here) {
        // Forgets positions so that the first frame after a gap is not taken for a jump. The
        // ran_here map is kept, so a change of hands across the gap still shows.
        last.clear();
        return;
    }
    std::unordered_set<u64> excluded{local};
    for (const OtherPlayer& other : OtherPlayers()) {
        excluded.insert(other.character);
    }
    std::unordered_map<u64, std::array<float, 3>> now_seen;
    for (const u64 c : CharacterRecords(manager)) {
        if (excluded.contains(c) || static_cast<s32>(CharacterHp(c)) < 1) {
            continue;
        }
        const auto p = WatchedPosition(c);
        if (!p) {
            continue;
        }
        const float dx = (*p)[0] - (*here)[0];
        const float dz = (*p)[2] - (*here)[2];
        // Limits the watch to 25 m on the ground, compared as squares (25 * 25 = 625); height is
        // left out. Offsets of 15 and 20 give exactly 625 and still count, 15 and 21 give 666 and
        // do not.
        if (dx * dx + dz * dz > 625.0f) {
            continue;
        }
        now_seen[c] = *p;
        const u32 handle = ReadGame<u32>(c + 0x08).value_or(0);
        const u32 entity = ReadGame<u32>(c + 0x90).value_or(0);
        const u64 word_at = OwnershipWordAddress(manager, c);
        // The word as logged: 0xBAD without a word, 0 when it is unreadable.
        u32 word_shown = 0xBAD;
        bool runs = false;
        if (word_at != 0) {
            const std::optional<u16> word = ReadGame<u16>(word_at);
            word_shown = word.value_or(0);
            // An unreadable word counts as running here, while an enemy without any word keeps
            // runs at false.
            runs = !word || (*word & kFollowingBit) == 0;
        }
        const auto seen = ran_here.find(c);
        if (seen != ran_here.end() && seen->second != runs && hands_logged < 1000) {
            ++hands_logged;
            LOG_INFO("Debug", "Quillmoor party: enemy {:x} ({:x}) changes hands: {} (t={:.1f})", handle, entity,
                     runs ? "runs here" : "follows", Seconds(SteadyMilliseconds()));
        }
        ran_here[c] = runs;
        const auto before = last.find(c);
        if (before != last.end() && EnemyJumped(before->second, *p) && jumps_logged < 200) {
            ++jumps_logged;
            const float ex = (*p)[0] - before->second[0];
            const float ey = (*p)[1] - before->second[1];
            const float ez = (*p)[2] - before->second[2];
            LOG_INFO("Debug", "Quillmoor party: enemy {:x} jumped {:.1f} m in one frame (word {:x}, t={:.1f})", handle,
                     std::sqrt(ex * ex + ey * ey + ez * ez), word_shown,
                     Seconds(SteadyMilliseconds()));
        }
    }
    // Replacing the whole map drops enemies that were out of range or unreadable this time, so a
    // jump is only ever measured between two successive calls.
    last = std::move(now_seen);
}

// ---- Hand-out ------------------------------------------------------------------

namespace {

// Lists only the entries that belong to the given bosses. Entries are matched on their low 16 bits
// but printed whole, and held places are left out.
std::string ListText(std::span<const u32> entries, std::span<const u32> handles) {
    std::string text;
    for (const u32 entry : entries) {
        if (entry != kHandOutHeldEntry && std::find(handles.begin(), handles.end(), entry & 0xFFFF) != handles.end()) {
            text += fmt::format(" {:x}", entry);
        }
    }
    return text.empty() ? std::string(" none") : text;
}

} // namespace

void NoteBossIndex(u32 boss, std::string member, s64 now_ms) {
    const std::lock_guard lock(boss_indices_mutex);
    boss_indices[boss] = {std::move(member), now_ms};
}

// Shapes an outgoing hand-out in place and records what the recipient really gets. The packet is a
// count followed by that many 4-byte entries, so 3 entries need exactly 16 bytes; one of another
// size, too long or not writable is left as it is and only logged and recorded.
void NoteHandOutSent(const std::string& recipient, std::span<u8> packet, bool writable) {
    static HandOutSettle settle;
    static std::map<std::string, std::string> bosses_last;
    static u32 bosses_logged = 0;
    static std::map<std::string, u32> held_last;
    static u32 held_logged = 0;

    const s64 now = SteadyMilliseconds();
    u32 n = 0;
    if (packet.size() >= 4) {
        std::memcpy(&n, packet.data(), 4);
    }
    if (writable && n <= kHandOutMostEntries && packet.size() == 4 + 4 * u64{n}) {
        std::vector<u32> entries(n);
        std::memcpy(entries.data(), packet.data() + 4, 4 * u64{n});
        std::vector<BossHand> bosses;
        {
            const std::lock_guard lock(boss_indices_mutex);
            // Boss picks expire once they are older than 10 s, so a boss whose index is no longer
            // renewed stops shaping hand-outs.
            std::erase_if(boss_indices, [&](const auto& item) { return now - item.second.at_ms >= 10001; });
            for (const auto& [boss, index] : boss_indices) {
                bosses.push_back({boss, index.member});
            }
        }
        // Boss picks are stored by party member name while the packet goes to an online id, so the
        // id has to be translated before the two can be compared.
        const std::string member = BoardMemberOfOnlineId(recipient);
        const std::vector<u32> kept = BossesKeptFrom(bosses, member);
        const std::vector<u32> given = BossesGivenTo(bosses, member);
        // Bosses meant for someone else are held back here first; those picked for the recipient
        // are added afterwards, so the settling time does not delay them.
        const std::vector<u32> shaped = settle.Filter(recipient, entries, now, kept);
        const std::vector<u32> final_entries = GiveBosses(shaped, given);
        const std::string text = fmt::format("kept{}, given{}", ListText(entries, kept), ListText(final_entries, given));
        if (bosses_last[recipient] != text && bosses_logged < 200) {
            bosses_last[recipient] = text;
            ++bosses_logged;
            LOG_INFO("Debug", "Quillmoor enemy owner: bosses in the hand-out to {} by the boss pick: {} (t={:.1f})",
                     recipient, text, Seconds(now));
        }
        // Copies n entries back, so both shaping steps must keep the list's length: a held enemy
        // becomes kHandOutHeldEntry instead of being removed, and the count in front stays valid.
        std::memcpy(packet.data() + 4, final_entries.data(), 4 * u64{n});
        const u32 held = static_cast<u32>(std::count(final_entries.begin(), final_entries.end(), kHandOutHeldEntry));
        const auto last = held_last.find(recipient);
        if ((last == held_last.end() || last->second != held) && held_logged < 400) {
            held_last[recipient] = held;
            ++held_logged;
            LOG_INFO("Debug",
                     "Quillmoor enemy owner: {} of {} enemies for {} held here until their hand-out settles (t={:.1f})",
                     held, n, recipient, Seconds(now));
        }
    }
    // Read from the packet after the rewrite, so the record holds the shaped list and not the one
    // the game built.
    std::vector<u32> handles = HandOutIds(packet);
    LogHandOut("to " + recipient, handles);
    const std::lock_guard lock(hand_out_mutex);
    handed_by_me[recipient] = {std::move(handles), now};
}

// Takes the hand-out a follower received; rax holds its length in bytes. The upper limit of 8196
// leaves room for the count and 2048 entries, and also bounds the buffer allocated below.
void TakeHandOut(u64, const GuestRegisterSnapshot* regs) {
    if (regs == nullptr || CurrentEnemyRole() != EnemyRole::Follower || regs->rax < 4 || regs->rax > 8196) {
        return;
    }
    const u64 at = ImageAddress(kReceivedHandOutPlace, regs->rax);
    std::vector<u8> bytes(regs->rax);
    if (at == 0 || !ReadGameBytes(at, bytes.data(), bytes.size())) {
        return;
    }
    std::vector<u32> handles = HandOutIds(bytes);
    LogHandOut("from the owner", handles);
    const s64 now = SteadyMilliseconds();
    const std::lock_guard lock(hand_out_mutex);
    handed_to_me = {std::move(handles), now};
}

// Logs a list only when it differs from the last one under the same label, order included. The
// limit of 120 lines is shared by all labels.
void LogHandOut(const std::string& label, const std::vector<u32>& handles) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<u32>> last;
    static u32 lines = 0;
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        return;
    }
    std::string text;
    for (const u32 handle : handles) {
        text += fmt::format(" {:x}", handle);
    }
    const std::lock_guard lock(mutex);
    const auto it = last.find(label);
    if ((it != last.end() && it->second == handles) || lines >= 120) {
        return;
    }
    last[label] = handles;
    ++lines;
    LOG_INFO("Debug", "Quillmoor party: enemy hand-out {}:{}", label, handles.empty() ? std::string(" none") : text);
}

// Collects the handles handed out less than one second ago: the lists sent to all recipients for
// an owner, the one received for a follower. Once a follower's list reaches 1000 ms without
// renewal the set is empty, and the tick puts the follower word back on those enemies.
std::unordered_set<u32> FreshHandOut(EnemyRole role, s64 now_ms) {
    std::unordered_set<u32> fresh;
    const std::lock_guard lock(hand_out_mutex);
    if (role == EnemyRole::Owner) {
        for (const auto& [recipient, record] : handed_by_me) {
            if (now_ms - record.at_ms <= 999) {
                fresh.insert(record.handles.begin(), record.handles.end());
            }
        }
    } else if (role == EnemyRole::Follower && handed_to_me.at_ms != 0 && now_ms - handed_to_me.at_ms < 1000) {
        fresh.insert(handed_to_me.handles.begin(), handed_to_me.handles.end());
    }
    return fresh;
}

} // namespace Core::Quillmoor::Coop
