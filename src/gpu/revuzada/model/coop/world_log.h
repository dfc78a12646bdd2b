#pragma once

// The world log's shared vocabulary: the entry and its kinds, the epoch that
// names one run of a log, and the value records that the host, the members and
// the frame codecs exchange. Plain values and pure functions only.

#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"

namespace QuillmoorCoop {

enum class WorldLogKind : u8 {
    Start = 0,        ///< map 0: the whole log starts over (a = 1 after a party wipe); else one map is reset
    Kill = 1,         ///< map of the kill, a = enemy handle
    Unkill = 2,       ///< kill taken back: map of the kill, a = enemy handle
    ShownMap = 3,     ///< the shown characters of map (= a) follow
    Unshown = 4,      ///< a = character no longer shown on map
    FlagOn = 5,       ///< a = event flag id
    FlagOff = 6,      ///< a = event flag id
    MapState = 7,     ///< the state bits of map (= a) follow
    MapFlagOn = 8,    ///< a = map-state bit index 0..9999
    MapFlagOff = 9,   ///< a = map-state bit index 0..9999
    HpSource = 10,    ///< an HP source on map: a = source high 32 bits, b = low 32 bits; its enemies follow
    Hp = 11,          ///< map = maximum HP bits, a = enemy handle, b = HP bits
    HpGone = 12,      ///< a = enemy handle no longer reported by the current source
    HpSourceGone = 13, ///< a, b = the source removed with its report
    ReturnPoint = 14, ///< map of the return point, a = lamp
    Shown = 16,       ///< map = shown map, a = character handle, b = shown bits
};

struct WorldLogEntry {
    u64 sequence = 0;
    u64 epoch = 0;
    u32 map = 0;
    WorldLogKind kind = WorldLogKind::Start;
    u32 a = 0;
    u32 b = 0;

    bool operator==(const WorldLogEntry&) const = default;
};

/// Map id to the enemy handles killed on it.
using WorldLogKills = std::map<u32, std::set<u32>>;

/// A map's state holds bits 0..9999, most significant bit of each byte first.
inline constexpr u32 kMapStateBits = 10000;
inline constexpr std::size_t kMapStateBytes = kMapStateBits / 8;

struct EnemyHp {
    u32 handle = 0;
    s32 hp = 0;
    s32 max_hp = 0;

    bool operator==(const EnemyHp&) const = default;
};

/// One member's HP report. Bit 63 of the source selects the merge rule.
struct EnemyHpReport {
    u64 source = 0;
    std::vector<EnemyHp> enemies;

    bool operator==(const EnemyHpReport&) const = default;
};

/// The stored form of one HP source's report: enemy handle to (hp, max_hp).
struct WorldLogHpReport {
    u32 map = 0;
    std::map<u32, std::pair<s32, s32>> enemies;

    bool operator==(const WorldLogHpReport&) const = default;
};

using WorldLogHpTable = std::map<u64, WorldLogHpReport>;

struct CharacterShown {
    u32 handle = 0;
    bool status_set = false; ///< bit 0: the character record carries a status byte
    bool disabled = false;   ///< bit 1
    bool far = false;        ///< bit 2: more than 50 m from the host
    bool dead = false;       ///< bit 3: dead in its world, not boss-sized
    bool hits_off = false;   ///< bit 4

    bool operator==(const CharacterShown&) const = default;
};

/// The `dead` bit of the shown bits, cleared on a wipe and on map resets.
inline constexpr u8 kShownDeadBit = 0x08;

struct WorldLogShown {
    u32 map = 0;
    std::map<u32, u8> shown;

    bool operator==(const WorldLogShown&) const = default;
};

struct WorldLogReturnPoint {
    s32 lamp = 0; ///< 0 or below: none
    u32 map = 0;

    bool operator==(const WorldLogReturnPoint&) const = default;
};

struct WorldLogFlagEvent {
    u32 number = 0;
    s32 flag = 0;
    bool on = false;

    bool operator==(const WorldLogFlagEvent&) const = default;
};

// Records that travel in frames. The text is the sender's online id (the host's
// for batches and snapshots); at most 255 bytes of it go on the wire.

struct WorldLogProposal {
    std::string member;
    u64 epoch = 0;
    u32 run = 0;
    u32 number = 0;
    WorldLogKills kills;

