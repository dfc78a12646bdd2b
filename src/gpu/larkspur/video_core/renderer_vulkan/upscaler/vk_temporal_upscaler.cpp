// The temporal upscaler: configuration and the per-frame state machine, the
// runs (in place, scaled, UI only), the redirection of the UI and display
// passes, the own TAA and RCAS passes, the reactive mask, the HUD-less
// capture and the frame dumps.

#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/upscaling/dlss/vk_dlss.h"
#include "gpu/upscaling/fsr3/ffx_vk_portable.h"
#include "gpu/upscaling/fsr3/fsr3_availability.h"
#include "gpu/upscaling/fsr4/front/fsr4_backend.h"
#include "gpu/upscaling/fsr4/front/fsr4_upscaler.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_generator.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaler/vk_ui_composition.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/texture_cache.h"

#include <cstdint>

#include "host_shaders/taa_comp.h"
#include "host_shaders/taa_sharpen_comp.h"
#include "host_shaders/taa_sharpen_direct_comp.h"
#include "host_shaders/taa_sharpen_ldr_comp.h"
#include "host_shaders/upscale_merge_comp.h"
#include "host_shaders/upscale_reactive_comp.h"

namespace Vulkan {
namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;
using Layout = vk::ImageLayout;

// Mip 0 and layer 0 of a colour image. MakeImage gives its images exactly one mip and one layer,
// so for them this range is the whole image; the clears and the views made by Mirror rely on that.
constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// Tests one switch in the disabled-optimizations word, which is loaded again at each call, so the
// answer may change between two calls in a frame. The uses here are bit 24 (upscaling off), 25
// (jitter off), 26 (jitter sign flipped), 27 (reactive mask off) and 28 (merge pass in mode 1).
// RecordTaa reads bits 51 to 55 of the same word directly.
bool Bit(u32 bit) {
    return (Common::DisabledOptimizations::Load() >> bit) & 1;
}

// Records one image barrier on mip 0 and layer 0, with no queue family transfer. Passing Undefined
// as the old layout allows the contents to be discarded, so it fits only where the image is about
// to be rewritten or its old contents do not matter. For a depth image the caller passes the
// aspect, because a combined depth and stencil format must normally be moved with both aspects
// named.
void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::PipelineStageFlags2 src_stage,
             vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
             vk::AccessFlags2 dst_access, Layout old_layout, Layout new_layout,
             vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
    const vk::ImageMemoryBarrier2 barrier{src_stage,
                                          src_access,
                                          dst_stage,
                                          dst_access,
                                          old_layout,
                                          new_layout,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          {aspect, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Orders two steps on memory without naming an image, so no layout changes. It fits between passes
// whose images stay in the same layout, such as a clear in GENERAL followed by a compute write in
// GENERAL.
void MemoryBarrier(vk::CommandBuffer cmd, vk::PipelineStageFlags2 src_stage,
                   vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                   vk::AccessFlags2 dst_access) {
    const vk::MemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier, {}, {}});
}

// The aspects a layout change or a clear of the format must name: depth and stencil for the three
// combined formats, depth alone for anything else. A depth copy or blit names eDepth itself and
// does not use this.
vk::ImageAspectFlags DepthAspect(vk::Format format) {
    return format == vk::Format::eD32SfloatS8Uint || format == vk::Format::eD24UnormS8Uint ||
                   format == vk::Format::eD16UnormS8Uint
               ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
               : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
}

// The 8-bit RGBA and BGRA formats, plain or sRGB. The HUD-less capture uses this to pass over
// targets that do not hold a finished display-range picture, such as a 16-bit float scene colour.
bool IsLdrFormat(vk::Format format) {
    return format == vk::Format::eR8G8B8A8Unorm || format == vk::Format::eR8G8B8A8Srgb ||
           format == vk::Format::eB8G8R8A8Unorm || format == vk::Format::eB8G8R8A8Srgb;
}

float Sharpness() {
    return QmSettings::Get().sharpness.load();
}

// The environment is read at the first call and the answer kept for the life of the process; with
// the variable unset the capture is allowed.
bool HudlessAllowed() {
    static const bool allowed = Platform::Environment::Bit("QM_FRAME_GEN_HUDLESS", true);
    return allowed;
}

// Describes an image with one mip and one layer to the FSR 3 library. A null image gets the
// UNDEFINED state, which is how RecordFsr3 passes an input it does not have. A real image is
// declared as read by compute, so a caller that has the library write to it must change `state`
// afterwards.
FfxVkPortableImage PortableImage(vk::Image image, vk::Format format, u32 width, u32 height,
                                 vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect) {
    FfxVkPortableImage out{};
    out.size = sizeof(out);
    out.image = image;
    out.format = static_cast<VkFormat>(format);
    out.width = width;
    out.height = height;
    out.mip_levels = 1;
    out.array_layers = 1;
    out.usage = static_cast<VkImageUsageFlags>(usage);
    out.aspect = static_cast<VkImageAspectFlags>(aspect);
    out.state = image ? FFX_VK_PORTABLE_STATE_COMPUTE_READ : FFX_VK_PORTABLE_STATE_UNDEFINED;
    return out;
}

// Prints one line naming each issue whose bit is set in the mask. With issues = 5, for example,
// bits 0 and 2 are set and two names follow the heading. The shifted one is 64 bits wide so that
// the bits from 32 up are reached as well.
void PrintIssues(const char* what, u64 issues) {
    std::printf("Upscaler: %s invalid:", what);
    for (u32 bit = 0; bit < 64; ++bit) {
        if ((issues >> bit) & 1) {
            std::printf(" %s", ffxVkPortableValidationIssueName(u64{1} << bit));
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

// Probes what the device can run and hands each answer to the settings before the configuration is
// read. The support table is filled first, since ConfigureUpscalerSupport reads it. No host
// factory has been given yet, so MakeFsr4 builds the front on the instance and the scheduler.
TemporalUpscaler::TemporalUpscaler(const Instance& instance_, Scheduler& scheduler_,
                                   VideoCore::TextureCache& texture_cache_, Runtime& runtime_,
                                   CameraMotion& camera_motion_, SceneTargets& scene_targets_)
    : instance{instance_}, scheduler{scheduler_}, texture_cache{texture_cache_},
      runtime{runtime_}, camera_motion{camera_motion_}, scene_targets{scene_targets_},
      device{instance_.GetDevice()}, motion_image{device, instance_.GetAllocator()},
      output_image{device, instance_.GetAllocator()}, opaque_image{device, instance_.GetAllocator()},
      reactive_image{device, instance_.GetAllocator()},
      taa_image{device, instance_.GetAllocator()},
      history{VideoCore::UniqueImage{device, instance_.GetAllocator()},
              VideoCore::UniqueImage{device, instance_.GetAllocator()}},
      extra_copy{device, instance_.GetAllocator()},
      direct_target{device, instance_.GetAllocator()}, hudless_image{device, instance_.GetAllocator()},
      ui_color_image{device, instance_.GetAllocator()},
      ui_depth_image{device, instance_.GetAllocator()} {
    // The table is indexed by the value of the upscaler setting itself, 0 to 6, so UseFsr4 and
    // OnFrameStart can look a choice up directly. Changing the numbering of the setting would have
    // to change this table's meaning with it.
    for (int upscaler = 0; upscaler < static_cast<int>(fsr4_supported.size()); ++upscaler) {
        fsr4_supported[upscaler] = Fsr4Upscaler::MethodSupported(instance, upscaler);
    }
    const std::string& fsr411_problem = instance.Upscaler().fsr4vk_problem;
    QmSettings::ConfigureUpscalerSupport(Fsr4Upscaler::Int8Supported(instance), fsr4_supported[3],
                                         fsr411_problem.empty() ? nullptr : fsr411_problem.c_str());
    fsr4 = MakeFsr4();
    Dlss* const dlss = Dlss::Get();
    // Static, so that the pointer taken from it below stays valid after the constructor has
    // returned.
    static std::string dlss_problem;
    dlss_problem = dlss != nullptr ? dlss->Problem()
                                   : "qmport_dlss.dll and nvngx_dlss.dll are not installed";
    QmSettings::ConfigureDlssSupport(dlss != nullptr && dlss->Available(), dlss_problem.c_str());
    fsr3_device_problem =
        Fsr3DeviceProblem(static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()), false);
    const char* fsr3_sdk_problem = Fsr3SdkProblem(false);
    // The SDK's problem is shown before the device's; an empty text means that both checks passed.
    // The device's part is also kept by itself in fsr3_device_problem, because Fsr3Runs combines
    // it with a new question to the SDK at each call.
    fsr3_problem = fsr3_sdk_problem != nullptr ? fsr3_sdk_problem : fsr3_device_problem;
    QmSettings::ConfigureFsr3Support(fsr3_problem.empty(), fsr3_problem.c_str());
    fsr1.Create(device, instance.GetAllocator(), 2);

    ReadConfiguration();

    // PrepareUiDepth brings the game's depth to the UI size with a blit, and Vulkan allows a blit
    // only where the format offers both the source and the destination feature. Without them
    // depth_blit stays false and the UI depth is merely cleared.
    const vk::FormatProperties depth_props =
        instance.GetPhysicalDevice().getFormatProperties(vk::Format::eD32SfloatS8Uint);
    depth_blit = (depth_props.optimalTilingFeatures & vk::FormatFeatureFlagBits::eBlitSrc) &&
                 (depth_props.optimalTilingFeatures & vk::FormatFeatureFlagBits::eBlitDst);

    if (enabled) {
        const char* on = QmSettings::Get().upscaler.load() != 0 ? "on" : "off";
        if (!instance.Reported().features.shaderStorageImageWriteWithoutFormat) {
            std::printf("Upscaler: shaderStorageImageWriteWithoutFormat unsupported, FSR 3 off\n");
            // Active and OnFrameStart both test `enabled`, so clearing it here keeps every
            // upscaling method from running, whatever the setting says later.
            enabled = false;
        } else if (fsr3_problem.empty()) {
            std::printf("Upscaler: FSR 3.1 available (%s) on scene color before compute shader "
                        "%016llx\n",
                        on, static_cast<unsigned long long>(upscale_hash));
        } else {
            // Said once: the setting stays, and what runs for it is the own
            // TAA, with the FSR 1 pass where the preset renders smaller.
            std::printf("Upscaler: FSR 3.1 unavailable: %s\n", fsr3_problem.c_str());
            std::printf("Upscaler: the own TAA (%s) stands in for FSR 3.1, with the FSR 1 pass "
                        "where the preset renders below the output size, on scene color before "
                        "compute shader %016llx\n",
                        on, static_cast<unsigned long long>(upscale_hash));
        }
        std::fflush(stdout);
    }
}

// Waits for the GPU before anything is destroyed, since submitted work may still use the context,
// the views and the pipelines. The views go here, ahead of the member images they look at, which
// are released after this body. The same order holds for the display buffers: their mirror views
// are destroyed first and displays.clear() then frees the images.
TemporalUpscaler::~TemporalUpscaler() {
    scheduler.Finish();
    DestroyFsr3Context();
    // Works for any Vulkan handle type, passes over null ones and nulls what it has destroyed.
    // Objects that were never made, such as the pipelines when no frame was upscaled, therefore
    // need no test of their own.
    const auto destroy = [this](auto& handle) {
        if (handle) {
            device.destroy(handle);
            handle = nullptr;
        }
    };
    for (CachedEntry& entry : view_cache) {
        destroy(entry.view);
    }
    for (auto& [address, display] : displays) {
        for (MirrorView& mirror : display->mirrors) {
            destroy(mirror.view);
        }
    }
    displays.clear();
    for (MirrorView& mirror : ui_color_mirrors) {
        destroy(mirror.view);
    }
    destroy(ui_depth_view);
    destroy(ldr_storage_view);
    destroy(hudless_view);
    destroy(extra_copy_view);
    destroy(direct_view);
    for (vk::ImageView& view : history_view) {
        destroy(view);
    }
    destroy(taa_view);
    destroy(reactive_view);
    destroy(opaque_view);
    destroy(output_view);
    destroy(motion_view);
    destroy(taa_sampler);
    for (vk::Pipeline* pipeline : {&taa_pipeline, &rcas_direct, &rcas_ldr, &rcas_hdr,
                                   &reactive_pipeline, &merge_pipeline}) {
        destroy(*pipeline);
    }
    for (vk::PipelineLayout* layout : {&taa_layout, &rcas_layout, &reactive_layout, &merge_layout}) {
        destroy(*layout);
    }
    for (vk::DescriptorSetLayout* set : {&taa_set, &rcas_set, &reactive_set, &merge_set}) {
        destroy(*set);
    }
}

// Accepts digits, a lower case x, digits and the end of the text, with nothing around them.
// "2560x1440" under a limit of 16384 gives 2560 and 1440; "2560X1440", "2560x1440 " and "0x1440"
// are refused. The outputs are written only on success, so the caller's defaults survive a bad
// text.
bool TemporalUpscaler::ParseSize(const char* text, u32 limit, u32& width, u32& height) {
    if (text == nullptr) {
        return false;
    }
    const char* at = text;
    const auto number = [&](u32& out) {
        if (*at < '0' || *at > '9') {
            return false;
        }
        u64 value = 0;
        while (*at >= '0' && *at <= '9') {
            value = value * 10 + static_cast<u64>(*at - '0');
            // Tested after each digit, so the value entering the next multiplication is at most
            // 4294967295 and the 64-bit product cannot wrap, however many digits the text has.
            if (value > 0xFFFFFFFFull) {
                return false;
            }
            ++at;
        }
        out = static_cast<u32>(value);
        return true;
    };
    u32 w = 0;
    u32 h = 0;
    // The order of the tests is the grammar. `number` stops at the first character that is not a
    // digit, the x is then stepped over by the increment, and the last test refuses anything left
    // after the height.
    if (!number(w) || *at++ != 'x' || !number(h) || *at != '\0') {
        return false;
    }
    if (w == 0 || h == 0 || w > limit || h > limit) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Reads exactly three whole numbers separated by white space: the preset (0 to 4), the output
// resolution's index and the upscaler (0 to 6). "1 0 2" gives {1, 0, 2}; "1 0" has too few
// numbers, "1 0 7" is out of range and "1 0 2x" is not a number. `values` changes only when all
// three are good, and `reason` is set only on failure.
bool TemporalUpscaler::ParsePresetFile(const std::string& text, std::array<int, 3>& values,
                                       std::string& reason) {
    static constexpr std::array<int, 3> kLimits = {4, QmSettings::kOutputCount - 1, 6};
    size_t at = 0;
    u32 count = 0;
    std::array<int, 3> read{};
    while (true) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        if (at == text.size()) {
            break;
        }
        // Tested after the white space has been skipped and the end looked for, so a line break
        // after the third number is accepted while a fourth item is not.
        if (count == 3) {
            reason = "more than three numbers";
            return false;
        }
        size_t end = at;
        if (text[end] == '-' || text[end] == '+') {
            ++end;
        }
        const size_t digits = end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        // A lone sign leaves end equal to digits and is refused. At most nine digits are taken,
        // which keeps atoi in range: 999999999 is below the largest 32-bit int.
        if (end == digits || end - digits > 9 ||
            (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))) {
            reason = "not a number";
            return false;
        }
        const int value = std::atoi(text.substr(at, end - at).c_str());
        // The scan above lets a minus sign through, so "-1" is reported here as out of range and
        // not as something that is no number.
        if (value < 0 || value > kLimits[count]) {
            reason = "value out of range";
            return false;
        }
        read[count++] = value;
        at = end;
    }
    if (count < 3) {
        reason = "fewer than three numbers";
        return false;
    }
    values = read;
    return true;
}

// The radical inverse of the index: its digits in the base, mirrored behind the point. For index 6
// in base 2 the digits 0, 1, 1 add 0, 0.25 and 0.125, giving 0.375. Index 0 gives 0 in any base,
// which is why OnFrameStart counts from 1.
float TemporalUpscaler::Halton(u32 index, u32 base) {
    float f = 1.0f;
    float r = 0.0f;
    while (index > 0) {
        f /= static_cast<float>(base);
        r += f * static_cast<float>(index % base);
        index /= base;
    }
    return r;
}

// Takes the start configuration from the environment. A variable that is unset, empty or unusable
// leaves the member at its default; an unusable one is also reported together with the value that
// stays in force.
void TemporalUpscaler::ReadConfiguration() {
    const char* upscaler = std::getenv("QM_UPSCALER");
    enabled = !(upscaler != nullptr && std::strcmp(upscaler, "none") == 0);
    // A program's hash in hexadecimal digits; another text is said, and
    // the default hash kept.
    const auto hash_of = [](const char* name, u64& hash) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == 0) {
            return;
        }
        const std::string_view digits{text};
        // Sixteen hexadecimal digits fill 64 bits exactly, so the conversion below cannot
        // overflow. A "0x" prefix is refused, because x is not among the allowed digits.
        if (digits.size() > 16 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
            Platform::Environment::SayUnusable(name, text, "a hash in up to 16 hexadecimal digits",
                                               fmt::format("{:08x}", hash));
            return;
        }
        hash = std::strtoull(text, nullptr, 16);
    };
    hash_of("QM_UPSCALE_BEFORE_CS", upscale_hash);
    hash_of("QM_UI_TRIGGER_VS", ui_trigger_hash);
    // Images of these sizes are created later, so a size beyond the device's largest 2D image is
    // refused here and not at creation.
    const u32 limit = instance.GetProperties().limits.maxImageDimension2D;
    const auto size_of = [limit](const char* name, u32& width, u32& height, const char* used) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == 0) {
            return false;
        }
        if (!ParseSize(text, limit, width, height)) {
            Platform::Environment::SayUnusable(
                name, text, fmt::format("a size WIDTHxHEIGHT from 1x1 to {}x{}", limit, limit),
                used);
            return false;
        }
        return true;
    };
    size_of("QM_OUTPUT_RES", output_width, output_height, "1920x1080");
    // True only for a size that parsed. A fixed render size makes Scaled() true and takes the
    // preset scale and the live output resolution out of play in OnFrameStart.
    fixed_render = size_of("QM_RENDER_RES", render_width, render_height,
                           "the preset's render size (not fixed)");
    if (const char* path = std::getenv("QM_PRESET_FILE"); path != nullptr && *path != 0) {
        preset_file = path;
    }
}

