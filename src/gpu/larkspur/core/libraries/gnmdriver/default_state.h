#pragma once

// The default-state sequences that the submission path sends ahead of the
// first submission of every frame.

#include <span>

#include "common/types.h"

namespace Libraries::GnmDriver {

/// InitSequence (117 dwords) for an SDK version up to 0x01FFFFFF,
/// InitSequence200 (120) up to 0x03FFFFFF, else InitSequence350 (126).
std::span<const u32> DefaultStateFor(u32 sdk);

} // namespace Libraries::GnmDriver
