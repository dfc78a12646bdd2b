#pragma once

// The two process-wide device addresses that object motion publishes for the
// shaders of draws that record vertex positions. Both are 0 while object
// motion is off; shader compilation reads them without a lock and embeds
// their values in the modules it makes.

#include <atomic>

#include "common/types.h"

namespace Shader::MotionVectors {

/// Start of the 32-byte motion parameter records (record 0 is all zero).
extern std::atomic<u64> params_address;
/// Start of the stored vertex positions, 16-byte slots of four floats.
extern std::atomic<u64> positions_address;

} // namespace Shader::MotionVectors
