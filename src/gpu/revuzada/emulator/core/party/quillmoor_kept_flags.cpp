/*
 * Keeps event flags in line with what the local character holds, has learned or has lit. The
 * upkeep steps walk a fixed table or list, test the player against each row, let a rule function
 * choose the fix and write the flag only when a change is wanted. They share a one-second pace,
 * each with its own timer, and give up early while the party is off or no player is loaded. Two
 * rechecks run once per save slot, remembered by a marker file. State lives in function-local
 * statics that are renewed when the character slot changes.
 */
#include "emulator/core/party/quillmoor_kept_flags.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_lamps.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/lamps.h"

namespace Core::Quillmoor::Coop {

namespace {

constexpr s64 kCheckEveryMs = 1000;
constexpr u32 kDreamMap = 0x15000000;
constexpr s32 kDreamVisitedFlag = 9401;
constexpr s32 kWorkshopOpenFlag = 12410900;
// `FileThere` asks only whether the marker exists, so the words in it decide nothing.
constexpr std::string_view kDoneText = "rechecked\n";

struct FlagGoods {
    s32 flag = 0;
    u32 goods = 0;
};
struct GestureFlag {
    s32 gesture = 0;
    s32 flag = 0;
};
struct WeaponFlag {
    s32 flag = 0;
    u32 weapon = 0;
};

// The pairs follow no fixed distance, so they cannot be computed: flag 6630 goes with goods 4103,
// but 6633 with 4102.
constexpr FlagGoods HeldItemFlags[] = {{6630, 4103}, {6631, 4104}, {6632, 4105}, {6633, 4102}, {6640, 4110},
                                       {6641, 4112}, {6642, 4113}, {6643, 4111}, {6644, 4118}, {6645, 4114},
                                       {6646, 4115}, {6647, 4116}, {6648, 4119}, {6649, 4117}};

// Gesture 7 has two rows, so flags 6747 and 70000007 are both judged by the same learned state.
constexpr GestureFlag GestureFlags[] = {{4, 6744},  {5, 6745},  {6, 6746},  {7, 6747},  {7, 70000007}, {9, 6749},
                                        {10, 6750}, {11, 6751}, {13, 6753}, {14, 6754}, {15, 6755},    {16, 6756},
                                        {17, 6757}, {18, 6758}, {19, 6759}, {20, 6760}, {22, 6770}};

// One goods id stands behind the whole table below, so having or lacking that single item decides
// for all its flags.
constexpr u32 kGiftTalkGoods = 4310;
constexpr FlagGoods GiftTalkFlags[] = {
    {73200330, kGiftTalkGoods}, {73200331, kGiftTalkGoods}, {73200332, kGiftTalkGoods}, {73200333, kGiftTalkGoods},
    {73200334, kGiftTalkGoods}, {73200335, kGiftTalkGoods}, {73200340, kGiftTalkGoods}, {73200341, kGiftTalkGoods},
    {73200342, kGiftTalkGoods}, {73200343, kGiftTalkGoods}, {73200344, kGiftTalkGoods}, {73200350, kGiftTalkGoods},
    {73200351, kGiftTalkGoods}, {73200352, kGiftTalkGoods}, {73200353, kGiftTalkGoods}, {73200354, kGiftTalkGoods},
    {73200355, kGiftTalkGoods}};

constexpr WeaponFlag OwnedWeaponFlags[] = {
    {5100, 7010000},  {5120, 7110000},  {5121, 22010000}, {5140, 5010000},  {5160, 8010000},  {5161, 7120000},
    {5162, 7020000},  {5163, 10010000}, {5180, 11010000}, {5200, 8110000},  {5201, 2010000},  {5202, 12010000},
    {5203, 10110000}, {5220, 9010000},  {5221, 5020000},  {5222, 13010000}, {5223, 10020000}, {5240, 5120000},
    {5241, 4020000},  {5242, 2020000},  {5243, 12020000}, {5244, 10120000}, {5260, 9020000},  {5261, 5110000},
    {5262, 4010000},  {5263, 13020000}, {5264, 11020000}, {5280, 8120000},  {5281, 8020000},  {5282, 22020000},
    {5500, 23010000}, {5501, 23020000}, {5502, 24010000}, {5503, 24020000}, {5504, 30010000}, {5505, 30020000},
    {5506, 32010000}, {5507, 32020000}, {5508, 26010000}, {5509, 26020000}, {5510, 27010000}, {5511, 27020000},
    {5512, 31010000}, {5513, 31020000}, {5514, 28010000}, {5515, 28020000}, {5516, 29010000}, {5517, 29020000},
    {5518, 25010000}, {5519, 25020000}, {5520, 38010000}, {5521, 38020000}, {6680, 9000000},  {6681, 15000000},
    {6682, 20000000}, {6683, 23000000}, {6684, 24000000}, {6685, 30000000}, {6686, 32000000}, {6687, 26000000},
    {6688, 27000000}, {6689, 31000000}, {6690, 28000000}, {6691, 29000000}, {6692, 25000000}, {6693, 38000000},
    {6694, 33000000}, {6695, 35000000}, {6696, 34000000}, {6697, 19100000}};
// A row lost or added by accident stops the build; a change made on purpose has to update the
// number here as well.
static_assert(std::size(HeldItemFlags) == 14 && std::size(GestureFlags) == 17 && std::size(GiftTalkFlags) == 17 &&
              std::size(OwnedWeaponFlags) == 70);

bool PartyOn() {
    return party_controller.has_value();
}

bool LocalPlayerPresent() {
    return GetLocalPlayer() >= kPointerFloor;
}

/// Once a second: notes the time and says the period is over.
bool OncePerSecond(s64& checked_ms) {
    // After a pass at 5000 a call at 5400 is refused and one at 6000 passes. The time is noted
    // even if the caller then stops at a later condition, so a player who is not loaded yet is
    // looked for again a second later, not in the next frame.
    const s64 now = SteadyMilliseconds();
    if (now - checked_ms < kCheckEveryMs) {
        return false;
    }
    checked_ms = now;
    return true;
}

// Callers test `PlayerItemsReadable` first, because a count of 0 is taken here as "has none".
bool HoldsGoods(u32 goods) {
    QuillmoorCoop::TradeItem item;
    item.kind = QuillmoorCoop::TradeItemKind::Goods;
    item.id = goods;
    return TradeHeld(item) != 0;
}

// Slot 2 with the shop-line stem gives `quillmoor_party_shoplines_slot2.txt` in the user
// directory, so each character slot has its own marker.
std::filesystem::path SlotFile(std::string_view stem, s32 slot) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / fmt::format("{}{}.txt", stem, slot);
}

bool FileThere(const std::filesystem::path& file) {
    // The overload with an error code does not throw. A failed lookup counts as no file, which
    // leads to another recheck rather than a skipped one.
    std::error_code error;
    return std::filesystem::exists(file, error);
}

} // namespace

