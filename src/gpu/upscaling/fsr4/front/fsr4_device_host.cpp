// The FSR 4 front's host on the renderer: the facts of the instance, the
// back ends on its device and the recording thread's scheduler.

#include <cstring>

#include "gpu/upscaling/fsr4/front/fsr4_backend.h"
#include "gpu/upscaling/fsr4/front/fsr4_upscaler.h"
#include "gpu/upscaling/fsr4/front/native_paths.h"
#include "gpu/upscaling/fsr4/int8/asset_files.h"
#include "gpu/upscaling/fsr4/replay411/fsr411_upscaler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

namespace Vulkan {

namespace {

/// FSR 4.1.1 through the system's own Vulkan provider.
class ProviderMethod final : public Fsr4Method {
public:
    // The back end is built when the front first creates this object, so a renderer that never
    // picks this path never constructs it.
    ProviderMethod(const Instance& instance, Scheduler& scheduler) : fsr4vk{instance, scheduler} {}
    bool Record(Fsr4Frame& frame) override { return fsr4vk.Record(frame); }
    std::string Error() const override {
        // Problem() may give a null pointer, and building a std::string from null is undefined, so
        // null becomes an empty string. Record411 replaces an empty text with its own "fsr4vk
        // failed".
        const char* problem = fsr4vk.Problem();
        return problem != nullptr ? problem : "";
    }
    bool Fatal() const override { return fsr4vk.Fatal(); }
    std::string Describe() const override { return fsr4vk.Describe(); }

private:
    Fsr4Vk fsr4vk;
};

/// The FSR 4.1.1 model replayed on Vulkan from its captured passes.
class ReplayMethod final : public Fsr4Method {
public:
    // The asset folder is resolved once, at construction, and the physical device and device must
    // belong together.
    ReplayMethod(VkPhysicalDevice physical, VkDevice device)
        : upscaler{physical, device, Fsr4Assets::Replay411Folder()} {}
    bool Record(Fsr4Frame& frame) override {
        // Copies the handles and size only, since the replay declares its own image type; both
        // sides must refer to the same live images for this frame.
        const auto image = [](const Fsr4Image& from) {
            return Fsr411::Image{from.image, from.view, from.width, from.height};
        };
        Fsr411::Frame replay;
        replay.command_buffer = frame.command_buffer;
        replay.colour = image(frame.color);
        replay.depth = image(frame.depth);
        replay.motion = image(frame.motion);
        replay.output = image(frame.output);
        replay.render_width = frame.render_width;
        replay.render_height = frame.render_height;
        // The replay knows two model variants, so the preset collapses to a flag: preset 3 gives
        // 0, while preset 4 and above give 1.
        replay.model_switch = frame.preset >= 4 ? 1 : 0;  // ultra performance
        replay.jitter_x = frame.jitter[0];
        replay.jitter_y = frame.jitter[1];
        // A scale of one hands the motion vectors over in the units the frame carries them in.
        // RecordInt8 uses the same scale and pre-exposure.
        replay.motion_scale_x = replay.motion_scale_y = 1.0f;
        replay.pre_exposure = 1.0f;
        replay.sharpness = frame.sharpness;
        // Sharpening needs both the request and a positive strength: sharpen with sharpness 0.0
        // gives 0, with 0.3 it gives 1.
        replay.sharpen = frame.sharpen && frame.sharpness > 0.0f ? 1 : 0;
        replay.reset = frame.reset ? 1 : 0;
        replay.auto_exposure = frame.auto_exposure ? 1 : 0;
        return upscaler.Record(replay);
    }
    std::string Error() const override { return upscaler.Error(); }
    std::string Describe() const override { return upscaler.Describe(); }

private:
    Fsr411::Upscaler upscaler;
};

/// A Windows-only back end in its Linux form: every record fails with the
/// reason, printed with the back end's prefix when it changes.
class UnavailableMethod final : public Fsr4Method {
public:
    // The prefix is kept as a bare pointer and must outlive the object, which the string literals
    // passed by Create do. The reason is owned.
    UnavailableMethod(const char* prefix_, std::string reason_)
        : prefix{prefix_}, reason{std::move(reason_)} {}
    bool Record(Fsr4Frame&) override {
        // The reason is fixed at construction, so one flag is enough to keep a failing back end
        // from printing on each frame. A newly created object prints it again.
        if (!told) {
            told = true;
            std::printf("%s%s\n", prefix, reason.c_str());
            std::fflush(stdout);
        }
        return false;
    }
    // Valid before the first Record too, as it doesn't depend on an attempt having been made.
    std::string Error() const override { return reason; }

private:
    const char* prefix;
    std::string reason;
    bool told = false;
};

// Facts, Int8Supported and MethodSupported all ask here, so what the settings offer and what the
// front accepts can't drift apart. It reads the features the instance reports, plus the flag for
// the compute derivatives extension; a single missing one turns the INT8 model off.
bool Int8Features(const Instance& instance) {
    const ReportedFeatures& r = instance.Reported();
    return r.vk12.shaderFloat16 && r.vk12.shaderInt8 && r.features.shaderInt16 &&
           r.vk13.shaderIntegerDotProduct && instance.Flags().compute_shader_derivatives &&
           r.compute_derivatives.computeDerivativeGroupLinear &&
           r.features.shaderStorageImageExtendedFormats;
}

// Answers the front from one instance and one scheduler. It holds both by reference and owns
// neither, so they must outlive the host and the back ends it creates.
class DeviceHost final : public Fsr4Host {
public:
    DeviceHost(const Instance& instance_, Scheduler& scheduler_)
        : instance{instance_}, scheduler{scheduler_} {}

