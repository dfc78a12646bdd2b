#pragma once

// What NpScore's sources share: the operation road's start and end, and the
// table of entry points by name.

#include <memory>
#include <span>

#include "emulator/core/libraries/np/np_registration.h"
#include "emulator/core/libraries/np/np_score/np_score_types.h"

namespace Libraries::Np::NpScore {

inline constexpr const char* ScoreLogClass = "Lib.NpScore";

/// The request of an operation, looked up; code is non-zero (no such request,
/// or aborted) when the operation ends there.
struct RoadStart {
    std::shared_ptr<ScoreRequestCtx> request;
    s32 code = 0;
};
RoadStart BeginRoad(s32 req_id);

/// After the handler call: completes with the handler's refusal, or waits
/// (synchronous) for the reply.
s32 FinishRoad(const std::shared_ptr<ScoreRequestCtx>& request, s32 handler_code, bool async);

std::shared_ptr<ScoreRequestCtx> LookupRequestUnlocked(s32 req_id);

/// Every entry point by its console name.
std::span<const NamedFunction> ScoreFunctions();

} // namespace Libraries::Np::NpScore
