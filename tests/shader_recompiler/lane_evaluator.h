#pragma once

// A test-only evaluator of translated IR for one lane of a wave. It runs the
// IR before SSA construction: register, flag and user-data reads take the
// lane's state, writes change it. SCC and EXEC are the lane's booleans; VCC
// its two words. Ballot of a boolean sets the lane's own bit (every other
// lane's bit reads 0) and InverseBallot reads it back, so a lane sees exactly
// its bit of every lane mask. Execution starts in blocks[0] and follows the
// edges that the blocks' conditions pick (the taken target first in each
// successor list).
//
// Operations whose IR result is undefined (a shift by the width or more, a
// bit field past the word, a ballot search of an empty mask) are errors, not
// values: the tables must not depend on them.
//
// RunWave runs a whole workgroup together for the cross-lane operations
// (see there).

#include <array>
#include <span>
#include <string>

#include "common/types.h"

namespace Shader::IR {
class Block;
}

namespace QmTest {

struct LaneState {
    std::array<u32, 104> sgpr{};
    std::array<u32, 256> vgpr{};
    std::array<u32, 16> user_data{};
    u32 vcc_lo = 0;
    u32 vcc_hi = 0;
    u32 m0 = 0;
    bool scc = false;
    bool exec = true;
    u32 lane = 0;
    // Events.
    u32 barriers = 0;
    u32 vertices = 0;
    u32 primitives = 0;
};

/// Runs the lane; empty on success, else what stopped it (an operation the
/// evaluator does not know, an undefined result, a run past 10000 blocks).
std::string RunLane(std::span<Shader::IR::Block* const> blocks, LaneState& state);

/// Wave mode: the invocations of one workgroup (lanes[i] is local invocation
/// i) run each instruction together, in subgroups of subgroup_size lanes
/// (a power of two up to 64). Ballot, InverseBallot, LaneId and the lane
/// reads, writes and shuffles act within the subgroup; the local invocation
/// index and id and the lower-lanes mask come from the invocation's place;
/// shared-memory loads, writes and 32-bit add, and, or atomics reach shared.
/// Control flow must stay uniform: invocations that leave a block apart stop
/// the run, as does a lane operand outside the subgroup (undefined).
std::string RunWave(std::span<Shader::IR::Block* const> blocks, std::span<LaneState> lanes,
                    u32 subgroup_size, std::span<u8> shared);

} // namespace QmTest
