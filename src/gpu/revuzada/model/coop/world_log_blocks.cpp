/*
 * Turns kill tables and enemy HP lists into counted blocks inside a larger payload and reads them
 * back, each reader taking fields in the order its writer put them. Bad input may leave a reader
 * with a partial or empty result, so a caller must check the reader, as Whole does, before using
 * it.
 */
#include "model/coop/world_log_blocks.h"

#include <algorithm>

namespace QuillmoorCoop {

void WriteKillsBlock(PayloadWriter& out, const WorldLogKills& kills) {
    // The map count goes out before the records, so the cut is made first. With 200 and 100
    // handles on two maps, the budget of 280 leaves 80 for the second, and a third map gets no
    // record.
    std::vector<std::pair<u32, std::vector<u32>>> maps;
    std::size_t budget = kKillsBlockHandles;
    for (const auto& [map, handles] : kills) {
        const std::size_t take = std::min(handles.size(), budget);
        if (take == 0) {
            continue;
        }
        budget -= take;
        maps.emplace_back(map, std::vector<u32>(handles.begin(), std::next(handles.begin(), take)));
    }
    out.U16(static_cast<u16>(maps.size()));
    for (const auto& [map, handles] : maps) {
        out.U32(map);
        out.U16(static_cast<u16>(handles.size()));
        for (const u32 handle : handles) {
            out.U32(handle);
        }
    }
}

WorldLogKills ReadKillsBlock(PayloadReader& in) {
    WorldLogKills kills;
    const u16 maps = in.U16();
    for (u16 i = 0; i < maps && !in.Failed(); ++i) {
        const u32 map = in.U32();
        const u16 count = in.U16();
        if (count == 0) {
            in.Fail(); // a map record must hold a handle
            break;
        }
        if (!in.Holds(count, 4)) {
            break;
        }
        auto& handles = kills[map];
        for (u16 j = 0; j < count; ++j) {
            handles.insert(in.U32());
        }
    }
    return kills;
}

void WriteEnemiesBlock(PayloadWriter& out, std::span<const EnemyHp> enemies) {
    const auto count = std::min<std::size_t>(enemies.size(), 0xFFFF);
    out.U16(static_cast<u16>(count));
    for (const EnemyHp& enemy : enemies.first(count)) {
        out.U32(enemy.handle);
        out.S32(enemy.hp);
        out.S32(enemy.max_hp);
    }
}

std::vector<EnemyHp> ReadEnemiesBlock(PayloadReader& in) {
    std::vector<EnemyHp> enemies;
    const u16 count = in.U16();
    // An enemy takes 4 + 4 + 4 = 12 bytes; checking first keeps a false count from reserving room
    // for up to 65535 enemies.
    if (!in.Holds(count, 12)) {
        return enemies;
    }
    enemies.reserve(count);
    for (u16 i = 0; i < count; ++i) {
        EnemyHp enemy;
        enemy.handle = in.U32();
        enemy.hp = in.S32();
        enemy.max_hp = in.S32();
        enemies.push_back(enemy);
    }
    return enemies;
}

} // namespace QuillmoorCoop
