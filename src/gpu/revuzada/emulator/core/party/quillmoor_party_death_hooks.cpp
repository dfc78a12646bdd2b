// The party death hooks: the game asks before the local player dies, a downed
// body skips its hit reactions, area events and HP-bar numbers, the game's
// kill waits while a boss fight catches the death, and the hits this player
// lands on downed bodies are recorded for the tick. The handlers run on the
// game's thread inside its code and meet the tick only through atomics and
// the bounded lists below.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/party/invasion.h"
#include "model/party/spectate.h"
#include "model/rules/coop_sites.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/placement.h"
#include "model/rules/session_members.h"
#include "platform/environment.h"

namespace Core::Quillmoor::Coop {

std::atomic<bool> real_hits_installed{false};
std::mutex real_hits_mutex;
// Entries come only from RecordReviveHit, which checks real_hit_bodies and appends here under one
// hold of real_hits_mutex. Code that changes either list needs the same lock, or a hit could be
// filed for a body that has just left the list.
std::vector<RealHit> real_hits;
std::vector<u32> real_hit_bodies;
std::mutex bar_bodies_mutex;
std::vector<u32> bar_bodies;

namespace {

constexpr u64 kHookNoDeadExit = 0x1A57923;
// Callers on the game's death paths whose boss rule does not hold.
constexpr u64 kHookNoBossCallers[] = {0x18BC5C5, 0x18BCD9C};
constexpr s32 kHookLocalEntity = 10000;
constexpr u64 kHookVoidLinkA = 0x58;
constexpr u64 kHookVoidLinkB = 0x38;
constexpr u64 kHookVoidBits = 0x48;
constexpr u64 kHookFadeOffset = 0x20C;
constexpr u64 kHookHpOffset = 0xF8;
constexpr u64 kHookAttackerSlot = 0x318;

std::mutex hook_seen_callers_mutex;
std::vector<u64> hook_seen_callers;

/// The in-the-void bit of a character, through its guarded chain.
bool HookInTheVoid(u64 character) {
    // Each link of the chain is checked before the next is read: character + 0x58, then + 0x38,
    // then bit 1 of the byte at + 0x48. A low pointer or a failed read answers false, so an
    // unreadable character counts as not in the void.
    if (character < kPointerFloor) {
        return false;
    }
    const u64 a = ReadPointer(character + kHookVoidLinkA);
    const u64 b = a < kPointerFloor ? 0 : ReadPointer(a + kHookVoidLinkB);
    if (b < kPointerFloor) {
        return false;
    }
    return (ReadGame<u8>(b + kHookVoidBits).value_or(0) & 0x02) != 0;
}

// A low address and a failed read both give 0, so callers need just one comparison with
// kPointerFloor before they use the result.
u64 HookPointerAt(u64 address) {
    return address < kPointerFloor ? 0 : ReadGame<u64>(address).value_or(0);
}

// The upper 56 bits stay as the game left them: 0x12345600 with value 1 becomes 0x12345601.
void SetR14LowByte(u64& reg, u8 value) {
    reg = (reg & ~u64{0xFF}) | value;
}

/// The image holds the whole of the row's bytes at its offset.
bool HookRowFitsImage(u64 size, const CoopSite& row) {
    const std::vector<u8> bytes = HexBytes(row.original);
    // The end of the patched bytes must lie inside the image: a row at offset 0x100 with 5 bytes
    // needs a size of at least 0x105.
    return size >= row.offset + bytes.size();
}

/// Installs the handler at the named row; none when it went in, else the reason.
template <typename Handler>
std::optional<std::string> HookPartyDeathRow(u64 base, u64 size, std::string_view row_name, u64 fallback, Handler handler,
                                   bool size_test) {
    // The fallback offset serves the failure report alone. Without a row there are no expected
    // bytes to compare with, so nothing is installed there.
    const CoopSite* row = FindCoopSite(row_name);
    const u64 offset = row == nullptr ? fallback : row->offset;
    if (row != nullptr && (!size_test || HookRowFitsImage(size, *row)) &&
        InstallCoopHook(base + row->offset, HexBytes(row->original), 0, handler)) {
        return std::nullopt;
    }
    return SiteFailure(base, size, offset);
}

bool PartyHudSwitchedOff() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool off = !Platform::Environment::Exact("QM_PARTY_HUD", true);
    return off;
}

bool RevivePressesOnlySwitch() {
    const char* value = std::getenv("LARKSPUR_QUILLMOOR_REVIVE_HITS");
    return value != nullptr && std::string_view(value) == "presses";
}

} // namespace

