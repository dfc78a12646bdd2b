/*
 * Makes extra frames between the real ones with FSR 3.1 or DLSS, from depth, motion vectors and,
 * if there is one, the picture before the UI. Per frame, BeginCapture, EndCapture and
 * CaptureHudless fill Inputs, and Generate then uses that capture up; the mutex in Inputs guards
 * the hand-over. A break in continuity sets a reset flag that lasts until a generation succeeds. A
 * failing method goes through Fail, which changes the settings that the next look at the method in
 * effect reads. While rendering goes on, replaced images are retired through the scheduler.
 */
#include "video_core/renderer_vulkan/presenter/vk_frame_generator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/upscaling/dlss/vk_dlss.h"
#include "gpu/upscaling/fg401/fg401_probe.h"
#include "gpu/upscaling/fsr3/ffx_vk_fsr3_frame_generation.h"
#include "gpu/upscaling/fsr3/fsr3_availability.h"
#include "host_shaders/frame_gen_fused_ui_comp.h"
#include "host_shaders/frame_gen_inputs_comp.h"
#include "host_shaders/frame_gen_ui_comp.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

/// Makes a push-descriptor compute pass: the set layout, its pipeline layout
/// (8 bytes of push constants) and the pipeline.
struct FrameGenPass {
    // Null until Create fills them. Destroy tests each handle, so a pass that was never created,
    // or only partly, can still be destroyed.
    vk::DescriptorSetLayout set_layout{};
    vk::PipelineLayout layout{};
    vk::Pipeline pipeline{};

    // Overwrites the handles without freeing old ones, so the pass must be empty. The order is
    // fixed by Vulkan: the set layout goes into the pipeline layout, and that goes into the
    // pipeline.
    void Create(vk::Device device, std::span<const vk::DescriptorSetLayoutBinding> bindings,
                std::span<const u32> code) {
        // With push descriptors the bindings are written straight into the command buffer by
        // Dispatch, so there is no pool and no set that must outlive the GPU's use of it.
        const vk::DescriptorSetLayoutCreateInfo set_info{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
        auto [set_result, set] = device.createDescriptorSetLayout(set_info);
        Check(set_result);
        set_layout = set;
        // Eight bytes hold the two 32-bit size values that the passes push; Dispatch pushes
        // exactly this many. A larger constant block needs both places changed.
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 8};
        const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout, range};
        auto [layout_result, made_layout] = device.createPipelineLayout(layout_info);
        Check(layout_result);
        layout = made_layout;
        const vk::ShaderModule module = CompileSPV(code, device);
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
        auto [result, made] = device.createComputePipeline({}, info);
        // The module is needed only while the pipeline is being created. Destroying it before the
        // result is checked frees it on failure as well.
        device.destroyShaderModule(module);
        Check(result);
        pipeline = made;
    }

    // Resets the handles at the end, so a second call does nothing. The GPU must have finished
    // with the pipeline by then.
    void Destroy(vk::Device device) {
        if (pipeline) {
            device.destroyPipeline(pipeline);
        }
        if (layout) {
            device.destroyPipelineLayout(layout);
        }
        if (set_layout) {
            device.destroyDescriptorSetLayout(set_layout);
        }
        *this = {};
    }
};

namespace {

// One mip level and one layer. The colour aspect also fits the captured depth, because that is
// kept in an R32 float colour image and not in a depth format.
constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
constexpr float kDefaultFrameMs = 16.6f;
// The colour format named to the effects for the real frame, the picture before the UI and the
// outputs. The FSR 3.1 context is created with the same format spelled as a VK_ constant, so the
// two must change together.
constexpr vk::Format kOutputFormat = vk::Format::eR8G8B8A8Unorm;
constexpr vk::Format kDepthFormat = vk::Format::eR32Sfloat;
constexpr vk::Format kMotionFormat = vk::Format::eR16G16Sfloat;

// The steady clock never runs backwards, so a change of the system time cannot upset the frame
// intervals.
s64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Milliseconds since `last` (which becomes now), or 16.6 outside (0, 200).
float Interval(s64& last) {
    // A gap of 8,300,000 ns gives 8.3 ms. A pause of 450 ms gives 16.6, so that a loading screen
    // does not reach the effect as one enormous frame. `last` moves on in either case, so the next
    // interval is measured from here.
    const s64 now = NowNs();
    const float ms = static_cast<float>(now - last) / 1'000'000.0f;
    last = now;
    return ms > 0.0f && ms < 200.0f ? ms : kDefaultFrameMs;
}

// Covers the whole single-level image and moves no queue ownership. Equal `from` and `to` layouts
// make it a plain memory dependency; eUndefined as `from` lets the driver throw the old contents
// away.
vk::ImageMemoryBarrier2 Barrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{src_stage,
                                   src_access,
                                   dst_stage,
                                   dst_access,
                                   from,
                                   to,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   kColorRange};
}

void Record(vk::CommandBuffer cmd, std::span<const vk::ImageMemoryBarrier2> barriers) {
    if (!barriers.empty()) {
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
    }
}

bool IsMl(s32 method) {
    return method == QmFrameGen::Fsr401 || method == QmFrameGen::Fsr402;
}

/// The ML method in effect, or 0 when ML is not (still) effective.
s32 EffectiveMl() {
    const QmSettings::Values& v = QmSettings::Get();
    const s32 selected = v.frame_gen.load();
    if (!IsMl(selected)) {
        return 0;
    }
    // The fallback replaces the ML mode only if that same mode failed. With mode 3 selected,
    // fallback 1 and failed mode 3 the result is 0, since FSR 3.1 is not ML; with mode 4 selected
    // and failed mode 3 it is 4.
    const s32 fallback = v.fg_fallback.load();
    if (fallback < 0 || v.fg_failed_kind.load() != selected) {
        return selected;
    }
    return IsMl(fallback) ? fallback : 0;
}

// Every value but Fsr402 is answered as 4.0.1, so callers first make sure that the method is not
// 0. MlSupportText below has the same condition.
bool MlSupported(s32 method) {
    const QmSettings::Values& v = QmSettings::Get();
    return method == QmFrameGen::Fsr402 ? v.mlfg402_available.load() : v.mlfg401_available.load();
}

// May be null; Generate puts a general text in its place.
const char* MlSupportText(s32 method) {
    const QmSettings::Values& v = QmSettings::Get();
    return method == QmFrameGen::Fsr402 ? v.mlfg402_problem.load() : v.mlfg401_problem.load();
}

// Counts generated frames only, so the matching multiplier is one higher: 3 generated frames per
// real one are 4x. Without a Dlss object the answer is 0.
s32 DlssMax() {
    Dlss* const dlss = Dlss::Get();
    return dlss != nullptr ? static_cast<s32>(dlss->FrameGenMaxCount()) : 0;
}

// Tells the effect that the image is in the GENERAL layout. That is a promise about the state at
// the time the effect's commands run, and the barriers in the capture and in Generate have to keep
// it.
FfxVkFsr3_3_1_6FrameGenerationImage ImageRecord(vk::Image image, vk::Format format, u32 width,
                                                u32 height, vk::ImageUsageFlags usage) {
    return {static_cast<VkImage>(image),     static_cast<VkFormat>(format), width, height,
            VK_IMAGE_LAYOUT_GENERAL,         static_cast<VkImageUsageFlags>(usage), 0};
}

vk::DescriptorSetLayoutBinding Binding(u32 index, vk::DescriptorType type) {
    return {index, type, 1, vk::ShaderStageFlagBits::eCompute};
}

// Group counts round up for groups of 8 by 8 pixels, so that the right and bottom edges are
// covered: a width of 1283 gives 161 groups, which reach 1288. `constants` must point to at least
// 8 readable bytes.
void Dispatch(vk::CommandBuffer cmd, const FrameGenPass& pass,
              std::span<const vk::WriteDescriptorSet> writes, const void* constants, u32 width,
              u32 height) {
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pass.pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pass.layout, 0, writes);
    cmd.pushConstants(pass.layout, vk::ShaderStageFlagBits::eCompute, 0, 8, constants);
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

