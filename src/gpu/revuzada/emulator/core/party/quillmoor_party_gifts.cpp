// Gifts to a party member: boss insight, the Impurity bonus, a phantom's key
// items and the starter weapons of a late joiner.

#include "emulator/core/party/quillmoor_party_gifts.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/party/character_items.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/trip_rules.h"

namespace Core::Quillmoor::Coop {

namespace {

// Four steps meant to be called repeatedly compare the game's present state with what earlier
// calls left in function-local statics, and give something when the difference calls for it.
// Insight and the HP bonus go through AddEffectToLocalPlayer; key goods and weapons become trade
// items for AddTradeItems. Each step returns early or does nothing until its own conditions and
// time interval are met. The statics have no lock, so a step must not run on two threads at once.
constexpr s32 kDreamFirstVisitFlag = 9401;
constexpr s64 kStarterCheckMs = 1000;
constexpr s64 kWeaponlessMs = 5000;

// IsTrickWeapon looks up ids rounded down to a multiple of 100000, so an entry that is not such a
// multiple would never match.
constexpr std::array<u32, 27> kTrickWeaponKinds = {
    2000000,  4000000,  5000000,  5100000,  7000000,  7100000,  8000000,  8100000,  9000000,
    10000000, 10100000, 11000000, 12000000, 13000000, 22000000, 23000000, 24000000, 25000000,
    26000000, 27000000, 28000000, 29000000, 30000000, 31000000, 32000000, 34000000, 38000000};
// 14000000 and 6000000 are not in kTrickWeaponKinds, so a save holding just those two still counts
// as having no trick weapon.
constexpr std::array<u32, 5> kStarterWeapons = {7000000, 5000000, 22000000, 14000000, 6000000};

bool IsTrickWeapon(u32 weapon) {
    // Integer division drops the last five digits: 7112345 becomes 71 * 100000 = 7100000, which is
    // in the table, while 7212345 becomes 7200000, which is not.
    const u32 kind = weapon / 100000 * 100000;
    return std::find(kTrickWeaponKinds.begin(), kTrickWeaponKinds.end(), kind) != kTrickWeaponKinds.end();
}

constexpr u64 kAddSpEffectSlot = 0x3F0;
// An offset from image_base, not an address; the base is added before the call.
constexpr u64 kAddSpEffectRoutine = 0x18C6DB0;
constexpr u32 kInsightEffect = 4680;
// In nanoseconds, unlike the other intervals here, because it is compared with SteadyNanoseconds.
constexpr s64 kInsightPointNs = 300'000'000;
constexpr s32 kImpurityBonusEffect = 180040;
constexpr s64 kImpurityCheckMs = 1000;
constexpr u64 kCharacterTypeField = 0x78;
constexpr u32 kPhantomType = 1;
constexpr s64 kKeyLookMs = 250;

using AddSpEffectCall = void (*)(u64 player, s32 effect, u64 source, s32, s32, s32, float, float, float, float, float,
                                 s32);

/// Adds the effect to the local player once its add-effect virtual is the game's.
bool AddEffectToLocalPlayer(u32 effect, std::string_view label) {
    const u64 player = GetLocalPlayer();
    // With image_base still 0 the call below would jump to the bare offset, and a player of
    // another class would not fit the routine, so both are ruled out first.
    if (player < kPointerFloor || image_base == 0 || !HasVirtual(player, kAddSpEffectSlot, kAddSpEffectRoutine, label)) {
        return false;
    }
    // The routine is called directly, not through the player's virtual table; the slot check above
    // is what makes the two equal. The player is passed as both target and source.
    reinterpret_cast<AddSpEffectCall>(image_base + kAddSpEffectRoutine)(player, static_cast<s32>(effect), player, 0, 1,
                                                                       0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0);
    return true;
}

/// Each goods entry added silently and logged: the own goods a phantom's list
/// lacks, or the goods given back after a phantom period.
void GiveKeyGoodsSilently(const std::vector<HeldGoods>& goods, bool given_back) {
    if (goods.empty()) {
        return;
    }
    std::vector<QuillmoorCoop::TradeItem> items;
    for (const HeldGoods& entry : goods) {
        QuillmoorCoop::TradeItem item;
        item.kind = QuillmoorCoop::TradeItemKind::Goods;
        item.id = static_cast<u32>(entry.goods);
        item.count = static_cast<u32>(entry.count);
        items.push_back(item);
    }
    AddTradeItems(items, ItemPopup::Silent);
    for (const HeldGoods& entry : goods) {
        if (given_back) {
            LOG_INFO("Debug",
                     "Quillmoor party: gave back {} x goods {}: gained as a phantom, dropped by the game with its key "
                     "item list",
                     entry.count, entry.goods);
        } else {
            LOG_INFO("Debug", "Quillmoor party: {} x goods {} of the guest's own in the phantom's key items",
                     entry.count, entry.goods);
        }
    }
}

} // namespace

// A kill is noticed as a flag that was off at the previous call and is on now. Noticing it and
// paying for it are separate: the first adds to points_due, the second takes one point off per
// successful effect.
void GiveEncounterInsight(bool in_session) {
    static std::map<s32, bool> watch;
    // Outlives the session: 3 points owed when a session ends are still paid by later calls, at
    // least 300 ms apart.
    static s32 points_due = 0;
    static s64 last_point = 0;
    const bool guest = IsPartyGuestRole();
    if (!in_session) {
        // Forgetting the flags makes the first look of the next session a mere recording, so a
        // boss that was already down on joining earns nothing.
        watch.clear();
    } else {
        std::vector<EncounterInsight> due;
        for (const EncounterInsight& record : EncounterInsights()) {
            const bool on = EventFlagOn(record.encounter);
            const auto seen = watch.find(record.encounter);
            // The found flag being off keeps an encounter that was already credited from paying
            // again.
            if (seen != watch.end() && !seen->second && on && guest && !EventFlagOn(record.found)) {
                due.push_back(record);
            }
            // Updated after the test above, which needs the previous value; updated first, the
            // change from off to on would never show.
            watch[record.encounter] = on;
        }
        for (const EncounterInsight& record : due) {
            SetEventFlag(record.found, true);
            points_due += record.insight;
            LOG_INFO("Debug", "Quillmoor party: boss of {} down; {} insight for finding it (flag {})", record.encounter,
                     record.insight, record.found);
        }
    }
    const s64 now = SteadyNanoseconds();
    // The effect is tried last, once a point is owed and the interval is over. If it fails,
    // neither static changes and the next call tries the same point again.
    if (points_due > 0 && now - last_point >= kInsightPointNs &&
        AddEffectToLocalPlayer(kInsightEffect, "insight AddSpEffect")) {
        last_point = now;
        --points_due;
    }
}

void KeepImpurityBonus(bool in_session) {
    static s64 checked_ms = 0;
    static bool added = false;
    const u64 player = GetLocalPlayer();
    const s64 now = SteadyMilliseconds();
    // This return leaves checked_ms alone, so once the player is back the check runs without
    // waiting out another interval.
    if (!party_controller.has_value() || player < kPointerFloor || now - checked_ms < kImpurityCheckMs) {
        return;
    }
    checked_ms = now;
    std::vector<s32> effects;
    for (const u32 effect : LocalEffects()) {
        effects.push_back(static_cast<s32>(effect));
    }
    // Once the effect is gone from the player, whatever ended it, the claim to it is dropped, so a
    // later copy from elsewhere is not taken for the one added here.
    if (std::find(effects.begin(), effects.end(), kImpurityBonusEffect) == effects.end()) {
        added = false;
    }
    switch (ImpurityBonusChange(GetsImpurityBonus(in_session), effects, added)) {
    case ImpurityBonus::Add:
        // A failed add leaves the flag false, so a later check can try again.
        if (AddEffectToLocalPlayer(kImpurityBonusEffect, "Impurity bonus")) {
            added = true;
            LOG_INFO("Debug", "Quillmoor party: Impurity rune worn in the party; HP bonus {} on", kImpurityBonusEffect);
        }
        break;
    case ImpurityBonus::Remove: {
        // Only on the game's player class, as the add.
        if (image_base == 0 || !HasVirtual(player, kAddSpEffectSlot, kAddSpEffectRoutine, "Impurity bonus")) {
            break;
        }
        const bool ended = EndPlayerEffect(player, kImpurityBonusEffect);
        // The claim is kept when the effect did not end, so that the removal can be tried again.
        added = !ended;
        LOG_INFO("Debug", "Quillmoor party: Impurity HP bonus {} off (ended={})", kImpurityBonusEffect, ended);
        break;
    }
    case ImpurityBonus::Keep:
        break;
    }
}

void GiveBackPhantomKeyItems() {
    // Set from the first look at a phantom's list until the goods gained with it have been handed
    // back.
    static std::optional<u64> phantom_list;
    static std::vector<HeldGoods> first_look;
    static std::vector<HeldGoods> last_look;
    static std::vector<HeldGoods> own_look;
    static s64 looked_ms = 0;
    const u64 player = GetLocalPlayer();
    if (player < kPointerFloor || !party_controller.has_value() || !PlayerItemsReadable()) {
        return;
    }
    const u64 list = KeyItemList();
    // A type that cannot be read becomes 0 and so counts as not a phantom.
    const bool phantom = ReadGame<u32>(player + kCharacterTypeField).value_or(0) == kPhantomType;
    const s64 now = SteadyMilliseconds();
    const bool look = now - looked_ms >= kKeyLookMs;
    if (phantom) {
        const bool new_list = !phantom_list || list != *phantom_list;
        // A new list is looked at at once: a look older than the list would
        // count the own goods it already holds as missing.
        if (look || new_list) {
            looked_ms = now;
            last_look = HeldKeyGoods();
        }
        if (new_list) {
            // own_look still dates from before the phantom period, because the phantom branch
            // returns before the refresh at the end. first_look is copied before the gift, so it
            // shows the list as the game made it.
            phantom_list = list;
            first_look = last_look;
            GiveKeyGoodsSilently(OwnKeyItemsForPhantom(own_look, last_look), false);
        }
        return;
    }
    // The type can change before the list does, so the goods are returned only when another list
    // is in place. Resetting first makes this happen once per phantom period.
    if (phantom_list && list != *phantom_list) {
        phantom_list.reset();
        GiveKeyGoodsSilently(PhantomKeyItemsToGiveBack(first_look, last_look, HeldKeyGoods()), true);
        return;
    }
    if (look) {
        looked_ms = now;
        own_look = HeldKeyGoods();
    }
}

// Slot 3 gives quillmoor_party_starter_weapons_slot3.txt in the user directory.
std::filesystem::path StarterWeaponsFile(s32 slot) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) /
           fmt::format("quillmoor_party_starter_weapons_slot{}.txt", slot);
}