std::filesystem::path ShopLinesFile(s32 slot) {
    return SlotFile("quillmoor_party_shoplines_slot", slot);
}

std::filesystem::path OwnedWeaponsFile(s32 slot) {
    return SlotFile("quillmoor_party_owned_weapons_slot", slot);
}

// Turns on the progress flags a guest needs and never turns one off. What it remembers about the
// Dream belongs to one character slot and is forgotten when the slot changes.
void SetGuestDreamFlags(bool in_session, u32 playing_map) {
    static s32 dream_slot = -2;
    static bool dream_visited = false;
    const s32 slot = character_slot.load();
    if (slot != dream_slot) {
        dream_slot = slot;
        dream_visited = false;
    }
    if (!dream_visited) {
        // Once true it stays true for this slot. The event flag counts only outside a session;
        // during one, only standing on the Dream map itself is taken as a visit.
        dream_visited = playing_map == kDreamMap || (!in_session && EventFlagOn(kDreamVisitedFlag));
    }
    const bool workshop_open = in_session && EventFlagOn(kWorkshopOpenFlag);
    // The rule gets 0 in place of a map that is not usable.
    const u32 usable = IsUsablePackedMap(playing_map) ? playing_map : 0;
    for (const s32 flag : GuestProgressFlags(IsPartyGuestRole(), in_session, usable, dream_visited, workshop_open)) {
        // Flags already on are passed over, so the line below is logged when a flag really changes
        // and not on every call.
        if (!EventFlagOn(flag) && SetEventFlag(flag, true)) {
            // The line names the driver, which this step belongs to.
            if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
                Common::Log::Write("Debug", Common::Log::Level::Info, __FILE__, __LINE__, "TickPlayersOnThisMap",
                                   fmt::format("Quillmoor party: guest out in the world; set Dream flag {}", flag));
            }
        }
    }
}

