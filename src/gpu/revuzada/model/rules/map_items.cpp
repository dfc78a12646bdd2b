/*
 * Holds the fixed tables of NPC gifts, death drops and multiplayer walls, and the rules that
 * decide when a guest receives an item and where a warp leads. Gift queries all look up the talk
 * flag through NpcGiftFor, while a death drop is judged one row at a time from state the caller
 * supplies. Warp helpers work by decimal arithmetic on ids. Nothing here changes after it is
 * built, so the returned spans stay valid while the program runs.
 */
#include "model/rules/map_items.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/rules/flag_table.h"

namespace Core::Quillmoor {

namespace {

// Triggers must stay unique because the lookup takes the first match; lots may repeat, as 43200
// does. Keep the array size equal to the number of rows: a spare row would be all zero and make
// flag 0 look like a gift.
constexpr std::array<NpcGift, 49> kNpcGifts{{
    {72410359, 24060, 0, 0}, {72410310, 23000, 0, 0}, {72400398, 32020, 0, 0}, {72400489, 28000, 0, 0},
    {9043, 17010, 0, 0},     {9042, 17000, 1, 0},     {9045, 22000, 1, 0},     {9046, 23000, 1, 0},
    {9047, 24000, 1, 0},     {9048, 24010, 1, 0},     {9049, 24020, 1, 0},     {9050, 24030, 1, 0},
    {9051, 24040, 1, 0},     {9052, 24050, 1, 0},     {9054, 26000, 1, 0},     {9055, 26010, 1, 0},
    {9056, 26020, 1, 0},     {9057, 26030, 1, 0},     {9058, 27000, 1, 0},     {9059, 27010, 1, 0},
    {9060, 27020, 1, 0},     {9061, 27030, 1, 0},     {9062, 27040, 1, 0},     {9063, 27050, 1, 0},
    {9064, 27060, 1, 0},     {9066, 29000, 1, 0},     {9067, 30000, 1, 0},     {9069, 32000, 1, 0},
    {9071, 33000, 1, 0},     {9072, 34000, 1, 0},     {9073, 34010, 1, 0},     {9074, 35000, 1, 0},
    {9075, 35010, 1, 0},     {9076, 39000, 1, 0},     {9077, 39010, 1, 0},     {72100112, 14000, 2, 12100123},
    {72400441, 37000, 2, 12400403}, {72700321, 43120, 1, 0}, {72700322, 43130, 1, 0},
    {73400424, 43211, 2, 13400980}, {73500321, 43010, 2, 13501921}, {73500322, 43020, 2, 13501922},
    {73500320, 43000, 0, 0}, {73600300, 43600, 1, 0}, {73400430, 43200, 1, 0}, {73400431, 43210, 1, 0},
    {73500630, 43200, 1, 0}, {73600530, 43220, 1, 0}, {72700330, 43110, 1, 0},
}};

// Maps are packed with the area in the top byte and the block in the next, so 0x18020000 is area
// 24, block 2. Only the first row names an item that a trade may hold.
constexpr std::array<NpcDeathDrop, 13> kNpcDeathDrops{{
    {13400970, 43800, 0x22000000, 4120}, {13400971, 43810, 0x22000000, 0}, {13501900, 43830, 0x23000000, 0},
    {13501903, 43820, 0x23000000, 0},    {13501905, 43710, 0x23000000, 0}, {12700909, 43840, 0x1B000000, 0},
    {12420700, 2420900, 0x18020000, 0},  {1710, 43200, 0x22000000, 0},     {1711, 43210, 0x22000000, 0},
    {1712, 43200, 0x23000000, 0},        {1713, 43220, 0x24000000, 0},     {1790, 43110, 0x1B000000, 0},
    {12600027, 2605000, 0x1A000000, 0},
}};

constexpr std::array<s32, 18> kWallIds{2201999, 2301999, 2401999, 2401998, 2401997, 2401996,
                                       2401995, 2411999, 2411998, 2411997, 2421999, 2421998,
                                       2701999, 2701998, 2801999, 2801998, 3201999, 3501990};

constexpr std::array<std::pair<s32, s32>, 18> BuildWalls() {
    std::array<std::pair<s32, s32>, 18> walls{};
    for (std::size_t i = 0; i < kWallIds.size(); ++i) {
        // Pairs each wall with its second id at compile time, for example 2201999 with 2203999.
        walls[i] = {kWallIds[i], kWallIds[i] + 2000};
    }
    return walls;
}

constexpr std::array<std::pair<s32, s32>, 18> kWalls = BuildWalls();

std::array<u8, kSoloMapItemRecordSize> BuildSoloRecord() {
    std::array<u8, kSoloMapItemRecordSize> record{};
    const s32 none = -1;
    // memcpy writes the four bytes without needing the byte array to be aligned for an s32.
    std::memcpy(record.data() + 152, &none, sizeof(none));
    record[5522] = 1;
    return record;
}

} // namespace

std::span<const NpcGift> NpcGifts() {
    return kNpcGifts;
}

std::span<const NpcDeathDrop> NpcDeathDrops() {
    return kNpcDeathDrops;
}

std::span<const u8> SoloMapItemStandIn() {
    // Built once on the first call; being static, it outlives the returned span.
    static const std::array<u8, kSoloMapItemRecordSize> record = BuildSoloRecord();
    return record;
}

std::optional<NpcGift> NpcGiftFor(s32 flag) {
    // A linear search over the 49 rows; the result is a copy, so callers cannot alter the table.
    const auto it = std::find_if(kNpcGifts.begin(), kNpcGifts.end(), [&](const NpcGift& g) { return g.trigger == flag; });
    return it != kNpcGifts.end() ? std::optional<NpcGift>(*it) : std::nullopt;
}

std::optional<s32> NpcGiftLot(s32 flag) {
    const auto gift = NpcGiftFor(flag);
    return gift ? std::optional<s32>(gift->item_lot) : std::nullopt;
}

bool GivesGuestNpcGift(bool in_session, bool guest_talk, s32 flag) {
    return in_session && guest_talk && NpcGiftFor(flag).has_value();
}

bool GivesNpcDeathDrop(const NpcDeathDrop& drop, bool on, u32 packed_map, bool dead, bool lot_flag_on, bool was_hosts,
                       bool trade_holds, bool given) {
    if (given || !(on && dead)) {
        return false;
    }
    if (drop.map != 0 && drop.map != packed_map) {
        return false;
    }
    // When the lot flag belongs to the host's world and the row names an item, the trade decides
    // and the lot flag is ignored. A row without an item still goes by the lot flag, even with
    // was_hosts set.
    if (was_hosts && drop.item != 0) {
        return !trade_holds;
    }
    return !lot_flag_on;
}

std::optional<std::array<u8, 8>> RetargetRipLoad(std::span<const u8, 8> bytes, u64 new_place, u64 target) {
    // Modulo 2^64: the displacement is taken from the end of the 8-byte load.
    const s64 displacement = static_cast<s64>(target - new_place - 8);
    // Must come before the narrowing to s32 below, which would otherwise cut a distant target down
    // to a wrong address.
    if (displacement < INT32_MIN || displacement > INT32_MAX) {
        return std::nullopt;
    }
    std::array<u8, 8> out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    const u32 d = static_cast<u32>(static_cast<s32>(displacement));
    for (int i = 0; i < 4; ++i) {
        // Writes the displacement low byte first over bytes 4-7 and leaves bytes 0-3 as copied.
        // From 0x1000 to 0x3000 it is 0x1FF8, stored as F8 1F 00 00.
        out[4 + i] = static_cast<u8>(d >> (8 * i));
    }
    return out;
}

u32 PackedMapOfWarpPoint(s32 id) {
    const u32 area = static_cast<u32>(id / 100000);
    // Id 2420950 gives area 24 and block 242 mod 10 = 2, so the result is 0x18020000.
    const u32 block = static_cast<u8>((id / 10000) % 10);
    return (area << 24) | (block << 16);
}

bool IsHeadstoneTravelFlag(s32 flag) {
    return RuleFor(flag).Has(FlagCategory::kHeadstoneTravel);
}

s32 HeadstoneWarpPoint(s32 flag) {
    // The last four digits of the flag are a three-digit map code and a one-digit lamp number:
    // 2431 gives 243 and 1, so 2430000 + 1 + 2950 = 2432951. The flag's kind is not checked here,
    // so any other flag also yields a number; IsHeadstoneTravelFlag tells them apart.
    return ((flag % 10000) / 10) * 10000 + (flag % 10) + 2950;
}

std::span<const std::pair<s32, s32>> MultiplayerWalls() {
    return kWalls;
}

} // namespace Core::Quillmoor