// The returned write keeps the address of `info`, not a copy. The image infos must therefore stay
// alive until the descriptors are pushed, which is why callers hold them in a named array next to
// the writes.
vk::WriteDescriptorSet Write(u32 binding, vk::DescriptorType type,
                             const vk::DescriptorImageInfo& info) {
    return vk::WriteDescriptorSet{{}, binding, 0, 1, type, &info};
}

} // namespace

/// The fused UI pass of the ML path: an output slot written from a generated
/// image with the real frame's UI pixels in one pass.
class FusedFgUi {
public:
    // The binding numbers are shared with Record and the shader: 0 is the output, 1 the real
    // frame, 2 the picture before the UI, 3 the generated image. All four places have to agree
    // when one is added.
    explicit FusedFgUi(const Instance& instance) : device{instance.GetDevice()} {
        const vk::DescriptorSetLayoutBinding bindings[] = {
            Binding(0, vk::DescriptorType::eStorageImage),
            Binding(1, vk::DescriptorType::eSampledImage),
            Binding(2, vk::DescriptorType::eSampledImage),
            Binding(3, vk::DescriptorType::eSampledImage)};
        pass.Create(device, bindings, FRAME_GEN_FUSED_UI_COMP);
    }
    // Destroys the pipeline at once, so no submitted command buffer may still use it, and the
    // device must still exist.
    ~FusedFgUi() { pass.Destroy(device); }
    // A copy would hold the same Vulkan handles, and both objects would destroy them.
    FusedFgUi(const FusedFgUi&) = delete;
    FusedFgUi& operator=(const FusedFgUi&) = delete;

    void Record(vk::CommandBuffer cmd, vk::Image dst, vk::ImageView dst_view, vk::Image generated,
                vk::ImageView generated_view, vk::ImageView real_view, vk::ImageView hudless_view,
                u32 width, u32 height) const {
        // Only the output and the generated image get a barrier. The real frame and the picture
        // before the UI must already be readable by compute shaders, in the GENERAL layout named
        // below.
        const vk::ImageMemoryBarrier2 barriers[] = {
            Barrier(dst, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                    vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                    vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderWrite),
            Barrier(generated, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                    vk::PipelineStageFlagBits2::eAllCommands,
                    vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                    vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead)};
        // The member function Record hides the helper of that name, so the helper needs the
        // qualified call.
        Vulkan::Record(cmd, barriers);
        const vk::DescriptorImageInfo infos[] = {{{}, dst_view, vk::ImageLayout::eGeneral},
                                                 {{}, real_view, vk::ImageLayout::eGeneral},
                                                 {{}, hudless_view, vk::ImageLayout::eGeneral},
                                                 {{}, generated_view, vk::ImageLayout::eGeneral}};
        const vk::WriteDescriptorSet writes[] = {
            Write(0, vk::DescriptorType::eStorageImage, infos[0]),
            Write(1, vk::DescriptorType::eSampledImage, infos[1]),
            Write(2, vk::DescriptorType::eSampledImage, infos[2]),
            Write(3, vk::DescriptorType::eSampledImage, infos[3])};
        const s32 size[2] = {static_cast<s32>(width), static_cast<s32>(height)};
        Dispatch(cmd, pass, writes, size, width, height);
    }

private:
    vk::Device device;
    FrameGenPass pass;
};

// What one frame's capture leaves for its generation, and the GPU objects behind it. The
// FrameGenerator methods that fill or take a capture hold `mutex` while they do so; the functions
// in here take no lock and count on the caller.
struct FrameGenerator::Inputs {
    // One view per format that was asked for. The image behind them is created with a mutable
    // format, so sRGB and linear views of the same pixels can exist side by side.
    struct HudlessView {
        vk::Format format;
        vk::ImageView view;
    };

    explicit Inputs(const Instance& instance)
        : device{instance.GetDevice()}, depth{device, instance.GetAllocator()},
          motion{device, instance.GetAllocator()}, hudless{device, instance.GetAllocator()} {}

    // Must stay declared ahead of the images: members are initialised in declaration order, and
    // the image initialisers read this one.
    vk::Device device;
    VideoCore::UniqueImage depth;
    VideoCore::UniqueImage motion;
    vk::ImageView depth_view{};
    vk::ImageView motion_view{};
    u32 width = 0;
    u32 height = 0;
    FrameGenPass input_pass;
    FrameGenPass ui_pass;
    VideoCore::UniqueImage hudless;
    // The format and size that the current picture was created with; CaptureHudless compares them
    // with the new frame to see whether the image can be used again.
    vk::Format hudless_format = vk::Format::eUndefined;
    u32 hudless_width = 0;
    u32 hudless_height = 0;
    std::vector<HudlessView> hudless_views;

    // Handed from the recording thread to the flip thread under the lock:
    // Generate takes one frame's capture whole.
    std::mutex mutex;
    bool hudless_captured = false;
    bool inputs_captured = false;
    bool motion_valid = false;
    std::array<float, 2> jitter{};
    // Holds the last camera with usable planes and field of view, which may be older than the
    // current capture; see EndCapture.
    FrameGenCamera camera{};
    s64 last_capture_ns = 0;
    float capture_interval = kDefaultFrameMs;
    bool reset = false;  ///< a capture asked for a new history

    // Destroys at once, so it is for teardown, when the GPU no longer samples the picture.
    // RetireHudless is the counterpart for a running renderer.
    void DestroyHudlessViews() {
        for (const HudlessView& v : hudless_views) {
            device.destroyImageView(v.view);
        }
        hudless_views.clear();
    }
    /// Images and views that leave the generator: freed when the holder goes,
    /// whether or not the scheduler ran the operation that held them.
    struct Retired {
        vk::Device device;
        std::vector<VideoCore::UniqueImage> images;
        std::vector<vk::ImageView> views;
        // The body runs before the members are destroyed, so the views go before the images they
        // look at.
        ~Retired() {
            for (const vk::ImageView view : views) {
                if (view) {
                    device.destroyImageView(view);
                }
            }
        }
    };

    /// Hands the input images to `scheduler`, which frees them once the GPU
    /// has passed the work recorded so far (commands still being recorded
    /// may name them).
    void RetireInputImages(Scheduler& scheduler) {
        auto retired = std::make_unique<Retired>();
        retired->device = device;
        retired->images.push_back(std::move(depth));
        retired->images.push_back(std::move(motion));
        retired->views = {depth_view, motion_view};
        // The lambda owns the holder and is mutable because reset() changes the captured pointer.
        scheduler.DeferOperation([retired = std::move(retired)]() mutable { retired.reset(); });
        // With the size at 0 the next EnsureInputs cannot take the old size for a match, as
        // BeginCapture turns away empty sizes.
        depth_view = motion_view = vk::ImageView{};
        width = height = 0;
    }
    // Leaves the format and size fields alone: CaptureHudless sets them right after it has made
    // the new image, and Release clears the size itself. The cached views go too, because they
    // belong to the old image.
    void RetireHudless(Scheduler& scheduler) {
        auto retired = std::make_unique<Retired>();
        retired->device = device;
        retired->images.push_back(std::move(hudless));
        for (const HudlessView& v : hudless_views) {
            retired->views.push_back(v.view);
        }
        scheduler.DeferOperation([retired = std::move(retired)]() mutable { retired.reset(); });
        hudless_views.clear();
    }
    // Frees everything at once, for teardown only. The handles and the size are cleared as well,
    // so calling it with nothing created, or twice, is harmless.
    void DestroyInputImages() {
        if (depth_view) {
            device.destroyImageView(depth_view);
        }
        if (motion_view) {
            device.destroyImageView(motion_view);
        }
        depth_view = motion_view = vk::ImageView{};
        depth.Destroy();
        motion.Destroy();
        width = height = 0;
    }
};

