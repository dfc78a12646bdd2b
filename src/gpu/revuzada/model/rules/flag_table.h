#pragma once

// Every event flag of the game has a sharing rule: the host's world, each
// player's own, shared with the party by the co-op layer, or local to each
// game. `FlagTable` holds the rules as rows over flag ranges (with an optional
// period, window and step inside each period); `RowFor` finds a flag's row and
// flags without a row follow `EveryOtherFlag`. Immutable process-wide data.

#include <optional>
#include <array>
#include <span>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

enum class FlagPolicy : u8 {
    HostWorld = 0, ///< a guest's game follows the host's value
    OwnPlayer = 1, ///< each player's own, never taken from another player
    Shared = 2,    ///< sent to the other members and applied there
    Local = 3,     ///< local to each game, never exchanged
};

/// Category bits of a flag rule.
namespace FlagCategory {
inline constexpr u32 kCarriesToGuestWorld = 1u << 0; ///< kept in the per-slot world changes
inline constexpr u32 kFromHostMap = 1u << 1;
inline constexpr u32 kMapPickup = 1u << 2;
inline constexpr u32 kLampTravel = 1u << 3;       ///< a lamp's request to travel to the Dream
inline constexpr u32 kHeadstoneTravel = 1u << 4;  ///< a Dream headstone's travel request
inline constexpr u32 kBossFogEntry = 1u << 5;     ///< a boss fog's "host entered" flag
inline constexpr u32 kGuestSetsItself = 1u << 6;  ///< set by a guest for itself out in the world
inline constexpr u32 kShopLine = 1u << 7;         ///< a shop line of the Dream's messengers
inline constexpr u32 kSharesClears = 1u << 8;     ///< a shared flag turned off is sent too
inline constexpr u32 kOneVisit = 1u << 9;         ///< cleared on every load of the map
} // namespace FlagCategory

struct FlagRule {
    FlagPolicy policy = FlagPolicy::HostWorld;
    u32 categories = 0;

    bool Has(u32 category) const { return (categories & category) != 0; }
    bool operator==(const FlagRule&) const = default;
};

/// Flags first..last; with a period, only those whose remainder r lies in the
/// window; with a step, only those with (r - window_low) mod step < step_count.
struct FlagRow {
    s32 first = 0;
    s32 last = 0;
    s32 period = 0;
    s32 window_low = 0;
    s32 window_high = 0;
    s32 step = 0;
    s32 step_count = 0;
    FlagRule rule;
    const char* note = "";

    bool Matches(s32 flag) const;
};

/// The rule of every flag without a row: the host's world, carried into a guest's world.
inline constexpr FlagRule EveryOtherFlag{FlagPolicy::HostWorld, FlagCategory::kCarriesToGuestWorld};

/// Rows 0 to 74: the range rows, searched first.
inline constexpr std::size_t kRangeFlagRows = 75;
/// Rows 75 to 464: one per door flag of the game, 75 + its index; a row whose
/// door is not known matches no flag. The rows keep these numbers whatever
/// the length of the known list.
inline constexpr std::size_t kDoorFlagRows = 390;
/// Rows 465 to 493: the tail rows.
inline constexpr std::size_t kTailFlagRows = 29;
inline constexpr std::size_t kFlagTableRows = kRangeFlagRows + kDoorFlagRows + kTailFlagRows;
/// The first tail row: 465.
std::size_t FirstTailFlagRow();

/// The whole table: range rows, the door rows, then the tail rows.
std::span<const FlagRow> FlagTable();
/// The sorted door flags known here (a door the game does not carry from another map).
std::span<const s32> DoorFlags();
/// How many of the game's door flags are not known here: they fall to the maps' row.
std::size_t UnknownDoorFlags();

/// The table over another sorted door list (at most 390 doors; more are left
/// out): the same rows and the same search as `FlagTable` and `RowFor`.
class FlagRows {
public:
    explicit FlagRows(std::span<const s32> doors);
    std::span<const FlagRow> Rows() const { return rows_; }
    const FlagRow* RowFor(s32 flag) const;

private:
    std::array<FlagRow, kFlagTableRows> rows_{};
    std::vector<s32> doors_;
};

/// The first range row that matches, else the door row, else the first tail
/// row that matches; null for a flag without a row.
const FlagRow* RowFor(s32 flag);
/// `RowFor(flag).rule`, or `EveryOtherFlag`.
FlagRule RuleFor(s32 flag);

bool CarriesToGuestWorld(s32 flag);
bool IsMapPickupFlag(s32 flag);
bool IsLampTravelFlag(s32 flag);
bool IsBossFogEntryFlag(s32 flag);
bool SharedWithParty(s32 flag);
bool SharesClearsWithParty(s32 flag);
bool KeepsLocalFlag(bool on, s32 flag);
bool ClearsNpcGiftLotFlag(s32 flag, bool gift);

/// Where a flag's bit lives: flags are stored in groups, most significant bit
/// first within each byte.
struct FlagBit {
    s64 group = 0;
    u32 byte = 0;
    u8 mask = 0;

    bool operator==(const FlagBit&) const = default;
};
/// None for a negative flag or a group size of 0 (there is no such bit).
std::optional<FlagBit> FlagBitLocation(s32 flag, u32 group_size);

/// The first event flag of a packed map id: 10000000 + area x 100000 + block x 10000.
s32 MapFlagBase(u32 packed_map);

/// More than 64 changes at once: a load rather than play.
inline bool IsBulkFlagChange(u64 count) {
    return count > 64;
}

/// The current ritual altar's view, 92900000 to 92905999.
inline bool IsCurrentAltarFlag(s32 flag) {
    return flag >= 92900000 && flag <= 92905999;
}

/// The flag to trace from `LARKSPUR_QUILLMOOR_TRACE_FLAG`: a value only when
/// the whole text is a decimal number above 0.
std::optional<s32> TracedFlagSetting(const char* text);

} // namespace Core::Quillmoor
