#pragma once

// A stand-in for the DLSS bridge library, built as a shared library of its
// own and loaded by the real loader. A test reaches its control record
// through the export `QmFakeDlssControl` (opening the same file again gives
// the same loaded library) and sets the table version, every slot's result,
// the required extensions and the frame-generation maximum; the fake counts
// every call and keeps the bytes of the records it was handed. With
// `fill_output` set, an evaluation records a clear of the frame's output
// image (in the GENERAL layout) to `fill_color` into the command buffer it is
// handed, through the device functions initialisation gave it.

#include <cstdint>
#include <cstring>

#include "gpu/upscaling/dlss/dlss_bridge.h"

namespace FakeDlss {

enum Slot : std::uint32_t {
    Version,
    Configure,
    InstanceExtensions,
    DeviceExtensions,
    Initialize,
    CreateFeature,
    Evaluate,
    ReleaseFeature,
    Shutdown,
    FrameGenMaxCount,
    CreateFrameGen,
    EvaluateFrameGen,
    ReleaseFrameGen,
    SlotCount,
};

struct Control {
    std::uint32_t version = 2;
    bool null_table = false;
    std::int32_t results[SlotCount];
    VkExtensionProperties instance_required[8]{};
    std::uint32_t instance_required_count = 0;
    VkExtensionProperties device_required[8]{};
    std::uint32_t device_required_count = 0;
    std::int32_t frame_gen_max = 3;
    bool fill_output = false;
    float fill_color[4]{};

    std::uint32_t calls[SlotCount]{};
    std::uint8_t feature_desc[sizeof(QmDlssFeatureDesc)]{};
    std::uint8_t frame[sizeof(QmDlssFrame)]{};
    std::uint8_t frame_gen_desc[sizeof(QmDlssFrameGenDesc)]{};
    std::uint8_t frame_gen_frame[sizeof(QmDlssFrameGenFrame)]{};
    char16_t program_folder[1024]{};
    char16_t data_folder[1024]{};
    QmDlssLogFn log = nullptr;
    VkDevice initialized_device = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
};

/// The fake's state when it is loaded: table version 2, every call
/// succeeding, the instance extension VK_KHR_get_physical_device_properties2
/// required, and a frame-generation maximum of 3.
inline Control Defaults() {
    Control made;
    for (std::int32_t& result : made.results) {
        result = 1;
    }
    std::strcpy(made.instance_required[0].extensionName, "VK_KHR_get_physical_device_properties2");
    made.instance_required[0].specVersion = 1;
    made.instance_required_count = 1;
    return made;
}

typedef Control* (*ControlFn)();
inline constexpr const char* CONTROL_EXPORT = "QmFakeDlssControl";

} // namespace FakeDlss