    // Collects everything in one pass; the front calls it once, in its constructor, and works from
    // that copy. A change of the flags or status afterwards is therefore not seen by an existing
    // front.
    Fsr4Facts Facts() override {
        Fsr4Facts f;
        f.vendor_id = instance.GetProperties().vendorID;
        vk::PhysicalDeviceIDProperties id{};
        vk::PhysicalDeviceProperties2 properties{};
        // The LUID is only written through the pNext chain, so the link must be set before the
        // query and both structures must live until it returns.
        properties.pNext = &id;
        instance.GetPhysicalDevice().getProperties2(&properties);
        std::memcpy(f.luid.data(), id.deviceLUID.data(), f.luid.size());
        f.int8_features = Int8Features(instance);
        const DeviceFlags& flags = instance.Flags();
        const UpscalerStatus& status = instance.Upscaler();
        f.provider_ready = flags.fsr4vk_usable;
        f.provider_code = static_cast<s32>(status.fsr4vk_status);
        f.provider_problem = status.fsr4vk_problem;
        f.dx12_interop = flags.dx12_interop;
        f.native_available = flags.fsr411_native;
        f.fsr411_dx12_code = static_cast<s32>(status.fsr411_status);
        f.interop_code = static_cast<s32>(status.interop_status);
        f.dx12_problem = status.dx12_problem;
        // One call fills two facts: the return value is readiness, and the support code is written
        // through the pointer.
        f.driver412_ready = Fsr4Native::Fsr412DriverAvailable(f.vendor_id, &f.driver412_code);
        // The DX12 probe runs only for vendor 0x1002. Other vendors get a ready-made refusal,
        // which still passes through FsrSupportCode below and so yields a code for the settings
        // page.
        const Fsr411Support probe = f.vendor_id == 0x1002
                                        ? ProbeFsr412Dx12(f.luid, nullptr)
                                        : Fsr411Support{false, "hardware", "AMD GPU required"};
        f.dx12_412_probe = probe.ok;
        f.dx12_412_probe_code = static_cast<s32>(FsrSupportCode(probe));
        return f;
    }