// Called at each frame start, but opens the file only when the counter reaches a multiple of 64,
// roughly once a second at 60 frames per second. The settings change only when the whole file is
// good; the rest of OnFrameStart then picks them up in the same frame.
void TemporalUpscaler::PollPresetFile() {
    if (preset_file.empty() || (++preset_polls & 63) != 0) {
        return;
    }
    std::ifstream file{preset_file, std::ios::binary};
    if (!file) {
        return;  // a missing file keeps the configuration
    }
    std::string text;
    // One byte more than the 4096 allowed. A read that fills the buffer proves that the file is
    // too large without reading the rest of it.
    char buffer[4097];
    file.read(buffer, sizeof(buffer));
    text.assign(buffer, static_cast<size_t>(file.gcount()));
    std::array<int, 3> values{};
    std::string reason;
    if (text.size() > 4096) {
        reason = "larger than 4 KiB";
    } else if (ParsePresetFile(text, values, reason)) {
        // A good file arms the warning again. While the file stays bad the message appears once,
        // and it appears anew if the file is mended and then broken again.
        preset_warned = false;
        QmSettings::Values& settings = QmSettings::Get();
        settings.preset.exchange(values[0]);
        settings.output_res.exchange(values[1]);
        settings.upscaler.exchange(values[2]);
        return;
    }
    if (!preset_warned) {
        preset_warned = true;
        std::printf("Upscaler: preset file %s ignored (%s); keeping the configuration\n",
                    preset_file.c_str(), reason.c_str());
        std::fflush(stdout);
    }
}

VideoCore::Image& TemporalUpscaler::Img(Common::SlotId id) const {
    return texture_cache.GetImage(id);
}

// Whether an upscaling run may happen now. The setting is read live, and 0 means off. `failed`
// stops the runs after an error until OnFrameStart clears it.
bool TemporalUpscaler::Active() const {
    const int upscaler = QmSettings::Get().upscaler.load();
    return enabled && !failed && upscaler >= 1 && upscaler <= 6 && !Bit(24);
}

// Three settings lead to the FSR 4 front: 2, 3 and 6. Besides the device's support, fsr4_disabled
// must be clear; RecordFsr4 sets it after a fatal failure, and OnFrameStart clears it when the
// upscaler or the output resolution changes.
bool TemporalUpscaler::UseFsr4() const {
    const int upscaler = QmSettings::Get().upscaler.load();
    const bool supported = (upscaler == 2 || upscaler == 3 || upscaler == 6) &&
                           fsr4_supported[static_cast<size_t>(upscaler)];
    return supported && !fsr4_disabled;
}

// Builds the front from the host factory when one was given through SetFsr4Hosts, otherwise on
// this device. OnFrameStart calls it again at a change of upscaler, so the factory may be asked
// more than once.
std::unique_ptr<Fsr4Upscaler> TemporalUpscaler::MakeFsr4() const {
    return fsr4_hosts ? std::make_unique<Fsr4Upscaler>(fsr4_hosts())
                      : std::make_unique<Fsr4Upscaler>(instance, scheduler);
}

// Replaces the hosts behind the FSR 4 front. The wait comes first because submitted work may still
// use the old front's objects, and the factory must be stored before MakeFsr4, which reads it.
void TemporalUpscaler::SetFsr4Hosts(std::function<std::unique_ptr<Fsr4Host>()> make,
                                    const std::array<bool, 7>& supported) {
    scheduler.Finish();
    fsr4.reset();
    fsr4_hosts = std::move(make);
    fsr4_supported = supported;
    fsr4 = MakeFsr4();
}

bool TemporalUpscaler::UseDlss() const {
    Dlss* const dlss = Dlss::Get();
    return dlss != nullptr && QmSettings::Get().upscaler.load() == 5 && dlss->Available() &&
           !dlss_disabled;
}

bool TemporalUpscaler::Fsr3Runs() const {
    return fsr3_device_problem.empty() && Fsr3SdkProblem(false) == nullptr;
}

// True for setting 4, and for any other method when neither it nor FSR 3.1 can run. With setting 5
// and no DLSS, the answer is false while FSR 3.1 runs, and the runs then end in RecordFsr3; with
// FSR 3.1 unavailable as well it is true.
bool TemporalUpscaler::OwnTaa() const {
    const int upscaler = QmSettings::Get().upscaler.load();
    if (upscaler == 4) {
        return true;
    }
    return upscaler >= 1 && upscaler <= 6 && !UseFsr4() && !UseDlss() && !Fsr3Runs();
}

bool TemporalUpscaler::Fsr3StandsIn() const {
    return QmSettings::Get().upscaler.load() != 4 && OwnTaa();
}

// The mask is an input of the FSR 3.1 dispatch alone, so it is not made while FSR 4, DLSS or the
// own TAA does the upscaling.
bool TemporalUpscaler::ReactiveOn() const {
    const QmSettings::Values& settings = QmSettings::Get();
    return settings.reactive.load() && !Bit(27) && !UseFsr4() && !UseDlss() && !OwnTaa();
}

// Chooses between the two ways through a frame. False: the output is 1920 x 1080 and the scene
// colour is upscaled in place by Run, started from OnDispatch. True: RunScaled or RunUiOnly,
// started from OnDraw, fill an image of the output size into which the UI is then drawn.
bool TemporalUpscaler::Scaled() const {
    return fixed_render || output_width != 1920 || output_height != 1080;
}

// Whether rendering is to happen at the reduced size now. Apart from the forced flag this holds
// until the scene has been consumed, since what is drawn after that belongs to the UI or the
// display.
bool TemporalUpscaler::RasterScaling() const {
    if (raster_scaling) {
        return true;
    }
    const SceneTargets::Size size = scene_targets.RasterSize();
    return enabled && (size.width != 1920 || size.height != 1080) && !scene_consumed;
}

// The texture LOD bias that makes up for rendering below the output size: log2 of the render width
// over the output width. 1280 for an output of 1920 gives about -0.58, 1920 for 3840 gives -1. It
// is 0 without upscaling and for the TAA setting. scene_width is published by OnFrameStart, so the
// bias follows the size chosen there.
float TemporalUpscaler::SceneMipBias() const {
    if (!Active() || QmSettings::Get().upscaler.load() == 4) {
        return 0.0f;
    }
    const int width = QmSettings::Get().scene_width.load();
    if (width > 0 && output_width > static_cast<u32>(width)) {
        return std::log2(static_cast<float>(width) / static_cast<float>(output_width));
    }
    return 0.0f;
}

// Turns to zero once the scene has been consumed, so that the UI drawn afterwards stays still
// while the scene moves by the subpixel offset.
std::array<float, 2> TemporalUpscaler::CurrentJitter() const {
    return scene_consumed ? std::array<float, 2>{} : jitter_offset;
}

// Motion is computed from the depth with the cameras of this frame and the one before, so all
// three must be known. After a cut or in the first frame the previous camera may be missing, and
// the callers then do without a temporal run. The assume flag drops the camera tests but still
// needs a depth target.
bool TemporalUpscaler::CameraReady() const {
    if (assume_camera_ready) {
        return static_cast<bool>(camera_motion.SceneDepth());
    }
    return camera_motion.Current().valid && camera_motion.Previous().valid &&
           static_cast<bool>(camera_motion.SceneDepth());
}

// Begins a frame: settles the method, the output and the render size, carries over what the
// display passes need, clears the per-frame flags and picks the jitter. It must run before the
// frame's other hooks, which depend on those flags. Returns whether the configuration changed.
bool TemporalUpscaler::OnFrameStart() {
    ++frame_starts;
    PollPresetFile();
    QmSettings::Values& settings = QmSettings::Get();
    const int preset = QmSettings::RenderPreset();
    int upscaler = settings.upscaler.load();
    if (upscaler == 2 || upscaler == 3 || upscaler == 6) {
        if (!fsr4_supported[static_cast<size_t>(upscaler)]) {
            // This device cannot run the method (a fatal failure has already
            // switched the setting to FSR 3.1; choosing the method again
            // tries it with a new front).
            std::printf("Upscaler: falling back to FSR 3.1\n");
            std::fflush(stdout);
            settings.upscaler.exchange(1);
            fsr4_disabled = true;
            reset = true;
            upscaler = 1;
        }
    }
    // A failure sticks, so that a broken setup is not tried again each frame. It is forgotten when
    // the preset changes, when the upscaler is switched off, or further down when a new output
    // resolution is applied.
    if (preset != last_preset || upscaler == 0) {
        failed = false;
    }
    const bool on = enabled && !failed && upscaler >= 1 && upscaler <= 6 && !Bit(24);
    const bool jitter_on = on && settings.jitter.load() && !Bit(25);
    const int effective = on ? preset : 0;

    bool changed = false;
    const int output_res = settings.output_res.load();
    bool applied = false;
    if (!fixed_render && output_res != last_output_res && output_res >= 0 &&
        output_res < QmSettings::kOutputCount) {
        const u32 w = static_cast<u32>(QmSettings::OutputWidths[output_res]);
        const u32 h = static_cast<u32>(QmSettings::OutputHeights[output_res]);
        // Takes only sizes no wider than 16:9. 3840 x 2160 passes, since 34560 equals 34560; 3440
        // x 1440 does not, since 30960 exceeds 23040. While last_output_res is still negative the
        // index is merely noted, so the size from the start configuration stays until the setting
        // is changed.
        if (9 * w <= 16 * h && last_output_res >= 0) {
            output_width = w;
            output_height = h;
            std::printf("Output resolution: %ux%u (live)\n", w, h);
            std::fflush(stdout);
            failed = false;
            fsr4_disabled = false;
            changed = true;
            applied = true;
        }
    }
    if (!applied) {
        changed = preset != last_preset || on != last_on || jitter_on != last_jitter ||
                  upscaler != last_upscaler ||
                  ((upscaler == 3 || upscaler == 6) &&
                   settings.fsr411_backend.load() != last_fsr411_backend);
    }
    if (upscaler != last_upscaler) {
        // At the first call the front made by the constructor is still fresh and is kept. Later a
        // change of method replaces it, after waiting for the GPU, which may still be using the
        // old one.
        if (last_upscaler >= 0) {
            scheduler.Finish();
            fsr4.reset();
            fsr4 = MakeFsr4();
        }
        if (upscaler == 2 || upscaler == 3 || upscaler == 6) {
            settings.fsr411_problem.exchange(nullptr);
        }
        // Choosing another method, or the same one again after a different one, lifts the block
        // that a fatal failure left behind.
        fsr4_disabled = false;
    }

    // The render size: the preset's scale of the output, or the fixed size,
    // which the scene targets then render at (the game draws 1920 x 1080).
    u32 width = render_width;
    u32 height = render_height;
    if (!fixed_render) {
        const float s = QmSettings::PresetScale(std::clamp(effective, 0, 4));
        // Halves, rounds and doubles, so both sides are even and at least 2. A scale of 1.7 on
        // 1920 x 1080 gives 564.7 and 317.6, rounded to 565 and 318, hence 1130 x 636.
        width = 2 * std::max(1u, static_cast<u32>(std::lround(output_width / s * 0.5f)));
        height = 2 * std::max(1u, static_cast<u32>(std::lround(output_height / s * 0.5f)));
    }
    // Without upscaling nothing would bring a reduced scene back to full size, so the raster
    // returns to the game's own 1920 x 1080.
    if (!on) {
        width = 1920;
        height = 1080;
    }
    scene_targets.SetSize({width, height});
    // The size is read back and not assumed, so that what is published below and used for the
    // jitter is the size the scene targets really hold. A fixed render size is left as configured.
    const SceneTargets::Size size = scene_targets.RasterSize();
    if (!fixed_render) {
        render_width = size.width;
        render_height = size.height;
    }
    settings.scene_width.exchange(static_cast<s32>(render_width));
    settings.scene_height.exchange(static_cast<s32>(render_height));

    // The history is of use only when it comes from the frame just before. ran_last_frame is set
    // by a successful run and cleared below, so a skipped or failed frame leads to a reset here.
    if (changed || !ran_last_frame) {
        reset = true;
    }
    if (changed) {
        jitter_index = 0;
    }
    last_preset = preset;
    last_output_res = output_res;
    last_upscaler = upscaler;
    last_fsr411_backend = settings.fsr411_backend.load();
    last_on = on;
    last_jitter = jitter_on;
    ran_last_frame = false;
    // Must be read before ui_active is cleared. It remembers that the frame just ended drew its UI
    // into the own image; RedirectColor and RedirectSampled use it in this frame to send the
    // display pass to a host buffer of the output size.
    display_redirect = ui_active;
    ui_active = false;
    ui_sampled_barrier = false;
    scene_consumed = false;
    framegen_captured = false;
    hudless_pending = false;
    opaque_taken = false;
    opaque_valid = false;
    reactive_recorded = false;
    // Both targets are found anew in each frame. A stale one would let a run read an image the
    // game did not draw in this frame.
    ldr_target = {};
    scene_color = {};

    if (jitter_on) {
        float r = 0.0f;
        // The upscaling ratio along one axis. In place, the output is the 1920 wide target itself;
        // scaled, it is the output width over the render width. A width of 0 leaves the ratio at
        // 0, and the phase count below keeps its minimum.
        if (!Scaled()) {
            r = size.width == 0 ? 0.0f : 1920.0f / static_cast<float>(size.width);
        } else {
            r = render_width == 0 ? 0.0f
                                  : static_cast<float>(output_width) / static_cast<float>(render_width);
        }
        u32 n = 8;
        if (r > 0.0f) {
            // The number of jitter phases grows with the area ratio: 8 at 1.0, 18 at 1.5, 32 at
            // 2.0 and 72 at 3.0. The small subtraction keeps a product that lands a hair above a
            // whole number from being rounded up by one phase.
            n = std::clamp(static_cast<u32>(std::ceil(8.0f * r * r - 1e-4f)), 8u, 256u);
        }
        // Runs from 1 to n and starts over, leaving out 0, where both Halton sequences give 0.
        // Index 1 gives 0.5 and 0.333, so the offset is 0 and -0.167; offsets stay within half a
        // pixel of the centre.
        jitter_index = (jitter_index % n) + 1;
        jitter_offset = {Halton(jitter_index, 2) - 0.5f, Halton(jitter_index, 3) - 0.5f};
    } else {
        jitter_offset = {};
    }
    return changed;
}