// Clears the shop lines one time per save slot. Unlike the upkeep steps it has no timer: it may be
// tried on each call until the rule allows it and a player is loaded.
void RecheckShopLinesOnce(u32 usable_map) {
    static s32 checked_slot = -2;
    static bool done = false;
    const s32 slot = character_slot.load();
    const std::filesystem::path file = ShopLinesFile(slot);
    // The disk is asked only when the slot changes. A negative slot counts as done, so no marker
    // is ever written for it.
    if (slot != checked_slot) {
        checked_slot = slot;
        done = slot < 0 || FileThere(file);
    }
    if (!RechecksShopLines(PartyOn(), slot, done, usable_map) || !LocalPlayerPresent()) {
        return;
    }
    // Set before the work, so later calls in this run skip it. The marker file is written last: if
    // the program stops halfway through the clearing, the next start finds no file and does it
    // again.
    done = true;
    int cleared = 0;
    for (const s32 flag : ShopLineFlags()) {
        if (EventFlagOn(flag)) {
            SetEventFlag(flag, false);
            ++cleared;
        }
    }
    WriteWholeFile(file, kDoneText);
    LOG_INFO("Debug",
             "Quillmoor party: cleared {} messenger weapon lines in save slot {}; the next Dream visit opens them for "
             "this character's badges",
             cleared, slot);
}

// May set a flag as well as clear it. For goods 4103 the flag 6630 is compared with whether the
// player holds it, and the rule chooses the write.
void KeepHeldItemFlagsOwn() {
    static s64 checked_ms = 0;
    // The items must be readable before the table is walked; otherwise each row would look like an
    // item the player lacks. The timer stands before the player and item tests, so those run at
    // most once a second.
    if (!PartyOn() || !OncePerSecond(checked_ms) || !LocalPlayerPresent() || !PlayerItemsReadable()) {
        return;
    }
    for (const FlagGoods& row : HeldItemFlags) {
        const bool holds = HoldsGoods(row.goods);
        const FlagFix fix = HeldItemFlagFix(true, EventFlagOn(row.flag), holds);
        if (fix.write && SetEventFlag(row.flag, fix.value)) {
            LOG_INFO("Debug", "Quillmoor party: held-item flag {} {}: this player {} goods {}", row.flag,
                     fix.value ? "set" : "cleared", holds ? "holds" : "has no", row.goods);
        }
    }
}

void KeepGestureFlagsOwn() {
    static s64 checked_ms = 0;
    if (!PartyOn() || !OncePerSecond(checked_ms) || !LocalPlayerPresent() || !IsUsablePackedMap(PlayingMap())) {
        return;
    }
    const std::vector<GestureSlot> gestures = PlayerGestures();
    // A list in which nothing is learned is not the player's.
    if (std::none_of(gestures.begin(), gestures.end(), [](const GestureSlot& g) { return g.learned; })) {
        return;
    }
    for (const GestureFlag& row : GestureFlags) {
        // The list is searched by slot number, not by position, and a gesture missing from it
        // counts as not learned.
        const bool learned = std::any_of(gestures.begin(), gestures.end(), [&](const GestureSlot& g) {
            return g.slot == row.gesture && g.learned;
        });
        const FlagFix fix = GestureFlagFix(true, EventFlagOn(row.flag), learned);
        if (fix.write && SetEventFlag(row.flag, fix.value)) {
            LOG_INFO("Debug", "Quillmoor party: gesture flag {} cleared: this player has not learned gesture {}",
                     row.flag, row.gesture);
        }
    }
}

void KeepGiftTalkFlagsOwn() {
    static s64 checked_ms = 0;
    if (!PartyOn() || !OncePerSecond(checked_ms) || !LocalPlayerPresent() || !PlayerItemsReadable()) {
        return;
    }
    for (const FlagGoods& row : GiftTalkFlags) {
        const FlagFix fix = GiftTalkFlagFix(true, EventFlagOn(row.flag), HoldsGoods(row.goods));
        if (fix.write && SetEventFlag(row.flag, fix.value)) {
            LOG_INFO("Debug", "Quillmoor party: gift talk flag {} cleared: this player has no goods {}", row.flag,
                     row.goods);
        }
    }
}

