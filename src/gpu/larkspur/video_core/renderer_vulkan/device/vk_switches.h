#pragma once

// Environment switches of the device layer and the swapchain. Each public
// switch is read once and kept for the process.

#include <string_view>

#include "common/settings.h"
#include "common/types.h"

namespace EmulatorSettingsImpl {

bool IsHdrAllowed();               ///< QM_HDR
bool IsHdrGammaEnabled();          ///< QM_HDR_GAMMA, on by default
bool IsVrr();                      ///< QM_VRR
bool IsVkValidationEnabled();      ///< QM_VK_VALIDATION
bool IsVkValidationSyncEnabled();  ///< QM_VK_VALIDATION_SYNC
int GetGpuId();                    ///< QM_GPU_ID, -1 for the automatic choice
bool IsNullGPU();                  ///< QM_NULL_GPU: no rasterizer for the command processor

} // namespace EmulatorSettingsImpl