// Watches the draws for the point where the 3D scene ends and the UI begins. In place, the trigger
// shader marks the scene as consumed and asks for a HUD-less copy. Scaled, the first fitting draw
// starts RunScaled or RunUiOnly; later draws of the frame are looked at only for a change of depth
// target.
void TemporalUpscaler::OnDraw(u64 vs_hash, Common::SlotId color, Common::SlotId depth,
                              bool native_viewport) {
    if (!Scaled() && vs_hash == ui_trigger_hash) {
        scene_consumed = true;
        hudless_pending = true;
    }
    // The request stays open until a draw with a colour target arrives, because the draw that
    // raised it may have had none.
    if (hudless_pending && color) {
        hudless_pending = false;
        CaptureHudless(color);
    }
    if (ui_active) {
        // With the UI redirected, just one thing still matters here: a draw bringing another depth
        // target than the one the UI depth image stands for.
        if (!Scaled() || !depth || depth == ui_depth) {
            return;
        }
        const bool same = color && color == ui_color;
        bool depth_only = false;
        if (!color && ui_color) {
            const VideoCore::Image& ui = Img(ui_color);
            const VideoCore::Image& d = Img(depth);
            // A draw without a colour target cannot be matched by colour. It is taken as part of
            // the UI when its depth has the size of the UI's colour target, so that a depth
            // prepass lands in the redirected image as well.
            depth_only = d.info.width == ui.info.width && d.info.height == ui.info.height;
        }
        if (same || depth_only) {
            // The size and the colour format are the current ones, so at most the depth image is
            // rebuilt, when the new target has another format. PrepareUiDepth then loads its
            // contents, and ui_depth must follow so that RedirectDepth recognizes the new slot.
            EnsureUiResources(output_width, output_height, ui_color_format,
                              Img(depth).info.pixel_format);
            PrepareUiDepth(depth);
            ui_depth = depth;
        }
        return;
    }
    if (!Scaled() || !color) {
        return;
    }
    // Three signs that the UI begins: the configured shader, one of the built-in list, or, with a
    // fixed render size, a draw that uses a native-size viewport.
    bool trigger = vs_hash == ui_trigger_hash ||
                   std::find(kUiTriggers.begin(), kUiTriggers.end(), vs_hash) != kUiTriggers.end() ||
                   (native_viewport && fixed_render);
    if (!trigger) {
        return;
    }
    const VideoCore::Image& image = Img(color);
    const vk::Format format = image.info.pixel_format;
    if (format != vk::Format::eR8G8B8A8Unorm && format != vk::Format::eR8G8B8A8Srgb) {
        return;
    }
    const u32 w = image.info.width;
    const u32 h = image.info.height;
    // A fixed render size renders the scene through the proxies of the
    // game's 1920 x 1080 targets, or into game targets of that size.
    const bool native_size = w == 1920 && h == 1080;
    // Allows a target up to 7 pixels larger than the render size on each axis. For 1280 x 720,
    // widths 1280 to 1287 and heights 720 to 727 match.
    const bool fixed_size = w >= render_width && w < render_width + 8 && h >= render_height &&
                            h < render_height + 8;
    if (!(native_size || (fixed_render && fixed_size))) {
        return;
    }
    // A display buffer is handled by RedirectColor through its address and must not become the
    // UI's colour target.
    if (FrameCapture::IsDisplayBuffer(image.cpu_addr)) {
        return;
    }
    // The temporal run needs the cameras, and the draw must go to the target that OnColorTarget
    // noted as the tonemapped scene. Otherwise the picture is only stretched.
    const bool upscale = CameraReady() && color == ldr_target && Active() && !failed;
    if (upscale) {
        RunScaled();
        // RunScaled sets ui_active only when it has filled the UI image. If it gave up, RunUiOnly
        // below still supplies a picture of the output size, so the UI has a target in either
        // case.
        if (ui_active) {
            CaptureHudlessUi();
            return;
        }
    }
    RunUiOnly(color, depth);
    CaptureHudlessUi();
}

// The in-place entry: the first dispatch of the chosen compute shader in a frame. The scene colour
// is upscaled at this point so that the shader already reads the result.
void TemporalUpscaler::OnDispatch(u64 cs_hash) {
    if (cs_hash != upscale_hash || scene_consumed) {
        return;
    }
    if (failed || Scaled()) {
        return;
    }
    // Set whether or not the run takes place, so a second dispatch of the same shader in this
    // frame does nothing. Without a run the history misses a frame, hence the reset.
    scene_consumed = true;
    if (scene_color && CameraReady() && Active()) {
        Run();
    } else {
        reset = true;
    }
}

// Notes the RGBA8 target that has the size of the scene depth, as the tonemapped picture RunScaled
// reads. The latest match wins, so the order of the game's passes decides. Once the UI is active
// the note is frozen, and before a scene depth is known there is nothing to compare with.
void TemporalUpscaler::OnColorTarget(Common::SlotId color) {
    if (ui_active || !camera_motion.SceneDepth()) {
        return;
    }
    const VideoCore::Image& image = Img(color);
    const VideoCore::Image& depth = Img(camera_motion.SceneDepth());
    if (image.info.pixel_format == vk::Format::eR8G8B8A8Unorm &&
        image.info.width == depth.info.width && image.info.height == depth.info.height) {
        ldr_target = color;
    }
}

// Remembers the HDR target that Run upscales and that the reactive mask is made from. A later call
// in the frame replaces it, and OnFrameStart clears it.
void TemporalUpscaler::OnSceneColor(Common::SlotId color) {
    scene_color = color;
}

// ---- Resources ----

void TemporalUpscaler::MakeImage(VideoCore::UniqueImage& image, vk::Format format, u32 width,
                                 u32 height, vk::ImageUsageFlags usage,
                                 vk::ImageCreateFlags flags) {
    // The old image is released at once, with no wait. Callers therefore wait for the GPU and
    // destroy the views of the old image before they come here.
    image.Destroy();
    const vk::ImageCreateInfo info{flags,
                                   vk::ImageType::e2D,
                                   format,
                                   vk::Extent3D{width, height, 1},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   usage,
                                   vk::SharingMode::eExclusive,
                                   {},
                                   vk::ImageLayout::eUndefined};
    image.Create(info);
}

// Makes a view of mip 0 and layer 0 that the caller owns and must destroy. A failure ends in
// Check, so a returned view needs no test.
vk::ImageView TemporalUpscaler::MakeView(vk::Image image, vk::Format format,
                                         vk::ImageAspectFlags aspect) {
    const vk::ImageViewCreateInfo info{
        {}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}};
    auto [result, view] = device.createImageView(info);
    Check(result);
    return view;
}

// Destroys at once and does not wait for the GPU, so it belongs after a Finish or a WaitSubmitted.
// Views that recorded work may still use go through DeferOperation instead, as in CachedView.
void TemporalUpscaler::DestroyView(vk::ImageView& view) {
    if (view) {
        device.destroyImageView(view);
        view = nullptr;
    }
}

void TemporalUpscaler::DestroyFsr3Context() {
    if (fsr3_context != nullptr) {
        ffxVkPortableUpscaleContextDestroy(fsr3_context);
        fsr3_context = nullptr;
    }
}

// Makes the images, and for FSR 3.1 the context, for one combination of sizes, input kind and
// method. A call with the same combination returns at once. False means that no run is possible;
// the callers then set `failed`.
bool TemporalUpscaler::EnsureResources(u32 rw, u32 rh, u32 ow, u32 oh, bool hdr) {
    const bool s = UseFsr4() || UseDlss();
    const bool taa = OwnTaa();
    // FSR 3.1's stand-in runs the TAA at the render size and the FSR 1 pass
    // to the output size; the TAA setting itself renders at the output size.
    const bool stand_in = Fsr3StandsIn();
    const bool spatial = stand_in && (rw != ow || rh != oh);
    // The TAA chosen as a setting has no upscaling step after it, so a render size that differs
    // from the output size is refused.
    if (taa && !stand_in && (rw != ow || rh != oh)) {
        std::printf("TAA: remove QM_RENDER_RES to use native-resolution TAA\n");
        std::fflush(stdout);
        return false;
    }
    if (kept.valid && kept.rw == rw && kept.rh == rh && kept.ow == ow && kept.oh == oh &&
        kept.hdr == hdr && kept.s == s && kept.taa == taa) {
        return true;
    }
    scheduler.Finish();
    // The new key is stored as not valid and marked valid only at the very end. If a step in
    // between fails, the next call does not mistake the half-made set for a finished one.
    kept = {rw, rh, ow, oh, hdr, s, taa, false};
    DestroyFsr3Context();
    // Only the FSR 3.1 path needs this context. FSR 4, DLSS and the TAA share the images below but
    // bring their own state.
    if (!taa && !s) {
        FfxVkPortableDeviceInfo info{};
        info.size = sizeof(info);
        info.instance = static_cast<VkInstance>(instance.GetInstance());
        info.physical_device = static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice());
        info.device = static_cast<VkDevice>(device);
        info.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
        info.queue = static_cast<VkQueue>(instance.GetGraphicsQueue());
        info.queue_family_index = instance.GetQueueFamilyIndex();
        info.upscale = 1;
        FfxVkPortableUpscaleCreateInfo create{};
        create.size = 24;
        create.flags = hdr ? (FFX_VK_PORTABLE_FLAG_HDR | FFX_VK_PORTABLE_FLAG_AUTO_EXPOSURE) : 0;
        create.max_render_size = {rw, rh};
        create.upscale_size = {ow, oh};
        const u64 issues = ffxVkPortableValidateUpscaleCreateInfo(&create);
        if (issues != 0) {
            PrintIssues("create info", issues);
            return false;
        }
        const s32 result = ffxVkPortableUpscaleContextCreate(&info, &create, &fsr3_context);
        if (result != FFX_VK_PORTABLE_OK) {
            fsr3_context = nullptr;
            std::printf("Upscaler: FSR 3 context creation failed (%d)\n", result);
            std::fflush(stdout);
            return false;
        }
    }
    using Usage = vk::ImageUsageFlagBits;
    DestroyView(motion_view);
    DestroyView(output_view);
    // What goes into the upscaler has the render size: motion, opaque copy and reactive mask. Only
    // the output image has the output size. Views are destroyed before the image they look at is
    // remade.
    MakeImage(motion_image, vk::Format::eR16G16Sfloat, rw, rh,
              Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage);
    MakeImage(output_image, vk::Format::eR16G16B16A16Sfloat, ow, oh,
              Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage);
    output_view = MakeView(*output_image, vk::Format::eR16G16B16A16Sfloat,
                           vk::ImageAspectFlagBits::eColor);
    motion_view = MakeView(*motion_image, vk::Format::eR16G16Sfloat, vk::ImageAspectFlagBits::eColor);
    DestroyView(opaque_view);
    DestroyView(reactive_view);
    MakeImage(opaque_image, vk::Format::eR16G16B16A16Sfloat, rw, rh,
              Usage::eTransferSrc | Usage::eTransferDst | Usage::eStorage);
    opaque_view = MakeView(*opaque_image, vk::Format::eR16G16B16A16Sfloat,
                           vk::ImageAspectFlagBits::eColor);
    MakeImage(reactive_image, vk::Format::eR8Unorm, rw, rh,
              Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage);
    reactive_view = MakeView(*reactive_image, vk::Format::eR8Unorm, vk::ImageAspectFlagBits::eColor);
    for (u32 i = 0; i < 2; ++i) {
        DestroyView(history_view[i]);
        history[i].Destroy();
        // The two history images exist only for the TAA, which reads one and writes the other in
        // turn. For the other methods they are released, since those keep their history
        // themselves.
        if (taa) {
            MakeImage(history[i], vk::Format::eR32G32B32A32Sfloat, rw, rh,
                      Usage::eTransferSrc | Usage::eSampled | Usage::eStorage);
            history_view[i] = MakeView(*history[i], vk::Format::eR32G32B32A32Sfloat,
                                       vk::ImageAspectFlagBits::eColor);
        }
    }
    DestroyView(taa_view);
    taa_image.Destroy();
    // taa_view doubles as the sign that the render size is below the output size: RecordTaa then
    // writes to this image, and RecordFsr1 returns at once when it is null. It must therefore be
    // null whenever no spatial step follows.
    if (spatial) {
        MakeImage(taa_image, vk::Format::eR16G16B16A16Sfloat, rw, rh,
                  Usage::eTransferSrc | Usage::eSampled | Usage::eStorage);
        taa_view = MakeView(*taa_image, vk::Format::eR16G16B16A16Sfloat,
                            vk::ImageAspectFlagBits::eColor);
    }
    taa_width = rw;
    taa_height = rh;
    history_index = 0;
    CreatePipelines();
    // The merge pass binds the mask whether or not a frame made one: it
    // starts cleared.
    scheduler.EndRendering();
    {
        const vk::CommandBuffer cmd = scheduler.CommandBuffer();
        Barrier(cmd, *reactive_image, Stage::eAllCommands, {}, Stage::eAllTransfer,
                AccessBit::eTransferWrite, Layout::eUndefined, Layout::eGeneral);
        cmd.clearColorImage(*reactive_image, Layout::eGeneral, vk::ClearColorValue{}, kColorRange);
        Barrier(cmd, *reactive_image, Stage::eAllTransfer, AccessBit::eTransferWrite,
                Stage::eAllCommands, AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
    }
    // The opaque copy was in the old image, so no mask can be made until OnBlendedSceneDraw copies
    // again. The history images are new as well, which is why the next run has to start with a
    // reset.
    opaque_valid = false;
    reset = true;
    kept.valid = true;
    const char* what = hdr ? "HDR scene color" : "tonemapped frame";
    if (spatial) {
        std::printf("TAA: context %ux%u -> %ux%u (%s), no FSR model, for FSR 3.1; FSR 1 pass to "
                    "%ux%u\n",
                    rw, rh, rw, rh, what, ow, oh);
    } else if (taa) {
        std::printf("TAA: context %ux%u -> %ux%u (%s), no FSR model%s\n", rw, rh, ow, oh, what,
                    stand_in ? ", for FSR 3.1" : "");
    } else if (s) {
        std::printf("Upscaler: FSR 4 inputs %ux%u -> %ux%u\n", rw, rh, ow, oh);
    } else {
        FfxVkPortableMemoryUsage usage{};
        usage.size = sizeof(usage);
        ffxVkPortableUpscaleContextGetMemoryUsage(fsr3_context, &usage);
        std::printf("Upscaler: FSR 3 context %ux%u -> %ux%u (%s), %.1f MB\n", rw, rh, ow, oh, what,
                    static_cast<double>(usage.total_bytes) / 1e6);
    }
    std::fflush(stdout);
    return true;
}

// Keeps the colour and depth images the UI is drawn into. A new size rebuilds both, a new format
// only the one concerned. It does not depend on EnsureResources, so RunUiOnly can use it without
// any upscaler.
void TemporalUpscaler::EnsureUiResources(u32 width, u32 height, vk::Format color,
                                         vk::Format depth) {
    const bool resize = width != ui_width || height != ui_height;
    const bool rebuild_color = resize || !ui_color_image || color != ui_color_format;
    const bool rebuild_depth = resize || !ui_depth_image || depth != ui_depth_format;
    if (!rebuild_color && !rebuild_depth) {
        return;
    }
    scheduler.Finish();
    ui_width = width;
    ui_height = height;
    using Usage = vk::ImageUsageFlagBits;
    if (rebuild_color) {
        // The mirror views and the storage view look at the old image, so they must go with it.
        // Mirror searches its list by format and mapping alone and would otherwise hand out a view
        // of a destroyed image.
        for (MirrorView& mirror : ui_color_mirrors) {
            DestroyView(mirror.view);
        }
        ui_color_mirrors.clear();
        DestroyView(ldr_storage_view);
        // Mutable format allows views in another format than the image's, such as plain and sRGB.
        // Extended usage allows the storage flag even where the image's own format, for instance
        // sRGB, does not support it; ExtraSharpen then writes through a plain UNORM view.
        MakeImage(ui_color_image, color, width, height,
                  Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eStorage |
                      Usage::eColorAttachment,
                  vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage);
        ui_color_format = color;
    }
    if (rebuild_depth) {
        DestroyView(ui_depth_view);
        MakeImage(ui_depth_image, depth, width, height,
                  Usage::eTransferDst | Usage::eDepthStencilAttachment);
        ui_depth_view = MakeView(*ui_depth_image, depth, DepthAspect(depth));
        ui_depth_format = depth;
    }
    std::printf("UI: native composition %ux%u (scene %ux%u), independent of FSR history\n", width,
                height, render_width, render_height);
    std::fflush(stdout);
}

