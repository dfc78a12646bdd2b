// What a kill and a boss give this game in a party: the item drop of an enemy
// another member killed (or this guest killed), and the co-op HP of a boss
// that carries one of the game's co-op HP effects.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/kill_rules.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Set around the award in GiveMemberKillDrop. HoldGuestBossItem reads it on the same thread and
// lets that award through at once.
thread_local bool giving_deferred_item_lot = false;

namespace {
namespace kill_drops {

// Byte offset of the method in the class's table: 0x168 / 8 is entry 45.
constexpr u64 kNpcRowMethodSlot = 0x168;

/// The NPC parameter row of the character through its own method, 0 when
/// any step cannot be read.
u64 NpcRowOf(u64 character) {
    const u64 vtable = ReadPointer(character);
    const u64 method = vtable == 0 ? 0 : ReadPointer(vtable + kNpcRowMethodSlot);
    // The method is the game's own code and is called directly, so the calling thread must have
    // guest thread storage; on any other thread the answer is 0.
    if (method == 0 || runtime_thread_has_guest_tls() == 0) {
        return 0;
    }
    const u64 result = reinterpret_cast<u64 (*)(u64)>(method)(character);
    // The method returns an object that holds the row's address at 0x8, not the row itself.
    return result < kPointerFloor ? 0 : ReadPointer(result + 0x8);
}

} // namespace kill_drops
} // namespace

// Finds the lot in the character's NPC row, lets GetsKillDrop decide, and awards it through the
// game's routine. Each failed step returns quietly with nothing given and no flag touched.
void GiveMemberKillDrop(u64 character, u32 handle, bool this_guest_killed) {
    if (!IsCharacter(character, "GiveMemberKillDrop")) {
        return;
    }
    const u64 row = kill_drops::NpcRowOf(character);
    // The range ends right after the lot field: 0x2C + 4 = 0x30.
    if (row == 0 || !HasMemoryAccess(row, 0x30, MemoryProt::Read)) {
        return;
    }
    const s32 lot = ReadGame<s32>(row + 0x2C).value_or(0);
    if (lot <= 0) {
        return;
    }
    // The lot's flag is read before the award, because whether it is already on is part of the
    // decision.
    const s32 flag = ItemLotFlag(lot);
    const bool guest = this_guest_killed && IsPartyGuestRole();
    const bool flag_on = flag >= 1 && EventFlagOn(flag);
    if (!GetsKillDrop(InPartySession(), !this_guest_killed, guest, flag, flag_on)) {
        return;
    }
    const u64 giver = image_base == 0 ? 0 : ReadPointer(image_base + kItemManagerPlace);
    if (giver == 0 || !HasVtable(giver, kItemManagerVtable, "member kill drop item lot")) {
        return;
    }
    // Without the marker, the hook on the award routine would judge this award as one of the
    // game's and could hold it.
    giving_deferred_item_lot = true;
    reinterpret_cast<AwardItemLotRoutine>(image_base + kAwardItemLotRoutine)(giver, lot, 0);
    giving_deferred_item_lot = false;
    // Asked again because flag_on dates from before the award; the flag is turned on here only
    // when the award itself left it off.
    if (!EventFlagOn(flag)) {
        SetEventFlag(flag, true);
    }
    LOG_INFO("Debug", "Quillmoor party: {} {:#x}; gave its drop, item lot {} (flag {})",
             this_guest_killed ? "this guest killed" : "a member killed", handle, lot, flag);
}

// ---- Boss HP in step -------------------------------------------------------------

namespace {
namespace boss_hp {

constexpr s64 kBossHpEveryMs = 500;
// Size alone picks the bosses here: a maximum of 1499 is passed over and 1500 is treated as a
// boss.
constexpr s32 kBossSizedMax = 1500;
// Covers the last field written, at 0x104, with its 4 bytes.
constexpr u64 kDataModuleBytes = 0x108;

struct BossHpState {
    // Maximum HP by character address, noted while the character had none of the co-op effects. An
    // address means something only within one visit.
    std::unordered_map<u64, s32> unscaled_boss_max;
    u64 unscaled_boss_visit = 0;
    std::optional<s64> checked;
    // The last line logged, so that an unchanged state is not logged twice a second.
    std::string last;
};
BossHpState boss_hp_state;

/// The character's data module, 0 when absent.
u64 BossDataModule(u64 character) {
    return ReadPointer(ReadPointer(character + 0x3B0) + 0x20);
}

} // namespace boss_hp
} // namespace