// The FSR 3.1 context with the output and input sizes it was made for. The context cannot follow a
// change of size, so GenerateFsr3 compares all four values and makes a new one when one of them
// differs.
struct FrameGenerator::Fsr3State {
    FfxVkFsr3_3_1_6FrameGenerationContext* context = nullptr;
    u32 output_width = 0, output_height = 0;
    u32 input_width = 0, input_height = 0;
    // A frame id given to the effect and the scheduler tick its commands were recorded under.
    // Entries are added as frames are recorded, so the oldest is at the front and Generate needs
    // to look only there.
    struct Pending {
        u64 frame_id;
        u64 tick;
    };
    std::deque<Pending> pending;
};

// Differs from the `frame_gen` setting after an ML failure: the setting can still say 3 while this
// answers 1 for the FSR 3.1 fallback, or 0 for off.
s32 EffectiveFrameGenMethod() {
    const QmSettings::Values& v = QmSettings::Get();
    return QmFrameGen::EffectiveMode(v.frame_gen.load(), v.fg_fallback.load(),
                                     v.fg_failed_kind.load());
}

const char* FrameGenLogName(s32 method) {
    switch (method) {
    case QmFrameGen::Fsr3:
        return "FSR 3.1";
    case QmFrameGen::Dlss:
        return "DLSS";
    case QmFrameGen::Fsr401:
        return "AMD ML-FG 4.0.1";
    case QmFrameGen::Fsr402:
        return "AMD ML-FG 4.0.2";
    default:
        return "";
    }
}

// Tests what each method needs, tells the settings the result for the menu, and replaces a choice
// that cannot run before the first frame. The order matters: the ML methods and DLSS can fall back
// to FSR 3.1, so FSR 3.1 is tested last and catches a fallback onto itself too.
FrameGenerator::FrameGenerator(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_},
      inputs{std::make_unique<Inputs>(instance_)}, fsr3{std::make_unique<Fsr3State>()} {
    QmSettings::Values& v = QmSettings::Get();
    // The user's choice, before the fall-backs below change the setting.
    const s32 selected = v.frame_gen.load();
    // While this is set, Fail collects its reasons in start_failures instead of printing them, so
    // that several fallbacks in a row end up in one line. It is cleared before that line is
    // printed; later failures print at once.
    starting = true;
    vk::PhysicalDeviceIDProperties id{};
    vk::PhysicalDeviceProperties2 properties{};
    properties.pNext = &id;
    instance.GetPhysicalDevice().getProperties2(&properties);
    std::array<u8, 8> luid{};
    std::copy_n(id.deviceLUID.begin(), 8, luid.begin());

    const struct {
        s32 method;
        u32 version;
        const char* text;
    } versions[] = {{QmFrameGen::Fsr401, kFg401ProviderVersion, "4.0.1"},
                    {QmFrameGen::Fsr402, kFg402ProviderVersion, "4.0.2"}};
    for (const auto& version : versions) {
        Fg401Support support = ProbeFg401(luid, version.version);
        // This renderer never sets its device up for ML frame generation (no
        // Win32 memory and semaphore sharing, no second queue for it): a
        // supported probe still lacks the sharing it needs.
        if (support.supported) {
            support = {false, "interop", ""};
        }
        const std::string message = Fg401SupportMessage(support);
        QmSettings::ConfigureFg401Support(support.supported, message.c_str(), version.method);
        std::printf("ML-FG %s support: %s (%s)\n", version.text,
                    support.supported ? "available" : "unavailable", support.reason.c_str());
        // Only the version in use counts as failed. The other one is just recorded as unsupported,
        // so the user's choice is left alone by it.
        if (v.frame_gen.load() == version.method && !support.supported) {
            Fail(version.method, message.c_str());
        }
    }

    Dlss* const dlss = Dlss::Get();
    const s32 dlss_max = DlssMax();
    // Stored as a multiplier: up to 3 generated frames per real one give 4, and no DLSS frame
    // generation gives 1.
    v.dlss_fg_max.store(dlss_max + 1);
    depth_inverted = Platform::Environment::Bit("QM_DEPTH_INVERTED", false);
    // The replacement is written straight into the setting, without Fail. The effective method is
    // then FSR 3.1, which the test further down still has to confirm.
    if (dlss_max <= 0 && v.frame_gen.load() == QmFrameGen::Dlss) {
        const char* why = dlss == nullptr ? "qmport_dlss.dll and nvngx_dlss.dll are not installed"
                          : dlss->Available()
                              ? "GeForce RTX 40 or newer, nvngx_dlssg.dll and a current driver are "
                                "needed"
                              : "DLSS is unavailable on this system";
        // Said with what takes its place in the one line at the end.
        start_failures = std::string{"DLSS Frame Generation unavailable ("} + why + ")";
        v.fg_failure_text.store("DLSS Frame Generation needs a GeForce RTX 40 or newer");
        v.frame_gen.store(QmFrameGen::Fsr3);
    }
    // FSR 3.1 frame generation, also what the other methods fall back to,
    // cannot run without the SDK's effects: the menu shows why, and a
    // method that would use it falls back as a failure of it does (to off),
    // said once, here or at the first frame that would use it.
    const std::string fsr3_problem =
        Fsr3Unavailable(static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()), true);
    QmSettings::ConfigureFsr3FrameGenSupport(fsr3_problem.empty(), fsr3_problem.c_str());
    if (!fsr3_problem.empty()) {
        fsr3_unavailable = "FSR 3.1 frame generation unavailable: " + fsr3_problem;
        if (EffectiveFrameGenMethod() == QmFrameGen::Fsr3) {
            Fail(QmFrameGen::Fsr3, fsr3_unavailable.c_str());
        }
    }
    starting = false;
    if (!start_failures.empty()) {
        std::printf("Frame generation: %s; active=%s, selected=%s\n", start_failures.c_str(),
                    QmSettings::FrameGenName(EffectiveFrameGenMethod()),
                    QmSettings::FrameGenName(selected));
    }
    if (const s32 method = EffectiveFrameGenMethod(); method != 0) {
        const s32 multiplier = v.frame_gen_multiplier.load();
        // FSR 3.1 and the ML methods make one frame per real one, hence 2. A stored multiplier of
        // 4 is printed as 2x with FSR 3.1, and as 4x with DLSS if that can make 3 frames.
        const s32 limit = method == QmFrameGen::Dlss ? dlss_max + 1 : 2;
        std::printf("Frame generation: %s, %dx\n", FrameGenLogName(method),
                    std::min(multiplier, limit));
    }
    std::fflush(stdout);
}

// Destroys images, views and passes at once, so the GPU must have finished with them before the
// generator goes. Within that, the effects are released first and the views before their images.
// Release is the way to give the memory back while frames are still in flight.
FrameGenerator::~FrameGenerator() {
    DestroyFsr3();
    if (Dlss* const dlss = Dlss::Get()) {
        dlss->ReleaseFrameGen();
    }
    inputs->DestroyHudlessViews();
    inputs->DestroyInputImages();
    inputs->hudless.Destroy();
    inputs->ui_pass.Destroy(inputs->device);
    inputs->input_pass.Destroy(inputs->device);
}

bool FrameGenerator::Wanted() {
    return EffectiveFrameGenMethod() != 0;
}