    // Native and Driver412 give an object that fails each record rather than null, so that its
    // reason reaches the front through Error(). Null is left for a value outside the enumeration.
    std::unique_ptr<Fsr4Method> Create(Fsr4Backend backend) override {
        switch (backend) {
        case Fsr4Backend::Provider:
            return std::make_unique<ProviderMethod>(instance, scheduler);
        case Fsr4Backend::Replay411:
            return std::make_unique<ReplayMethod>(PhysicalDevice(), Device());
        case Fsr4Backend::Native:
            return std::make_unique<UnavailableMethod>("Upscaler: AMD DX12: ",
                                                       Fsr4Native::Fsr411NativeUnavailable());
        case Fsr4Backend::Driver412:
            return std::make_unique<UnavailableMethod>("FSR 4.1.2 Vulkan driver: ",
                                                       Fsr4Native::Fsr412DriverUnavailable());
        }
        return nullptr;
    }

    VkCommandBuffer CommandBuffer() override {
        return static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
    }
    void Finish() override { scheduler.Finish(); }
    void WaitSubmitted() override { scheduler.WaitSubmitted(); }
    void Wait(u64 tick) override { scheduler.Wait(tick); }
    u64 CurrentTick() override { return scheduler.GetMasterSemaphore()->CurrentTick(); }
    // Without refresh this returns the last value already known, which can lag behind the GPU but
    // never needs a new read. Retire relies on that to try the cheap answer first.
    u64 GpuTick(bool refresh) override {
        Semaphore* const semaphore = scheduler.GetMasterSemaphore();
        if (refresh) {
            semaphore->Refresh();
        }
        return semaphore->KnownGpuTick();
    }
    VkPhysicalDevice PhysicalDevice() override {
        return static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice());
    }
    VkDevice Device() override { return static_cast<VkDevice>(instance.GetDevice()); }

private:
    const Instance& instance;
    Scheduler& scheduler;
};

} // namespace

bool Fsr4Upscaler::Int8Supported(const Instance& instance) {
    return Int8Features(instance);
}

// Takes the upscaler setting, not the front's method index. Setting 3 passes when either the
// provider or the native and interop pair is there, the same conditions under which Record411
// finds a Vulkan path.
bool Fsr4Upscaler::MethodSupported(const Instance& instance, int upscaler) {
    const DeviceFlags& flags = instance.Flags();
    switch (upscaler) {
    case 2:
        return Int8Features(instance);
    case 3:
        return flags.fsr4vk_usable || (flags.fsr411_native && flags.dx12_interop);
    case 6: {
        const u32 vendor = instance.GetProperties().vendorID;
        // The driver path alone is enough for setting 6, so it is asked first and the device query
        // and DX12 probe below are skipped when it answers yes. The code isn't needed here, hence
        // the null pointer.
        if (Fsr4Native::Fsr412DriverAvailable(vendor, nullptr)) {
            return true;
        }
        // Both conditions are cheap and both are required for the DX12 path, so they are settled
        // before the probe. The front's support[3] combines probe and interop in the same way.
        if (vendor != 0x1002 || !flags.dx12_interop) {
            return false;
        }
        vk::PhysicalDeviceIDProperties id{};
        vk::PhysicalDeviceProperties2 properties{};
        properties.pNext = &id;
        instance.GetPhysicalDevice().getProperties2(&properties);
        std::array<u8, 8> luid{};
        std::memcpy(luid.data(), id.deviceLUID.data(), luid.size());
        return ProbeFsr412Dx12(luid, nullptr).ok;
    }
    default:
        return false;
    }
}

// The caller owns the host; the references given here are kept inside it.
std::unique_ptr<Fsr4Host> MakeFsr4DeviceHost(const Instance& instance, Scheduler& scheduler) {
    return std::make_unique<DeviceHost>(instance, scheduler);
}

} // namespace Vulkan
