/*
 * Holds the rules that everyone working with the log has to share: which epoch replaces which, how
 * HP reports merge, and how flags are packed into bits. The functions keep no state, and the table
 * conversions follow the order of their maps.
 */
#include "model/coop/world_log.h"

#include <algorithm>
#include <string_view>

namespace QuillmoorCoop {

u64 WorldLogEpoch(u32 run, u32 counter) {
    return (u64{run} << 32) | counter;
}

// From run 3, counter 5, counter 6 follows but 5 and 4 do not. Another run follows whatever its
// number, because runs are not ordered.
bool WorldLogEpochFollows(u64 next, u64 current) {
    if (next == 0) {
        return false;
    }
    if (current == 0 || (next >> 32) != (current >> 32)) {
        return true;
    }
    return static_cast<u32>(next) > static_cast<u32>(current);
}

bool WorldLogEnabled(const char* value) {
    const std::string_view text = value ? value : "";
    return text != "off" && text != "0";
}

bool IsWorldLogFrameType(u8 type) {
    // The cast back to u8 makes one comparison enough: 51 - 52 wraps to 255 and fails, as does 62
    // with 10.
    return static_cast<u8>(type - 52) < 10;
}

u64 WorldLogKillCount(const WorldLogKills& kills) {
    u64 count = 0;
    for (const auto& [map, handles] : kills) {
        count += handles.size();
    }
    return count;
}

// A handle killed on two maps appears once here but counts twice in WorldLogKillCount.
std::unordered_set<u32> WorldLogHandles(const WorldLogKills& kills) {
    std::unordered_set<u32> handles;
    for (const auto& [map, list] : kills) {
        handles.insert(list.begin(), list.end());
    }
    return handles;
}

std::vector<EnemyHpReport> MergeEnemyHpReports(std::span<const EnemyHpReport> reports) {
    std::vector<EnemyHpReport> result;
    for (const EnemyHpReport& input : reports) {
        auto target = std::find_if(result.begin(), result.end(),
                                   [&](const EnemyHpReport& r) { return r.source == input.source; });
        // The first report of a source is copied whole and fixes its place in the result.
        if (target == result.end()) {
            result.push_back(input);
            continue;
        }
        // Bit 63 marks sources whose reports count damage down: the lowest hp stands.
        const bool lowest_wins = (input.source >> 63) != 0;
        // For HP 80 and then 60, 80 stands normally and 60 when bit 63 is set. The whole record is
        // replaced, maximum included, and a tie keeps the earlier one.
        for (const EnemyHp& enemy : input.enemies) {
            auto stored = std::find_if(target->enemies.begin(), target->enemies.end(),
                                       [&](const EnemyHp& e) { return e.handle == enemy.handle; });
            if (stored == target->enemies.end()) {
                target->enemies.push_back(enemy);
            } else if (lowest_wins ? enemy.hp < stored->hp : enemy.hp > stored->hp) {
                *stored = enemy;
            }
        }
    }
    return result;
}

std::vector<std::pair<u32, EnemyHpReport>> WorldLogHpReports(const WorldLogHpTable& table) {
    std::vector<std::pair<u32, EnemyHpReport>> result;
    result.reserve(table.size());
    for (const auto& [source, report] : table) {
        EnemyHpReport out{source, {}};
        out.enemies.reserve(report.enemies.size());
        for (const auto& [handle, hp] : report.enemies) {
            out.enemies.push_back({handle, hp.first, hp.second});
        }
        result.emplace_back(report.map, std::move(out));
    }
    return result;
}

std::vector<CharacterShown> WorldLogShownCharacters(const WorldLogShown& shown) {
    std::vector<CharacterShown> result;
    result.reserve(shown.shown.size());
    for (const auto& [handle, bits] : shown.shown) {
        result.push_back(ShownFromBits(handle, bits));
    }
    return result;
}

// Bit positions must match ShownFromBits and kShownDeadBit; disabled and dead together give 0x0A.
u8 ShownBits(const CharacterShown& c) {
    return static_cast<u8>(u8{c.status_set} | u8{c.disabled} << 1 | u8{c.far} << 2 |
                           u8{c.dead} << 3 | u8{c.hits_off} << 4);
}

CharacterShown ShownFromBits(u32 handle, u8 bits) {
    return CharacterShown{
        .handle = handle,
        .status_set = (bits & 0x01) != 0,
        .disabled = (bits & 0x02) != 0,
        .far = (bits & 0x04) != 0,
        .dead = (bits & 0x08) != 0,
        .hits_off = (bits & 0x10) != 0,
    };
}

bool MapStateBit(std::span<const u8> state, u32 bit) {
    const std::size_t byte = bit / 8;
    // Bit 10 is in byte 1, shifted down by 5. The size check runs first, so a short or empty state
    // is not read past its end.
    return byte < state.size() && ((state[byte] >> (7 - bit % 8)) & 1) != 0;
}

} // namespace QuillmoorCoop
