// Own hits and hit news: three hooks in the game's hit code book this
// player's hits per enemy and tell the party of them; the held hits keep the
// HP of a guest's own hit, and of another member's hit applied from its news,
// against the owner's updates from before it.

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_sites.h"
#include "model/rules/enemy_roles.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// Measures a hit as the difference between two HP readings: one hook stores the target's HP when
// the hit starts, a second takes that entry out once the hit is applied and turns it into the
// loss. The loss goes into the damage book, to the server when this player dealt it, and on a
// guest into a hold as well. HoldOwnHits later rewrites the enemy's HP from those holds until they
// expire. The in-flight entries, the holds and the book share own_hits_mutex, and a hit whose
// start was not recorded is ignored.
std::unordered_map<u64, HitInFlight> hits_in_flight;
// Keyed by the character's address, so a newer hit on the same enemy replaces the older hold and
// restarts its time.
std::unordered_map<u64, HeldHit> held_own_hits;

namespace {

/// The hit sites lie below this size of the image.
constexpr u64 kHitSitesEnd = 0x1A2C06A;
// Reaches just past the pointer at 0x3B0 (0x3B0 + 8 = 0x3B8), the furthest field read from a
// character here.
constexpr u64 kOwnHitsCharacterBytes = 0x3B8;
constexpr s64 kHeldHitMs = 1500;
constexpr u32 kMostHitLines = 20;
constexpr u32 kMostHeldLines = 40;

// Separate counters keep a flood of hits from one kind of attacker from using up the log lines of
// the others.
std::atomic<u32> logged_own{0};
std::atomic<u32> logged_players{0};
std::atomic<u32> logged_others{0};

// Returns 0 when the first pointer is too low, but hands back the second one unchecked, so callers
// compare the result with kPointerFloor before reading through it.
u64 OwnHitsDataModule(u64 character) {
    const u64 modules = ReadPointer(character + 0x3B0);
    return modules < kPointerFloor ? 0 : ReadPointer(modules + 0x20);
}

/// Counts a line of the limit; true while under it.
bool TakeLine(std::atomic<u32>& counter, u32 most) {
    // fetch_add returns the count from before the call, so a limit of 20 lets 0 to 19 through.
    return counter.fetch_add(1) < most;
}

bool IsOtherPlayer(u64 character) {
    for (const OtherPlayer& player : OtherPlayers()) {
        if (player.character == character) {
            return true;
        }
    }
    return false;
}

/// Places one row's hook; the row's offset when it failed, none when it went in.
std::optional<u64> PlaceHitHook(u64 base, std::string_view row_name, GuestCodeHookHandler handler) {
    // An unknown row name returns offset 0, which still counts as a failure because the optional
    // holds a value.
    const CoopSite* row = FindCoopSite(row_name);
    if (row == nullptr) {
        return u64{0};
    }
    const std::vector<u8> expected = HexBytes(row->original);
    if (!InstallCoopHook(base + row->offset, expected, 0, handler)) {
        return row->offset;
    }
    return std::nullopt;
}

} // namespace

void InstallOwnHitCount(u64 base, u64 size) {
    if (size < kHitSitesEnd || !party_controller.has_value()) {
        return;
    }
    // Both hooks are needed for a loss, so the first failure ends the setup before
    // hit_hooks_installed is set.
    for (const auto& [row, handler] : {std::pair{"hit", &NoteHitStart}, std::pair{"hit applied", &NoteHitApplied}}) {
        if (const std::optional<u64> failed = PlaceHitHook(base, row, handler)) {
            LOG_ERROR("Debug", "Quillmoor hit hooks unavailable; shared enemy damage counts every drop");
            coop_features.Skipped("own hits", SiteFailure(base, size, *failed));
            return;
        }
    }
    hit_hooks_installed.store(true);
    coop_features.On("own hits");
    std::optional<u64> effect_failed;
    // Unlike the hit pair, these two are independent: one failing does not stop the other from
    // being placed, though the feature is then reported as skipped.
    for (const std::string_view row : {"status effect SetHp", "status effect SetHp 2"}) {
        if (const std::optional<u64> failed = PlaceHitHook(base, row, NoteEffectHpChange)) {
            LOG_ERROR("Debug", "Quillmoor status effect HP hook unavailable at {:#x}; poison is not shared", *failed);
            effect_failed = failed;
        }
    }
    if (effect_failed) {
        coop_features.Skipped("effect hits", SiteFailure(base, size, *effect_failed));
    } else {
        coop_features.On("effect hits");
    }
}

