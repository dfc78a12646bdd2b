#pragma once

// Blocks shared by several world-log frames (internal to the co-op model).

#include <optional>
#include <vector>

#include "model/coop/payload.h"
#include "model/coop/world_log.h"

namespace QuillmoorCoop {

/// One frame carries at most this many kill handles.
inline constexpr std::size_t kKillsBlockHandles = 280;

/// u16 map count, then per map: u32 map id, u16 handle count, u32 handles. Maps
/// and handles ascend; the lowest handles fill a budget of 280 for the block,
/// and a map left with none is not written.
/// The record when every byte of the payload was read without a failure.
template <typename T>
std::optional<T> Whole(T record, const PayloadReader& in) {
    if (!in.Done()) {
        return std::nullopt;
    }
    return record;
}

void WriteKillsBlock(PayloadWriter& out, const WorldLogKills& kills);
/// Repeated maps add to one map, repeated handles count once; a map record
/// without handles fails the reader.
WorldLogKills ReadKillsBlock(PayloadReader& in);

/// u16 count, then per enemy: u32 handle, s32 hp, s32 max_hp.
void WriteEnemiesBlock(PayloadWriter& out, std::span<const EnemyHp> enemies);
std::vector<EnemyHp> ReadEnemiesBlock(PayloadReader& in);

} // namespace QuillmoorCoop