void NoteOtherNoDeadCheck(u64 caller) {
    const std::lock_guard lock(hook_seen_callers_mutex);
    // The list is bounded by the same 64 as the hit list. Once it is full, new callers pass
    // without a log line, which keeps a check asked very often from flooding the log.
    if (hook_seen_callers.size() >= kRealHitsPerFrame ||
        std::find(hook_seen_callers.begin(), hook_seen_callers.end(), caller) != hook_seen_callers.end()) {
        return;
    }
    hook_seen_callers.push_back(caller);
    LOG_INFO("Debug", "Quillmoor party death: IsNoDead asked from {:#x} (left alone)", caller);
}

// Works by elimination: each early return that leaves r14 alone lets the game's own answer stand.
// The order matters, because the void test can change the answer that the duel, invader and catch
// rules then judge.
void KeepPartyMemberUp(u64, GuestRegisterSnapshot* snapshot) {
    const u64 record = party_death_data.load();
    if (record == 0 || snapshot == nullptr || snapshot->rbx != record) {
        return;
    }
    // With a standard frame the return address lies at rbp + 8. Taking the image base off gives an
    // offset that can be compared with fixed ones such as 0x18BC5C5, wherever the image was
    // loaded.
    const std::optional<u64> back = snapshot->rbp < kPointerFloor ? std::nullopt : ReadGame<u64>(snapshot->rbp + 8);
    if (!back) {
        return;
    }
    const u64 caller = *back - image_base;
    const NoDeadCheck kind = ClassifyNoDeadCheck(caller);
    if (kind == NoDeadCheck::None) {
        NoteOtherNoDeadCheck(caller);
        return;
    }
    // Unreadable HP is judged as 0.
    const s32 hp = ReadGame<s32>(record + kHookHpOffset).value_or(0);
    NoDeadCheck answer = NoDeadCheckAt(kind, hp);
    if (answer == NoDeadCheck::None) {
        return;
    }
    bool in_void = false;
    if (answer == NoDeadCheck::KeepsAlive && HookInTheVoid(HookPointerAt(record + 0x8))) {
        // A fall into the void is a death the down cannot catch.
        answer = NoDeadCheck::Dying;
        in_void = true;
    }
    if (answer == NoDeadCheck::KeepsAlive && !in_void && DuelCatchesLethal()) {
        // A duel owns this death: the duel driver keeps the fighter alive.
        if ((snapshot->r14 & 0xFF) == 0) {
            // Counted only when the game was about to let the character die; a non-zero answer is
            // left as it is. Both cases return, so a duel's death never reaches the party's catch
            // counters.
            SetR14LowByte(snapshot->r14, 1);
            NoteDuelCatch();
        }
        return;
    }
    const bool game_said = (snapshot->r14 & 0xFF) != 0;
    const bool down = party_death_down.load();
    // Decided before CatchOf, so a kill credited to an invader is let through with r14 still zero
    // and is not counted as a catch.
    if (!game_said && InvaderKillGoesThrough(answer, InvaderHitFresh(), down)) {
        died_to_invader.store(true);
        return;
    }
    bool boss = false;
    bool spectating = false;
    // During party death's own kill both flags stay false, so neither the boss fight nor
    // spectating is given to CatchOf as a reason to hold that kill back.
    if (!party_death_own_kill.load()) {
        spectating = party_spectating.load();
        // The two listed callers turn the boss rule off even in a boss fight: a check from
        // 0x18BCD9C gives false here and is judged by the remaining rules.
        boss = party_death_boss_fight.load() &&
               std::find(std::begin(kHookNoBossCallers), std::end(kHookNoBossCallers), caller) == std::end(kHookNoBossCallers);
    }
    const u32 caught = CatchOf(answer, party_death_armed.load(), down, game_said, boss, spectating);
    if (caught != 0) {
        SetR14LowByte(snapshot->r14, 1);
        // A member already down is kept up again without a new catch, so repeated lethal hits do
        // not start a second down.
        if (!down) {
            if (caught == 2) {
                // The flag is stored before the counter rises, so a reader that sees the new count
                // finds the void flag belonging to it.
                party_death_boss_void.store(in_void);
                party_death_boss_catches.fetch_add(1);
            } else {
                party_death_catches.fetch_add(1);
            }
        }
        return;
    }
    // Reached only when nothing caught the death, so the flag marks a void fall that goes ahead.
    if (in_void) {
        party_death_void_fall.store(true);
    }
}