// Remembers each boss's maximum while it has no co-op effect, and once an effect shows up has
// CoopHpScale work out the HP from that remembered value. Does nothing while EnemiesAreHarder
// holds.
void KeepBossHpInStep() {
    boss_hp::BossHpState& state = boss_hp::boss_hp_state;
    const s64 now = SteadyMilliseconds();
    if (EnemiesAreHarder() || (state.checked && now - *state.checked < boss_hp::kBossHpEveryMs)) {
        return;
    }
    state.checked = now;
    const u64 manager = CharacterManager();
    if (manager == 0) {
        return;
    }
    const u64 visit = CurrentPlace().visit;
    // In another visit the same address can belong to another character, so the remembered maxima
    // must go before the walk.
    if (visit != state.unscaled_boss_visit) {
        state.unscaled_boss_max.clear();
        state.unscaled_boss_visit = visit;
    }
    const std::unordered_map<u64, u32> ids = CharacterEntityIds(manager);
    std::string text;
    for (const u64 character : CharacterRecords(manager)) {
        const u64 data = boss_hp::BossDataModule(character);
        // The 16 bytes from 0xF8 to 0x107 hold the four fields read below.
        if (data == 0 || !HasMemoryAccess(data + 0xF8, 0x10, MemoryProt::Read)) {
            continue;
        }
        const s32 max = ReadGame<s32>(data + 0xFC).value_or(0);
        if (max < boss_hp::kBossSizedMax) {
            continue;
        }
        std::vector<s32> effects;
        std::string effect_text;
        for (const u32 effect : EffectsOf(character)) {
            // Only these three ids reach CoopHpScale and the log line; a character's other effects
            // are ignored.
            if (effect >= 7500 && effect <= 7502) {
                effects.push_back(static_cast<s32>(effect));
                effect_text += fmt::format(" {}", effect);
            }
        }
        const u32 handle = ReadGame<u32>(character + 0x08).value_or(0);
        if (effects.empty()) {
            state.unscaled_boss_max[character] = max;
        } else if (const auto unscaled = state.unscaled_boss_max.find(character);
                   unscaled != state.unscaled_boss_max.end()) {
            const s32 hp = ReadGame<s32>(data + 0xF8).value_or(0);
            // The base is the remembered maximum, not the current one, so later passes start from
            // the same number and do not scale a scaled value again.
            const std::optional<ScaledHp> scaled = CoopHpScale(unscaled->second, max, hp, effects);
            if (scaled && HasMemoryAccess(data, boss_hp::kDataModuleBytes, MemoryProt::Read | MemoryProt::Write)) {
                // Both maximum fields, 0xFC and 0x104, get the same value.
                WriteGame<s32>(data + 0xFC, scaled->max);
                WriteGame<s32>(data + 0x104, scaled->max);
                WriteGame<s32>(data + 0xF8, scaled->hp);
                LOG_INFO("Debug", "Quillmoor boss HP: scaled {:#x} for co-op: max {} -> {}", handle, max,
                         scaled->max);
            }
        }
        const auto id = ids.find(character);
        // The fields are read again here, so the line shows the HP after scaling; an entity of -1
        // means the character has no entry in ids.
        text += fmt::format(" [{:#x} entity {} hp {} {} {} {} effects{}]", handle,
                            id == ids.end() ? s64{-1} : s64{id->second}, ReadGame<s32>(data + 0xF8).value_or(0),
                            ReadGame<s32>(data + 0xFC).value_or(0), ReadGame<u32>(data + 0x100).value_or(0),
                            ReadGame<s32>(data + 0x104).value_or(0), effect_text);
    }
    if (text.empty()) {
        text = " none";
    }
    if (text != state.last) {
        state.last = text;
        LOG_INFO("Debug", "Quillmoor boss HP:{}", text);
    }
}

void InstallKillDrops() {
    // Until this runs the callback is empty, and KeepEnemyDeathsInStep, which tests it, gives no
    // drops for a guest's own kills.
    enemy_seams.give_member_kill_drop = GiveMemberKillDrop;
}

} // namespace Core::Quillmoor::Coop
