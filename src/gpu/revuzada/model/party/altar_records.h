#pragma once

// The game's seven ritual altars keep their state as 6000 event flags each,
// read and written by the co-op layer as one 750-byte record per altar (bit n
// is bit 7 - n mod 8 of byte n / 8, flag 94000000 + 100000 x altar + n;
// numbers in the record are big-endian). The rules here tell empty, known
// chalice-dungeon and other records apart, repair a damaged record into a
// standard one, turn a record into flag changes, find the altar a pick or
// warp flag names, and decide when records are shared with or taken from the
// team and which altars lost their dungeon.

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

inline constexpr std::size_t kAltarRecordBytes = 750;
inline constexpr s32 kAltars = 7;
inline constexpr s32 kAltarFirstFlag = 94000000;
using AltarRecord = std::array<u8, kAltarRecordBytes>;

struct AltarDungeon {
    u8 key = 0;
    u8 folder = 0;
    u8 depth = 0;

    bool operator==(const AltarDungeon&) const = default;
};

enum class AltarRecordKind : u8 {
    Empty = 0,
    Dungeon = 1, ///< a known chalice dungeon
    Other = 2,
};

struct ChaliceMapFolder {
    u8 key = 0;
    u8 folder = 0;
    u8 depth_most = 0;
};
extern const std::array<ChaliceMapFolder, 33> ChaliceMapFolders;

struct ChaliceSlot {
    u32 item = 0xFFFFFFFFu; ///< none
    u8 code = 255;          ///< none
    u8 feature = 0;

    bool operator==(const ChaliceSlot&) const = default;
};

struct StandardChalice {
    u32 key = 0;
    u32 chalice = 0; ///< item id
    std::array<ChaliceSlot, 9> slots{};
};
/// One per key 10, 20, 21, 30, 31, 40, 42, 50, 52, 53.
const std::array<StandardChalice, 10>& StandardChalices();

inline constexpr std::string_view kAltarCodeAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";

struct AltarShareFrame {
    bool settled = false; ///< the current place is of kind 3
    u32 map = 0;
    s64 in_place = 0;    ///< ms since arriving there
    s64 since_write = 0; ///< ms since the altar flags were last written
};

std::optional<s32> AltarOfFlag(s32 flag);
std::optional<AltarDungeon> AltarRecordDungeon(std::span<const u8> record);
bool ChaliceDungeonExists(const AltarDungeon& dungeon);
AltarRecordKind ClassifyAltarRecord(std::span<const u8> record);
/// 256 + key for a standard channel, else 0.
u16 StandardChannelKey(std::span<const u8> record);
std::vector<std::pair<s32, bool>> AltarRecordChanges(s32 altar, const AltarRecord& record);
bool SharesAltarRecord(const AltarShareFrame& frame);

struct AltarRepair {
    enum Outcome : u8 {
        Leave = 0,
        Standard = 1,
        Empty = 2,
        Repaired = 3,
    };
    u8 outcome = Leave;
    AltarRecord record{};
    std::optional<u32> chalice;
};
AltarRepair RepairAltarRecord(std::span<const u8> record);
/// Keeps bytes 625..749 of an existing 750-byte record.
std::optional<AltarRecord> StandardAltarRecord(u8 key, std::span<const u8> existing);
AltarRecord EmptyAltarRecord();
std::optional<u32> AltarRecordChalice(std::span<const u8> record);
/// Goods 6100 to 6599: a chalice.
bool IsChaliceGoods(s64 goods);

std::optional<s32> AltarOfPickBits(u32 bits);
/// `flags` sorted ascending.
std::optional<s32> AltarPickedIn(std::span<const s32> flags);
std::optional<s32> AltarOfWarpRequest(s32 flag);

/// The altar a load is to go to, from own and team picks and warps.
class ChaliceAltarPick {
public:
    void ObserveOwn(std::optional<s32> own);
    void ObserveTeam(std::optional<s32> team);
    void Warps(s32 altar);
    void Loaded();
    void Reset();
    std::optional<s32> ForLoad(std::optional<s32> current) const;

    std::optional<s32> pick;
    bool own_seen = false;
    std::optional<s32> last_own;
    std::optional<s32> last_team;
};

/// 0 ignore, 1 the same as the own, 2 take a dungeon record, 3 take an empty record.
u8 TakeTeamAltarRecord(std::span<const u8> own, std::span<const u8> team);

class AltarRemovals {
public:
    /// The altars whose known dungeon turned empty (only when `report`).
    std::vector<s32> Observe(const std::array<std::optional<AltarRecordKind>, kAltars>& kinds, bool report);
    void Reset();

    std::array<std::optional<AltarRecordKind>, kAltars> last{};
};

} // namespace Core::Quillmoor