bool SkipDownedHitReaction(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr || !party_death_down.load() || snapshot->rdi < kPointerFloor) {
        return false;
    }
    // rdi is not the character itself; its pointer is read from rdi + 8. A failed read gives 0,
    // which is passed on to the rule.
    const u64 character = HookPointerAt(snapshot->rdi + 8);
    return SkipsHitReaction(true, character, GetLocalPlayer());
}

bool SkipBossFightKill(u64, const GuestRegisterSnapshot* snapshot) {
    // Kills of other characters and party death's own kill run untouched. The own-kill test must
    // come before the spectating and boss tests, which would otherwise hold back a death the party
    // has decided on.
    if (snapshot == nullptr || party_death_data.load() == 0 || party_death_own_kill.load() ||
        snapshot->rdi < kPointerFloor || snapshot->rdi != GetLocalPlayer()) {
        return false;
    }
    if (party_spectating.load()) {
        return true;
    }
    if (!party_death_boss_fight.load()) {
        return false;
    }
    // The down already holds this death, so the kill is skipped without raising the catch count
    // again.
    if (party_death_down.load()) {
        return true;
    }
    // A fade that cannot be read counts as 0.0, leaving the void bit as the other evidence for the
    // rule.
    const float fade = ReadGame<float>(snapshot->rdi + kHookFadeOffset).value_or(0.0f);
    party_death_boss_void.store(DeathWasAVoidFall(HookInTheVoid(snapshot->rdi), fade));
    party_death_boss_catches.fetch_add(1);
    return true;
}

bool SkipDownedPlayerInArea(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return false;
    }
    // Only the low 32 bits hold the entity: a register of 0x100002710 gives 10000, the local
    // player's number.
    const s32 entity = static_cast<s32>(static_cast<u32>(snapshot->rsi));
    const bool down = party_death_down.load();
    // The void chain is walked only for the local entity while down, so other area tests cost no
    // extra memory reads.
    const bool in_void = down && entity == kHookLocalEntity && HookInTheVoid(GetLocalPlayer());
    return AreaMissesDownedPlayer(entity, down, in_void);
}

bool SkipDownedBodyBarDamage(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return false;
    }
    const u32 handle = static_cast<u32>(snapshot->rsi);
    const std::lock_guard lock(bar_bodies_mutex);
    return SkipsEnemyBarDamage(handle, bar_bodies);
}

void RecordReviveHit(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return;
    }
    // The low half of rax is read as signed, so 0xFFFFFFF6 becomes -10 and is dropped along with
    // zero. This makes the later cast back to unsigned lossless.
    const s32 damage = static_cast<s32>(static_cast<u32>(snapshot->rax));
    const u64 target = snapshot->r14;
    if (damage <= 0 || target < kPointerFloor) {
        return;
    }
    // An rbp below 0x318 would wrap round to a huge address in the subtraction, so it is treated
    // as no attacker.
    const u64 attacker = snapshot->rbp < kHookAttackerSlot ? 0 : HookPointerAt(snapshot->rbp - kHookAttackerSlot);
    const std::optional<u64> victim = ReadGame<u64>(target + 8);
    if (!victim || attacker < kPointerFloor || *victim < kPointerFloor) {
        return;
    }
    const u64 local = GetLocalPlayer();
    // Hits taken from someone else end here whether or not the attacker is an invader; they can
    // never be filed as revive hits.
    if (attacker != *victim && *victim == local) {
        if (IsInvaderHandle(ReadGame<u32>(attacker + 8).value_or(0))) {
            NoteInvaderHit();
        }
        return;
    }
    if (attacker != local) {
        return;
    }
    const std::optional<u32> handle = ReadGame<u32>(*victim + 8);
    if (!handle) {
        return;
    }
    const std::lock_guard lock(real_hits_mutex);
    // Hits past 64 are dropped until the list is emptied. Repeated hits on one body stay separate
    // entries, so two strikes of 120 give two records of 120.
    if (real_hits.size() < kRealHitsPerFrame &&
        std::find(real_hit_bodies.begin(), real_hit_bodies.end(), *handle) != real_hit_bodies.end()) {
        real_hits.push_back({*handle, static_cast<u32>(damage)});
    }
}