// How many outputs the presenter should offer per real frame; 0 means that frame generation is
// off.
s32 FrameGenerator::WantedCount() {
    const s32 method = EffectiveFrameGenMethod();
    if (method == QmFrameGen::Fsr3 || IsMl(method)) {
        return 1;
    }
    if (method != QmFrameGen::Dlss) {
        return 0;
    }
    const s32 max = DlssMax();
    // Never more than 3, which is also the most that Generate uses. If DLSS can make none, one
    // frame is still asked for, and GenerateDlss then reports the failure.
    const s32 cap = max > 0 ? std::min(max, 3) : 1;
    const s32 multiplier = QmSettings::Get().frame_gen_multiplier.load();
    // A multiplier counts the real frame as well. With a cap of 3, a multiplier of 3 gives 2
    // frames; with a cap of 1, a multiplier of 4 gives 1. Values below 2 still give one frame,
    // since this line is reached only with DLSS in effect.
    return multiplier < 2 ? 1 : std::min(cap, multiplier - 1);
}

// Needs both an ML method still in effect and a setting that calls it supported; a method that
// fell back to FSR 3.1 no longer counts.
bool FrameGenerator::OverlapWanted() {
    const s32 ml = EffectiveMl();
    return ml != 0 && MlSupported(ml);
}

// ---- Inputs ----------------------------------------------------------------

void FrameGenerator::CreatePipeline() {
    // The input pass stands for both passes, as they are made together. BeginCapture runs this
    // before the first capture, so by the time Generate has a capture to work on, the UI pass that
    // ComposeUi needs exists as well.
    if (inputs->input_pass.pipeline) {
        return;
    }
    // The binding numbers here must match the descriptor writes in BeginCapture, and those of the
    // UI pass the writes in ComposeUi.
    const vk::DescriptorSetLayoutBinding input_bindings[] = {
        Binding(0, vk::DescriptorType::eSampledImage),
        Binding(1, vk::DescriptorType::eStorageImage)};
    inputs->input_pass.Create(inputs->device, input_bindings, FRAME_GEN_INPUTS_COMP);
    const vk::DescriptorSetLayoutBinding ui_bindings[] = {
        Binding(0, vk::DescriptorType::eStorageImage),
        Binding(1, vk::DescriptorType::eSampledImage),
        Binding(2, vk::DescriptorType::eSampledImage)};
    inputs->ui_pass.Create(inputs->device, ui_bindings, FRAME_GEN_UI_COMP);
}