void GiveStarterWeaponsToLateJoiner(bool in_session) {
    static s64 checked_ms = 0;
    static s64 weaponless_since_ms = 0;
    const s64 now = SteadyMilliseconds();
    if (now - checked_ms < kStarterCheckMs) {
        return;
    }
    checked_ms = now;
    const s32 slot = character_slot.load();
    // One failed condition restarts the wait, so the 5000 ms must pass without a break such as a
    // map change or a lost player.
    if (!party_controller.has_value() || !in_session || slot < 0 || GetLocalPlayer() < kPointerFloor ||
        !PlayerItemsReadable() || !IsUsablePackedMap(PlayingMap()) || !EventFlagOn(kDreamFirstVisitFlag) ||
        !TradeItemsCanBeAdded()) {
        weaponless_since_ms = 0;
        return;
    }
    const std::vector<u32> held = HeldWeaponIds();
    // An empty weapon list is not read as lacking a trick weapon; it restarts the wait just as
    // holding one does.
    if (held.empty() || std::any_of(held.begin(), held.end(), IsTrickWeapon)) {
        weaponless_since_ms = 0;
        return;
    }
    if (weaponless_since_ms == 0) {
        weaponless_since_ms = now;
        return;
    }
    // With checks at 10000, 14000 and 15000 ms, the first starts the wait, the second sees 4000 ms
    // and returns, and the third sees 5000 ms and goes on.
    if (now - weaponless_since_ms < kWeaponlessMs) {
        return;
    }
    const std::filesystem::path file = StarterWeaponsFile(slot);
    std::error_code error;
    // The overload with an error code does not throw; if the query fails it yields false, and the
    // write below then decides.
    if (std::filesystem::exists(file, error)) {
        return;
    }
    std::vector<QuillmoorCoop::TradeItem> items;
    for (const u32 weapon : kStarterWeapons) {
        if (!HoldsWeapon(weapon, held)) {
            QuillmoorCoop::TradeItem item;
            item.kind = QuillmoorCoop::TradeItemKind::Equipment;
            item.id = weapon;
            item.count = 1;
            items.push_back(item);
        }
    }
    // The file first: weapons given without it would be given again next session.
    if (!WriteWholeFile(file, "given\n")) {
        return;
    }
    weaponless_since_ms = 0;
    if (!items.empty()) {
        AddTradeItems(items, ItemPopup::Show);
    }
    LOG_INFO("Debug",
             "Quillmoor party: save slot {} has no trick weapon in a team world past the first Dream visit (a late "
             "join); gave {} starter weapons",
             slot, items.size());
}

} // namespace Core::Quillmoor::Coop
