/*
 * Holds the rule for each event flag as a table built at compile time and answers questions about
 * a flag from its row. The table has three sections in fixed order: exact ranges, door flags, then
 * broad and periodic rows. A lookup goes through them in that order and the first match wins, so a
 * row's place is part of its meaning. The yes/no questions go through RuleFor, which falls back to
 * EveryOtherFlag when no row matches. FlagRows offers the same lookup over a door list given by
 * the caller.
 */
#include "model/rules/flag_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

namespace {

using namespace FlagCategory;

constexpr FlagPolicy kHost = FlagPolicy::HostWorld;
constexpr FlagPolicy kOwn = FlagPolicy::OwnPlayer;
constexpr FlagPolicy kShared = FlagPolicy::Shared;
constexpr FlagPolicy kLocal = FlagPolicy::Local;

// The five zeros are the periodic fields. A period of 0 makes Matches accept the whole span from
// first to last without looking at a window.
constexpr FlagRow Range(s32 first, s32 last, FlagPolicy policy, u32 categories, const char* note) {
    return FlagRow{first, last, 0, 0, 0, 0, 0, {policy, categories}, note};
}

constexpr FlagRow One(s32 flag, FlagPolicy policy, u32 categories, const char* note) {
    return Range(flag, flag, policy, categories, note);
}

constexpr FlagRow Periodic(s32 first, s32 last, s32 period, s32 low, s32 high, s32 step, s32 count,
                           FlagPolicy policy, u32 categories, const char* note) {
    return FlagRow{first, last, period, low, high, step, count, {policy, categories}, note};
}

// Fog flags leave out kCarriesToGuestWorld, so CarriesToGuestWorld answers false for them although
// the party shares them.
constexpr u32 kFog = kBossFogEntry | kOneVisit;

// A boss fog's "host entered" flag (shared, for the visit) and the one after it (local).
#define QM_FOG_PAIR(f)                                          \
    One(f, kShared, kFog, "boss fog: host entered"),            \
        One((f) + 1, kLocal, 0, "boss fog: this game's entry")

constexpr std::array<FlagRow, kRangeFlagRows> kRangeRows{{
    Range(std::numeric_limits<s32>::min(), 0, kLocal, 0, "not event flags"),
    Range(4000, 4999, kLocal, 0, "the game's session bookkeeping"),
    Range(5000, 5299, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(5500, 5521, kOwn, kCarriesToGuestWorld, "owned weapons, rechecked always"),
    Range(6630, 6633, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(6640, 6649, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(6680, 6697, kOwn, kCarriesToGuestWorld, "each player's own"),
    One(6700, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(6744, 6747, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(6749, 6751, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(6753, 6760, kOwn, kCarriesToGuestWorld, "each player's own"),
    One(6770, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(6780, 6816, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(9180, 9199, kLocal, 0, "one-shot requests"),
    Range(9300, 9307, kOwn, kCarriesToGuestWorld, "boss insight found"),
    One(9336, kOwn, kCarriesToGuestWorld, "boss insight found"),
    Range(9338, 9344, kOwn, kCarriesToGuestWorld, "boss insight found"),
    Range(9346, 9348, kOwn, kCarriesToGuestWorld, "boss insight found"),
    One(9401, kHost, kCarriesToGuestWorld | kGuestSetsItself, "the Dream reached"),
    One(9403, kHost, kCarriesToGuestWorld | kGuestSetsItself, "the workshop open"),
    One(12100122, kOwn, 0, "the Dream's own state"),
    Range(12101000, 12101009, kOwn, kCarriesToGuestWorld | kShopLine, "the messengers' shop lines"),
    Range(12101020, 12101029, kOwn, kCarriesToGuestWorld, "the messengers' goods"),
    Range(12105030, 12105034, kOwn, 0, "headstone: a lamp of mine is lit"),
    Range(12105040, 12105041, kOwn, 0, "the Dream's own state"),
    One(12105061, kOwn, 0, "the Dream's own state"),
    One(12105063, kOwn, 0, "the Dream's own state"),
    Range(12204000, 12204008, kShared, kCarriesToGuestWorld | kFromHostMap, "ambush slots"),
    Range(73200330, 73200335, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(73200340, 73200344, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(73200350, 73200355, kOwn, kCarriesToGuestWorld, "each player's own"),
    QM_FOG_PAIR(12104800), QM_FOG_PAIR(12104850), QM_FOG_PAIR(12204800), QM_FOG_PAIR(12304700),
    QM_FOG_PAIR(12304800), QM_FOG_PAIR(12404800), QM_FOG_PAIR(12414700), QM_FOG_PAIR(12414800),
    QM_FOG_PAIR(12424700), QM_FOG_PAIR(12424800), QM_FOG_PAIR(12504800), QM_FOG_PAIR(12604800),
    QM_FOG_PAIR(12604850), QM_FOG_PAIR(12704800), QM_FOG_PAIR(12804800), QM_FOG_PAIR(13204800),
    QM_FOG_PAIR(13304800), QM_FOG_PAIR(13404808), QM_FOG_PAIR(13404858), QM_FOG_PAIR(13504808),
    QM_FOG_PAIR(13504858), QM_FOG_PAIR(13604808),
}};

#undef QM_FOG_PAIR

// The door flags, sorted. Only the first and the last five entries of the
// game's 390 are known here; the others drop in between them as they become
// known (each gives a row of its own, 75 + its index).
constexpr std::array<s32, 10> kDoorFlags{
    12110000, 12110200, 12200100, 12200101, 12200110, // first five
    13601201, 13604101, 13604102, 13604200, 13604201, // last five
};

// Order matters here as well, narrow rows before the wide ones they overlap. The chalice view rows
// come before the rows for the maps' flags and chalice pickups, and the lamp and 4xxx/5xxx rows
// come before the maps' flags. Moving the maps' row up would make lamp flags the host's and let
// one-visit flags carry to a guest's world.
constexpr std::array<FlagRow, 29> kTailRows{{
    Range(12900000, 12909999, kLocal, 0, "the current chalice map's view"),
    Range(52900000, 52909999, kLocal, 0, "a chalice map's view"),
    Periodic(14007810, 14608191, 100000, 7810, 8191, 20, 2, kShared, kCarriesToGuestWorld,
             "a chalice dungeon lamp's active flag and the one after"),
    Periodic(12107810, 13998191, 10000, 7810, 8191, 20, 2, kShared, kCarriesToGuestWorld | kFromHostMap,
             "a lamp's active flag and the one after"),
    One(70000007, kOwn, kCarriesToGuestWorld, "each player's own"),
    Periodic(12004000, 13999999, 10000, 4000, 5999, 0, 0, kHost, kOneVisit, "a map's 4xxx and 5xxx flags"),
    Range(12000000, 13999999, kHost, kCarriesToGuestWorld | kFromHostMap, "the maps' flags"),
    Range(50000000, 52899999, kHost, kMapPickup, "map item pickups"),
    Range(52900000, 52999999, kHost, kCarriesToGuestWorld, "chalice pickups"),
    Range(53000000, 53999999, kHost, kMapPickup, "map item pickups"),
    Range(72100100, 72100102, kOwn, 0, "the Doll's blessing steps"),
    Range(72100103, 72100199, kOwn, kCarriesToGuestWorld, "each player's own, in the Dream"),
    Range(72100300, 72100309, kLocal, 0, "a ritual altar's layer pick"),
    Range(72100420, 72100429, kLocal, 0, "a ritual altar's warp request"),
    Range(72101000, 72101099, kOwn, kCarriesToGuestWorld, "each player's own, in the Dream"),
    Range(72102000, 72103999, kLocal, kHeadstoneTravel, "a Dream headstone's travel request"),
    One(72400380, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(72400383, 72400384, kOwn, kCarriesToGuestWorld, "each player's own"),
    One(72400390, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(72400392, 72400393, kOwn, kCarriesToGuestWorld, "each player's own"),
    One(72400480, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(72400498, 72400499, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(72410300, 72410304, kOwn, kCarriesToGuestWorld, "each player's own"),
    Range(72410306, 72410308, kOwn, kCarriesToGuestWorld, "each player's own"),
    One(72410311, kOwn, kCarriesToGuestWorld, "each player's own"),
    Periodic(72110200, 73990219, 10000, 200, 219, 0, 0, kOwn, kCarriesToGuestWorld, "a lamp's light request"),
    Periodic(72110000, 73999999, 10000, 100, 199, 0, 0, kLocal, kLampTravel,
             "a lamp's request to travel to the Dream"),
    Range(92900000, 92905999, kLocal, 0, "the current altar's view"),
    Periodic(94000000, 94905999, 100000, 0, 5999, 0, 0, kHost, kCarriesToGuestWorld,
             "a ritual altar's dungeon record"),
}};

// The section sizes serve as offsets into the finished table, so a row added to a list needs its
// constant changed too. The door list may be shorter than its section, and BuildTable fills the
// rest.
static_assert(kRangeRows.size() == kRangeFlagRows);
static_assert(kTailRows.size() == kTailFlagRows);
static_assert(kDoorFlags.size() <= kDoorFlagRows);

/// A door row whose door is not known: it matches no flag.
constexpr FlagRow kUnknownDoor{1, 0, 0, 0, 0, 0, 0, {kShared, kCarriesToGuestWorld | kFromHostMap}, "a door not known"};

// Door k lands at kRangeFlagRows + k, the position RowIn computes from the door's index. Places
// without a door get a row whose first (1) is above its last (0), so no flag fits. Doors beyond
// kDoorFlagRows are ignored.
constexpr std::array<FlagRow, kFlagTableRows> BuildTable(std::span<const s32> doors) {
    std::array<FlagRow, kFlagTableRows> rows{};
    std::size_t at = 0;
    for (const FlagRow& row : kRangeRows) {
        rows[at++] = row;
    }
    for (std::size_t k = 0; k < kDoorFlagRows; ++k) {
        rows[at++] = k < doors.size() ? One(doors[k], kShared, kCarriesToGuestWorld | kFromHostMap, "a door")
                                      : kUnknownDoor;
    }
    for (const FlagRow& row : kTailRows) {
        rows[at++] = row;
    }
    return rows;
}

constexpr bool DoorFlagsSorted() {
    for (std::size_t i = 1; i < kDoorFlags.size(); ++i) {
        if (kDoorFlags[i - 1] >= kDoorFlags[i]) {
            return false;
        }
    }
    return true;
}
static_assert(DoorFlagsSorted(), "door flags must be sorted and unique for the binary search");

constexpr std::array<FlagRow, kFlagTableRows> kTable = BuildTable(kDoorFlags);

const FlagRow* FirstMatch(std::span<const FlagRow> rows, s32 flag) {
    for (const FlagRow& row : rows) {
        if (row.Matches(flag)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

bool FlagRow::Matches(s32 flag) const {
    if (flag < first || flag > last) {
        return false;
    }
    if (period == 0) {
        return true;
    }
    // The remainder is the flag's place inside its period. For the lamp row with period 10000,
    // 12407831 gives 7831, inside the window 7810 to 8191.
    const s32 r = flag % period;
    if (r < window_low || r > window_high) {
        return false;
    }
    // A step of 0 accepts the whole window. Otherwise the first step_count places of each step
    // match: 7831 - 7810 = 21, and 21 % 20 = 1 is below 2, so 12407831 matches, while 12407832
    // gives 2 and does not.
    return step == 0 || (r - window_low) % step < step_count;
}

// Unknown doors are counted as well, so the tail keeps its place when more doors are filled in.
std::size_t FirstTailFlagRow() {
    return kRangeFlagRows + kDoorFlagRows;
}

std::span<const FlagRow> FlagTable() {
    return kTable;
}

std::span<const s32> DoorFlags() {
    return kDoorFlags;
}

std::size_t UnknownDoorFlags() {
    // The subtraction cannot wrap, because a static_assert above limits the known doors to the
    // size of their section.
    return kDoorFlagRows - kDoorFlags.size();
}

namespace {

// The table must have been built from the same doors, in the same order, since a door's index in
// the list picks its row. The list must also be sorted for the binary search. A door is found
// before the tail is tried: 12110000 also fits the maps' flags there, which would make it the
// host's instead of shared.
const FlagRow* RowIn(std::span<const FlagRow> table, std::span<const s32> doors, s32 flag) {
    if (const FlagRow* row = FirstMatch(table.first(kRangeFlagRows), flag)) {
        return row;
    }
    const auto door = std::lower_bound(doors.begin(), doors.end(), flag);
    if (door != doors.end() && *door == flag) {
        return &table[kRangeFlagRows + static_cast<std::size_t>(door - doors.begin())];
    }
    return FirstMatch(table.subspan(FirstTailFlagRow()), flag);
}

} // namespace

// Gives null when no row matches. Otherwise the pointer refers to the constant table and stays
// valid for the whole run.
const FlagRow* RowFor(s32 flag) {
    return RowIn(kTable, kDoorFlags, flag);
}

// The doors must come in ascending order; only the built-in list has that checked at compile time.
// The list is cut to the door section first and the rows are built from the cut copy, so an index
// found in doors_ has its row in rows_.
FlagRows::FlagRows(std::span<const s32> doors)
    : doors_(doors.begin(), doors.begin() + static_cast<std::ptrdiff_t>(std::min(doors.size(), kDoorFlagRows))) {
    rows_ = BuildTable(doors_);
}

// The pointer leads into this object's own rows, so it must not be used after the object is gone.
const FlagRow* FlagRows::RowFor(s32 flag) const {
    return RowIn(rows_, doors_, flag);
}

FlagRule RuleFor(s32 flag) {
    const FlagRow* row = RowFor(flag);
    // The fallback is a complete rule, so callers can read policy and categories without a null
    // test.
    return row != nullptr ? row->rule : EveryOtherFlag;
}

bool CarriesToGuestWorld(s32 flag) {
    return RuleFor(flag).Has(kCarriesToGuestWorld);
}

bool IsMapPickupFlag(s32 flag) {
    return RuleFor(flag).Has(kMapPickup);
}

bool IsLampTravelFlag(s32 flag) {
    return RuleFor(flag).Has(kLampTravel);
}

bool IsBossFogEntryFlag(s32 flag) {
    return RuleFor(flag).Has(kBossFogEntry);
}

bool SharedWithParty(s32 flag) {
    return RuleFor(flag).policy == kShared;
}

bool SharesClearsWithParty(s32 flag) {
    const FlagRule rule = RuleFor(flag);
    // The policy alone is not enough: a shared flag's clear goes out only if its row also has
    // kSharesClears. FlagsToShare uses this for flags turned off and SharedWithParty for those
    // turned on.
    return rule.policy == kShared && rule.Has(kSharesClears);
}

bool KeepsLocalFlag(bool on, s32 flag) {
    return on && RuleFor(flag).policy == kOwn;
}

bool ClearsNpcGiftLotFlag(s32 flag, bool gift) {
    if (!gift || flag <= 0) {
        return false;
    }
    const FlagRule rule = RuleFor(flag);
    // Map item pickups also have the host's policy, so they must be excluded by category. 53000010
    // gives false, while the chalice pickup 52950000 gives true when gift is set.
    return rule.policy == kHost && !rule.Has(kMapPickup);
}

std::optional<FlagBit> FlagBitLocation(s32 flag, u32 group_size) {
    // A negative flag would turn into a huge unsigned number, and a group size of 0 would divide
    // by zero.
    if (flag < 0 || group_size == 0) {
        return std::nullopt;
    }
    const u32 f = static_cast<u32>(flag);
    const u32 within = f % group_size;
    // The reverse of the numbering in ChangedFlags. With group size 1000, flag 12101013 is block
    // 12101, place 13, so byte 1 and mask 0x80 >> 5 = 0x04.
    return FlagBit{f / group_size, within / 8, static_cast<u8>(0x80u >> (within % 8))};
}

s32 MapFlagBase(u32 packed_map) {
    // The top byte counts 100000 each and the next byte 10000 each; the low 16 bits have no
    // effect. 0x18010000 gives 10000000 + 2400000 + 10000 = 12410000. Even with both bytes at 255
    // the sum, 38050000, fits s32.
    return static_cast<s32>(10000000u + (packed_map >> 24) * 100000u + ((packed_map >> 16) & 0xFFu) * 10000u);
}

std::optional<s32> TracedFlagSetting(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const auto value = ParseTraceNumber<s32>(std::string_view(text));
    // Zero and negative numbers are refused like unreadable text, in line with the table's first
    // row, which treats them as not event flags.
    if (!value || *value <= 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace Core::Quillmoor