// Makes the depth and motion images for this size, or keeps those of the same size. The caller
// holds the inputs' mutex, since handles that Generate reads are replaced here.
void FrameGenerator::EnsureInputs(u32 width, u32 height) {
    Inputs& in = *inputs;
    if (in.depth && in.width == width && in.height == height) {
        return;
    }
    scheduler.WaitSubmitted();
    in.RetireInputImages(scheduler);
    // Both images get the same usage: storage for the compute pass that writes them, sampled for
    // the effects, and transfer source for the dump. Depth becomes an R32 float image because a
    // compute shader can write that as a storage image.
    for (const vk::Format format : {kDepthFormat, kMotionFormat}) {
        VideoCore::UniqueImage& image = format == kDepthFormat ? in.depth : in.motion;
        const vk::ImageCreateInfo info{{},
                                       vk::ImageType::e2D,
                                       format,
                                       {width, height, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       vk::ImageUsageFlagBits::eSampled |
                                           vk::ImageUsageFlagBits::eStorage |
                                           vk::ImageUsageFlagBits::eTransferSrc,
                                       vk::SharingMode::eExclusive,
                                       {},
                                       vk::ImageLayout::eUndefined};
        image.Create(info);
        const vk::ImageViewCreateInfo view_info{
            {}, image.Handle(), vk::ImageViewType::e2D, format, {}, kColorRange};
        auto [result, view] = in.device.createImageView(view_info);
        Check(result);
        (format == kDepthFormat ? in.depth_view : in.motion_view) = view;
    }
    in.width = width;
    in.height = height;
    // New images share no history with the ones before, so the next generation must not blend
    // across the change.
    in.reset = true;
}

// Copies the depth into the generator's own image and returns the view that the caller writes the
// motion vectors to. A null view means that nothing is captured this time. The lock is let go on
// return, and the capture does not count until EndCapture marks it.
vk::ImageView FrameGenerator::BeginCapture(vk::CommandBuffer cmd, vk::ImageView depth, u32 width,
                                           u32 height) {
    if (EffectiveFrameGenMethod() == 0 || !depth || width == 0 || height == 0) {
        return {};
    }
    std::scoped_lock lock{inputs->mutex};
    CreatePipeline();
    EnsureInputs(width, height);
    Inputs& in = *inputs;
    // The old contents are dropped, as both images are written anew each frame. The wait on all
    // earlier shader reads is still needed: the previous frame's generation may be reading these
    // same images on the GPU.
    const vk::ImageMemoryBarrier2 barriers[] = {
        Barrier(in.depth.Handle(), vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite),
        Barrier(in.motion.Handle(), vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite)};
    Record(cmd, barriers);
    // The caller's depth has to be in the GENERAL layout and readable by compute shaders; no
    // barrier for it is recorded here.
    const vk::DescriptorImageInfo infos[] = {{{}, depth, vk::ImageLayout::eGeneral},
                                             {{}, in.depth_view, vk::ImageLayout::eGeneral}};
    const vk::WriteDescriptorSet writes[] = {
        Write(0, vk::DescriptorType::eSampledImage, infos[0]),
        Write(1, vk::DescriptorType::eStorageImage, infos[1])};
    // This shader takes the size as floats, while the UI passes push integers. Both fill the same
    // 8 bytes, so a mix-up would raise no error and only give wrong numbers in the shader.
    const float size[2] = {static_cast<float>(width), static_cast<float>(height)};
    Dispatch(cmd, in.input_pass, writes, size, width, height);
    return in.motion_view;
}

// Completes the capture after the motion vectors have been written: makes both images readable,
// stores the values that belong to them and marks the capture as ready for Generate.
void FrameGenerator::EndCapture(vk::CommandBuffer cmd, std::array<float, 2> jitter,
                                bool motion_valid, const FrameGenCamera& camera) {
    Inputs& in = *inputs;
    std::scoped_lock lock{in.mutex};
    if (!in.depth) {
        return;  // no BeginCapture gave a view
    }
    // The reader is not known here, as it may be FSR 3.1, DLSS or the dump, so the writes are made
    // visible to shader reads in all later stages.
    const vk::ImageMemoryBarrier2 barriers[] = {
        Barrier(in.depth.Handle(), vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead),
        Barrier(in.motion.Handle(), vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead)};
    Record(cmd, barriers);
    DumpIfRequested(cmd, in.depth.Handle(), in.width, in.height, "depth");
    DumpIfRequested(cmd, in.motion.Handle(), in.width, in.height, "motion");

    // Only ever set here and cleared by Generate. If a good capture follows before Generate runs,
    // the request for a new history is therefore not lost.
    if (!motion_valid) {
        in.reset = true;
    }
    in.motion_valid = motion_valid;
    in.inputs_captured = true;
    in.jitter = jitter;
    // A camera is taken whole or not at all. Near 0.1, far 1000 and a field of view of 0.8 replace
    // the stored one; a near plane of 0 leaves the stored one in place, so the effects are not
    // handed a degenerate projection.
    if (camera.near_plane > 0.0f && camera.far_plane > camera.near_plane &&
        camera.vertical_fov > 0.0f) {
        in.camera = camera;
    }
    // Written whether or not the camera was replaced, so a frame without valid motion cannot pass
    // the stored clip matrices on as usable.
    in.camera.clip_transforms_valid = motion_valid && camera.clip_transforms_valid;
    in.capture_interval = Interval(in.last_capture_ns);
}

// Keeps a copy of the picture as it is before the UI is drawn. `source` must be in the
// TRANSFER_SRC_OPTIMAL layout, be at least this large and have a format that can be copied to
// `format`; nothing is scaled or converted.
void FrameGenerator::CaptureHudless(vk::CommandBuffer cmd, vk::Image source, vk::Format format,
                                    u32 width, u32 height) {
    Inputs& in = *inputs;
    std::scoped_lock lock{in.mutex};
    // EndCapture has to come first, as a picture without depth and motion is of no use. Once a
    // picture is taken, further calls do nothing until Generate or Skip clears the flag, so the
    // first one of a frame wins.
    if (EffectiveFrameGenMethod() == 0 || !in.inputs_captured || width == 0 || height == 0 ||
        in.hudless_captured) {
        return;
    }
    if (!in.hudless || in.hudless_format != format || in.hudless_width != width ||
        in.hudless_height != height) {
        scheduler.WaitSubmitted();
        in.RetireHudless(scheduler);
        // The mutable format is what lets Hudless make an sRGB or a linear view of the same image.
        const vk::ImageCreateInfo info{vk::ImageCreateFlagBits::eMutableFormat,
                                       vk::ImageType::e2D,
                                       format,
                                       {width, height, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       vk::ImageUsageFlagBits::eTransferDst |
                                           vk::ImageUsageFlagBits::eSampled,
                                       vk::SharingMode::eExclusive,
                                       {},
                                       vk::ImageLayout::eUndefined};
        in.hudless.Create(info);
        in.hudless_format = format;
        in.hudless_width = width;
        in.hudless_height = height;
    }
    // Dropping the old picture is fine, since the copy below fills the whole image. The barrier
    // also waits for shaders that still read the previous one.
    const vk::ImageMemoryBarrier2 to_copy = Barrier(
        in.hudless.Handle(), vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite);
    Record(cmd, {&to_copy, 1});
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageCopy region{layers, {0, 0, 0}, layers, {0, 0, 0}, {width, height, 1}};
    cmd.copyImage(source, vk::ImageLayout::eTransferSrcOptimal, in.hudless.Handle(),
                  vk::ImageLayout::eTransferDstOptimal, region);
    // The picture stays in the SHADER_READ_ONLY_OPTIMAL layout, and whoever samples the view from
    // Hudless must name that layout.
    const vk::ImageMemoryBarrier2 to_read = Barrier(
        in.hudless.Handle(), vk::ImageLayout::eTransferDstOptimal,
        vk::ImageLayout::eShaderReadOnlyOptimal, vk::PipelineStageFlagBits2::eTransfer,
        vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eShaderRead);
    Record(cmd, {&to_read, 1});
    in.hudless_captured = true;
    static std::once_flag printed;
    std::call_once(printed, [&] {
        std::printf("Frame generation: the picture before the UI, %ux%u %s\n", width, height,
                    vk::to_string(format).c_str());
        std::fflush(stdout);
    });
}

// Returns a view of the captured picture, or a null view while there is no complete capture;
// `size` is written only when there is one. The view belongs to the generator, and is retired with
// the picture when its size or format changes.
vk::ImageView FrameGenerator::Hudless(vk::Format view_format, vk::Extent2D& size) {
    Inputs& in = *inputs;
    std::scoped_lock lock{in.mutex};
    if (!in.hudless_captured || !in.inputs_captured || !in.hudless) {
        return {};
    }
    size = vk::Extent2D{in.hudless_width, in.hudless_height};
    // Takes only the sRGB choice from the format asked for and the channel order from the picture.
    // Asking for B8G8R8A8Srgb while the picture is R8G8B8A8Unorm gives R8G8B8A8Srgb; the other
    // order would swap red and blue. A picture in another format gets a view in exactly the format
    // asked for.
    const bool srgb = view_format == vk::Format::eR8G8B8A8Srgb ||
                      view_format == vk::Format::eB8G8R8A8Srgb;
    vk::Format format = view_format;
    if (in.hudless_format == vk::Format::eR8G8B8A8Unorm ||
        in.hudless_format == vk::Format::eR8G8B8A8Srgb) {
        format = srgb ? vk::Format::eR8G8B8A8Srgb : vk::Format::eR8G8B8A8Unorm;
    } else if (in.hudless_format == vk::Format::eB8G8R8A8Unorm ||
               in.hudless_format == vk::Format::eB8G8R8A8Srgb) {
        format = srgb ? vk::Format::eB8G8R8A8Srgb : vk::Format::eB8G8R8A8Unorm;
    }
    for (const Inputs::HudlessView& v : in.hudless_views) {
        if (v.format == format) {
            return v.view;
        }
    }
    // Makes alpha read as 1 whatever the game left in that channel.
    const vk::ComponentMapping alpha_one{vk::ComponentSwizzle::eIdentity,
                                         vk::ComponentSwizzle::eIdentity,
                                         vk::ComponentSwizzle::eIdentity,
                                         vk::ComponentSwizzle::eOne};
    const vk::ImageViewCreateInfo info{
        {}, in.hudless.Handle(), vk::ImageViewType::e2D, format, alpha_one, kColorRange};
    auto [result, view] = in.device.createImageView(info);
    Check(result);
    in.hudless_views.push_back({format, view});
    return view;
}

// Writes the raw texels of a capture image to a file when the trigger file exists. The image must
// be in the GENERAL layout, have transfer source usage and hold 4 bytes per texel; it is back in
// GENERAL for the commands that follow.
void FrameGenerator::DumpIfRequested(vk::CommandBuffer cmd, vk::Image image, u32 width,
                                     u32 height, const char* name) {
    static const std::string trigger = [] {
        const char* value = std::getenv("QM_FRAME_DUMP_TRIGGER");
        return std::string{value != nullptr ? value : ""};
    }();
    // The variable is read once per process, but the file is looked for on each call, so dumps can
    // be switched on and off while running. With symlink_status the path itself counts, even as a
    // link whose target is missing, and the error code form keeps a failed lookup from throwing.
    std::error_code ec;
    if (trigger.empty() ||
        !std::filesystem::exists(std::filesystem::symlink_status(trigger, ec))) {
        return;
    }
    MemoryAllocator* allocator = instance.GetAllocator();
    // Starting with a 64-bit factor keeps the whole product in 64 bits. Four bytes fit both an R32
    // float and an R16G16 float texel, so 1920x1080 needs 8,294,400 bytes.
    const u64 size = u64{width} * height * 4;
    VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    buffer_info.size = size;
    buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    buffer_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    AllocationCreateInfo request{};
    request.usage = MemoryUsage::AutoPreferHost;
    request.flags = AllocationFlag::HostRandomAccess | AllocationFlag::Mapped;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info{};
    // A buffer without a host mapping is as useless as none, as the data is read through the
    // mapped pointer. It is freed again and the dump quietly dropped, before anything has been
    // recorded.
    if (allocator->CreateBuffer(buffer_info, request, &buffer, &allocation, &info) != VK_SUCCESS ||
        info.mapped == nullptr) {
        if (buffer != VK_NULL_HANDLE) {
            allocator->DestroyBuffer(buffer, allocation);
        }
        return;
    }
    const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                     vk::AccessFlagBits2::eMemoryWrite,
                                     vk::PipelineStageFlagBits2::eTransfer,
                                     vk::AccessFlagBits2::eTransferRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
    const vk::BufferImageCopy copy{
        0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    // Read from the transfer layout and put back: copies out of GENERAL are
    // the slow path on some devices.
    const vk::ImageMemoryBarrier2 to_copy = Barrier(
        image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal,
        vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead);
    Record(cmd, {&to_copy, 1});
    cmd.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, vk::Buffer{buffer}, copy);
    const vk::ImageMemoryBarrier2 back = Barrier(
        image, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral,
        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite);
    Record(cmd, {&back, 1});
    // The name carries the kind and the size but no frame number, so a further dump of the same
    // size replaces the file.
    const char* dir = std::getenv("QM_DUMP_DIR");
    char path[512];
    std::snprintf(path, sizeof(path), "%s/fg_%s_%ux%u.raw",
                  dir != nullptr && dir[0] != '\0' ? dir : "out/dump", name, width, height);
    // The buffer holds the texels only after the GPU has run the copy, so reading it waits until
    // then. The path is captured as a string because the local array is gone by that time, and
    // invalidating first lets the CPU see the data if the memory is not coherent. The operation
    // also frees the buffer, whether or not the file could be opened.
    scheduler.DeferPriorityOperation([allocator, buffer, allocation, mapped = info.mapped, size,
                                      file = std::string{path}] {
        (void)allocator->Invalidate(allocation, 0, VK_WHOLE_SIZE);
        if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
            (void)std::fwrite(mapped, 1, size, f);
            std::fclose(f);
        }
        allocator->DestroyBuffer(buffer, allocation);
    });
}

// ---- Generation --------------------------------------------------------------

void FrameGenerator::Fail(s32 method, const char* text) {
    // The user's choice as it was: the failure may set the setting back.
    const s32 selected = QmSettings::Get().frame_gen.load();
    // Comes before the effective method is read for the message, so that the line names what takes
    // over and not what failed.
    QmSettings::FrameGenFailure(method, text);
    // A reason ends where the line goes on: without its closing period.
    std::string_view reason = text != nullptr ? text : "";
    if (!reason.empty() && reason.back() == '.') {
        reason.remove_suffix(1);
    }
    // Whatever takes over has no history of its own yet.
    reset = true;
    if (starting) {
        start_failures += start_failures.empty() ? "" : "; ";
        start_failures += reason;
        return;
    }
    // The view is not zero-terminated at its trimmed end, so its length is passed along.
    std::printf("Frame generation: %.*s; active=%s, selected=%s\n", static_cast<int>(reason.size()),
                reason.data(), QmSettings::FrameGenName(EffectiveFrameGenMethod()),
                QmSettings::FrameGenName(selected));
    std::fflush(stdout);
}

// Destroys the FSR 3.1 context, if there is one, after retiring the latest frame id given out. The
// pending entries belong to that context and go with it, while frame_id keeps counting, so a later
// context does not see an id again.
void FrameGenerator::DestroyFsr3() {
    if (fsr3->context == nullptr) {
        return;
    }
    scheduler.WaitSubmitted();
    ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(fsr3->context, frame_id);
    ffxVkFsr3_3_1_6FrameGenerationContextDestroy(fsr3->context);
    fsr3->context = nullptr;
    fsr3->pending.clear();
}

// Fills `outputs` from the front and returns how many are usable; after 0 none of them may be
// shown. The capture is used up either way. The real frame and `hudless` must be in the GENERAL
// layout, and `hudless` needs the same usage flags as the real frame, because `real_usage`
// describes both to FSR 3.1.
u32 FrameGenerator::Generate(vk::CommandBuffer& cmd, vk::Image real_frame,
                             vk::ImageView real_view, vk::ImageUsageFlags real_usage,
                             vk::Image hudless, vk::ImageView hudless_view, u32 width, u32 height,
                             std::span<const Output> outputs) {
    // Cleared on each call, so a semaphore from an earlier frame is not waited on again.
    overlap_semaphore = vk::Semaphore{};
    overlap_value = 0;
    // Taken ahead of all early returns, so that a skipped frame still moves the clock and the next
    // interval does not span both.
    float frame_time = Interval(last_generation_ns);

    // FSR 3.1 frames whose GPU work is done give their imports back.
    while (fsr3->context != nullptr && !fsr3->pending.empty()) {
        // Entries are in tick order, so the first unfinished one ends the loop. The known tick is
        // refreshed only when the cached value is too old: with entries at ticks 10, 11 and 12 and
        // the GPU at 11, two are retired and 12 waits for a later call.
        const Fsr3State::Pending oldest = fsr3->pending.front();
        Semaphore* master = scheduler.GetMasterSemaphore();
        if (oldest.tick > master->KnownGpuTick()) {
            master->Refresh();
            if (oldest.tick > master->KnownGpuTick()) {
                break;
            }
        }
        ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(fsr3->context, oldest.frame_id);
        fsr3->pending.pop_front();
    }

    // Comes before the method is read below, so a failure here already lets this same frame go on
    // with the fallback.
    if (const s32 ml = EffectiveMl(); ml != 0 && !MlSupported(ml)) {
        const char* text = MlSupportText(ml);
        Fail(ml, text != nullptr ? text : "ML-FG support check failed.");
    }

    const s32 method = EffectiveFrameGenMethod();
    Inputs& in = *inputs;
    // Held to the end: the generation sees this frame's capture whole, and
    // the next frame's capture waits until its commands are recorded.
    std::scoped_lock lock{in.mutex};
    const bool captured = in.inputs_captured;
    // Moves the request from the capture side into the generator's own flag, which stays set over
    // skipped and failed frames until a generation succeeds.
    if (in.reset) {
        reset = true;
        in.reset = false;
    }
    // Cleared even if this frame ends up skipped: a capture serves one frame, and a second call
    // without a new capture returns 0. `captured` was read beforehand for this reason.
    in.inputs_captured = false;
    in.hudless_captured = false;
    if (captured && EffectiveMl() != 0) {
        frame_time = in.capture_interval;
    }
    // Each effect keeps a history of its own, and the one now in charge has not seen the latest
    // frames.
    if (method != last_method) {
        last_method = method;
        reset = true;
    }
    // A frame that is left out breaks the sequence, so the next generated one has to start afresh.
    if (method == 0 || !captured || width == 0 || height == 0 || outputs.empty()) {
        reset = true;
        return 0;
    }

    // Bad input: skip this frame rather than show a stale or half-made one.
    // One line each time a kind of bad input starts.
    const s32 multiplier = QmSettings::Get().frame_gen_multiplier.load();
    const bool has_hudless = hudless && hudless_view;
    const char* bad = nullptr;
    char line[160];
    if (multiplier < 1 || multiplier > 4) {
        std::snprintf(line, sizeof(line), "the multiplier %d is outside 1 to 4", multiplier);
        bad = "multiplier";
    } else if (!in.motion || !in.motion_view) {
        std::snprintf(line, sizeof(line), "no motion image");
        bad = "motion";
    } else if (in.width > width || in.height > height) {
        std::snprintf(line, sizeof(line), "the depth is %ux%u, larger than the frame %ux%u",
                      in.width, in.height, width, height);
        bad = "depth";
    }
    // Compares pointers, which works because each kind of bad input has one literal that is
    // assigned in one place. The sizes in `line` may change from frame to frame without a new
    // message; a good frame in between makes the same kind print again.
    static const char* last_bad = nullptr;
    if (bad != nullptr) {
        if (bad != last_bad) {
            std::printf("Frame generation: skipped, %s\n", line);
            std::fflush(stdout);
        }
        last_bad = bad;
        reset = true;
        return 0;
    }
    last_bad = nullptr;

    // Frames with and without the UI in them must not be blended into one history. The messages
    // stop after four, so a game that keeps switching does not flood the log.
    if (has_hudless != ui_kept_out) {
        ui_kept_out = has_hudless;
        reset = true;
        ++ui_messages;
        if (ui_messages <= 4) {
            std::printf("Frame generation: %s\n", has_hudless
                                                      ? "UI kept out of the generated frames"
                                                      : "frames without a picture before the UI");
            std::fflush(stdout);
        }
    }

    const u32 k = static_cast<u32>(std::min<size_t>(outputs.size(), 3));
    {
        // Whoever drew the source images may have used a copy, a render pass or a shader, so all
        // three kinds of write are made visible to shader reads.
        std::vector<vk::ImageMemoryBarrier2> barriers;
        const auto read_after = [](vk::Image image) {
            return Barrier(image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                           vk::PipelineStageFlagBits2::eAllCommands,
                           vk::AccessFlagBits2::eTransferWrite |
                               vk::AccessFlagBits2::eColorAttachmentWrite |
                               vk::AccessFlagBits2::eShaderWrite,
                           vk::PipelineStageFlagBits2::eAllCommands,
                           vk::AccessFlagBits2::eShaderRead);
        };
        barriers.push_back(read_after(real_frame));
        if (has_hudless) {
            barriers.push_back(read_after(hudless));
        }
        Record(cmd, barriers);
        barriers.clear();
        for (u32 i = 0; i < k; ++i) {
            // The outputs are written from scratch, so their old contents are dropped and there is
            // no earlier write to make visible; hence the empty source access.
            barriers.push_back(Barrier(outputs[i].image, vk::ImageLayout::eUndefined,
                                       vk::ImageLayout::eGeneral,
                                       vk::PipelineStageFlagBits2::eAllCommands, {},
                                       vk::PipelineStageFlagBits2::eAllCommands,
                                       vk::AccessFlagBits2::eShaderRead |
                                           vk::AccessFlagBits2::eShaderWrite));
        }
        Record(cmd, barriers);
    }

    u32 made = 0;
    if (const s32 ml = EffectiveMl(); ml != 0 && MlSupported(ml)) {
        made = GenerateFsr401Overlap(ml);
    } else if (method == QmFrameGen::Dlss) {
        // Both limits apply: with 3 outputs offered and a multiplier of 3, DLSS makes 2 frames.
        const u32 n = std::min<u32>(k, static_cast<u32>(std::max(WantedCount(), 0)));
        made = GenerateDlss(cmd, real_frame, real_view, has_hudless ? hudless : vk::Image{},
                            has_hudless ? hudless_view : vk::ImageView{}, width, height,
                            outputs, n);
    } else if (has_hudless) {
        // With a picture before the UI, that picture is interpolated and the UI of the real frame
        // is laid over the result, so text and icons are not warped by the motion vectors. Without
        // one, the real frame is interpolated with its UI in it.
        made = GenerateFsr3(cmd, hudless, real_usage, width, height, outputs[0], frame_time);
        if (made != 0) {
            ComposeUi(cmd, real_view, hudless_view, outputs[0], width, height);
        }
    } else {
        made = GenerateFsr3(cmd, real_frame, real_usage, width, height, outputs[0], frame_time);
    }

    if (made == 0) {
        reset = true;
        return 0;
    }
    // Cleared on success only. The effects read the flag while recording, so it must not be
    // cleared any earlier.
    reset = false;
    if (overlap_semaphore) {
        return made;
    }
    // Only the frames that were made are prepared for being copied out. They stay in the GENERAL
    // layout.
    std::vector<vk::ImageMemoryBarrier2> readable;
    for (u32 i = 0; i < made; ++i) {
        readable.push_back(Barrier(outputs[i].image, vk::ImageLayout::eGeneral,
                                   vk::ImageLayout::eGeneral,
                                   vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eShaderWrite,
                                   vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eTransferRead));
    }
    Record(cmd, readable);
    return made;
}

// Records one FSR 3.1 frame as two steps, prepare and dispatch, and returns 1, or 0 after a
// failure. It reads the capture, so Generate calls it with the inputs' mutex held.
u32 FrameGenerator::GenerateFsr3(vk::CommandBuffer cmd, vk::Image source,
                                 vk::ImageUsageFlags usage, u32 width, u32 height,
                                 const Output& output, float frame_time) {
    Inputs& in = *inputs;
    Fsr3State& s = *fsr3;
    if (s.context != nullptr && (s.output_width != width || s.output_height != height ||
                                 s.input_width != in.width || s.input_height != in.height)) {
        DestroyFsr3();
    }
    // Reached when FSR 3.1 was found unavailable at the start and another method has since fallen
    // back to it. Fail then records the failure as one of FSR 3.1.
    if (s.context == nullptr && !fsr3_unavailable.empty()) {
        Fail(QmFrameGen::Fsr3, fsr3_unavailable.c_str());
        return 0;
    }
    if (s.context == nullptr) {
        const FfxVkFsr3_3_1_6FrameGenerationCreateInfo info{
            static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()),
            static_cast<VkDevice>(instance.GetDevice()),
            in.width,
            in.height,
            width,
            height,
            VK_FORMAT_R8G8B8A8_UNORM};
        if (ffxVkFsr3_3_1_6FrameGenerationContextCreate(&info, &s.context) != 0) {
            // Makes sure that the next call sees no context, whatever the failed creation wrote
            // here.
            s.context = nullptr;
            Fail(QmFrameGen::Fsr3, "FSR 3.1 frame generation context creation failed");
            return 0;
        }
        s.output_width = width;
        s.output_height = height;
        s.input_width = in.width;
        s.input_height = in.height;
        reset = true;
        FfxVkFsr3_3_1_6FrameGenerationMemoryUsage memory{};
        (void)ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(s.context, &memory);
        std::printf("Frame generation: FSR 3.1 %ux%u (depth and motion %ux%u), %.1f MB\n", width,
                    height, in.width, in.height,
                    static_cast<double>(memory.total_bytes) / 1'000'000.0);
        std::fflush(stdout);
    }
    // Prepare and dispatch must carry the same id, which is also the one that is retired later.
    const u64 id = ++frame_id;
    const FrameGenCamera& camera = in.camera;
    const std::array<float, 2> jitter = in.jitter;
    const auto color = ImageRecord(source, kOutputFormat, width, height, usage);
    const vk::ImageUsageFlags input_usage =
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;

    FfxVkFsr3_3_1_6FrameGenerationPrepareInfo prepare{};
    prepare.command_buffer = static_cast<VkCommandBuffer>(cmd);
    prepare.color = color;
    prepare.depth = ImageRecord(in.depth.Handle(), kDepthFormat, in.width, in.height, input_usage);
    prepare.motion_vectors =
        ImageRecord(in.motion.Handle(), kMotionFormat, in.width, in.height, input_usage);
    prepare.render_width = in.width;
    prepare.render_height = in.height;
    prepare.jitter_x = jitter[0];
    prepare.jitter_y = jitter[1];
    prepare.motion_vector_scale_x = 1.0f;
    prepare.motion_vector_scale_y = 1.0f;
    prepare.frame_time_ms = frame_time;
    prepare.min_luminance = 0.0f;
    prepare.max_luminance = 1.0f;
    prepare.transfer_function = 0;
    prepare.camera_near = camera.near_plane;
    prepare.camera_far = camera.far_plane;
    prepare.view_space_to_meters = 1.0f;
    prepare.vertical_fov = camera.vertical_fov;
    // A fixed basis, with right along x, up along y and forward along z, the same for each frame
    // and not taken from the captured camera.
    prepare.camera_up[1] = 1.0f;
    prepare.camera_right[0] = 1.0f;
    prepare.camera_forward[2] = 1.0f;
    prepare.frame_id = id;
    prepare.reset = reset ? 1 : 0;
    if (ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(s.context, &prepare) != 0) {
        // Listed even though prepare failed: part of its commands may be in the command buffer, so
        // what the frame imported can be given back only when the GPU is past this tick. The
        // dispatch below is listed before its result is checked for the same reason.
        s.pending.push_back({id, scheduler.GetMasterSemaphore()->CurrentTick()});
        Fail(QmFrameGen::Fsr3, "FSR 3.1 frame generation (prepare) failed");
        return 0;
    }

    FfxVkFsr3_3_1_6FrameGenerationDispatchInfo dispatch{};
    dispatch.command_buffer = static_cast<VkCommandBuffer>(cmd);
    dispatch.present_color = color;
    // The usage flags describe how the output image was created, so the presenter must create its
    // images with these three.
    dispatch.output = ImageRecord(output.image, kOutputFormat, width, height,
                                  vk::ImageUsageFlagBits::eTransferSrc |
                                      vk::ImageUsageFlagBits::eSampled |
                                      vk::ImageUsageFlagBits::eStorage);
    dispatch.display_width = width;
    dispatch.display_height = height;
    dispatch.frame_time_ms = frame_time;
    dispatch.camera_near = camera.near_plane;
    dispatch.camera_far = camera.far_plane;
    dispatch.view_space_to_meters = 1.0f;
    dispatch.vertical_fov = camera.vertical_fov;
    dispatch.min_luminance = 0.0f;
    dispatch.max_luminance = 1.0f;
    dispatch.transfer_function = 0;
    dispatch.frame_id = id;
    dispatch.reset = reset ? 1 : 0;
    const s32 result = ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(s.context, &dispatch);
    s.pending.push_back({id, scheduler.GetMasterSemaphore()->CurrentTick()});
    if (result != 0) {
        Fail(QmFrameGen::Fsr3, "FSR 3.1 frame generation (dispatch) failed");
        return 0;
    }
    return 1;
}

