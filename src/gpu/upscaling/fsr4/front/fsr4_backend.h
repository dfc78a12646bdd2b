#pragma once

// What the FSR 4 front needs of the renderer and of its switchable back
// ends, behind one interface: the device's facts read once, the scheduler's
// ticks and command buffer, and the creation of each back end. The renderer's
// host (MakeFsr4DeviceHost) answers from the Vulkan instance and scheduler;
// tests answer with back ends of their own.

#include <array>
#include <memory>
#include <string>

#include <vulkan/vulkan_core.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_frame.h"

struct Fsr4VkDeviceQueries;

namespace Vulkan {

class Instance;
class Scheduler;

/// The device facts the front decides from, as device creation left them.
struct Fsr4Facts {
    u32 vendor_id = 0;
    std::array<u8, 8> luid{};  ///< deviceLUID, low part first
    /// shaderFloat16, shaderInt8, shaderInt16, shaderIntegerDotProduct,
    /// compute-shader derivatives with computeDerivativeGroupLinear and
    /// shaderStorageImageExtendedFormats all enabled: the INT8 model can run.
    bool int8_features = false;
    bool provider_ready = false;  ///< the FSR 4 Vulkan provider can run
    s32 provider_code = 5;
    std::string provider_problem;  ///< why not, from device creation (may be empty)
    bool dx12_interop = false;     ///< D3D12 fences import as timeline semaphores
    bool native_available = false; ///< AMD's native DX12 FSR 4.1.1
    s32 fsr411_dx12_code = 5;
    s32 interop_code = 5;
    std::string dx12_problem;
    /// FSR 4.1.2 through the Vulkan driver, and its support code.
    bool driver412_ready = false;
    s32 driver412_code = 5;
    /// The FSR 4.1.2 DX12 probe's answer and its support code ("AMD GPU
    /// required" on other vendors, without asking).
    bool dx12_412_probe = false;
    s32 dx12_412_probe_code = 1;
};

/// The switchable back ends the front creates on first use.
enum class Fsr4Backend {
    Provider,   ///< FSR 4.1.1 through the Vulkan provider (Fsr4Vk)
    Replay411,  ///< the FSR 4.1.1 model replayed on Vulkan (Fsr411::Upscaler)
    Native,     ///< AMD's native DX12 FSR 4 on a shared D3D12 device (Fsr411Native)
    Driver412,  ///< FSR 4.1.2 through the AMD Vulkan driver (Fsr412Driver)
};

/// One back end as the front drives it.
class Fsr4Method {
public:
    virtual ~Fsr4Method() = default;
    /// Records this frame's upscale into the frame's command buffer; may
    /// replace the command buffer and (the DX12 path) the output.
    virtual bool Record(Fsr4Frame& frame) = 0;
    /// Why the last record failed; empty when it did not.
    virtual std::string Error() const = 0;
    /// The failure will not heal on later frames (the provider's own flag).
    virtual bool Fatal() const { return false; }
    /// What runs, for the log; compared with the last one printed.
    virtual std::string Describe() const { return {}; }
    /// Takes back a substituted output once the caller has consumed it.
    virtual void ReleaseOutput(VkCommandBuffer) {}
};

class Fsr4Host {
public:
    virtual ~Fsr4Host() = default;
    virtual Fsr4Facts Facts() = 0;
    /// The back end, or null when it cannot be made here.
    virtual std::unique_ptr<Fsr4Method> Create(Fsr4Backend backend) = 0;

    // The scheduler of the recording thread.
    virtual VkCommandBuffer CommandBuffer() = 0;
    /// Submits what is recorded and waits for it; a fresh command buffer is current.
    virtual void Finish() = 0;
    /// Waits for the work submitted so far.
    virtual void WaitSubmitted() = 0;
    /// Waits until the GPU has reached `tick` (submitting it first when current).
    virtual void Wait(u64 tick) = 0;
    /// The tick of the work being recorded.
    virtual u64 CurrentTick() = 0;
    /// The last tick known reached, read again from the GPU when `refresh`.
    virtual u64 GpuTick(bool refresh) = 0;

    // The INT8 model's device.
    virtual VkPhysicalDevice PhysicalDevice() = 0;
    virtual VkDevice Device() = 0;
    /// Physical-device queries for the INT8 back end; null takes the loader's.
    virtual const Fsr4VkDeviceQueries* DeviceQueries() { return nullptr; }
};

/// The renderer's host: facts from the instance (and the 4.1.2 probes),
/// back ends on its device, the given scheduler.
std::unique_ptr<Fsr4Host> MakeFsr4DeviceHost(const Instance& instance, Scheduler& scheduler);

} // namespace Vulkan