// Fills the UI depth image: a clear to depth 1 and stencil 0, then, where possible, the game's
// depth scaled to the UI size. A null slot, another format or a device without depth blits leaves
// the cleared image. The game's stencil is not carried over. On return the image is in GENERAL,
// ready as an attachment.
void TemporalUpscaler::PrepareUiDepth(Common::SlotId depth) {
    scheduler.EndRendering();
    VideoCore::Image* game = depth ? &Img(depth) : nullptr;
    // A depth blit cannot convert, so both formats must be the same.
    const bool copy = game != nullptr && depth_blit && game->info.pixel_format == ui_depth_format;
    if (copy) {
        runtime.Transit(*game, Layout::eTransferSrcOptimal, Stage::eAllTransfer,
                        AccessBit::eTransferRead);
        runtime.FlushBarriers();
    }
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    const vk::ImageAspectFlags aspect = DepthAspect(ui_depth_format);
    Barrier(cmd, *ui_depth_image, Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
            Stage::eAllTransfer, AccessBit::eTransferWrite, Layout::eUndefined,
            Layout::eTransferDstOptimal, aspect);
    const vk::ImageSubresourceRange range{aspect, 0, 1, 0, 1};
    cmd.clearDepthStencilImage(*ui_depth_image, Layout::eTransferDstOptimal,
                               vk::ClearDepthStencilValue{1.0f, 0}, range);
    if (copy) {
        // The clear and the blit both write this image, and without a barrier between them their
        // order would not be fixed.
        MemoryBarrier(cmd, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eAllTransfer,
                      AccessBit::eTransferWrite);
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
        const vk::ImageBlit blit{
            layers,
            {vk::Offset3D{0, 0, 0},
             vk::Offset3D{static_cast<s32>(game->info.width), static_cast<s32>(game->info.height), 1}},
            layers,
            {vk::Offset3D{0, 0, 0},
             vk::Offset3D{static_cast<s32>(ui_width), static_cast<s32>(ui_height), 1}}};
        // Vulkan allows only the nearest filter for depth blits, even though the two sizes may
        // differ.
        cmd.blitImage(game->GetImage(), Layout::eTransferSrcOptimal, *ui_depth_image,
                      Layout::eTransferDstOptimal, blit, vk::Filter::eNearest);
    }
    Barrier(cmd, *ui_depth_image, Stage::eAllTransfer, AccessBit::eTransferWrite,
            Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
            AccessBit::eDepthStencilAttachmentRead | AccessBit::eDepthStencilAttachmentWrite,
            Layout::eTransferDstOptimal, Layout::eGeneral, aspect);
}

// Makes the layouts, the sampler and the pipelines once. They do not depend on any size, so they
// outlive the rebuilds in EnsureResources, and merge_pipeline stands for the whole set.
void TemporalUpscaler::CreatePipelines() {
    if (merge_pipeline) {
        return;
    }
    using Type = vk::DescriptorType;
    // Numbers the bindings in the order of the list, so that order has to agree with the shader
    // and with the arrays of writes at the dispatches. The sets are pushed into the command
    // buffer, which does away with pools and with sets that must outlive the frame.
    const auto set_layout = [this](std::initializer_list<Type> types) {
        std::vector<vk::DescriptorSetLayoutBinding> bindings;
        u32 binding = 0;
        for (Type type : types) {
            bindings.push_back({binding++, type, 1, vk::ShaderStageFlagBits::eCompute});
        }
        auto [result, layout] = device.createDescriptorSetLayout(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
        Check(result);
        return layout;
    };
    const auto pipeline_layout = [this](vk::DescriptorSetLayout set, u32 push) {
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, push};
        auto [result, layout] = device.createPipelineLayout({{}, set, range});
        Check(result);
        return layout;
    };
    const auto pipeline = [this](std::span<const u32> words, vk::PipelineLayout layout) {
        const vk::ShaderModule module = CompileSPV(words, device);
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, layout};
        auto [result, made] = device.createComputePipeline({}, info);
        Check(result);
        device.destroyShaderModule(module);
        return made;
    };
    merge_set = set_layout({Type::eStorageImage, Type::eStorageImage, Type::eStorageImage,
                            Type::eSampledImage, Type::eSampledImage});
    // The push constant size is that of what the dispatch pushes: 4 bytes for the merge mode here,
    // 12 for the mask's three floats, 4 for the sharpening strength and 64 for the TAA's Params. A
    // new parameter has to change both places.
    merge_layout = pipeline_layout(merge_set, 4);
    merge_pipeline = pipeline(UPSCALE_MERGE_COMP, merge_layout);
    reactive_set = set_layout({Type::eStorageImage, Type::eStorageImage, Type::eStorageImage});
    reactive_layout = pipeline_layout(reactive_set, 12);
    reactive_pipeline = pipeline(UPSCALE_REACTIVE_COMP, reactive_layout);
    rcas_set = set_layout({Type::eStorageImage, Type::eStorageImage});
    rcas_layout = pipeline_layout(rcas_set, 4);
    // The three sharpening pipelines share one layout, which is what lets DispatchRcas take any of
    // them.
    rcas_hdr = pipeline(TAA_SHARPEN_COMP, rcas_layout);
    rcas_ldr = pipeline(TAA_SHARPEN_LDR_COMP, rcas_layout);
    rcas_direct = pipeline(TAA_SHARPEN_DIRECT_COMP, rcas_layout);
    taa_set = set_layout({Type::eCombinedImageSampler, Type::eCombinedImageSampler,
                          Type::eCombinedImageSampler, Type::eCombinedImageSampler,
                          Type::eStorageImage, Type::eStorageImage, Type::eStorageImage});
    taa_layout = pipeline_layout(taa_set, 64);
    // Nearest filtering asks for no linear filter support from the depth and 32-bit float images
    // bound with this sampler. Clamping keeps a reprojected read past the border on the edge
    // texels.
    vk::SamplerCreateInfo sampler{};
    sampler.magFilter = vk::Filter::eNearest;
    sampler.minFilter = vk::Filter::eNearest;
    sampler.mipmapMode = vk::SamplerMipmapMode::eNearest;
    sampler.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    auto [result, made] = device.createSampler(sampler);
    Check(result);
    taa_sampler = made;
    taa_pipeline = pipeline(TAA_COMP, taa_layout);
}

// Looks up a view of a game image in a small fixed table and replaces the entry used longest ago
// when there is none. The image's serial is part of the key, because a new image can get the
// handle of a destroyed one and a match by handle alone would return a dead view.
vk::ImageView TemporalUpscaler::CachedView(const VideoCore::Image& image, vk::Format format,
                                           vk::ImageAspectFlags aspect) {
    const vk::Image handle = image.GetImage();
    for (CachedEntry& entry : view_cache) {
        if (entry.view && entry.image == handle && entry.serial == image.serial &&
            entry.format == format && entry.aspect == aspect) {
            entry.stamp = ++view_uses;
            return entry.view;
        }
    }
    CachedEntry* victim = &view_cache[0];
    for (CachedEntry& entry : view_cache) {
        if (entry.stamp < victim->stamp) {
            victim = &entry;
        }
    }
    if (victim->view) {
        // The evicted view may already be bound in recorded work, so its destruction is put off.
        // The lambda takes copies, since the table entry is overwritten right after.
        scheduler.DeferOperation([device = device, view = victim->view] {
            device.destroyImageView(view);
        });
    }
    *victim = {handle, image.serial, format, aspect, MakeView(handle, format, aspect), ++view_uses};
    return victim->view;
}

// Finds or makes the view of an image in another format or channel order. The list belongs to one
// image, which is not part of the search, so whoever remakes the image must destroy the views and
// clear the list first. The views live until then.
vk::ImageView TemporalUpscaler::Mirror(vk::Image image, std::vector<MirrorView>& list,
                                       vk::Format format, vk::ComponentMapping mapping) {
    for (const MirrorView& mirror : list) {
        if (mirror.format == format && mirror.mapping == mapping) {
            return mirror.view;
        }
    }
    // Without this a view takes on the whole usage of its image. The UI image also has the storage
    // usage, which an sRGB view format often does not support, so the view is limited to sampling
    // and rendering.
    const vk::ImageViewUsageCreateInfo usage{vk::ImageUsageFlagBits::eSampled |
                                             vk::ImageUsageFlagBits::eColorAttachment};
    const vk::ImageViewCreateInfo info{
        {}, image, vk::ImageViewType::e2D, format, mapping, kColorRange, &usage};
    auto [result, view] = device.createImageView(info);
    Check(result);
    list.push_back({format, mapping, view});
    return view;
}

// The time since the last upscaled frame, in milliseconds. The first call, a pause of more than
// 200 ms or a value that is not positive gives 16.6 instead, so a loading break of 3 seconds does
// not reach the upscaler as one long frame. Each call moves the mark, so a run calls it once.
float TemporalUpscaler::FrameMs() {
    const auto now = std::chrono::steady_clock::now();
    float ms = std::chrono::duration<float, std::milli>(now - last_upscale).count();
    if (ms > 200.0f || ms <= 0.0f) {
        ms = 16.6f;
    }
    last_upscale = now;
    return ms;
}

// ---- Runs ----

bool TemporalUpscaler::RecordFsr4(vk::CommandBuffer& cmd, const Fsr4Image& color,
                                  const Fsr4Image& depth, u32 rw, u32 rh, u32 ow, u32 oh,
                                  float frame_ms, bool hdr, Fsr4Image* output) {
    QmSettings::Values& settings = QmSettings::Get();
    // The setting and the switch each flip the sign, and both together cancel out. RecordDlss and
    // RecordFsr3 follow the switch alone.
    const float sign = settings.fsr4_invert_jitter.load() != Bit(26) ? -1.0f : 1.0f;
    Fsr4Frame frame;
    frame.command_buffer = static_cast<VkCommandBuffer>(cmd);
    frame.color = color;
    frame.depth = depth;
    frame.motion = {static_cast<VkImage>(*motion_image), static_cast<VkImageView>(motion_view), rw,
                    rh, VK_FORMAT_UNDEFINED, VK_IMAGE_ASPECT_COLOR_BIT};
    frame.output = {static_cast<VkImage>(*output_image), static_cast<VkImageView>(output_view), ow,
                    oh, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT};
    frame.render_width = rw;
    frame.render_height = rh;
    frame.preset = last_preset;
    frame.jitter[0] = jitter_offset[0] * sign;
    frame.jitter[1] = jitter_offset[1] * sign;
    frame.frame_time = frame_ms;
    frame.camera_near = camera_motion.Near();
    frame.camera_far = 3000.0f;
    frame.vertical_fov = camera_motion.VerticalFov();
    frame.sharpness = std::min(settings.sharpness.load(), 1.0f);
    frame.sharpen = settings.sharpen.load();
    frame.reset = reset;
    frame.auto_exposure = settings.fsr4_auto_exposure.load();
    frame.hdr = hdr;
    const bool recorded = fsr4 != nullptr && fsr4->Record(frame);
    // The front may go on in another command buffer than the one it was given. cmd is a reference,
    // so the caller records the rest of its run into the buffer the front left, whether or not the
    // recording succeeded.
    cmd = vk::CommandBuffer{frame.command_buffer};
    if (recorded && output != nullptr) {
        *output = frame.output;
    }
    // The settings page keeps the pointer it was handed: each new text gets
    // its own copy, eight of them in turn.
    static std::string shown;
    static std::array<std::string, 8> kept;
    static size_t next = 0;
    const char* const problem = fsr4 != nullptr ? fsr4->Problem() : nullptr;
    if (problem == nullptr) {
        settings.fsr411_problem.exchange(nullptr);
    } else if (shown != problem) {
        // The text is compared with the last one shown, so a problem that stays the same from
        // frame to frame does not use up the slots and its pointer stays put.
        shown = problem;
        kept[next] = shown;
        settings.fsr411_problem.exchange(kept[next].c_str());
        next = (next + 1) % kept.size();
    }
    // Only a fatal failure switches the setting over. After any other one the method stays chosen;
    // the frame goes without a result, ran_last_frame stays false, and the next frame starts with
    // a reset.
    if (!recorded && fsr4 != nullptr && fsr4->Fatal()) {
        std::printf("Upscaler: falling back to FSR 3.1\n");
        std::fflush(stdout);
        settings.upscaler.exchange(1);
        fsr4_disabled = true;
        reset = true;
    }
    return recorded;
}

// Records the DLSS evaluation from the render-size inputs into output_image. The feature is bound
// to sizes, quality and input kind, so a change in any of these makes a new one first. False means
// that the setting has been switched to FSR 3.1.
bool TemporalUpscaler::RecordDlss(vk::CommandBuffer cmd, const Dlss::Resource& color,
                                  const Dlss::Resource& depth, u32 rw, u32 rh, u32 ow, u32 oh,
                                  float frame_ms, bool hdr) {
    Dlss* const dlss = Dlss::Get();
    QmSettings::Values& settings = QmSettings::Get();
    Dlss::FeatureDesc desc;
    desc.render_width = rw;
    desc.render_height = rh;
    desc.output_width = ow;
    desc.output_height = oh;
    // The quality mode follows from the ratio of the widths; 1920 over 1280, for example, asks for
    // the mode for 1.5.
    desc.quality = Dlss::QualityForScale(static_cast<float>(ow) / static_cast<float>(rw));
    desc.hdr_input = hdr;
    bool ok = dlss != nullptr;
    if (ok && !dlss->HasFeature(desc)) {
        // The old feature may still be in recorded work.
        scheduler.WaitSubmitted();
        dlss->ReleaseFeature();
        ok = dlss->CreateFeature(cmd, desc);
        // A new feature has no history, so this evaluation has to start from nothing.
        reset = true;
    }
    if (ok) {
        const float sign = Bit(26) ? -1.0f : 1.0f;
        Dlss::Frame frame;
        frame.color = color;
        frame.depth = depth;
        frame.motion_vectors = {*motion_image, motion_view, vk::Format::eR16G16Sfloat,
                                vk::ImageAspectFlagBits::eColor, rw, rh};
        frame.output = {*output_image, output_view, vk::Format::eR16G16B16A16Sfloat,
                        vk::ImageAspectFlagBits::eColor, ow, oh};
        frame.jitter_x = jitter_offset[0] * sign;
        frame.jitter_y = jitter_offset[1] * sign;
        frame.reset = reset;
        frame.frame_time_ms = frame_ms;
        // DLSS gets the strength up to 1.0, or 0 when sharpening is off. The part above 1.0 is
        // added afterwards by ExtraSharpen.
        frame.sharpness = settings.sharpen.load() ? std::min(Sharpness(), 1.0f) : 0.0f;
        ok = dlss->Evaluate(cmd, frame);
        // The evaluation leaves the command buffer's dynamic state changed.
        scheduler.GetDynamicState().MarkAllDirty();
    }
    if (!ok) {
        std::printf("Upscaler: DLSS failed; falling back to FSR 3.1\n");
        std::fflush(stdout);
        settings.upscaler.exchange(1);
        // Keeps UseDlss false from here on, even if the setting is turned back to 5. OwnTaa and
        // the runs then go on to the next method.
        dlss_disabled = true;
        reset = true;
    }
    return ok;
}

// Fills in and records the FSR 3.1 dispatch. With hdr it reads the scene colour and writes
// output_image for the merge pass; without, it reads the tonemapped picture and writes straight
// into the UI image. A failure sets `failed`, which stops further runs until OnFrameStart clears
// it.
bool TemporalUpscaler::RecordFsr3(vk::CommandBuffer cmd, vk::Image color, vk::Format color_format,
                                  vk::ImageUsageFlags color_usage, vk::Image depth,
                                  vk::Format depth_format, vk::ImageUsageFlags depth_usage, u32 rw,
                                  u32 rh, bool hdr, float frame_ms) {
    const QmSettings::Values& settings = QmSettings::Get();
    const float sign = Bit(26) ? -1.0f : 1.0f;
    FfxVkPortableUpscaleDispatchInfo dispatch{};
    dispatch.size = sizeof(dispatch);
    dispatch.command_buffer = static_cast<VkCommandBuffer>(cmd);
    dispatch.color = PortableImage(color, color_format, rw, rh, color_usage,
                                   vk::ImageAspectFlagBits::eColor);
    dispatch.depth = PortableImage(depth, depth_format, rw, rh, depth_usage,
                                   vk::ImageAspectFlagBits::eDepth);
    dispatch.motion_vectors =
        PortableImage(*motion_image, vk::Format::eR16G16Sfloat, rw, rh,
                      motion_image.CreateInfo().usage, vk::ImageAspectFlagBits::eColor);
    dispatch.exposure = PortableImage({}, {}, 0, 0, {}, {});
    // The mask goes in only when one was recorded in this frame. Otherwise a null image is passed,
    // as for the exposure and the transparency input, which are not supplied.
    const bool reactive = reactive_recorded && (hdr || ReactiveOn());
    dispatch.reactive = reactive ? PortableImage(*reactive_image, vk::Format::eR8Unorm, rw, rh,
                                                 reactive_image.CreateInfo().usage,
                                                 vk::ImageAspectFlagBits::eColor)
                                 : PortableImage({}, {}, 0, 0, {}, {});
    dispatch.transparency_and_composition = PortableImage({}, {}, 0, 0, {}, {});
    if (hdr) {
        dispatch.output = PortableImage(*output_image, vk::Format::eR16G16B16A16Sfloat, kept.ow,
                                        kept.oh,
                                        output_image.CreateInfo().usage,
                                        vk::ImageAspectFlagBits::eColor);
    } else {
        // Named as plain UNORM even when the UI image is sRGB, because the result is written as a
        // storage image.
        dispatch.output = PortableImage(*ui_color_image, vk::Format::eR8G8B8A8Unorm, output_width,
                                        output_height, ui_color_image.CreateInfo().usage,
                                        vk::ImageAspectFlagBits::eColor);
    }
    // PortableImage declares an image as read by compute; this one is written, so its state has to
    // be put right before the checks and the dispatch.
    dispatch.output.state = FFX_VK_PORTABLE_STATE_STORAGE;
    dispatch.jitter_offset[0] = jitter_offset[0] * sign;
    dispatch.jitter_offset[1] = jitter_offset[1] * sign;
    dispatch.motion_vector_scale[0] = 1.0f;
    dispatch.motion_vector_scale[1] = 1.0f;
    dispatch.render_size = {rw, rh};
    dispatch.upscale_size = {dispatch.output.width, dispatch.output.height};
    dispatch.frame_time_ms = frame_ms;
    dispatch.pre_exposure = 1.0f;
    dispatch.camera_near = camera_motion.Near();
    dispatch.camera_far = 3000.0f;
    dispatch.vertical_fov = camera_motion.VerticalFov();
    dispatch.view_space_to_meters = 1.0f;
    // Capped at 1.0 for the library's own sharpening; ExtraSharpen adds what the setting asks
    // beyond that.
    dispatch.sharpness = std::min(settings.sharpness.load(), 1.0f);
    dispatch.enable_sharpening = settings.sharpen.load() ? 1 : 0;
    dispatch.reset = reset ? 1 : 0;
    dispatch.frame_index = frame_index++;
    FfxVkPortableUpscaleCreateInfo create{};
    create.size = 24;
    create.flags = hdr ? 33u : 0u;
    // The dispatch is checked against the sizes the context was made for, which are in `kept`, and
    // not against the sizes of this call.
    create.max_render_size = {kept.rw, kept.rh};
    create.upscale_size = {kept.ow, kept.oh};
    const u64 issues = ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch);
    if (issues != 0) {
        static bool printed = false;
        if (!hdr || !printed) {
            printed = true;
            PrintIssues(hdr ? "dispatch" : "scaled dispatch", issues);
        }
        failed = true;
        return false;
    }
    if (fsr3_context == nullptr ||
        ffxVkPortableUpscaleContextRecordDispatch(fsr3_context, &dispatch) != FFX_VK_PORTABLE_OK) {
        std::printf(hdr ? "Upscaler: FSR 3 dispatch failed\n"
                        : "Upscaler: FSR 3 scaled dispatch failed\n");
        std::fflush(stdout);
        failed = true;
        return false;
    }
    return true;
}