// Records `n` DLSS frames between the last real frame and this one and returns `n`, or 0 after a
// failure. Like the FSR 3.1 path it runs under the inputs' mutex.
u32 FrameGenerator::GenerateDlss(vk::CommandBuffer cmd, vk::Image real_frame,
                                 vk::ImageView real_view, vk::Image hudless,
                                 vk::ImageView hudless_view, u32 width, u32 height,
                                 std::span<const Output> outputs, u32 n) {
    Dlss* const dlss = Dlss::Get();
    if (dlss == nullptr || DlssMax() <= 0) {
        Fail(QmFrameGen::Dlss, "DLSS Frame Generation is unavailable");
        return 0;
    }
    Inputs& in = *inputs;
    const Dlss::FrameGenDesc desc{width, height, kOutputFormat, in.width, in.height};
    // The feature is tied to the frame size, format and input size in `desc`. When one of them
    // changes, the old feature is released first and a new one is created through this frame's
    // command buffer, with an empty history.
    if (!dlss->HasFrameGen(desc)) {
        scheduler.WaitSubmitted();
        dlss->ReleaseFrameGen();
        if (!dlss->CreateFrameGen(cmd, desc)) {
            Fail(QmFrameGen::Dlss, "DLSS Frame Generation feature creation failed");
            return 0;
        }
        reset = true;
    }
    const FrameGenCamera& camera = in.camera;
    const std::array<float, 2> jitter = in.jitter;
    const vk::ImageAspectFlags color_aspect = vk::ImageAspectFlagBits::eColor;
    // DLSS counts the generated frames from 1 while the outputs count from 0: for n = 3, indices
    // 1, 2 and 3 go to outputs 0, 1 and 2. All of them get the same inputs and the same reset
    // flag; only the index and the output differ.
    for (u32 i = 1; i <= n; ++i) {
        Dlss::FrameGenFrame frame{};
        frame.real_frame = {real_frame, real_view, kOutputFormat, color_aspect, width, height};
        frame.depth = {in.depth.Handle(), in.depth_view, kDepthFormat, color_aspect, in.width,
                       in.height};
        frame.motion_vectors = {in.motion.Handle(), in.motion_view, kMotionFormat, color_aspect,
                                in.width, in.height};
        frame.output = {outputs[i - 1].image, outputs[i - 1].view, kOutputFormat, color_aspect,
                        width, height};
        // Without a picture before the UI the field keeps its empty default.
        if (hudless) {
            frame.hudless = {hudless, hudless_view, kOutputFormat, color_aspect, width, height};
        }
        frame.jitter_x = jitter[0];
        frame.jitter_y = jitter[1];
        frame.camera_near = camera.near_plane;
        frame.camera_far = camera.far_plane;
        frame.vertical_fov = camera.vertical_fov;
        frame.depth_inverted = depth_inverted;
        // Tells DLSS whether the three matrices below can be used; they are passed along either
        // way.
        frame.camera_valid = camera.clip_transforms_valid;
        frame.projection = camera.projection;
        frame.clip_to_prev_clip = camera.clip_to_prev_clip;
        frame.prev_clip_to_clip = camera.prev_clip_to_clip;
        frame.reset = reset;
        frame.generated_count = n;
        frame.generated_index = i;
        if (!dlss->EvaluateFrameGen(cmd, frame)) {
            Fail(QmFrameGen::Dlss, "DLSS Frame Generation evaluation failed");
            // A failure part way through discards the frames already recorded too, since the
            // caller gets 0 and shows none of them.
            return 0;
        }
    }
    return n;
}

