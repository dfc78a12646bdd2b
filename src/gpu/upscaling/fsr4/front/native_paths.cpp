/*
 * Answers for the upscaling and frame-generation paths that need Windows with a fixed refusal and
 * its reason, without loading a library or creating a device.
 */
#include "gpu/upscaling/fsr4/front/native_paths.h"

#include <cstdlib>

namespace Fsr4Native {

std::string DriverRuntimeUnavailable(bool dx12) {
    const char* path = std::getenv(dx12 ? "QM_TEST_AMD_DX_RUNTIME" : "QM_TEST_AMD_VK_RUNTIME");
    if (path == nullptr || path[0] == '\0') {
        return "AMD driver runtime path missing";
    }
    return std::string{"AMD driver runtime "} + path +
           ": a Windows library, not loaded on Linux";
}

bool Fsr412DriverAvailable(u32 vendor_id, s32* code) {
    // A null code pointer is accepted. 0x1002 is AMD's PCI vendor ID.
    if (code != nullptr) {
        *code = vendor_id != 0x1002 ? 1 : 3;
    }
    return false;
}

std::string Fsr412DriverUnavailable() {
    // Passing false picks the Vulkan variable, QM_TEST_AMD_VK_RUNTIME.
    return DriverRuntimeUnavailable(false);
}

std::string Fsr411NativeUnavailable() {
    return "AMD DX12 shared GPU-fence support unavailable: Direct3D 12 does not exist on Linux";
}

std::string Fg401NativeUnavailable() {
    return "ML-FG requires Windows 11.";
}

} // namespace Fsr4Native
