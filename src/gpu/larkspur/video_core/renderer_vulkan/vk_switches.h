#pragma once

// Environment switches of the device layer. Each public switch is read once
// and kept for the process.

#include <string_view>

#include "common/emulator_settings.h"
#include "common/types.h"

namespace EmulatorSettingsImpl {

/// The variable as a decimal integer, else the default.
s64 Number(const char* name, s64 default_value);

bool IsHdrAllowed();               ///< QM_HDR
bool IsVkValidationEnabled();      ///< QM_VK_VALIDATION
bool IsVkValidationSyncEnabled();  ///< QM_VK_VALIDATION_SYNC
int GetGpuId();                    ///< QM_GPU_ID, -1 for the automatic choice

} // namespace EmulatorSettingsImpl

namespace Vulkan::LowLatency {
/// Whether QM_LOW_LATENCY asks for low latency on this vendor ("auto" resolves
/// to boost on NVIDIA and off elsewhere, printed once).
bool Wanted(u32 vendor_id);
/// The answer for a given QM_LOW_LATENCY text (null when unset), without printing.
bool WantedFor(const char* value, u32 vendor_id);
/// Brought up by the presenter's pacing; nothing to set up on the device side yet.
inline void Init() {}
} // namespace Vulkan::LowLatency

namespace vk {
class Queue;
}

namespace Vulkan::Checkpoints {
/// QM_GPU_CHECKPOINTS set with a first character of '1' or '2'.
bool Wanted();
/// The checkpoint report of the queue, for the device-loss report. The
/// checkpoints themselves are not built yet, so there is nothing to report
/// and it prints nothing.
void Dump(vk::Queue queue);
} // namespace Vulkan::Checkpoints