u32 FrameGenerator::GenerateFsr401Overlap(s32 method) {
    // The Direct3D 12 path does not exist on this platform: the probes
    // answer unsupported, so this is reached only if the settings claim
    // support that no probe gave.
    if (!inputs->camera.world_camera_valid) {
        // A frame without a world camera is merely left out. It is not reported as a failure, so
        // the ML method stays in effect for the next one.
        return 0;
    }
    if (instance.GetPresentQueue() == instance.GetGraphicsQueue()) {
        Fail(method, "ML-FG requires a separate completion queue");
        return 0;
    }
    Fail(method, "ML-FG support check failed.");
    return 0;
}

// Lays the UI of the real frame over an interpolated frame that was made without it. It changes
// the output in place, and the pipeline comes from CreatePipeline.
void FrameGenerator::ComposeUi(vk::CommandBuffer cmd, vk::ImageView real_view,
                               vk::ImageView hudless_view, const Output& output, u32 width,
                               u32 height) {
    // The pass both reads and writes the output, so the writes of the effect have to be finished
    // and visible to both kinds of access.
    const vk::ImageMemoryBarrier2 barrier =
        Barrier(output.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderWrite,
                vk::PipelineStageFlagBits2::eComputeShader,
                vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
    Record(cmd, {&barrier, 1});
    const vk::DescriptorImageInfo infos[] = {{{}, output.view, vk::ImageLayout::eGeneral},
                                             {{}, real_view, vk::ImageLayout::eGeneral},
                                             {{}, hudless_view, vk::ImageLayout::eGeneral}};
    const vk::WriteDescriptorSet writes[] = {
        Write(0, vk::DescriptorType::eStorageImage, infos[0]),
        Write(1, vk::DescriptorType::eSampledImage, infos[1]),
        Write(2, vk::DescriptorType::eSampledImage, infos[2])};
    const s32 size[2] = {static_cast<s32>(width), static_cast<s32>(height)};
    Dispatch(cmd, inputs->ui_pass, writes, size, width, height);
}

// Drops the current capture without generating from it, and makes the next generation start a new
// history.
void FrameGenerator::Skip() {
    {
        // The inner scope ends the lock here. Release calls Skip and then locks the same mutex,
        // which is not recursive.
        std::scoped_lock lock{inputs->mutex};
        inputs->inputs_captured = false;
        inputs->hudless_captured = false;
    }
    overlap_semaphore = vk::Semaphore{};
    overlap_value = 0;
    reset = true;
}

// No overlapped work is ever submitted by this generator, so there is nothing to wait for.
void FrameGenerator::DrainOverlap() {}

// Gives back the images and the effects' memory while the renderer goes on running. The two
// compute passes are kept, so capturing can start again without building pipelines.
void FrameGenerator::Release() {
    Skip();
    Inputs& in = *inputs;
    std::scoped_lock lock{in.mutex};
    // Makes repeated calls cheap while frame generation is off, and keeps the message below to one
    // per release.
    if (!in.depth && !in.hudless && fsr3->context == nullptr && last_method == 0) {
        return;
    }
    scheduler.WaitSubmitted();
    DestroyFsr3();
    if (Dlss* const dlss = Dlss::Get()) {
        dlss->ReleaseFrameGen();
    }
    // Retired and not destroyed, since commands already recorded may still name these images.
    in.RetireInputImages(scheduler);
    in.RetireHudless(scheduler);
    in.hudless_width = in.hudless_height = 0;
    // Put back to the values for "nothing generated yet", so that the next method counts as a
    // change and starts with a reset.
    last_method = 0;
    ui_kept_out = false;
    std::printf("Frame generation: off, its memory freed\n");
    std::fflush(stdout);
}

} // namespace Vulkan