void InstallSharedEnemyHp() {
    enemy_seams.share_enemy_hp = ShareEnemyHp;
    enemy_seams.hold_own_hits = HoldOwnHits;
}

// Reads the HP before the hit changes it. A second start on the same target overwrites the first
// entry.
void NoteHitStart(u64, const GuestRegisterSnapshot* regs) {
    const std::optional<u64> target = ReadGame<u64>(regs->rdi + 0x08);
    if (!target || *target < kPointerFloor) {
        return;
    }
    const s32 before = static_cast<s32>(CharacterHp(*target));
    const std::lock_guard lock(own_hits_mutex);
    hits_in_flight[*target] = {regs->rsi, before};
}

void NoteHitApplied(u64, const GuestRegisterSnapshot* regs) {
    // 1. The hit whose start was seen.
    const u64 target = ReadGame<u64>(regs->r14 + 0x08).value_or(0);
    HitInFlight hit;
    {
        const std::lock_guard lock(own_hits_mutex);
        const auto it = hits_in_flight.find(target);
        if (it == hits_in_flight.end()) {
            return;
        }
        hit = it->second;
        // Erased before the early returns below, so a stale start cannot be paired with a later
        // hit.
        hits_in_flight.erase(it);
    }
    // 2. What it cost.
    const s32 current = static_cast<s32>(CharacterHp(target));
    // Overkill is not counted as damage: with 120 HP before and -30 now, after is 0 and lost is
    // 120, not 150. The unfloored value still goes to the book and the hold.
    const s32 after = std::max(current, 0);
    const s32 lost = hit.hp_before - after;
    const u64 me = GetLocalPlayer();
    const bool attacker_known = hit.attacker >= kPointerFloor;
    const u32 attacker_handle = attacker_known ? ReadGame<u32>(hit.attacker + 0x08).value_or(0) : 0;
    // 3. A hit on this player goes to the host rules only.
    if (target == me) {
        if (lost > 0 && attacker_known && hit.attacker != me && enemy_seams.note_hit_on_me) {
            enemy_seams.note_hit_on_me(attacker_handle);
        }
        return;
    }
    // 4. and 5. The enemy and the source.
    const u32 handle = ReadGame<u32>(target + 0x08).value_or(0);
    // The test of me against 0 matters when no local player exists, since an attacker of 0 would
    // otherwise match.
    const bool by_me = hit.attacker == me && me != 0 && lost > 0;
    // Needs a real loss, so striking an enemy already at 0 HP does not report a second kill.
    if (by_me && current <= 0 && enemy_seams.note_own_kill) {
        enemy_seams.note_own_kill(handle);
    }
    const HitBy by = hit.attacker == me && me != 0 ? HitBy::ThisPlayer
                     : (!attacker_known || attacker_handle == 0) ? HitBy::Unknown
                                                                 : HitBy::Other;
    // 6. The book, and the hold of a guest's own hit.
    const s64 now = SteadyMilliseconds();
    {
        // The lock covers just the book and the hold; it is released before the post to the server
        // and the logging.
        const std::lock_guard lock(own_hits_mutex);
        own_damage.Hit(handle, by, lost);
        own_damage.HitLeft(handle, current, now);
        if (by_me && IsPartyGuestRole()) {
            held_own_hits[target] = {handle, current, now};
        }
    }
    // 7. The enemy step looks again.
    if (by != HitBy::Other && lost > 0) {
        enemy_step_due.store(true);
    }
    // 8. The party hears of this player's hit.
    if (by_me && InPartySession() && enemy_owner_installed) {
        const u64 data = OwnHitsDataModule(target);
        const std::optional<s32> max_hp = data >= kPointerFloor ? ReadGame<s32>(data + 0xFC) : std::nullopt;
        if (max_hp) {
            PostEnemyHitToServer(PlayingMap(), handle, after, *max_hp);
        }
    }
    if (!by_me && lost <= 0) {
        return;
    }
    // 9. The line.
    const bool mine = hit.attacker == me && me != 0;
    // Leaves before the walk over the other players once neither remaining counter has room; while
    // one has, the walk is needed to choose between them.
    if (!mine && logged_players.load() >= kMostHitLines && logged_others.load() >= kMostHitLines) {
        return;
    }
    const bool player = !mine && attacker_known && IsOtherPlayer(hit.attacker);
    std::atomic<u32>& counter = mine ? logged_own : player ? logged_players : logged_others;
    if (TakeLine(counter, kMostHitLines)) {
        LOG_INFO("Debug", "Quillmoor party: hit on {:#x} by {} {:#x}: {} -> {} (t={:.1f}) attacker {:#x}", handle,
                 mine ? "this player" : player ? "another player" : "other", attacker_handle, hit.hp_before, after,
                 static_cast<double>(now) / 1000.0, hit.attacker);
    }
}