// Compares the weapon flags with the weapons held. The first pass for a slot without a marker file
// is a full recheck; later passes recheck fully only the flags that
// `RechecksOwnedWeaponFlagAlways` names.
void KeepOwnedWeaponFlagsOwn() {
    static s64 checked_ms = 0;
    static s32 checked_slot = -2;
    static bool recheck = false;
    if (!PartyOn() || !OncePerSecond(checked_ms) || !LocalPlayerPresent() || !PlayerItemsReadable() ||
        !IsUsablePackedMap(PlayingMap())) {
        return;
    }
    const s32 slot = character_slot.load();
    const std::filesystem::path file = OwnedWeaponsFile(slot);
    // Reached only after the player, items and map have been found ready, so a new slot is not
    // judged by a half-loaded character.
    if (slot != checked_slot) {
        checked_slot = slot;
        recheck = slot >= 0 && !FileThere(file);
    }
    // Read once for the whole table, so all 70 rows are judged by the same state.
    const std::vector<u32> held = HeldWeaponIds();
    int cleared = 0;
    for (const WeaponFlag& row : OwnedWeaponFlags) {
        const bool holds = HoldsWeapon(row.weapon, held);
        // Tells the rule how strictly to treat this row: true for all rows during a full recheck,
        // and otherwise for the flags singled out.
        const bool always = recheck || RechecksOwnedWeaponFlagAlways(row.flag);
        const FlagFix fix = OwnedWeaponFlagFix(true, EventFlagOn(row.flag), holds, always);
        if (!fix.write || !SetEventFlag(row.flag, fix.value)) {
            continue;
        }
        if (fix.value) {
            // Logged one by one even during a recheck, whereas flags cleared by a recheck are only
            // counted and reported in one line at the end.
            LOG_INFO("Debug", "Quillmoor party: owned-weapon flag {} {}: this player {} {}", row.flag, "set", "holds",
                     row.weapon);
        } else if (recheck) {
            ++cleared;
        } else {
            LOG_INFO("Debug", "Quillmoor party: owned-weapon flag {} {}: this player {} {}", row.flag, "cleared",
                     "has no", row.weapon);
        }
    }
    // The marker is written even when nothing was cleared, so the full recheck is not repeated for
    // this slot at the next start.
    if (recheck) {
        recheck = false;
        WriteWholeFile(file, kDoneText);
        LOG_INFO("Debug",
                 "Quillmoor party: cleared {} owned-weapon flags in save slot {} (weapons this character does not hold)",
                 cleared, slot);
    }
}

// Remembers the lamps this character has had lit and, for a guest in a session, lights again those
// that the remembered set and the team's flags call for. The remembered set only grows until a new
// character or another slot empties it.
void KeepGuestLampsLit() {
    static std::set<s32> kept;
    static s32 kept_slot = -1;
    const s32 slot = character_slot.load();
    // The exchange stands on the left so that it always runs. Behind the slot test it would be
    // skipped on a slot change, and the mark would empty the set a second time on the next pass.
    if (kept_lamps_reset.exchange(false) || slot != kept_slot) {
        kept.clear();
        kept_slot = slot;
    }
    const FlagTest is_on = [](s32 flag) { return EventFlagOn(flag); };
    if (IsPartyGuestRole() && InPartySession()) {
        const std::vector<s32> team = TeamWorldFlagsOnForGuest();
        const std::vector<s32> relight = LampsToRelight(kept, team, is_on);
        std::vector<s32> lamps;
        std::string text;
        for (const s32 flag : relight) {
            {
                // The lock covers the insert alone, not the game call. The flag enters the set
                // before it is turned on, so a reader who finds it on also finds it listed.
                std::lock_guard lock(relit_lamps_mutex);
                relit_lamps.insert(flag);
            }
            SetEventFlag(flag, true);
            // A flag that belongs to no known lamp is still turned on; it is just left out of the
            // list passed to `ListLamps`.
            if (const std::optional<s32> lamp = LampOfActiveFlag(flag)) {
                lamps.push_back(*lamp);
            }
            text += fmt::format(" {}", flag);
        }
        if (!relight.empty()) {
            ListLamps(lamps);
            LOG_INFO("Debug", "Quillmoor party: lamps lit again for this guest (its own and the team's):{}", text);
        }
    }
    // Runs for hosts and outside a session too, so the set is already filled when this player
    // becomes a guest. It comes after the relighting, and a lamp that is off now but was seen lit
    // earlier stays remembered.
    for (const s32 lamp : LitHeadstoneLamps(is_on)) {
        kept.insert(lamp);
    }
}

void KeepHeadstoneFlagsOwn() {
    static s64 checked_ms = 0;
    if (!PartyOn() || !OncePerSecond(checked_ms) || !LocalPlayerPresent()) {
        return;
    }
    // Must come before the loop: the headstone flags are worked out from the lamp flags, so a lamp
    // not yet lit again would clear its headstone for a second.
    KeepGuestLampsLit();
    const FlagTest is_on = [](s32 flag) { return EventFlagOn(flag); };
    for (const DreamHeadstone& headstone : DreamHeadstones()) {
        // No answer means the headstone is left as it is. Otherwise it is written only where the
        // flag differs from the lamps, which keeps the log to real changes.
        const std::optional<bool> want = HeadstoneLampsLit(headstone.flag, is_on);
        if (want && *want != EventFlagOn(headstone.flag) && SetEventFlag(headstone.flag, *want)) {
            LOG_INFO("Debug", "Quillmoor party: headstone flag {} {}: this player's lamps", headstone.flag,
                     *want ? "set" : "cleared");
        }
    }
}

} // namespace Core::Quillmoor::Coop
