/*
 * Turns the game's lamp points into a sorted list of lamps to travel to, derives flag and text ids
 * from lamp and map numbers by arithmetic, and decides whether a map trip may start and when it
 * has arrived. It also keeps explored ground as 8-unit cells, which SaveExplored and LoadExplored
 * write and read in one fixed byte layout. The lamp list is built once, on first use, and
 * FindMapLamp searches it.
 */
#include "model/party/map_lamps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model/coop/payload.h"
#include "model/rules/map_items.h"

namespace Core::Quillmoor {

// The last number limits how many of the flag slots AreaBossFlags hands out, so the empty slot of
// a single-flag row is not taken for a flag.
const std::array<AreaBosses, 14> Areas{{
    {0x16000000, {12201800}, 1},
    {0x17000000, {12301800}, 1},
    {0x18000000, {12401800}, 1},
    {0x18010000, {12411800}, 1},
    {0x18020000, {12421700, 12421800}, 2},
    {0x19000000, {12501800}, 1},
    {0x1A000000, {12601800}, 1},
    {0x1B000000, {12701800}, 1},
    {0x1C000000, {12801800}, 1},
    {0x20000000, {13201800}, 1},
    {0x21000000, {13301800}, 1},
    {0x22000000, {13401800}, 1},
    {0x23000000, {13501800, 13501850}, 2},
    {0x24000000, {13601800}, 1},
}};

namespace {

constexpr std::array<u8, 8> kFogMagic{'Q', 'M', 'F', 'O', 'G', '1', 0, 0};
constexpr u32 kFogCellsMost = 1000000;

bool OfferedLampNumber(s32 id) {
    const s32 number = id % 10000;
    return number >= 2950 && number <= 2957;
}

// The negated test also catches NaN, for which the cast would be undefined. Floor keeps cells the
// same size across zero: 7.9 falls in cell 0 and -1 in cell -1.
s16 CellIndex(float coordinate) {
    const double cell = std::floor(static_cast<double>(coordinate) * 0.125);
    if (!(cell >= -32768.0)) {
        return -32768;
    }
    return static_cast<s16>(std::min(cell, 32767.0));
}

} // namespace

std::vector<MapLamp> MapLampsOf(std::span<const LampPoint> points) {
    const u32 dream = PackedMapOfWarpPoint(kDreamMapLamp);
    std::vector<MapLamp> lamps;
    for (const LampPoint& point : points) {
        const bool taken = point.map == dream ? point.id == kDreamMapLamp : point.id > 0 && OfferedLampNumber(point.id);
        if (taken) {
            lamps.push_back({point.id, point.map, point.x, point.y, point.z});
        }
    }
    // FindMapLamp's binary search needs this order by id.
    std::sort(lamps.begin(), lamps.end(), [](const MapLamp& a, const MapLamp& b) { return a.id < b.id; });
    return lamps;
}

const std::vector<MapLamp>& MapLamps() {
    static const std::vector<MapLamp> lamps = MapLampsOf(LampPoints());
    return lamps;
}

std::optional<MapLamp> FindMapLamp(s32 id) {
    const std::vector<MapLamp>& lamps = MapLamps();
    const auto it =
        std::lower_bound(lamps.begin(), lamps.end(), id, [](const MapLamp& lamp, s32 value) { return lamp.id < value; });
    if (it == lamps.end() || it->id != id) {
        return std::nullopt;
    }
    return *it;
}

// For 2412950: 2410000 + 2950 * 20 + 9948810 = 12417810; the next lamp number lies 20 higher.
std::optional<u32> LampActiveFlag(s32 id) {
    if (id <= 0 || !OfferedLampNumber(id)) {
        return std::nullopt;
    }
    return static_cast<u32>((id / 10000) * 10000 + (id % 10000) * 20 + 9948810);
}

// For 2412951: 2412951 - 241 * 9990 + 69997050 = 70002411, so each map number has a block of ten
// ids.
s32 LampNameId(s32 id) {
    if (id == kDreamMapLamp) {
        return 70002100;
    }
    return id - (id / 10000) * 9990 + 69997050;
}

s32 AreaNameId(u32 map) {
    return static_cast<s32>((map >> 24) * 100 + ((map >> 16) & 0xFF) * 10);
}

// The first failed check names the reason, so the order matters: a downed player in a boss fight
// gets Down.
MapTravelCheckResult MapTravelCheck(const MapTravelState& state) {
    if (!state.player_ready) {
        return MapTravelCheckResult::NotNow;
    }
    if (state.travelling) {
        return MapTravelCheckResult::Travelling;
    }
    if (state.down) {
        return MapTravelCheckResult::Down;
    }
    if (state.boss_fight) {
        return MapTravelCheckResult::BossFight;
    }
    if (!state.lamp_lit) {
        return MapTravelCheckResult::NotLit;
    }
    return MapTravelCheckResult::Go;
}

std::span<const u32> AreaBossFlags(u32 map) {
    const u32 area = map & 0xFFFF0000u;
    for (const AreaBosses& row : Areas) {
        if (row.area == area) {
            return std::span<const u32>(row.flags.data(), row.count);
        }
    }
    return {};
}

ExploredCell ExploredCellAt(u32 map, float x, float z) {
    return {map & 0xFFFF0000u, CellIndex(x), CellIndex(z)};
}

std::vector<u8> SaveExplored(const std::vector<ExploredCell>& cells) {
    QuillmoorCoop::PayloadWriter writer;
    writer.Bytes(kFogMagic);
    writer.U32(static_cast<u32>(cells.size()));
    for (const ExploredCell& cell : cells) {
        writer.U32(cell.map);
        writer.U16(static_cast<u16>(cell.x));
        writer.U16(static_cast<u16>(cell.z));
    }
    return writer.Take();
}

// The 12 bytes are the 8 of the magic and the 4 of the count. The count is checked against the cap
// and the reader before reserve, so a damaged count cannot ask for a huge allocation.
std::optional<std::vector<ExploredCell>> LoadExplored(std::span<const u8> bytes) {
    if (bytes.size() < 12 || !std::equal(kFogMagic.begin(), kFogMagic.end(), bytes.begin())) {
        return std::nullopt;
    }
    QuillmoorCoop::PayloadReader reader(bytes.subspan(8));
    const u32 count = reader.U32();
    if (count > kFogCellsMost || !reader.Holds(count, 8)) {
        return std::nullopt;
    }
    std::vector<ExploredCell> cells;
    cells.reserve(count);
    for (u32 i = 0; i < count; ++i) {
        ExploredCell cell;
        cell.map = reader.U32();
        cell.x = static_cast<s16>(reader.U16());
        cell.z = static_cast<s16>(reader.U16());
        cells.push_back(cell);
    }
    return cells;
}

// Being on the target map is not enough, since a trip may begin there: it also takes loaded or 8
// seconds.
bool MapTripArrived(const MapTripProgress& progress, u32 current_map, bool busy) {
    if (busy || current_map != progress.target) {
        return false;
    }
    return progress.loaded || progress.seconds >= 8.0;
}

} // namespace Core::Quillmoor