// Takes the old and maximum HP from the record at r12 and the new HP from the low half of rsi.
void NoteEffectHpChange(u64, const GuestRegisterSnapshot* regs) {
    const u64 character = ReadGame<u64>(regs->r12).value_or(0);
    if (character < kPointerFloor || character == GetLocalPlayer()) {
        return;
    }
    const s32 old_hp = ReadGame<s32>(regs->r12 + 0x08).value_or(0);
    // Floored at 0 because std::clamp is undefined when its upper bound is below its lower one.
    const s32 max_hp = std::max(ReadGame<s32>(regs->r12 + 0x0C).value_or(0), 0);
    // Limits the loss to the HP that was there: old HP 50 and a requested -10 give a new HP of 0
    // and a loss of 50.
    const s32 new_hp = std::clamp(static_cast<s32>(static_cast<u32>(regs->rsi)), 0, max_hp);
    const u32 handle = ReadGame<u32>(character + 0x08).value_or(0);
    const std::lock_guard lock(own_hits_mutex);
    const std::optional<u64> total = own_damage.Total(handle);
    own_damage.Effect(handle, old_hp - new_hp);
    // Comparing the totals under the same lock wakes the enemy step only when this effect changed
    // the book.
    if (own_damage.Total(handle) != total) {
        enemy_step_due.store(true);
    }
}

void HoldOwnHits() {
    static u32 logged = 0;
    const s64 now = SteadyMilliseconds();
    std::vector<std::pair<u64, HeldHit>> held;
    {
        const std::lock_guard lock(own_hits_mutex);
        // A hit noted at 10000 ms is still held at 11499 and dropped at 11500.
        std::erase_if(held_own_hits, [now](const auto& item) { return now - item.second.noted_ms >= kHeldHitMs; });
        // Works on a copy so that the game's memory is read and written without holding the mutex.
        held.assign(held_own_hits.begin(), held_own_hits.end());
    }
    for (const auto& [character, hit] : held) {
        // The address may since have been freed or given to another character, so the hold applies
        // only while the handle still matches.
        if (!HasMemoryAccess(character, kOwnHitsCharacterBytes, MemoryProt::Read) ||
            ReadGame<u32>(character + 0x08).value_or(0) != hit.handle) {
            continue;
        }
        const u64 data = OwnHitsDataModule(character);
        if (data < kPointerFloor || !HasMemoryAccess(data + 0xF8, 4, MemoryProt::Read | MemoryProt::Write)) {
            continue;
        }
        const s32 cur = ReadGame<s32>(data + 0xF8).value_or(0);
        // An empty result means the current HP stands and nothing is written.
        const std::optional<s32> hold = HeldOwnHitHp(cur, hit.hp, now - hit.noted_ms);
        if (!hold || !WriteGame<s32>(data + 0xF8, *hold)) {
            continue;
        }
        if (++logged <= kMostHeldLines) {
            LOG_INFO("Debug",
                     "Quillmoor party: this guest's hit on {:#x} held: {} -> {} (the host's HP from before it, {} ms "
                     "after)",
                     hit.handle, cur, *hold, now - hit.noted_ms);
        }
    }
}

// The caller knows only the data module, while holds are keyed by character, so this searches the
// records for the owner. If none matches, nothing is held.
void HoldHitNews(u64 data_module, u32 handle, s32 hp, s64 now_ms) {
    for (const u64 character : CharacterRecords(CharacterManager())) {
        if (OwnHitsDataModule(character) == data_module) {
            const std::lock_guard lock(own_hits_mutex);
            held_own_hits[character] = {handle, hp, now_ms};
            return;
        }
    }
}

} // namespace Core::Quillmoor::Coop