void SetPartyDeathSteps() {
    party_death_seams.start_spectating = StartSpectating;
    party_death_seams.tick_spectating = TickSpectating;
    party_death_seams.revive_strikes = ReviveStrikes;
    party_death_seams.forget_targets_on_downed = ForgetTargetsOnDowned;
    // Chosen from the flag's value at this moment, so real_hits_installed must be settled before
    // the call; setting it later leaves the step null.
    party_death_seams.strike_downed_bodies = real_hits_installed.load() ? StrikeDownedBodies : nullptr;
    party_death_seams.post_vitals_and_panel = PostVitalsAndPanel;
    party_death_seams.clear_party_panel = ClearPartyPanel;
}

void InstallPartyDeath(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    // The other hooks depend on this one. If it fails, none of them is placed, the gate stays
    // unset and the steps are not connected.
    if (const auto failure = HookPartyDeathRow(base, size, "IsNoDeadExit", kHookNoDeadExit, KeepPartyMemberUp, true)) {
        LOG_ERROR("Debug", "Quillmoor party death hook unavailable; deaths stay as they are");
        coop_features.Skipped("party death", *failure);
        return;
    }
    party_death_hook_installed.store(true);
    coop_features.On("party death");

    if (!PartyHudSwitchedOff()) {
        InstallPartyHud(base, size);
    }

    struct Override {
        std::string_view row;
        u64 offset;
        GuestFunctionOverrideHandler handler;
        std::string_view feature;
    };
    const Override overrides[] = {
        {"hit reaction", 0x1A2E570, SkipDownedHitReaction, "no hit reaction while down"},
        {"kill character", 0x18BF9A0, SkipBossFightKill, "boss fight deaths"},
        {"entity in area", 0x13189A0, SkipDownedPlayerInArea, "no area events while down"},
        {"enemy bar damage", 0x16F9A50, SkipDownedBodyBarDamage, "no damage number on downed bodies"},
    };
    // Each of these hooks stands alone: a failure is reported under its own feature name and the
    // loop goes on to the next.
    for (const Override& hook : overrides) {
        if (const auto failure = HookPartyDeathRow(base, size, hook.row, hook.offset, hook.handler, false)) {
            coop_features.Skipped(hook.feature, *failure);
            continue;
        }
        coop_features.On(hook.feature);
        // The handler's address identifies the kill row, so this flag follows that one hook and
        // not its place in the table.
        if (hook.handler == SkipBossFightKill) {
            kill_hook_installed.store(true);
        }
    }

    const auto hits_failure = HookPartyDeathRow(base, size, "hit damage stored", 0x1A2BCA3, RecordReviveHit, false);
    if (RevivePressesOnlySwitch()) {
        // The hook stays in for the invaders' hits; no body list is published.
        coop_features.Skipped("real revive hits", "LARKSPUR_QUILLMOOR_REVIVE_HITS=presses");
    } else if (!hits_failure) {
        real_hits_installed.store(true);
        coop_features.On("real revive hits");
    } else {
        coop_features.Skipped("real revive hits", *hits_failure);
    }

    // Comes after the hit hook's outcome is known, because the strike step is picked from
    // real_hits_installed.
    SetPartyDeathSteps();
    LOG_INFO("Debug", "Quillmoor party death: a lethal hit puts a party member down while another stands on its map "
                      "(damage revives it, holding Circle gives up)");
}

} // namespace Core::Quillmoor::Coop