    bool operator==(const WorldLogProposal&) const = default;
};

struct WorldLogBatch {
    std::string host;
    u64 epoch = 0;
    u64 last = 0; ///< the host's newest sequence when sent
    std::vector<WorldLogEntry> entries;

    bool operator==(const WorldLogBatch&) const = default;
};

struct WorldLogSnapshotRequest {
    std::string member;
    u64 epoch = 0; ///< the epoch the member follows
    u64 have = 0;  ///< the last sequence it applied

    bool operator==(const WorldLogSnapshotRequest&) const = default;
};

struct WorldLogFlagProposal {
    std::string member;
    u64 epoch = 0;
    u32 run = 0;
    std::vector<WorldLogFlagEvent> events;

    bool operator==(const WorldLogFlagProposal&) const = default;
};

struct WorldLogHpProposal {
    std::string member;
    u64 epoch = 0;
    u32 run = 0;
    u32 number = 0;
    u32 map = 0;
    u64 source = 0;
    std::vector<EnemyHp> enemies;

    bool operator==(const WorldLogHpProposal&) const = default;
};

/// Kills part of a snapshot. part runs 0..parts-1; parts is 1..255.
struct WorldLogSnapshot {
    std::string host;
    u64 epoch = 0;
    u64 sequence = 0; ///< the host sequence the snapshot describes
    u8 part = 0;
    u8 parts = 1;
    WorldLogKills kills;

    bool operator==(const WorldLogSnapshot&) const = default;
};

struct WorldLogShownSnapshot {
    std::string host;
    u64 epoch = 0;
    u64 sequence = 0;
    u8 part = 0;
    u8 parts = 1;
    u32 map = 0;
    std::map<u32, u8> shown;

    bool operator==(const WorldLogShownSnapshot&) const = default;
};

struct WorldLogMapStateSnapshot {
    std::string host;
    u64 epoch = 0;
    u64 sequence = 0;
    u32 map = 0;
    std::vector<u8> state;
    WorldLogReturnPoint return_point;

    bool operator==(const WorldLogMapStateSnapshot&) const = default;
};

struct WorldLogHpSnapshot {
    std::string host;
    u64 epoch = 0;
    u64 sequence = 0;
    u8 part = 0;
    u8 parts = 1;
    WorldLogHpTable reports;

    bool operator==(const WorldLogHpSnapshot&) const = default;
};

struct WorldLogFlagsSnapshot {
    std::string host;
    u64 epoch = 0;
    u64 sequence = 0;
    std::vector<WorldLogEntry> entries; ///< the host's recent flag entries
    bool after_wipe = false;

    bool operator==(const WorldLogFlagsSnapshot&) const = default;
};

/// One whole snapshot as the online service's world carries it.
struct SnapshotParts {
    WorldLogSnapshot kills;
    WorldLogShownSnapshot shown;
    WorldLogMapStateSnapshot map_state;
    WorldLogHpSnapshot hp;
    WorldLogFlagsSnapshot flags;

    bool operator==(const SnapshotParts&) const = default;
};

/// run in the high 32 bits, counter in the low 32 bits.
u64 WorldLogEpoch(u32 run, u32 counter);

/// Whether a member following `current` must follow `next` instead: any epoch of
/// another run, or a higher counter of the same run; never epoch 0.
bool WorldLogEpochFollows(u64 next, u64 current);

/// The world-log switch: off only for exactly "off" or "0"; a null value is on.
bool WorldLogEnabled(const char* value);

/// True for the world-log frame types 52..61.
bool IsWorldLogFrameType(u8 type);

u64 WorldLogKillCount(const WorldLogKills& kills);
std::unordered_set<u32> WorldLogHandles(const WorldLogKills& kills);

/// Merges reports of several members about the same sources: per handle the
/// highest hp stands, or the lowest when bit 63 of the source is set.
std::vector<EnemyHpReport> MergeEnemyHpReports(std::span<const EnemyHpReport> reports);

/// (map, report) per source in ascending source order, enemies by handle.
std::vector<std::pair<u32, EnemyHpReport>> WorldLogHpReports(const WorldLogHpTable& table);

std::vector<CharacterShown> WorldLogShownCharacters(const WorldLogShown& shown);

u8 ShownBits(const CharacterShown& c);
CharacterShown ShownFromBits(u32 handle, u8 bits);

/// Bit i of a map's state: bit (7 - i mod 8) of byte i / 8; false past the end.
bool MapStateBit(std::span<const u8> state, u32 bit);

} // namespace QuillmoorCoop
