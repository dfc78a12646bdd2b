/*
 * Reads the running game's memory and logs players, effects, action state, item checks and map
 * items, chiefly when the text differs from the one logged before. The field readers turn a bad
 * address into "none" or 0, and a 0 passes through the next read, so a broken pointer chain ends
 * in default values. Two installers place hooks at fixed image offsets; their handlers only update
 * relaxed atomics, which the periodic loggers later turn into text. The loggers keep their last
 * text and time in unguarded statics, so calls to the same logger must not overlap.
 */
#include "emulator/core/diagnostics/quillmoor_change_logs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/tick_meter.h"

namespace Core::Quillmoor::Coop {

// Indexed by the row of ItemModuleChecks, which is also the id handed to each hook.
std::array<std::atomic<u64>, 16> item_module_check_hits{};
// Indexed by the position in kItemButtonSites; the sizes of the two must stay equal.
std::array<std::atomic<u64>, 6> item_button_counts{};

namespace {

constexpr u64 kActionStatePlace = 0x553B108;
constexpr u64 kMapItemHolderPlace = 0x553D6E0;
// Upper limit on the entries visited, whatever count the game's table gives.
constexpr u64 kMostOtherPlayers = 8;
// Ends the walk over the effect list even when its links form a loop.
constexpr u64 kMostEffects = 128;
constexpr u64 kMostListNodes = 4096;
constexpr u64 kItemNodeBytes = 0x58;
constexpr u16 kUsableItem = 0x40;
// An effect with any of bits 0, 1, 18, 19 or 31 set is left out of the log.
constexpr u32 kHiddenEffectBits = 0x800C0003;

/// The value at record + offset; none when the sum passes 2^64 or the bytes
/// cannot be read.
template <typename T>
std::optional<T> GameField(u64 record, u64 offset) {
    const u64 address = record + offset;
    // The last test keeps the whole value below 2^64, not just its first byte: an 8-byte read may
    // start at 2^64 - 8 at the latest. A record of 0 gives none, which is what lets callers chain
    // reads without testing each step.
    if (record == 0 || address < record || address > ~u64{0} - (sizeof(T) - 1)) {
        return std::nullopt;
    }
    return ReadGame<T>(address);
}

/// The pointer at record + offset; 0 when unreadable or below the floor.
u64 PointerField(u64 record, u64 offset) {
    // Small values are mapped to 0 so that nested calls pass the failure on instead of reading
    // near address zero.
    const u64 value = GameField<u64>(record, offset).value_or(0);
    return value < kPointerFloor ? 0 : value;
}

/// The image global at this offset, 0 before the image is known.
u64 ImageGlobalPointer(u64 offset) {
    return image_base == 0 ? 0 : PointerField(image_base, offset);
}

// Tests a whole record at once, the end wrapping past 2^64 included, before its fields are read
// one by one.
bool RecordReadable(u64 record, u64 length) {
    return record != 0 && record + length >= record && HasMemoryAccess(record, length, MemoryProt::Read);
}

/// Stores the text and says so when it differs from the last one.
bool Changed(std::string& last, std::string text) {
    // The stored text starts empty, so an empty first text is not a change and logs nothing. Going
    // from some entries to none is a change, and OrNone then prints " none". Callers log the
    // stored copy because their own text has been moved away.
    if (text == last) {
        return false;
    }
    last = std::move(text);
    return true;
}

const char* OrNone(const std::string& text) {
    return text.empty() ? " none" : text.c_str();
}

bool PeriodDue(s64& last_ms, s64 period_ms) {
    const s64 now = SteadyMilliseconds();
    // A last time of 0 means never run, so the first call is due at once. The time moves on only
    // when a call is due: with a period of 500 and a last time of 1000, a call at 1400 is refused
    // and leaves 1000 in place, and one at 1500 goes ahead.
    if (last_ms != 0 && now - last_ms < period_ms) {
        return false;
    }
    last_ms = now;
    return true;
}

struct ItemCheckSite {
    u64 offset;
    std::array<u8, 7> bytes;
};
constexpr std::array<u8, 7> kCheckRax6{0x83, 0xB8, 0x24, 0x01, 0x00, 0x00, 0x06};
constexpr std::array<u8, 7> kCheckRcx6{0x83, 0xB9, 0x24, 0x01, 0x00, 0x00, 0x06};
constexpr std::array<u8, 7> kCheckRax3{0x83, 0xB8, 0x24, 0x01, 0x00, 0x00, 0x03};
constexpr ItemCheckSite ItemModuleChecks[] = {
    {0x17D3759, kCheckRax6}, {0x17D4F54, kCheckRax6}, {0x17D6818, kCheckRax6}, {0x17D6AD2, kCheckRax6},
    {0x17D83CB, kCheckRax6}, {0x17D853B, kCheckRax6}, {0x17D88BB, kCheckRax6}, {0x17D9AA8, kCheckRcx6},
    {0x17D9E1C, kCheckRax6}, {0x17D9EE0, kCheckRcx6}, {0x17DDCD9, kCheckRax6}, {0x17DE5EC, kCheckRax6},
    {0x17DE738, kCheckRax6}, {0x17DE79D, kCheckRax3}, {0x17DE8CB, kCheckRax6}, {0x17DE925, kCheckRax3},
};
// Ties the table to the 16 counters and to the 16 logged values in LogItemModuleChecks, which
// loops over its own array and indexes this table. A new row needs all three enlarged.
static_assert(std::size(ItemModuleChecks) == 16);

constexpr u8 ItemButtonUpdate[] = {0x48, 0x8D, 0x7D, 0xC0, 0x41, 0xBC, 0x04, 0x10, 0x00, 0x00};
constexpr u8 ItemButtonFound[] = {0x8B, 0x45, 0xA8, 0x89, 0x45, 0x9C, 0x85, 0xC0};
constexpr u8 ItemButtonPlayerLoad[] = {0x49, 0x8B, 0x85, 0xB0, 0x03, 0x00, 0x00};
constexpr u8 MapItemSearchExamined[] = {0xC4, 0xC1, 0x7A, 0x10, 0x46, 0x30};
constexpr u8 MapItemSearchInRange[] = {0x41, 0x8B, 0x46, 0x20, 0x48, 0x8B, 0x8D, 0x10, 0xFF, 0xFF, 0xFF};

struct ItemButtonSite {
    u64 offset;
    // A span because the sites' byte runs differ in length, from 6 to 11. The arrays it points to
    // live as long as the program.
    std::span<const u8> bytes;
};
// The order carries meaning: the index is the hook id, the counter index and the number
// LogItemButtonAndMapItems asks for (0 updates, 1 found, 2 not busy, 3 pressed, 4 examined, 5 in
// range). Moving a row also means changing kFoundSite and those numbers. Rows 2 and 3 expect the
// same bytes at different places and are counted apart.
constexpr ItemButtonSite kItemButtonSites[] = {
    {0x12FD8CD, ItemButtonUpdate},      {0x12FDC17, ItemButtonFound},    {0x12FDC84, ItemButtonPlayerLoad},
    {0x12FDD95, ItemButtonPlayerLoad}, {0x17DA58B, MapItemSearchExamined}, {0x17DA7CE, MapItemSearchInRange},
};
constexpr u64 kFoundSite = 1;

// Stays 0 until the found site has seen a handle that is not 0.
std::atomic<u32> item_button_last_handle{0};

/// Whether the site's bytes lie inside the image.
bool InsideImage(u64 image_size, u64 offset, u64 length) {
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. For an image of 0x1000 bytes, offset 0xFFC with length 7 fails because only
    // 4 bytes are left.
    return offset <= image_size && length <= image_size - offset;
}

// Hook handler shared by all item button sites. The found site is counted only when a nonzero
// handle can be read from the game's frame at rbp - 0x58, so that counter means handles seen, not
// passes through the site; the other sites count every pass.
void NoteItemButton(u64 site, const GuestRegisterSnapshot* registers) {
    if (site >= std::size(kItemButtonSites)) {
        return;
    }
    if (site == kFoundSite) {
        const u64 rbp = registers == nullptr ? 0 : registers->rbp;
        // An rbp below 0x58 would make the subtraction wrap to a huge address, so it is treated
        // like a missing snapshot.
        const std::optional<u32> handle = rbp < 0x58 ? std::nullopt : ReadGame<u32>(rbp - 0x58);
        if (!handle || *handle == 0) {
            return;
        }
        item_button_last_handle.store(*handle, std::memory_order_relaxed);
    }
    item_button_counts[site].fetch_add(1, std::memory_order_relaxed);
}

/// The map-item holder when it can be read whole.
u64 MapItemHolder() {
    const u64 holder = ImageGlobalPointer(kMapItemHolderPlace);
    // 0x40 bytes reach just past the last list head read from the holder, the 8-byte pointer at
    // 0x38.
    return RecordReadable(holder, 0x40) ? holder : 0;
}

/// Visits the nodes of one item list from its head, at most 4096; stops at a
/// null or unreadable next pointer, a node not readable whole or a node that
/// links to itself.
template <typename Visit>
void WalkItemList(u64 head, Visit&& visit) {
    u64 node = head;
    // Only a node linking to itself is recognised as a loop. A longer loop is cut off by the
    // limit, so two nodes pointing at each other are visited 4096 times in all, and the totals and
    // lists built from the walk contain the repeats.
    for (u64 seen = 0; seen < kMostListNodes && node != 0 && RecordReadable(node, kItemNodeBytes); ++seen) {
        visit(node);
        const u64 next = PointerField(node, 0);
        if (next == node) {
            break;
        }
        node = next;
    }
}

bool UsableNode(u64 node) {
    // A node whose flags cannot be read counts as not usable.
    const std::optional<u16> flags = GameField<u16>(node, 0x48);
    return flags && (*flags & kUsableItem) != 0;
}

float PointDistance(const MapPoint& a, float x, float y, float z) {
    const float dx = x - a[0];
    const float dy = y - a[1];
    const float dz = z - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

void LogOtherPlayersChanges() {
    static std::string last;
    std::string text;
    const u64 table = ImageGlobalPointer(kPlayerManagerPlace);
    const s32 count = GameField<s32>(table, 0x30).value_or(0);
    const u64 entries = count > 0 ? PointerField(table, 0x38) : 0;
    // Entries are 0x38 bytes apart, so the pointer of entry 3 lies at 0xA8. A negative or
    // unreadable count leaves entries at 0 and the loop does not run; entries without a character
    // are passed over.
    for (u64 i = 0; entries != 0 && i < std::min<u64>(static_cast<u64>(count), kMostOtherPlayers); ++i) {
        const u64 character = PointerField(entries, 0x38 * i);
        if (character == 0) {
            continue;
        }
        const u64 stats = PointerField(PointerField(character, 0x3B0), 0x20);
        text += fmt::format(" [type={} hp={}/{} dead={:#x}]", GameField<s32>(character, 0x78).value_or(0),
                            GameField<s32>(stats, 0x128).value_or(0), GameField<s32>(stats, 0x12C).value_or(0),
                            GameField<u8>(character, 0x1E3).value_or(0));
    }
    if (Changed(last, std::move(text))) {
        LOG_INFO("Debug", "Quillmoor other players:{}", OrNone(last));
    }
}

// Lists the effects in the order of the game's linked list, so a mere change of order also counts
// as a change and logs a new line.
void LogLocalEffectChanges() {
    static std::string last;
    std::string text;
    u64 node = PointerField(PointerField(GetLocalPlayer(), 0x1C8), 8);
    for (u64 seen = 0; node != 0 && seen < kMostEffects; ++seen) {
        const u64 next = PointerField(node, 0x58);
        const std::optional<u32> flags = GameField<u32>(node, 0x1C);
        // An effect is hidden only when its flags were read and carry one of the bits; with
        // unreadable flags it is still listed.
        if (!flags || (*flags & kHiddenEffectBits) == 0) {
            text += fmt::format(" {}", GameField<s32>(node, 0x40).value_or(0));
        }
        if (next == node) {
            break;
        }
        node = next;
    }
    if (Changed(last, std::move(text))) {
        LOG_INFO("Debug", "Quillmoor local effects:{}", OrNone(last));
    }
}

// Gathers the values into one line, checked at most every 500 ms. The party_controller test comes
// first, so the timer is not started while that is unset.
void LogActionBlockingState() {
    static std::string last;
    static s64 checked = 0;
    if (!party_controller || !PeriodDue(checked, 500)) {
        return;
    }
    const u64 player = GetLocalPlayer();
    const u64 global = GetGlobalState();
    const u64 returning = PointerField(ImageGlobalPointer(kActionStatePlace), 0x10);
    const u64 action = PointerField(PointerField(player, 0x3B0), 8);
    // Tells a missing record (-1) from a field that could not be read (0). The result is 64-bit so
    // that a field holding 0xFFFFFFFF prints as 4294967295 and cannot be mistaken for -1.
    const auto word = [](u64 record, u64 offset) -> s64 {
        return record == 0 ? s64{-1} : s64{GameField<u32>(record, offset).value_or(0)};
    };
    // Here 255 marks a missing record, but a byte that really holds 255 prints the same.
    const auto byte = [](u64 record, u64 offset) -> u32 {
        return record == 0 ? 255 : GameField<u8>(record, offset).value_or(0);
    };
    std::string text = fmt::format(
        "returning={} flags={:#x} action={} sub={} type={} warp={} pickups={} f4000={} f4047={}", word(returning, 8),
        player == 0 ? 0 : GameField<u64>(player, 0x1E0).value_or(0), word(action, 0x1B4), word(action, 0x1B8),
        word(player, 0x78), byte(global, 0x1520), byte(global, 0x1592), EventFlagOn(4000), EventFlagOn(4047));
    if (Changed(last, std::move(text))) {
        LOG_INFO("Debug", "Quillmoor action state: {}", last);
    }
}

void CountItemModuleCheck(u64 site, const GuestRegisterSnapshot*) {
    if (site < item_module_check_hits.size()) {
        item_module_check_hits[site].fetch_add(1, std::memory_order_relaxed);
    }
}

// Needs both party_controller and the trace variable. A site that fails does not stop the others,
// which are still hooked and counted; each failure is logged, but only the first is given as the
// reason in the feature list. The parameter image_base hides the global of the same name here.
void InstallItemModuleDiagnostics(u64 image_base, u64 image_size) {
    if (!party_controller || !EnvFlagEnabled("LARKSPUR_QUILLMOOR_RE_TRACE")) {
        return;
    }
    std::optional<u64> first_failed;
    for (u64 row = 0; row < std::size(ItemModuleChecks); ++row) {
        const ItemCheckSite& site = ItemModuleChecks[row];
        // The range test must come first: it keeps InstallCoopHook from being called for a site
        // beyond the image's end.
        if (InsideImage(image_size, site.offset, site.bytes.size()) &&
            InstallCoopHook(image_base + site.offset, site.bytes, row, CountItemModuleCheck)) {
            continue;
        }
        LOG_ERROR("Debug", "Quillmoor item diagnostics: no hook at {:#x}", site.offset);
        // value_or keeps the offset already stored, so later failures do not replace the first
        // one.
        first_failed = first_failed.value_or(site.offset);
    }
    if (first_failed) {
        coop_features.Skipped("item diagnostics", SiteFailure(image_base, image_size, *first_failed));
    } else {
        coop_features.On("item diagnostics");
    }
}

// Unlike the item module hooks, this stops at the first site that fails and reports the feature as
// skipped. Hooks placed before that stay in and keep counting.
void InstallItemButtonDiagnostics(u64 image_base, u64 image_size) {
    if (!party_controller) {
        return;
    }
    for (u64 id = 0; id < std::size(kItemButtonSites); ++id) {
        const ItemButtonSite& site = kItemButtonSites[id];
        // A site past the image's end is never written to.
        if (InsideImage(image_size, site.offset, site.bytes.size()) &&
            InstallCoopHook(image_base + site.offset, site.bytes, id, NoteItemButton)) {
            continue;
        }
        LOG_ERROR("Debug", "Quillmoor item button diagnostics unavailable");
        coop_features.Skipped("item button diagnostics", SiteFailure(image_base, image_size, site.offset));
        return;
    }
    coop_features.On("item button diagnostics");
}

// Logs how much each counter grew since the previous run, at most every 2 s: a counter going from
// 40 to 47 prints "+7", and one that stood still is left out.
void LogItemModuleChecks() {
    static std::array<u64, 16> logged{};
    static s64 last = 0;
    if (!PeriodDue(last, 2000)) {
        return;
    }
    std::string text;
    for (u64 row = 0; row < logged.size(); ++row) {
        const u64 hits = item_module_check_hits[row].load(std::memory_order_relaxed);
        if (hits != logged[row]) {
            text += fmt::format(" {:#x}+{}", ItemModuleChecks[row].offset, hits - logged[row]);
        }
        // Updated before the log level is looked at, so hits that came while logging was off do
        // not pile up into the first line printed later.
        logged[row] = hits;
    }
    if (text.empty() || !Common::Log::ShouldLog(Common::Log::Level::Info)) {
        return;
    }
    const u64 matching = GetMatchingState();
    // -1 means there is no matching state at all, 0 that its field could not be read.
    const s32 state = matching == 0 ? -1 : GameField<s32>(matching, 0x124).value_or(0);
    LOG_INFO("Debug", "Quillmoor item checks (state {}):{}", state, text);
}

// Follows four pointers from the local player, and gives none as soon as one record cannot be
// read. Each size tested reaches just past the field used next: 0x3B0 + 8 is 0x3B8, 0x68 + 8 is
// 0x70, and the last float at 0x1E8 ends at 0x1EC. Reading a field at a higher offset means
// raising the matching size.
std::optional<MapPoint> MapItemSearchPlayerPosition() {
    const u64 a1 = PointerField(GetLocalPlayer(), 0x58);
    if (!RecordReadable(a1, 16)) {
        return std::nullopt;
    }
    const u64 a2 = PointerField(a1, 8);
    if (!RecordReadable(a2, 0x3B8)) {
        return std::nullopt;
    }
    const u64 a3 = PointerField(a2, 0x3B0);
    if (!RecordReadable(a3, 0x70)) {
        return std::nullopt;
    }
    const u64 a4 = PointerField(a3, 0x68);
    if (!RecordReadable(a4, 0x1EC)) {
        return std::nullopt;
    }
    return MapPoint{GameField<float>(a4, 0x1E0).value_or(0.0f), GameField<float>(a4, 0x1E4).value_or(0.0f),
                    GameField<float>(a4, 0x1E8).value_or(0.0f)};
}

// Walks only the list at 0x28 and returns its usable items, nearest first, each with its distance.
// There is no distance limit, so a caller that wants a range must cut the result itself. An
// unreadable holder gives an empty result.
std::vector<std::pair<float, MapItemSpot>> UsableMapItemsNear(const MapPoint& point) {
    std::vector<std::pair<float, MapItemSpot>> items;
    const u64 holder = MapItemHolder();
    if (holder == 0) {
        return items;
    }
    WalkItemList(PointerField(holder, 0x28), [&](u64 node) {
        if (!UsableNode(node)) {
            return;
        }
        const MapItemSpot spot{GameField<u32>(node, 0x20).value_or(0), GameField<float>(node, 0x30).value_or(0.0f),
                               GameField<float>(node, 0x34).value_or(0.0f), GameField<float>(node, 0x38).value_or(0.0f)};
        items.emplace_back(PointDistance(point, spot.x, spot.y, spot.z), spot);
    });
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return items;
}

// At most every 3 s, joins the button counters, a summary of the three item lists and the four
// items nearest to the player into one text, logged when it changed.
void LogItemButtonAndMapItems() {
    static std::string last;
    static s64 last_time = 0;
    if (!PeriodDue(last_time, 3000)) {
        return;
    }
    const std::optional<MapPoint> position = MapItemSearchPlayerPosition();
    std::string near;
    if (position) {
        near = fmt::format(" player at ({:.1f}, {:.1f}, {:.1f});", (*position)[0], (*position)[1], (*position)[2]);
    }
    std::string lists;
    std::vector<std::pair<float, std::string>> kept;
    if (const u64 holder = MapItemHolder(); holder != 0) {
        for (const u64 list : {u64{0x18}, u64{0x28}, u64{0x38}}) {
            u64 nodes = 0;
            u64 usable = 0;
            u64 with_handle = 0;
            WalkItemList(PointerField(holder, list), [&](u64 node) {
                ++nodes;
                usable += UsableNode(node) ? 1 : 0;
                const std::optional<u32> handle = GameField<u32>(node, 0x20);
                // Handles below 16 are not counted as handles, nor are unreadable ones.
                with_handle += handle && *handle >= 16 ? 1 : 0;
                // Without a player position the node still goes into the totals, but no distance
                // can be formed, so the list of nearest items stays empty.
                if (!position) {
                    return;
                }
                const float x = GameField<float>(node, 0x30).value_or(0.0f);
                const float y = GameField<float>(node, 0x34).value_or(0.0f);
                const float z = GameField<float>(node, 0x38).value_or(0.0f);
                kept.emplace_back(PointDistance(*position, x, y, z),
                                  fmt::format(" [{:#x} at ({:.1f}, {:.1f}, {:.1f}) flags {:#x}]", handle.value_or(0),
                                              x, y, z, GameField<u16>(node, 0x48).value_or(0)));
            });
            lists += fmt::format(" [{:#x}: {} items, {} usable, {} with handle]", list, nodes, usable, with_handle);
        }
    }
    // A stable sort keeps items at equal distance in walking order, so ties do not swap between
    // runs and make the text look changed.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (u64 i = 0; i < std::min<u64>(4, kept.size()); ++i) {
        near += fmt::format(" {:.1f} m{}", kept[i].first, kept[i].second);
    }
    const auto count = [](u64 site) { return item_button_counts[site].load(std::memory_order_relaxed); };
    // The update counter is shown only as yes or no; printed as a number, each further update
    // would make the text differ and be logged again. The remaining counters appear as numbers, so
    // any growth in them gives a new line.
    std::string text = fmt::format(
        "button updates {} examined {} in range {} found {} (last handle {:#x}) not busy {} pressed {};{}{}",
        count(0) != 0 ? "yes" : "no", count(4), count(5), count(1),
        item_button_last_handle.load(std::memory_order_relaxed), count(2), count(3), lists, near);
    if (Changed(last, std::move(text))) {
        LOG_INFO("Debug", "Quillmoor map items: {}", last);
    }
}

void LogGameCallChainFrom(std::string_view label, u64 stack_address, u64 most_words) {
    if (image_base == 0) {
        return;
    }
    std::vector<u64> words;
    // Reads upwards in 8-byte steps until enough words are collected, one cannot be read or the
    // address wraps past 2^64. Running off the readable stack is a normal end: the words gathered
    // so far are still logged.
    for (u64 at = stack_address; words.size() < most_words && at >= stack_address; at += 8) {
        const std::optional<u64> word = ReadGame<u64>(at);
        if (!word) {
            break;
        }
        words.push_back(*word);
    }
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        return;
    }
    LOG_INFO("Debug", "Quillmoor {} from the game:{}", label,
             FormatGameAddresses(words, image_base, MemoryPatcher::g_eboot_image_size, 24));
}

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

// Kept out of line so that it has a frame of its own below those of its callers, where the window
// can start. 2048 words of 8 bytes reach at most 16 KiB up the stack.
__attribute__((noinline)) void LogGameCallChain(const char* label) {
    // A word of this call's own frame: the window starts here and goes up
    // through the frames of the callers.
    volatile u64 here = 0;
    Coop::LogGameCallChainFrom(label, reinterpret_cast<u64>(&here), 2048);
}

} // namespace Core::Quillmoor