// The in-place run: upscales the scene colour, or its reduced proxy, into output_image and lets
// the merge pass write the result back into the game's scene colour. The game's next pass then
// reads it as usual. Returning early leaves ran_last_frame false, so the next frame resets the
// history.
void TemporalUpscaler::Run() {
    VideoCore::Image& c = Img(scene_color);
    VideoCore::Image& d = Img(camera_motion.SceneDepth());
    texture_cache.TouchImage(c);
    texture_cache.TouchImage(d);
    const SceneTargets::Size scene = scene_targets.RasterSize();
    // Colour and depth have to be reduced together. If only one had a proxy, their pixels would
    // not line up.
    const bool reduced = (scene.width != 1920 || scene.height != 1080) &&
                         scene_targets.EligibleScene(c) && scene_targets.EligibleScene(d);
    const u32 rw = reduced ? scene.width : c.info.width;
    const u32 rh = reduced ? scene.height : c.info.height;
    const u32 ow = c.info.width;
    const u32 oh = c.info.height;
    const vk::ImageUsageFlags c_usage = c.backing_image->image.CreateInfo().usage;
    // The pipeline relies on each of these: the merge pass writes the scene colour as a storage
    // image in this format, and colour and depth must match pixel for pixel. A target that does
    // not fit is left alone without counting as a failure.
    if (c.info.pixel_format != vk::Format::eR16G16B16A16Sfloat || c.info.width != d.info.width ||
        c.info.height != d.info.height || !(c_usage & vk::ImageUsageFlagBits::eStorage)) {
        return;
    }
    if (!EnsureResources(rw, rh, ow, oh, true)) {
        failed = true;
        return;
    }
    const vk::Format d_format = d.info.pixel_format;
    vk::ImageView depth_view = CachedView(d, d_format, vk::ImageAspectFlagBits::eDepth);
    const vk::ImageView scene_view =
        CachedView(c, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor);
    vk::ImageView color_view = scene_view;
    vk::Image color_image = c.GetImage();
    vk::Image depth_image = d.GetImage();
    vk::ImageUsageFlags color_usage = c_usage;
    vk::ImageUsageFlags depth_usage = d.backing_image->image.CreateInfo().usage;
    scheduler.EndRendering();
    // The game's own images are made readable even when proxies exist, since the merge pass binds
    // the full-size scene colour in either case.
    runtime.Transit(d, Layout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
    runtime.Transit(c, Layout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
    runtime.FlushBarriers();
    if (reduced) {
        VideoCore::ImageViewInfo info;
        info.format = c.info.pixel_format;
        const SceneTargets::ProxyView color_proxy =
            scene_targets.Read(scene_color, info, Stage::eComputeShader, AccessBit::eShaderRead);
        info.format = d_format;
        const SceneTargets::ProxyView depth_proxy = scene_targets.Read(
            camera_motion.SceneDepth(), info, Stage::eComputeShader, AccessBit::eShaderRead);
        // Takes over both proxies or neither, so that colour and depth come from the same kind of
        // source.
        if (color_proxy.view && depth_proxy.view) {
            color_view = color_proxy.view;
            color_image = color_proxy.image;
            color_usage = color_proxy.usage;
            depth_view = depth_proxy.view;
            depth_image = depth_proxy.image;
            depth_usage = depth_proxy.usage;
        }
    }
    vk::CommandBuffer cmd = scheduler.CommandBuffer();
    Barrier(cmd, *motion_image, Stage::eAllCommands, {}, Stage::eAllTransfer,
            AccessBit::eTransferWrite, Layout::eUndefined, Layout::eGeneral);
    Barrier(cmd, *output_image, Stage::eAllCommands, {}, Stage::eAllCommands,
            AccessBit::eShaderRead | AccessBit::eShaderWrite, Layout::eUndefined, Layout::eGeneral);
    // The clear gives zero motion to any pixel that RecordMotion does not write. The barrier after
    // it orders the clear before those writes.
    cmd.clearColorImage(*motion_image, Layout::eGeneral, vk::ClearColorValue{}, kColorRange);
    MemoryBarrier(cmd, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eComputeShader,
                  AccessBit::eShaderWrite);
    camera_motion.RecordMotion(cmd, depth_view, motion_view, rw, rh);
    Barrier(cmd, *motion_image, Stage::eComputeShader, AccessBit::eShaderWrite, Stage::eAllCommands,
            AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
    CaptureFrameGenInputs(cmd, depth_view, rw, rh);
    // OnSceneComposite may already have made the mask. If not, it is made here from the colour as
    // it stands, provided an opaque copy exists.
    const bool reactive = reactive_recorded || RecordReactive(color_view);
    const float frame_ms = FrameMs();
    const bool taa = OwnTaa();
    // The output the merge reads: the own image, or what the FSR 4 front left.
    Fsr4Image out{static_cast<VkImage>(*output_image), static_cast<VkImageView>(output_view), ow,
                  oh, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT};
    if (taa) {
        RecordTaa(cmd, color_view, depth_view);
        RecordFsr1(cmd);
    } else if (UseFsr4()) {
        const Fsr4Image color{static_cast<VkImage>(color_image),
                              static_cast<VkImageView>(color_view), rw, rh,
                              VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT};
        const Fsr4Image depth{static_cast<VkImage>(depth_image),
                              static_cast<VkImageView>(depth_view), rw, rh,
                              static_cast<VkFormat>(d_format), VK_IMAGE_ASPECT_DEPTH_BIT};
        if (!RecordFsr4(cmd, color, depth, rw, rh, ow, oh, frame_ms, true, &out)) {
            return;
        }
    } else if (UseDlss()) {
        const Dlss::Resource color{color_image, color_view, vk::Format::eR16G16B16A16Sfloat,
                                   vk::ImageAspectFlagBits::eColor, rw, rh};
        const Dlss::Resource depth{depth_image, depth_view, d_format,
                                   vk::ImageAspectFlagBits::eDepth, rw, rh};
        if (!RecordDlss(cmd, color, depth, rw, rh, ow, oh, frame_ms, true)) {
            return;
        }
    } else if (!RecordFsr3(cmd, color_image, vk::Format::eR16G16B16A16Sfloat, color_usage,
                           depth_image, d_format, depth_usage, rw, rh, true, frame_ms)) {
        return;
    }
    // Cleared only after a method has recorded its work. The failing paths above return earlier
    // and leave the request for a reset in force.
    reset = false;
    ran_last_frame = true;
    // The TAA has sharpened with the full strength inside RecordTaa, so a second pass would be too
    // much. The others go through ExtraSharpen, which works out what is left to do.
    if (!taa) {
        ExtraSharpen(cmd, vk::Image{out.image}, false, ow, oh, vk::ImageView{out.view});
    }
    Barrier(cmd, vk::Image{out.image}, Stage::eAllCommands,
            AccessBit::eShaderRead | AccessBit::eShaderWrite,
            Stage::eComputeShader, AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
    runtime.Transit(c, Layout::eGeneral, Stage::eComputeShader,
                    AccessBit::eShaderRead | AccessBit::eShaderWrite);
    runtime.FlushBarriers();
    const QmSettings::Values& settings = QmSettings::Get();
    const int debug_view = settings.debug_view.load();
    // Mode 1 needs a mask made in this frame: with debug_view at 1 and no mask the mode is 0. A
    // debug_view of 2 gives mode 2, unless switch 28 asks for mode 1 and a mask exists.
    const u32 mode = reactive && (debug_view == 1 || Bit(28)) ? 1 : debug_view == 2 ? 2 : 0;
    const vk::ImageView objects = camera_motion.ObjectMotionView();
    const vk::DescriptorImageInfo images[] = {
        {{}, vk::ImageView{out.view}, Layout::eGeneral},  {{}, scene_view, Layout::eGeneral},
        {{}, reactive_view, Layout::eGeneral}, {{}, motion_view, Layout::eGeneral},
        {{}, objects ? objects : motion_view, Layout::eGeneral}};
    std::array<vk::WriteDescriptorSet, 5> writes{};
    for (u32 i = 0; i < 5; ++i) {
        writes[i] = {{}, i, 0, 1,
                     i < 3 ? vk::DescriptorType::eStorageImage : vk::DescriptorType::eSampledImage,
                     &images[i]};
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, merge_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, merge_layout, 0, writes);
    cmd.pushConstants(merge_layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &mode);
    // The shader covers 8 x 8 pixels per group, so the count is rounded up: a width of 1366 gives
    // 171 groups, which reach to 1368. Rounding down would leave a strip at the edge untouched.
    cmd.dispatch((ow + 7) / 8, (oh + 7) / 8, 1);
    // The next user of the scene colour is a pass of the game that is not known here, hence the
    // wide destination.
    MemoryBarrier(cmd, Stage::eComputeShader, AccessBit::eShaderWrite, Stage::eAllCommands,
                  AccessBit::eMemoryRead | AccessBit::eMemoryWrite);
    // The front's output may be let go only now that the merge pass, its last reader in this run,
    // has been recorded.
    if (fsr4) {
        fsr4->ReleaseOutput(static_cast<VkCommandBuffer>(cmd));
    }
}

// The scaled run: upscales the tonemapped picture to the output size in ui_color_image, into which
// the UI is then drawn. FSR 3.1 writes there directly; the other methods write a float image that
// is blitted over. Only a success sets ui_active, from which OnDraw learns whether it still has to
// call RunUiOnly.
void TemporalUpscaler::RunScaled() {
    VideoCore::Image& c = Img(ldr_target);
    const Common::SlotId depth_slot = camera_motion.SceneDepth();
    VideoCore::Image& d = Img(depth_slot);
    const SceneTargets::Size scene = scene_targets.RasterSize();
    const bool reduced = (scene.width != 1920 || scene.height != 1080) &&
                         scene_targets.EligibleScene(c) && scene_targets.EligibleScene(d);
    u32 rw = render_width;
    u32 rh = render_height;
    // Without proxies the game's own target is the input, so the render size cannot exceed it: a
    // fixed 2560 x 1440 on a 1920 x 1080 target becomes 1920 x 1080.
    if (fixed_render && !reduced) {
        rw = std::min(c.info.width, render_width);
        rh = std::min(c.info.height, render_height);
    }
    // Refuses a mismatched pair and any case that would have to scale down. OnDraw then falls back
    // to RunUiOnly.
    if (c.info.width != d.info.width || c.info.height != d.info.height || output_width < rw ||
        output_height < rh) {
        return;
    }
    if (!EnsureResources(rw, rh, output_width, output_height, false)) {
        failed = true;
        return;
    }
    // Comes before the upscaling because FSR 3.1 writes straight into the UI colour image. The UI
    // depth is filled here as well, from the scene depth the UI may be tested against.
    EnsureUiResources(output_width, output_height, c.info.pixel_format, d.info.pixel_format);
    PrepareUiDepth(depth_slot);
    vk::ImageView color_view{};
    vk::ImageView depth_view{};
    vk::Image color_image = c.GetImage();
    vk::Image depth_image = d.GetImage();
    vk::ImageUsageFlags color_usage = c.backing_image->image.CreateInfo().usage;
    vk::ImageUsageFlags depth_usage = d.backing_image->image.CreateInfo().usage;
    if (reduced) {
        VideoCore::ImageViewInfo info;
        info.format = c.info.pixel_format;
        const SceneTargets::ProxyView color_proxy =
            scene_targets.Read(ldr_target, info, Stage::eComputeShader, AccessBit::eShaderRead);
        info.format = d.info.pixel_format;
        const SceneTargets::ProxyView depth_proxy =
            scene_targets.Read(depth_slot, info, Stage::eComputeShader, AccessBit::eShaderRead);
        color_view = color_proxy.view;
        color_image = color_proxy.image;
        color_usage = color_proxy.usage;
        depth_view = depth_proxy.view;
        depth_image = depth_proxy.image;
        depth_usage = depth_proxy.usage;
    }
    // Serves two cases: no reduced raster at all, and a proxy that could not be had. The game's
    // images are then used for both inputs, and only here do they need to be made readable.
    if (!color_view || !depth_view) {
        depth_view = CachedView(d, d.info.pixel_format, vk::ImageAspectFlagBits::eDepth);
        color_view = CachedView(c, c.info.pixel_format, vk::ImageAspectFlagBits::eColor);
        color_image = c.GetImage();
        depth_image = d.GetImage();
        runtime.Transit(d, Layout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
        runtime.Transit(c, Layout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
        runtime.FlushBarriers();
    }
    scheduler.EndRendering();
    vk::CommandBuffer cmd = scheduler.CommandBuffer();
    Barrier(cmd, *ui_color_image, Stage::eAllCommands, {}, Stage::eAllCommands,
            AccessBit::eShaderRead | AccessBit::eShaderWrite, Layout::eUndefined, Layout::eGeneral);
    Barrier(cmd, *motion_image, Stage::eAllCommands, {}, Stage::eAllTransfer,
            AccessBit::eTransferWrite, Layout::eUndefined, Layout::eGeneral);
    cmd.clearColorImage(*motion_image, Layout::eGeneral, vk::ClearColorValue{}, kColorRange);
    MemoryBarrier(cmd, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eComputeShader,
                  AccessBit::eShaderWrite);
    camera_motion.RecordMotion(cmd, depth_view, motion_view, rw, rh);
    Barrier(cmd, *motion_image, Stage::eComputeShader, AccessBit::eShaderWrite, Stage::eAllCommands,
            AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
    CaptureFrameGenInputs(cmd, depth_view, rw, rh);
    const float frame_ms = FrameMs();
    const bool taa = OwnTaa();
    // Hands the UI image from the compute writes of FSR 3.1 and the sharpening pass over to
    // rendering. It also runs after a failed dispatch, so the image is left in the same state
    // either way.
    const auto to_attachment = [&] {
        Barrier(cmd, *ui_color_image, Stage::eAllCommands,
                AccessBit::eShaderRead | AccessBit::eShaderWrite | AccessBit::eTransferWrite,
                Stage::eColorAttachmentOutput,
                AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite, Layout::eGeneral,
                Layout::eGeneral);
    };
    if (taa || UseFsr4() || UseDlss()) {
        Barrier(cmd, *output_image, Stage::eAllCommands, {}, Stage::eAllCommands,
                AccessBit::eShaderRead | AccessBit::eShaderWrite, Layout::eUndefined, Layout::eGeneral);
        // Taken before RecordTaa flips the index. With history_index at 0, image 1 is the one read
        // and image 0 the one written, and `previous` still names image 1 for the dump afterwards.
        const u32 previous = 1 - history_index;
        // The upscaled frame: the own output, or what the FSR 4 front left.
        Fsr4Image out{static_cast<VkImage>(*output_image), static_cast<VkImageView>(output_view),
                      output_width, output_height, VK_FORMAT_R16G16B16A16_SFLOAT,
                      VK_IMAGE_ASPECT_COLOR_BIT};
        bool recorded = true;
        if (taa) {
            RecordTaa(cmd, color_view, depth_view);
            RecordFsr1(cmd);
        } else if (UseFsr4()) {
            const Fsr4Image color{static_cast<VkImage>(color_image),
                                  static_cast<VkImageView>(color_view), rw, rh,
                                  static_cast<VkFormat>(c.info.pixel_format),
                                  VK_IMAGE_ASPECT_COLOR_BIT};
            const Fsr4Image depth{static_cast<VkImage>(depth_image),
                                  static_cast<VkImageView>(depth_view), rw, rh,
                                  static_cast<VkFormat>(d.info.pixel_format),
                                  VK_IMAGE_ASPECT_DEPTH_BIT};
            recorded = RecordFsr4(cmd, color, depth, rw, rh, output_width, output_height, frame_ms,
                                  false, &out);
        } else {
            const Dlss::Resource color{color_image, color_view, c.info.pixel_format,
                                       vk::ImageAspectFlagBits::eColor, rw, rh};
            const Dlss::Resource depth{depth_image, depth_view, d.info.pixel_format,
                                       vk::ImageAspectFlagBits::eDepth, rw, rh};
            recorded = RecordDlss(cmd, color, depth, rw, rh, output_width, output_height, frame_ms,
                                  false);
        }
        // DirectSharpen is tried first, as it gets by without a copy of the picture. When it
        // applies, it puts its own image into `out`, which is why the final image is taken from
        // `out` only below.
        if (recorded && !taa && !DirectSharpen(cmd, out)) {
            ExtraSharpen(cmd, vk::Image{out.image}, false, output_width, output_height,
                         vk::ImageView{out.view});
        }
        const vk::Image upscaled{out.image};
        if (recorded) {
            // The copy runs in the transfer layouts (both images are back in
            // GENERAL after it).
            Barrier(cmd, upscaled, Stage::eAllCommands,
                    AccessBit::eShaderRead | AccessBit::eShaderWrite, Stage::eBlit,
                    AccessBit::eTransferRead, Layout::eGeneral, Layout::eTransferSrcOptimal);
            Barrier(cmd, *ui_color_image, Stage::eAllCommands,
                    AccessBit::eShaderRead | AccessBit::eShaderWrite, Stage::eBlit,
                    AccessBit::eTransferWrite, Layout::eGeneral, Layout::eTransferDstOptimal);
            const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
            const vk::Offset3D end{static_cast<s32>(output_width), static_cast<s32>(output_height),
                                   1};
            const vk::ImageBlit blit{layers, {vk::Offset3D{}, end}, layers, {vk::Offset3D{}, end}};
            // A blit converts the 16-bit float result to the UI image's 8-bit format, which a
            // plain copy could not. Both rectangles have the output size, so nearest filtering
            // maps pixel to pixel.
            cmd.blitImage(upscaled, Layout::eTransferSrcOptimal, *ui_color_image,
                          Layout::eTransferDstOptimal, blit, vk::Filter::eNearest);
            Barrier(cmd, *ui_color_image, Stage::eBlit, AccessBit::eTransferWrite,
                    Stage::eColorAttachmentOutput,
                    AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite,
                    Layout::eTransferDstOptimal, Layout::eGeneral);
            Barrier(cmd, upscaled, Stage::eBlit, AccessBit::eTransferRead, Stage::eAllCommands,
                    AccessBit::eMemoryRead | AccessBit::eMemoryWrite, Layout::eTransferSrcOptimal,
                    Layout::eGeneral);
            reset = false;
            ran_last_frame = true;
            // Dumps are taken only from a successful run, and at this point, because the images
            // are back in GENERAL, the layout DumpImages expects.
            if (const int n = DumpFrame(); n >= 0) {
                DumpImages(cmd, n,
                           {{color_image, rw, rh, 4, "input", "rgba",
                             vk::ImageAspectFlagBits::eColor},
                            {*motion_image, rw, rh, 4, "motion", "rg16f",
                             vk::ImageAspectFlagBits::eColor},
                            {upscaled, output_width, output_height, 8, "output", "rgba16f",
                             vk::ImageAspectFlagBits::eColor}});
                DumpImages(cmd, n, {{depth_image, rw, rh, 4, "depth", "f32",
                                     vk::ImageAspectFlagBits::eDepth}});
                // These two images hold something worth looking at only when the TAA ran with its
                // diagnostics on.
                if (taa && std::getenv("QM_TAA_DIAGNOSTICS") != nullptr) {
                    DumpImages(cmd, n,
                               {{*history[previous], taa_width, taa_height, 16,
                                 "previous_history", "rgba32f", vk::ImageAspectFlagBits::eColor},
                                {*opaque_image, taa_width, taa_height, 8, "history_sample",
                                 "rgba16f", vk::ImageAspectFlagBits::eColor}});
                }
                if (const vk::Image objects = camera_motion.ObjectMotionImage(rw, rh); objects) {
                    DumpImages(cmd, n, {{objects, rw, rh, 16, "objects", "rgba32f",
                                         vk::ImageAspectFlagBits::eColor}});
                }
            }
        }
        if (fsr4) {
            fsr4->ReleaseOutput(static_cast<VkCommandBuffer>(cmd));
        }
        // The scene counts as used up even when nothing was recorded. With ui_active still false,
        // the caller then goes on to RunUiOnly.
        scene_consumed = true;
        if (!recorded) {
            return;
        }
    } else {
        if (!RecordFsr3(cmd, color_image, c.info.pixel_format, color_usage, depth_image,
                        d.info.pixel_format, depth_usage, rw, rh, false, frame_ms)) {
            to_attachment();
            scene_consumed = true;
            return;
        }
        reset = false;
        ran_last_frame = true;
        // FSR 3.1 left its result in the UI image itself, so the extra sharpening works on that
        // image, through its UNORM view.
        ExtraSharpen(cmd, *ui_color_image, true, output_width, output_height, {});
        to_attachment();
        scene_consumed = true;
    }
    ui_active = true;
    // From here on, RedirectColor and RedirectDepth send the passes that use these two slots to
    // the UI images.
    ui_color = ldr_target;
    ui_depth = depth_slot;
}

// Fills the UI image without a temporal run, by stretching the scene, or its proxy, to the output
// size. It is used when the cameras are not ready, the method is off, or RunScaled gave up. Later
// UI draws find the same state as after RunScaled.
void TemporalUpscaler::RunUiOnly(Common::SlotId color, Common::SlotId depth) {
    VideoCore::Image& c = Img(color);
    const vk::Format depth_format =
        depth ? Img(depth).info.pixel_format : vk::Format::eD32SfloatS8Uint;
    EnsureUiResources(output_width, output_height, c.info.pixel_format, depth_format);
    PrepareUiDepth(depth);
    vk::Image source{};
    Layout source_layout = Layout::eGeneral;
    u32 sw = c.info.width;
    u32 sh = c.info.height;
    const SceneTargets::Size scene = scene_targets.RasterSize();
    if ((scene.width != 1920 || scene.height != 1080) && scene_targets.EligibleScene(c)) {
        VideoCore::ImageViewInfo info;
        info.format = c.info.pixel_format;
        const SceneTargets::ProxyView proxy =
            scene_targets.Read(color, info, Stage::eAllTransfer, AccessBit::eTransferRead);
        if (proxy.view) {
            source = proxy.image;
            source_layout = proxy.layout;
            sw = scene.width;
            sh = scene.height;
        }
    }
    // Reached when the raster is not reduced or the proxy could not be had: the game's own image
    // is the source, at its full size.
    if (!source) {
        runtime.Transit(c, Layout::eTransferSrcOptimal, Stage::eAllTransfer,
                        AccessBit::eTransferRead);
        runtime.FlushBarriers();
        source = c.GetImage();
        source_layout = Layout::eTransferSrcOptimal;
    }
    scheduler.EndRendering();
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    Barrier(cmd, *ui_color_image, Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
            Stage::eAllTransfer, AccessBit::eTransferWrite, Layout::eUndefined,
            Layout::eTransferDstOptimal);
    float f = 0.0f;
    // Applies when camera motion is on but no scene depth was seen. f is the share of the width to
    // leave out on each side: with a stage scale of 1 and a canvas 2560 wide it is (1 - 0.75) *
    // 0.5 = 0.125.
    if (camera_motion.Enabled() && !camera_motion.SceneDepth()) {
        f = (1.0f - UiComposition::StageScale() * 1920.0f /
                        static_cast<float>(UiComposition::Canvas().width)) *
            0.5f;
    }
    // The same share is cut from source and destination: at f = 0.125, 240 of 1920 and 480 of 3840
    // pixels on each side. The picture between the bars keeps the scale it would have without
    // them.
    const s32 m = static_cast<s32>(std::lround(sw * f));
    const s32 o = static_cast<s32>(std::lround(ui_width * f));
    // The barrier above discarded the old contents and the blit leaves the side bars out, so they
    // are filled with opaque black first. The barrier after the clear keeps the blit from
    // overtaking it.
    if (o > 0) {
        cmd.clearColorImage(*ui_color_image, Layout::eTransferDstOptimal,
                            vk::ClearColorValue{0.0f, 0.0f, 0.0f, 1.0f}, kColorRange);
        MemoryBarrier(cmd, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eAllTransfer,
                      AccessBit::eTransferWrite);
    }
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageBlit blit{
        layers,
        {vk::Offset3D{m, 0, 0}, vk::Offset3D{static_cast<s32>(sw) - m, static_cast<s32>(sh), 1}},
        layers,
        {vk::Offset3D{o, 0, 0},
         vk::Offset3D{static_cast<s32>(ui_width) - o, static_cast<s32>(ui_height), 1}}};
    // A proxy is read in GENERAL; the blit reads it in TRANSFER_SRC_OPTIMAL
    // and it goes back to GENERAL, where the scene targets keep it.
    const bool proxy = source_layout == Layout::eGeneral;
    if (proxy) {
        Barrier(cmd, source, Stage::eAllTransfer, AccessBit::eTransferRead, Stage::eAllTransfer,
                AccessBit::eTransferRead, Layout::eGeneral, Layout::eTransferSrcOptimal);
    }
    cmd.blitImage(source, proxy ? Layout::eTransferSrcOptimal : source_layout, *ui_color_image,
                  Layout::eTransferDstOptimal, blit, vk::Filter::eLinear);
    if (proxy) {
        Barrier(cmd, source, Stage::eAllTransfer, AccessBit::eTransferRead, Stage::eAllTransfer,
                AccessBit::eTransferRead, Layout::eTransferSrcOptimal, Layout::eGeneral);
    }
    Barrier(cmd, *ui_color_image, Stage::eAllTransfer, AccessBit::eTransferWrite,
            Stage::eColorAttachmentOutput,
            AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite,
            Layout::eTransferDstOptimal, Layout::eGeneral);
    // The history gets nothing from this frame, so the next temporal run must not build on it.
    reset = true;
    ui_active = true;
    scene_consumed = true;
    ui_color = color;
    ui_depth = depth;
}

// ---- Own passes ----

void TemporalUpscaler::RecordTaa(vk::CommandBuffer cmd, vk::ImageView color, vk::ImageView depth) {
    // Waits for whatever wrote colour, depth and motion before the TAA samples them. The caller
    // has already brought those images into GENERAL, so their layouts are not touched here.
    MemoryBarrier(cmd, Stage::eAllCommands, AccessBit::eShaderStorageWrite | AccessBit::eMemoryWrite,
                  Stage::eComputeShader, AccessBit::eShaderSampledRead | AccessBit::eShaderStorageWrite);
    for (const VideoCore::UniqueImage& image : history) {
        // After a reset the old history is worthless and may be discarded. For images just made,
        // Undefined is also the only correct old layout, and EnsureResources sets `reset` whenever
        // it makes them.
        Barrier(cmd, *image, Stage::eAllCommands,
                AccessBit::eShaderStorageWrite | AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
                Stage::eComputeShader, AccessBit::eShaderSampledRead | AccessBit::eShaderStorageWrite,
                reset ? Layout::eUndefined : Layout::eGeneral, Layout::eGeneral);
    }
    // The diagnostic image is written only under a diagnostic mode; its
    // layout must be GENERAL all the same.
    Barrier(cmd, *opaque_image, Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
            Stage::eComputeShader, AccessBit::eShaderStorageWrite, Layout::eUndefined,
            Layout::eGeneral);
    // The result: the output image, or, below the output size, the render-size
    // image the FSR 1 pass reads (written whole every frame).
    const vk::ImageView target = taa_view ? taa_view : output_view;
    if (taa_view) {
        Barrier(cmd, *taa_image, Stage::eAllCommands,
                AccessBit::eMemoryRead | AccessBit::eMemoryWrite, Stage::eComputeShader,
                AccessBit::eShaderStorageWrite, Layout::eUndefined, Layout::eGeneral);
    }
    // History i is written and history 1 - i is read; the flip at the end swaps the roles for the
    // next frame.
    const u32 i = history_index;
    const vk::DescriptorImageInfo images[] = {
        {taa_sampler, color, Layout::eGeneral},           {taa_sampler, depth, Layout::eGeneral},
        {taa_sampler, motion_view, Layout::eGeneral},     {taa_sampler, history_view[1 - i], Layout::eGeneral},
        {{}, target, Layout::eGeneral},                   {{}, history_view[i], Layout::eGeneral},
        {{}, opaque_view, Layout::eGeneral}};
    // Bindings 0 to 3 are sampled and 4 to 6 are storage images, in the order of taa_set. Changing
    // one of the two lists means changing the other and the shader.
    std::array<vk::WriteDescriptorSet, 7> writes{};
    for (u32 b = 0; b < 7; ++b) {
        writes[b] = {{}, b, 0, 1,
                     b < 4 ? vk::DescriptorType::eCombinedImageSampler
                           : vk::DescriptorType::eStorageImage,
                     &images[b]};
    }
    u32 mode = 0;
    if (const char* text = std::getenv("QM_TAA_DIAGNOSTICS"); text != nullptr) {
        // Having the variable set turns the diagnostics on: "7" becomes 3 and "0" becomes 1.
        // SayUnlessWhole gets the value that is used.
        mode = static_cast<u32>(std::clamp(std::atoi(text), 1, 3));
        Platform::Environment::SayUnlessWhole("QM_TAA_DIAGNOSTICS", text, 1, 3, "1, 2 or 3",
                                              std::to_string(mode));
    }
    // Switches 51 to 55 go into bits 8 to 12 of the mode, above the diagnostic number. That is why
    // the tests below mask the low byte and do not compare the whole word with 0.
    mode |= static_cast<u32>((Common::DisabledOptimizations::Load() >> 51) & 0x1F) << 8;
    struct Params {
        float jitter[2];
        u32 reset_history;
        u32 mode;
        std::array<float, 12> depth;
    } params{{jitter_offset[0], jitter_offset[1]}, reset ? 1u : 0u, mode,
             camera_motion.TaaDepthParameters()};
    // Two floats, two words and twelve floats make 64 bytes, the push constant range that
    // CreatePipelines gave the layout.
    static_assert(sizeof(Params) == 64);
    static u32 diagnostic_frames = 0;
    // Limits the log to the first 16 diagnostic frames of the process, as the counter is compared
    // before it is raised.
    if ((mode & 0xFF) != 0 && diagnostic_frames++ <= 15) {
        std::printf("TAA diagnostic: reset=%u jitter=%.6f,%.6f mode=%u\n", params.reset_history,
                    jitter_offset[0], jitter_offset[1], mode);
        std::fflush(stdout);
    }
    const u32 gx = (taa_width + 7) / 8;
    const u32 gy = (taa_height + 7) / 8;
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, taa_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, taa_layout, 0, writes);
    cmd.pushConstants(taa_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(params), &params);
    cmd.dispatch(gx, gy, 1);
    const float strength = std::clamp(Sharpness(), 0.0f, 2.0f);
    // Sharpening reads the history just written and overwrites the target. The history itself
    // stays unsharpened; otherwise the next frame would build on it and the effect would grow from
    // frame to frame. Diagnostic pictures are left as they are.
    if (QmSettings::Get().sharpen.load() && strength > 0.0f && (mode & 0xFF) == 0) {
        MemoryBarrier(cmd, Stage::eComputeShader, AccessBit::eShaderStorageWrite,
                      Stage::eComputeShader,
                      AccessBit::eShaderStorageRead | AccessBit::eShaderStorageWrite);
        DispatchRcas(cmd, rcas_hdr, history_view[i], target, strength, taa_width, taa_height);
    }
    history_index = 1 - i;
}

void TemporalUpscaler::RecordFsr1(vk::CommandBuffer cmd) {
    // No such view means that the render size equals the output size; the TAA has then written
    // output_image directly and there is nothing to enlarge.
    if (!taa_view) {
        return;
    }
    // EASU samples the TAA result and writes the pass's own output image,
    // which is then copied into the output image the run goes on with.
    Barrier(cmd, *taa_image, Stage::eComputeShader, AccessBit::eShaderStorageWrite,
            Stage::eComputeShader, AccessBit::eShaderSampledRead, Layout::eGeneral,
            Layout::eShaderReadOnlyOptimal);
    HostPasses::FsrPass::Settings settings;
    settings.enable = true;
    settings.use_rcas = false;  // the TAA pass has sharpened as the settings ask
    fsr1.Render(cmd, taa_view, vk::Extent2D{taa_width, taa_height}, vk::Extent2D{kept.ow, kept.oh},
                settings, false);
    // Asked for after Render, as it names the image that call wrote.
    const vk::Image upscaled = fsr1.LastOutput();
    Barrier(cmd, upscaled, Stage::eAllCommands, AccessBit::eShaderRead, Stage::eCopy,
            AccessBit::eTransferRead, Layout::eShaderReadOnlyOptimal, Layout::eTransferSrcOptimal);
    Barrier(cmd, *output_image, Stage::eAllCommands,
            AccessBit::eShaderRead | AccessBit::eShaderWrite, Stage::eCopy,
            AccessBit::eTransferWrite, Layout::eGeneral, Layout::eTransferDstOptimal);
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::ImageCopy region{layers, {}, layers, {}, vk::Extent3D{kept.ow, kept.oh, 1}};
    cmd.copyImage(upscaled, Layout::eTransferSrcOptimal, *output_image,
                  Layout::eTransferDstOptimal, region);
    // Returns the pass's image to the layout it was found in, and the output image to GENERAL,
    // which the sharpening, the merge and the blit that follow expect.
    Barrier(cmd, upscaled, Stage::eCopy, AccessBit::eTransferRead, Stage::eComputeShader,
            AccessBit::eShaderRead, Layout::eTransferSrcOptimal, Layout::eShaderReadOnlyOptimal);
    Barrier(cmd, *output_image, Stage::eCopy, AccessBit::eTransferWrite, Stage::eAllCommands,
            AccessBit::eShaderRead | AccessBit::eShaderWrite, Layout::eTransferDstOptimal,
            Layout::eGeneral);
}

void TemporalUpscaler::ExtraSharpen(vk::CommandBuffer cmd, vk::Image target, bool ldr, u32 width,
                                    u32 height, vk::ImageView view) {
    // The FSR 4.1 back ends do not sharpen; the others already sharpened
    // with up to 1.0 of it.
    const int upscaler = QmSettings::Get().upscaler.load();
    // Settings 3 and 6 get the whole strength here; for the rest 1.0 is taken off, which their own
    // sharpening has covered. A setting of 1.4 leaves 0.4 after FSR 3.1, while 0.8 leaves -0.2 and
    // the pass is skipped.
    const bool unsharpened = UseFsr4() && (upscaler == 3 || upscaler == 6);
    const float strength = std::clamp(Sharpness(), 0.0f, 2.0f) - (unsharpened ? 0.0f : 1.0f);
    if (!QmSettings::Get().sharpen.load() || strength <= 0.0f) {
        return;
    }
    // The copy is kept from frame to frame and remade only for another size. The wait is needed
    // because earlier submitted work may still use the old one.
    if (extra_width != width || extra_height != height) {
        scheduler.WaitSubmitted();
        DestroyView(extra_copy_view);
        MakeImage(extra_copy, vk::Format::eR32G32B32A32Sfloat, width, height,
                  vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eStorage);
        extra_copy_view = MakeView(*extra_copy, vk::Format::eR32G32B32A32Sfloat,
                                   vk::ImageAspectFlagBits::eColor);
        extra_width = width;
        extra_height = height;
    }
    vk::ImageView destination = view ? view : output_view;
    if (ldr) {
        // The UI image may be sRGB, which is written as storage through a plain UNORM view. The
        // view is kept until EnsureUiResources remakes the image, so with `ldr` the target has to
        // be the UI image.
        if (!ldr_storage_view) {
            ldr_storage_view = MakeView(target, vk::Format::eR8G8B8A8Unorm,
                                        vk::ImageAspectFlagBits::eColor);
        }
        destination = ldr_storage_view;
    }
    Barrier(cmd, target, Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
            Stage::eBlit, AccessBit::eTransferRead, Layout::eGeneral, Layout::eGeneral);
    Barrier(cmd, *extra_copy, Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
            Stage::eBlit, AccessBit::eTransferWrite, Layout::eUndefined, Layout::eGeneral);
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    const vk::Offset3D end{static_cast<s32>(width), static_cast<s32>(height), 1};
    // The filter reads the neighbours of each pixel. If it read and wrote the same image, it would
    // mix in pixels already sharpened, so the source is a copy.
    cmd.blitImage(target, Layout::eGeneral, *extra_copy, Layout::eGeneral,
                  vk::ImageBlit{layers, {vk::Offset3D{}, end}, layers, {vk::Offset3D{}, end}},
                  vk::Filter::eNearest);
    Barrier(cmd, *extra_copy, Stage::eBlit, AccessBit::eTransferWrite, Stage::eComputeShader,
            AccessBit::eShaderStorageRead, Layout::eGeneral, Layout::eGeneral);
    Barrier(cmd, target, Stage::eBlit, AccessBit::eTransferRead, Stage::eComputeShader,
            AccessBit::eShaderStorageWrite, Layout::eGeneral, Layout::eGeneral);
    DispatchRcas(cmd, ldr ? rcas_ldr : rcas_hdr, extra_copy_view, destination, strength, width,
                 height);
    Barrier(cmd, target, Stage::eComputeShader, AccessBit::eShaderStorageWrite, Stage::eAllCommands,
            AccessBit::eMemoryRead | AccessBit::eMemoryWrite, Layout::eGeneral, Layout::eGeneral);
}

// Sharpens the FSR 4.1 result from its own image straight into direct_target, which saves the copy
// ExtraSharpen makes. On success `image` names the sharpened picture and the caller must go on
// with that; on false it is unchanged and ExtraSharpen takes over.
bool TemporalUpscaler::DirectSharpen(vk::CommandBuffer cmd, Fsr4Image& image) {
    const QmSettings::Values& settings = QmSettings::Get();
    const int upscaler = settings.upscaler.load();
    const float strength = std::clamp(Sharpness(), 0.0f, 2.0f);
    if (!UseFsr4() || (upscaler != 3 && upscaler != 6) || !settings.sharpen.load() ||
        strength <= 0.0f || image.format != VK_FORMAT_R16G16B16A16_SFLOAT ||
        image.view == VK_NULL_HANDLE || image.width == 0 || image.height == 0) {
        return false;
    }
    const u32 width = image.width;
    const u32 height = image.height;
    // As with the extra copy, the target is remade only for a new size, after waiting for
    // submitted work that may still use it.
    if (direct_width != width || direct_height != height) {
        scheduler.WaitSubmitted();
        DestroyView(direct_view);
        MakeImage(direct_target, vk::Format::eR16G16B16A16Sfloat, width, height,
                  vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                      vk::ImageUsageFlagBits::eStorage);
        direct_view = MakeView(*direct_target, vk::Format::eR16G16B16A16Sfloat,
                               vk::ImageAspectFlagBits::eColor);
        direct_width = width;
        direct_height = height;
    }
    Barrier(cmd, vk::Image{image.image}, Stage::eAllCommands,
            AccessBit::eMemoryRead | AccessBit::eMemoryWrite, Stage::eComputeShader,
            AccessBit::eShaderStorageRead, Layout::eGeneral, Layout::eGeneral);
    Barrier(cmd, *direct_target, Stage::eAllCommands,
            AccessBit::eMemoryRead | AccessBit::eMemoryWrite, Stage::eComputeShader,
            AccessBit::eShaderStorageWrite, Layout::eUndefined, Layout::eGeneral);
    DispatchRcas(cmd, rcas_direct, vk::ImageView{image.view}, direct_view, strength, width, height);
    Barrier(cmd, *direct_target, Stage::eComputeShader, AccessBit::eShaderStorageWrite,
            Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
            Layout::eGeneral, Layout::eGeneral);
    image = {static_cast<VkImage>(*direct_target), static_cast<VkImageView>(direct_view), width,
             height, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT};
    return true;
}

// Binds source and destination as storage images, so both must be in GENERAL. No barrier is
// recorded here: the caller orders what wrote the source before this and what reads the
// destination after it.
void TemporalUpscaler::DispatchRcas(vk::CommandBuffer cmd, vk::Pipeline pipeline,
                                    vk::ImageView source, vk::ImageView destination,
                                    float strength, u32 width, u32 height) {
    const vk::DescriptorImageInfo images[] = {{{}, source, Layout::eGeneral},
                                              {{}, destination, Layout::eGeneral}};
    const std::array<vk::WriteDescriptorSet, 2> writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageImage, &images[0]},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &images[1]}};
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, rcas_layout, 0, writes);
    cmd.pushConstants(rcas_layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &strength);
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

// ---- Reactive mask ----

void TemporalUpscaler::OnBlendedSceneDraw() {
    const int upscaler = QmSettings::Get().upscaler.load();
    // Runs at the first blended draw into the scene: what the colour target holds then is the
    // opaque scene alone. The copy is later compared with the finished scene to make the mask.
    if (opaque_taken || !scene_color || !enabled || failed || upscaler < 1 || upscaler > 6 ||
        Bit(24) || !ReactiveOn()) {
        return;
    }
    // Set before the checks that follow, so a frame whose target does not fit is not tried again
    // at each further blended draw.
    opaque_taken = true;
    VideoCore::Image& c = Img(scene_color);
    const SceneTargets::Size scene = scene_targets.RasterSize();
    const bool reduced = (scene.width != 1920 || scene.height != 1080) &&
                         scene_targets.EligibleScene(c);
    // The size of what will be copied: the proxy's raster size, else the configured render size in
    // scaled mode, else the game image's own. OnSceneComposite works it out the same way, and both
    // have to agree with what the run later asks for.
    u32 rw = reduced ? scene.width : (Scaled() ? render_width : c.info.width);
    u32 rh = reduced ? scene.height : (Scaled() ? render_height : c.info.height);
    if (c.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        !(c.backing_image->image.CreateInfo().usage & vk::ImageUsageFlagBits::eTransferSrc)) {
        return;
    }
    // Also passed as the HDR flag, since the in-place run upscales the HDR scene colour and the
    // scaled run the tonemapped picture. With other values than Run or RunScaled use, the
    // resources would be remade twice in a frame.
    const bool in_place = !Scaled();
    if (!EnsureResources(rw, rh, in_place ? c.info.width : output_width,
                         in_place ? c.info.height : output_height, in_place)) {
        failed = true;
        return;
    }
    scheduler.EndRendering();
    vk::Image source{};
    Layout layout = Layout::eGeneral;
    if (reduced) {
        VideoCore::ImageViewInfo info;
        info.format = c.info.pixel_format;
        const SceneTargets::ProxyView proxy =
            scene_targets.Read(scene_color, info, Stage::eAllTransfer, AccessBit::eTransferRead);
        source = proxy.image;
        layout = proxy.layout;
    }
    if (!source) {
        runtime.Transit(c, Layout::eTransferSrcOptimal, Stage::eAllTransfer,
                        AccessBit::eTransferRead);
        runtime.FlushBarriers();
        source = c.GetImage();
        layout = Layout::eTransferSrcOptimal;
    }
    // The handles and sizes are captured as values, so the recorded work does not depend on
    // members that may have changed by the time it runs.
    scheduler.Record([opaque = *opaque_image, source, layout, rw, rh](vk::CommandBuffer cmd) {
        Barrier(cmd, opaque, Stage::eComputeShader, {}, Stage::eAllTransfer,
                AccessBit::eTransferWrite, Layout::eUndefined, Layout::eGeneral);
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        cmd.copyImage(source, layout, opaque, Layout::eGeneral,
                      vk::ImageCopy{layers, {}, layers, {}, vk::Extent3D{rw, rh, 1}});
        Barrier(cmd, opaque, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eComputeShader,
                AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
    });
    opaque_valid = true;
}

void TemporalUpscaler::OnSceneComposite() {
    // Makes the mask when the scene is finished, if a copy exists and none was made yet. In scaled
    // mode this is the only place for it, since RunScaled does not call RecordReactive.
    if (!opaque_valid || reactive_recorded || failed || !ReactiveOn() || !scene_color) {
        return;
    }
    VideoCore::Image& c = Img(scene_color);
    const SceneTargets::Size scene = scene_targets.RasterSize();
    const bool reduced = (scene.width != 1920 || scene.height != 1080) &&
                         scene_targets.EligibleScene(c);
    const u32 rw = reduced ? scene.width : (Scaled() ? render_width : c.info.width);
    const u32 rh = reduced ? scene.height : (Scaled() ? render_height : c.info.height);
    // The mask pass covers the size in `kept`. If the scene has another size, its pixels would not
    // line up with the opaque copy. The scene must also allow storage use, because the pass binds
    // it that way.
    if (rw != kept.rw || rh != kept.rh ||
        !(c.backing_image->image.CreateInfo().usage & vk::ImageUsageFlagBits::eStorage)) {
        return;
    }
    scheduler.EndRendering();
    if (reduced) {
        VideoCore::ImageViewInfo info;
        info.format = c.info.pixel_format;
        const SceneTargets::ProxyView proxy =
            scene_targets.Read(scene_color, info, Stage::eComputeShader, AccessBit::eShaderRead);
        if (proxy.view) {
            reactive_recorded = RecordReactive(proxy.view);
        }
        return;
    }
    // A view for this one use, destroyed once the recorded work is done with it. The deferral has
    // to come after the recording below.
    const vk::ImageView view = MakeView(c.GetImage(), vk::Format::eR16G16B16A16Sfloat,
                                        vk::ImageAspectFlagBits::eColor);
    runtime.Transit(c, Layout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
    runtime.FlushBarriers();
    reactive_recorded = RecordReactive(view);
    scheduler.DeferOperation([device = device, view] { device.destroyImageView(view); });
}

// Records the pass that takes the opaque copy and the finished scene and writes the mask, tuned by
// three settings. `scene` must be in GENERAL, have the size in `kept` and live until the work has
// run. False means no mask: there was no opaque copy, or the mask is off.
bool TemporalUpscaler::RecordReactive(vk::ImageView scene) {
    if (!opaque_valid || !ReactiveOn()) {
        return false;
    }
    const QmSettings::Values& settings = QmSettings::Get();
    const std::array<float, 3> push{settings.reactive_scale.load(), settings.reactive_max.load(),
                                    settings.reactive_threshold.load()};
    scheduler.Record([image = *reactive_image, opaque = opaque_view, scene,
                      reactive = reactive_view, pipeline = reactive_pipeline,
                      layout = reactive_layout, push, w = kept.rw,
                      h = kept.rh](vk::CommandBuffer cmd) {
        Barrier(cmd, image, Stage::eAllCommands, {}, Stage::eComputeShader, AccessBit::eShaderWrite,
                Layout::eUndefined, Layout::eGeneral);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const vk::DescriptorImageInfo images[] = {{{}, opaque, Layout::eGeneral},
                                                  {{}, scene, Layout::eGeneral},
                                                  {{}, reactive, Layout::eGeneral}};
        std::array<vk::WriteDescriptorSet, 3> writes{};
        for (u32 i = 0; i < 3; ++i) {
            writes[i] = {{}, i, 0, 1, vk::DescriptorType::eStorageImage, &images[i]};
        }
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, 12, push.data());
        cmd.dispatch((w + 7) / 8, (h + 7) / 8, 1);
        Barrier(cmd, image, Stage::eComputeShader, AccessBit::eShaderWrite, Stage::eAllCommands,
                AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
    });
    return true;
}

// ---- HUD-less capture ----

bool TemporalUpscaler::HudlessWanted() const {
    // Someone must want the picture: either it was asked for directly, or a frame generator is
    // attached and wanted. The environment switch overrules both.
    return HudlessAllowed() &&
           (hudless_requested || (frame_generator != nullptr && FrameGenerator::Wanted()));
}

// Copies a picture into hudless_image and passes it on to the frame generator. The source must
// already be in TRANSFER_SRC_OPTIMAL and is left there, so the caller decides which layout
// follows.
void TemporalUpscaler::CopyHudless(vk::CommandBuffer cmd, vk::Image source, vk::Format format,
                                   u32 width, u32 height) {
    // The last published description doubles as the key for the image kept. A new format or size
    // waits for submitted work before the old view and image go.
    if (!hudless_image || hudless_frame.format != format || hudless_frame.width != width ||
        hudless_frame.height != height) {
        scheduler.WaitSubmitted();
        DestroyView(hudless_view);
        MakeImage(hudless_image, format, width, height,
                  vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                      vk::ImageUsageFlagBits::eSampled);
        hudless_view = MakeView(*hudless_image, format, vk::ImageAspectFlagBits::eColor);
    }
    Barrier(cmd, *hudless_image, Stage::eAllCommands, AccessBit::eMemoryRead, Stage::eAllTransfer,
            AccessBit::eTransferWrite, Layout::eUndefined, Layout::eTransferDstOptimal);
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    cmd.copyImage(source, Layout::eTransferSrcOptimal, *hudless_image, Layout::eTransferDstOptimal,
                  vk::ImageCopy{layers, {}, layers, {}, vk::Extent3D{width, height, 1}});
    Barrier(cmd, *hudless_image, Stage::eAllTransfer, AccessBit::eTransferWrite, Stage::eAllCommands,
            AccessBit::eShaderRead | AccessBit::eTransferRead, Layout::eTransferDstOptimal,
            Layout::eGeneral);
    // Carries the number of the frame start, by which a reader can tell this frame's picture from
    // one left over from an earlier frame.
    hudless_frame = {*hudless_image, hudless_view, format, width, height, frame_starts};
    if (frame_generator != nullptr) {
        // The source is still in the transfer-source layout.
        frame_generator->CaptureHudless(cmd, source, format, width, height);
    }
}

void TemporalUpscaler::CaptureFrameGenInputs(vk::CommandBuffer cmd, vk::ImageView depth_view,
                                             u32 width, u32 height) {
    if (frame_generator == nullptr || !FrameGenerator::Wanted() || framegen_captured) {
        return;
    }
    // Set before the generator is asked, so that a capture it declines is not tried again in the
    // same frame.
    framegen_captured = true;
    const vk::ImageView motion = frame_generator->BeginCapture(cmd, depth_view, width, height);
    if (!motion) {
        return;
    }
    // The generator's own motion image, from the same camera motion.
    camera_motion.RecordMotion(cmd, depth_view, motion, width, height);
    FrameGenCamera camera{};
    camera.near_plane = camera_motion.Near();
    camera.far_plane = camera_motion.FarPlane(camera.far_plane);
    camera.vertical_fov = camera_motion.VerticalFov();
    camera.world_camera_valid = camera_motion.WorldCamera(camera.world_camera.data());
    camera.clip_transforms_valid =
        camera_motion.ClipTransforms(camera.projection.data(), camera.clip_to_prev_clip.data(),
                                     camera.prev_clip_to_clip.data());
    // Closes what BeginCapture opened, so it comes after the motion was recorded into the view
    // that call returned. The jitter is passed unsigned-flipped, as OnFrameStart chose it, along
    // with whether the cameras can be relied on.
    frame_generator->EndCapture(cmd, jitter_offset, CameraReady(), camera);
}

// The in-place case: the game's own target is copied at the draw that starts the UI. Targets that
// are not 8-bit are passed over. The image stays in the transfer layout as the runtime noted it,
// so the runtime can move it on from there.
void TemporalUpscaler::CaptureHudless(Common::SlotId slot) {
    if (!HudlessWanted() || !slot) {
        return;
    }
    VideoCore::Image& image = Img(slot);
    if (!IsLdrFormat(image.info.pixel_format)) {
        return;
    }
    scheduler.EndRendering();
    runtime.Transit(image, Layout::eTransferSrcOptimal, Stage::eAllTransfer, AccessBit::eTransferRead);
    runtime.FlushBarriers();
    CopyHudless(scheduler.CommandBuffer(), image.GetImage(), image.info.pixel_format,
                image.info.width, image.info.height);
}

// The scaled case: OnDraw calls this right after a run has filled the UI image and before the UI
// is drawn into it, so the picture is the scene alone. The image goes back to GENERAL for the UI
// passes that follow.
void TemporalUpscaler::CaptureHudlessUi() {
    if (!ui_active || !ui_color_image || !HudlessWanted() || !IsLdrFormat(ui_color_format)) {
        return;
    }
    scheduler.EndRendering();
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    Barrier(cmd, *ui_color_image, Stage::eAllCommands, AccessBit::eMemoryWrite, Stage::eAllTransfer,
            AccessBit::eTransferRead, Layout::eGeneral, Layout::eTransferSrcOptimal);
    CopyHudless(cmd, *ui_color_image, ui_color_format, ui_width, ui_height);
    Barrier(cmd, *ui_color_image, Stage::eAllTransfer, AccessBit::eTransferRead,
            Stage::eColorAttachmentOutput,
            AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite,
            Layout::eTransferSrcOptimal, Layout::eGeneral);
}

// ---- Dumps ----

int TemporalUpscaler::DumpFrame() {
    // Decides whether this frame is dumped and under which number; -1 means no. For 8 frames, the
    // frame that finds the trigger returns 0 and sets remaining to 7, and the next seven calls
    // return 1 to 7.
    static const char* const trigger = std::getenv("QM_DUMP_TRIGGER");
    static u32 calls = 0;
    static int remaining = 0;
    static int next = 0;
    if (trigger == nullptr || *trigger == 0) {
        return -1;
    }
    if (remaining > 0) {
        --remaining;
        return next++;
    }
    // Removing the file is both the test and the receipt: it succeeds once per trigger file.
    // Looking only at each 30th call keeps file system access out of most frames.
    if (++calls % 30 != 0 || std::remove(trigger) != 0) {
        return -1;
    }
    const char* frames = std::getenv("QM_DUMP_FRAMES");
    int count = frames != nullptr ? std::atoi(frames) : 8;
    count = count < 2 ? 1 : count;
    Platform::Environment::SayUnlessWhole("QM_DUMP_FRAMES", frames, 1, INT32_MAX,
                                          "a whole number of frames from 1 up",
                                          std::to_string(count));
    remaining = count - 1;
    next = 1;
    return 0;
}

void TemporalUpscaler::DumpImages(vk::CommandBuffer cmd, int frame,
                                  std::initializer_list<DumpImage> images) {
    static const std::string dir = [] {
        const char* text = std::getenv("QM_DUMP_DIR");
        return std::string{text != nullptr && *text != 0 ? text : "out/dump"};
    }();
    static const bool writable = [] {
        // Asked once and remembered, so the directory has to exist and be writable when the first
        // dump is taken.
        if (::access(dir.c_str(), W_OK | X_OK) == 0) {
            return true;
        }
        std::printf("Dump: cannot write to %s (%s); no dumps\n", dir.c_str(),
                    std::strerror(errno));
        std::fflush(stdout);
        return false;
    }();
    if (!writable) {
        return;
    }
    MemoryBarrier(cmd, Stage::eAllCommands, AccessBit::eMemoryWrite, Stage::eAllTransfer,
                  AccessBit::eTransferRead);
    for (const DumpImage& image : images) {
        // The caller states the bytes per pixel, which must fit the format of the aspect copied: 8
        // for rgba16f, 4 for a 32-bit depth. The copy below packs the rows tightly, so this is the
        // exact size of the file.
        const u64 bytes = u64{image.width} * image.height * image.bytes_per_pixel;
        // Shared, because the deferred write below has to keep the buffer alive after this
        // function has returned.
        auto buffer = std::make_shared<VideoCore::Buffer>(instance, 0, bytes,
                                                          VideoCore::MemoryType::HostCached, "dump");
        if (buffer->MappedData().size() < bytes) {
            std::printf("Dump: no host memory for %s\n", image.name);
            continue;
        }
        const vk::BufferImageCopy copy{0,
                                       0,
                                       0,
                                       {image.aspect, 0, 0, 1},
                                       {},
                                       vk::Extent3D{image.width, image.height, 1}};
        // A colour image is read in TRANSFER_SRC_OPTIMAL and put back in
        // GENERAL; a depth image, whose stencil aspect would have to move
        // with it, is read in GENERAL.
        const bool color = image.aspect == vk::ImageAspectFlagBits::eColor;
        if (color) {
            Barrier(cmd, image.image, Stage::eAllTransfer, AccessBit::eTransferRead,
                    Stage::eAllTransfer, AccessBit::eTransferRead, Layout::eGeneral,
                    Layout::eTransferSrcOptimal);
        }
        cmd.copyImageToBuffer(image.image, color ? Layout::eTransferSrcOptimal : Layout::eGeneral,
                              buffer->Handle(), copy);
        if (color) {
            Barrier(cmd, image.image, Stage::eAllTransfer, AccessBit::eTransferRead,
                    Stage::eAllCommands, AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
                    Layout::eTransferSrcOptimal, Layout::eGeneral);
        }
        char name[512];
        std::snprintf(name, sizeof(name), "%s/f%03d_%s_%ux%u_%s.raw", dir.c_str(), frame,
                      image.name, image.width, image.height, image.format);
        scheduler.DeferPriorityOperation([buffer, bytes, path = std::string{name}] {
            // The memory is cached on the host, so the GPU's writes must be made visible before
            // the bytes are read.
            buffer->Invalidate(0, bytes);
            if (!Platform::ReplaceFile(path, buffer->MappedData().data(), bytes)) {
                std::printf("Dump: cannot write %s\n", path.c_str());
                std::fflush(stdout);
            }
        });
    }
    MemoryBarrier(cmd, Stage::eAllTransfer, {}, Stage::eAllCommands, {});
    std::printf("Dump: frame %d -> %s\n", frame, dir.c_str());
    std::fflush(stdout);
}

// ---- Redirection ----

bool TemporalUpscaler::RedirectColor(Common::SlotId slot, const VideoCore::ImageViewInfo& view,
                                     Target& target) {
    // Two kinds of target are redirected. A draw into the UI's colour target goes to the UI image,
    // through a view in the format the game asked for. The channel mapping stays the identity, as
    // Vulkan demands of attachments.
    if (ui_active && slot == ui_color && ui_color_image) {
        target = {Mirror(*ui_color_image, ui_color_mirrors, view.format, {}), Layout::eGeneral,
                  output_width, output_height, true};
        return true;
    }
    VideoCore::Image& image = Img(slot);
    const u64 address = image.cpu_addr;
    if (!FrameCapture::IsDisplayBuffer(address)) {
        // display_redirect is set only at a frame start, so rendering into a target that is
        // neither the UI's nor a display buffer ends the redirection for the rest of the frame.
        display_redirect = false;
        return false;
    }
    // The table is shared with DisplayOverride, which takes the same lock.
    std::scoped_lock lock{display_mutex};
    std::unique_ptr<DisplayImage>& entry = displays[address];
    if (!entry) {
        entry = std::make_unique<DisplayImage>();
        entry->image = VideoCore::UniqueImage{device, instance.GetAllocator()};
    }
    DisplayImage& host = *entry;
    // The game draws this buffer itself, so the host buffer must no longer be offered:
    // DisplayOverride then finds it inactive and returns false.
    if (!display_redirect) {
        host.active = false;
        return false;
    }
    const vk::Format format = image.info.pixel_format;
    if (!host.image || host.format != format || host.width != output_width ||
        host.height != output_height) {
        // The old image may still be in use by submitted work, so the GPU is waited for before its
        // views and the image are replaced. The list is cleared for the reason given at Mirror.
        scheduler.Finish();
        for (MirrorView& mirror : host.mirrors) {
            DestroyView(mirror.view);
        }
        host.mirrors.clear();
        std::printf("Display: host buffer %ux%u (live)\n", output_width, output_height);
        std::fflush(stdout);
        MakeImage(host.image, format, output_width, output_height,
                  vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                      vk::ImageUsageFlagBits::eColorAttachment,
                  vk::ImageCreateFlagBits::eMutableFormat);
        host.format = format;
        host.width = output_width;
        host.height = output_height;
    }
    scheduler.EndRendering();
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    // Has to happen before the barrier below, which discards what the buffer holds. An inactive
    // buffer has no presented picture to dump, so the request stays open.
    if (present_dumps_pending > 0 && host.active) {
        // The host buffer still holds the last presented picture.
        --present_dumps_pending;
        static int number = 0;
        const bool bgra = format == vk::Format::eB8G8R8A8Unorm ||
                          format == vk::Format::eB8G8R8A8Srgb;
        // The presenter left it in SHADER_READ_ONLY_OPTIMAL when it took it.
        Barrier(cmd, *host.image, Stage::eAllCommands, AccessBit::eShaderRead, Stage::eAllTransfer,
                AccessBit::eTransferRead, Layout::eShaderReadOnlyOptimal, Layout::eGeneral);
        DumpImages(cmd, number++,
                   {{*host.image, host.width, host.height, 4, "present", bgra ? "bgra" : "rgba",
                     vk::ImageAspectFlagBits::eColor}});
    }
    // The old picture is given up, so the pass that follows has to draw the whole buffer.
    Barrier(cmd, *host.image, Stage::eAllCommands, {}, Stage::eColorAttachmentOutput,
            AccessBit::eColorAttachmentWrite, Layout::eUndefined, Layout::eGeneral);
    host.active = true;
    target = {Mirror(*host.image, host.mirrors, view.format, {}), Layout::eGeneral, output_width,
              output_height, false};
    return true;
}

// The counterpart to the UI case of RedirectColor. ui_depth follows the game's depth target in
// OnDraw, so a UI pass gets colour and depth of the same output size.
bool TemporalUpscaler::RedirectDepth(Common::SlotId slot, Target& target) {
    if (ui_active && slot == ui_depth && ui_depth_image) {
        target = {ui_depth_view, Layout::eGeneral, output_width, output_height, true};
        return true;
    }
    return false;
}

bool TemporalUpscaler::RedirectSampled(Common::SlotId slot, const VideoCore::ImageViewInfo& view,
                                       vk::ImageView& out_view, vk::ImageLayout& out_layout) {
    // Serves the display pass, which samples the UI's colour target in the frame after it was
    // drawn. ui_color is not cleared at a frame start, so it still names that target, and
    // display_redirect says that the picture is in the own image.
    if (slot != ui_color || !display_redirect || !ui_color_image) {
        return false;
    }
    // One barrier per frame is enough to order the UI's rendering before the reads. Rendering is
    // ended first, because this barrier cannot be recorded inside the pass that is about to
    // sample.
    if (!ui_sampled_barrier) {
        ui_sampled_barrier = true;
        scheduler.EndRendering();
        scheduler.Record([image = *ui_color_image](vk::CommandBuffer cmd) {
            Barrier(cmd, image, Stage::eColorAttachmentOutput, AccessBit::eColorAttachmentWrite,
                    Stage::eAllCommands, AccessBit::eShaderRead, Layout::eGeneral, Layout::eGeneral);
        });
    }
    // Unlike an attachment, a sampled view keeps the channel mapping the game asked for.
    out_view = Mirror(*ui_color_image, ui_color_mirrors, view.format, view.mapping);
    out_layout = Layout::eGeneral;
    return true;
}

// Gives the presenter the host buffer that stands in for the game's display buffer at this
// address. False means that there is none, or that the game drew its own buffer last, which is
// then to be shown.
bool TemporalUpscaler::DisplayOverride(u64 address, Display& display) {
    std::scoped_lock lock{display_mutex};
    const auto it = displays.find(address);
    if (it == displays.end() || !it->second->active) {
        return false;
    }
    const DisplayImage& host = *it->second;
    display = {*host.image, host.format, host.width, host.height};
    static const char* const trigger = std::getenv("QM_PRESENT_DUMP_TRIGGER");
    // As in DumpFrame, removing the file accepts the request. Here it only sets the count; the
    // picture is written by RedirectColor when the buffer is next about to be drawn over. A new
    // trigger is looked at only when the earlier count is used up.
    if (present_dumps_pending == 0 && trigger != nullptr && *trigger != 0 &&
        std::remove(trigger) == 0) {
        const char* text = std::getenv("QM_PRESENT_DUMP_COUNT");
        const int count = text != nullptr ? std::atoi(text) : 1;
        present_dumps_pending = count < 2 ? 1 : count;
        Platform::Environment::SayUnlessWhole("QM_PRESENT_DUMP_COUNT", text, 1, INT32_MAX,
                                              "a whole number of frames from 1 up",
                                              std::to_string(present_dumps_pending));
    }
    return true;
}

} // namespace Vulkan
