// The camera-motion tracker and its debug overlay.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/disabled_optimizations.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

namespace CameraMotionShaders {
#include "host_shaders/camera_motion_comp.h"
#include "host_shaders/camera_motion_debug_comp.h"
} // namespace CameraMotionShaders

namespace CameraMath {

using Mat4 = std::array<float, 16>;

/// R = a x b for two 3 x 4 affine matrices (implied last row 0 0 0 1).
std::array<float, 12> Affine(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    // Composes the maps so that b acts on a column vector first and a second; Reprojection relies
    // on this order.
    std::array<float, 12> r{};
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            // The implied last row of b is 0 0 0 1, so only column 3 picks up a's translation.
            // With a's rotation the identity, a[3] = 2 and b[3] = 5, r[3] becomes 7.
            float sum = j == 3 ? a[4 * i + 3] : 0.0f;
            for (u32 k = 0; k < 3; ++k) {
                sum += a[4 * i + k] * b[4 * k + j];
            }
            r[4 * i + j] = sum;
        }
    }
    return r;
}

/// The row-vector form of a 3 x 4 affine matrix.
Mat4 RowForm(const std::array<float, 12>& m) {
    // Transposes the matrix, so points multiply from the left as rows. The translation moves from
    // column 3 to the last row: m[3] lands in t[12], m[7] in t[13] and m[11] in t[14].
    Mat4 t{};
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 3; ++c) {
            t[4 * r + c] = m[4 * c + r];
        }
    }
    t[15] = 1.0f;
    return t;
}

// Row-major product a x b. With row vectors, a is applied first, so chains built from it read left
// to right.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (u32 k = 0; k < 4; ++k) {
                sum += a[4 * i + k] * b[4 * k + j];
            }
            r[4 * i + j] = sum;
        }
    }
    return r;
}

// A row vector (x, y, z, 1) times this matrix gives (x * p[0], y * p[1], z * p[2] + p[3], z). View
// depth thus becomes clip w, and only four numbers describe the projection.
Mat4 Proj(const std::array<float, 4>& p) {
    Mat4 m{};
    m[0] = p[0];
    m[5] = p[1];
    m[10] = p[2];
    m[11] = 1.0f;
    m[14] = p[3];
    return m;
}

// Exact inverse of Proj: z comes back from clip w, and w from (clip z - p[2] * clip w) / p[3].
// With p[2] = 1 and p[3] = -0.1, z = 2 projects to clip z 1.9 and w 2, and returns as z = 2, w =
// (1.9 - 2) / -0.1 = 1. The caller must rule out zero in p[0], p[1] and p[3].
Mat4 InvProj(const std::array<float, 4>& p) {
    Mat4 m{};
    m[0] = 1.0f / p[0];
    m[5] = 1.0f / p[1];
    m[11] = 1.0f / p[3];
    m[14] = 1.0f;
    m[15] = -p[2] / p[3];
    return m;
}

bool AllFinite(const float* values, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

// Cheap signature test on four floats: c[0] is exactly 3000, c[4] and c[5] are not below 64, and
// c[1] is the reciprocal of 3000 to within a thousandth. A c[1] of 0.00033333 gives 0.99999 and
// passes; 0.00033 gives 0.99 and fails.
bool Recognised(const float* c) {
    return c[0] == 3000.0f && !(c[4] < 64.0f) && !(c[5] < 64.0f) &&
           !(std::abs(c[1] * 3000.0f - 1.0f) > 0.001f);
}

// Binding i takes types[i], one descriptor each, compute stage only. The local array has room for
// four, so a longer list would overrun it.
vk::DescriptorSetLayout MakeSetLayout(vk::Device device,
                                      std::span<const vk::DescriptorType> types) {
    std::array<vk::DescriptorSetLayoutBinding, 4> bindings;
    for (u32 i = 0; i < types.size(); ++i) {
        bindings[i] =
            vk::DescriptorSetLayoutBinding{i, types[i], 1, vk::ShaderStageFlagBits::eCompute};
    }
    // The push-descriptor flag means no pool or allocated set exists: each recording supplies its
    // views and buffers through pushDescriptorSetKHR. A layout made without the flag could not be
    // used that way.
    const vk::DescriptorSetLayoutCreateInfo info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, static_cast<u32>(types.size()),
        bindings.data()};
    auto [result, layout] = device.createDescriptorSetLayout(info);
    Check(result);
    return layout;
}

// Both pipelines take the same CameraMotionConstants block from offset 0, so a change to that
// struct has to be matched in both shaders.
vk::PipelineLayout MakeLayout(vk::Device device, vk::DescriptorSetLayout set_layout) {
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0,
                                     sizeof(CameraMotionConstants)};
    const vk::PipelineLayoutCreateInfo info{{}, set_layout, push};
    auto [result, layout] = device.createPipelineLayout(info);
    Check(result);
    return layout;
}

vk::Pipeline MakePipeline(vk::Device device, vk::PipelineLayout layout, std::span<const u32> code,
                          std::string_view name) {
    const vk::ShaderModule module = CompileSPV(code, device);
    const vk::ComputePipelineCreateInfo create{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        layout};
    auto [result, pipeline] = device.createComputePipeline({}, create);
    // Vulkan needs the module only while the pipeline is being created. Destroying it ahead of the
    // check releases it whether creation succeeded or not.
    device.destroyShaderModule(module);
    Check(result);
    SetObjectName(device, pipeline, name);
    return pipeline;
}

} // namespace CameraMath
} // namespace

using namespace CameraMath;

// An unset QM_UPSCALER, or any value but exactly "none", creates the motion pipeline. Without it
// RecordMotion returns at once, while OnConstants still tracks the camera, which the overlay needs
// on its own.
CameraMotion::CameraMotion(const Instance& instance_, Scheduler& scheduler_,
                           VideoCore::TextureCache& texture_cache_, Runtime& runtime_)
    : instance{instance_}, scheduler{scheduler_}, texture_cache{texture_cache_}, runtime{runtime_} {
    overlay = Platform::Environment::Bit("QM_DEBUG_MOTION", false);
    const char* upscaler = std::getenv("QM_UPSCALER");
    enabled = !(upscaler != nullptr && std::strcmp(upscaler, "none") == 0);
    if (enabled) {
        CreateMotionPipeline();
    }
    if (overlay) {
        CreateOverlay();
        std::printf("GPU: camera motion debug overlay on\n");
        std::fflush(stdout);
    }
}

// Either pipeline may never have been made, so each handle is tested first. Vulkan requires that
// no submitted work still uses these objects when they are destroyed.
CameraMotion::~CameraMotion() {
    const vk::Device device = instance.GetDevice();
    overlay_buffers[0].reset();
    overlay_buffers[1].reset();
    if (overlay_pipeline) {
        device.destroyPipeline(overlay_pipeline);
    }
    if (overlay_layout) {
        device.destroyPipelineLayout(overlay_layout);
    }
    if (overlay_set_layout) {
        device.destroyDescriptorSetLayout(overlay_set_layout);
    }
    if (motion_pipeline) {
        device.destroyPipeline(motion_pipeline);
    }
    if (motion_layout) {
        device.destroyPipelineLayout(motion_layout);
    }
    if (motion_set_layout) {
        device.destroyDescriptorSetLayout(motion_set_layout);
    }
    if (log_fd >= 0) {
        ::close(log_fd);
    }
}

void CameraMotion::CreateMotionPipeline() {
    const vk::Device device = instance.GetDevice();
    // The order fixes the binding numbers: 0 is depth, 1 the motion output, 2 object motion.
    // RecordMotion writes its descriptors by these numbers, so the two lists must change together.
    static constexpr std::array<vk::DescriptorType, 3> kTypes{
        vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
        vk::DescriptorType::eSampledImage};
    motion_set_layout = MakeSetLayout(device, kTypes);
    motion_layout = MakeLayout(device, motion_set_layout);
    motion_pipeline = MakePipeline(device, motion_layout, CameraMotionShaders::CAMERA_MOTION_COMP, "camera motion");
}

void CameraMotion::CreateOverlay() {
    const vk::Device device = instance.GetDevice();
    // Bindings 2 and 3 are the colour buffers of the previous and the present run, in the order
    // Overlay writes them.
    static constexpr std::array<vk::DescriptorType, 4> kTypes{
        vk::DescriptorType::eSampledImage, vk::DescriptorType::eStorageImage,
        vk::DescriptorType::eStorageBuffer, vk::DescriptorType::eStorageBuffer};
    overlay_set_layout = MakeSetLayout(device, kTypes);
    overlay_layout = MakeLayout(device, overlay_set_layout);
    overlay_pipeline =
        MakePipeline(device, overlay_layout, CameraMotionShaders::CAMERA_MOTION_DEBUG_COMP, "camera motion overlay");
    // Two buffers of four bytes per pixel, sized for the largest accepted display rather than the
    // actual one, so a change of resolution needs no reallocation.
    for (auto& buffer : overlay_buffers) {
        buffer = std::make_unique<VideoCore::Buffer>(instance, 0, kOverlayPixels * 4,
                                                     VideoCore::MemoryType::DeviceLocal, "");
    }
}

bool CameraMotion::IsCameraBlock(const float* c) {
    // Reads as far as c[191], so the caller must provide at least 192 floats. The view matrix is
    // at 8 to 19, the camera-to-world matrix at 180 to 191, and the projection terms at 52, 57, 62
    // and 63, which are elements 0, 5, 10 and 11 of a row-major 4 x 4 matrix starting at 52.
    if (!Recognised(c)) {
        return false;
    }
    // Numbers the reprojection can work with: finite matrices, a projection
    // that maps to the screen and a near plane in front of the camera.
    return AllFinite(c + 8, 12) && AllFinite(c + 180, 12) && std::isfinite(c[52]) &&
           std::isfinite(c[57]) && std::isfinite(c[62]) && std::isfinite(c[63]) && c[52] != 0.0f &&
           c[57] != 0.0f && c[63] != 0.0f;
}

bool CameraMotion::OnConstants(const float* guest_block) {
    // Kept for every offer, null and refused ones included, because it is set before any test.
    offered = guest_block;
    // Foreign blocks go with four comparisons in place.
    if (guest_block == nullptr || constants_seen || !Recognised(guest_block)) {
        return false;
    }
    // One copy of the game's memory, so the checks and the values agree.
    std::array<float, kCameraBlockFloats> c;
    std::memcpy(c.data(), guest_block, sizeof(c));
    // The first test read memory that may have changed before the copy was taken, so the signature
    // is tested again on the copy.
    if (!Recognised(c.data())) {
        return false;
    }
    if (!IsCameraBlock(c.data())) {
        // The recognition values with numbers no reprojection can use: the
        // camera stays invalid this frame and no motion pass runs from it.
        ++refused_blocks;
        // constants_seen stays false here, so a later block in the same frame can still be
        // accepted. That block then takes this invalid state as its previous camera, and
        // ClipTransforms refuses until another block has been accepted.
        current.valid = false;
        return false;
    }
    // Must come before current is overwritten. Since one block at most is accepted between display
    // passes, previous is the camera of the last accepted block and not a second one from the same
    // frame.
    previous = current;
    std::memcpy(current.view.data(), &c[8], sizeof(current.view));
    std::memcpy(current.to_world.data(), &c[180], sizeof(current.to_world));
    // The flag is set before the open, so the environment is read once and a failed open is not
    // retried; log_fd then stays negative and LogCamera does nothing.
    if (!log_opened) {
        log_opened = true;
        const char* path = std::getenv("QM_CAMERA_LOG");
        if (path != nullptr && path[0] != '\0') {
            // Never through a link; a new log is the owner's alone.
            log_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
    }
    // Has to follow the copy into to_world, which is where the logged position comes from.
    LogCamera();
    current.proj = {c[52], c[57], c[62], c[63]};
    current.valid = c[52] != 0.0f && c[57] != 0.0f;
    const u32 width = static_cast<u32>(c[4]);
    const u32 height = static_cast<u32>(c[5]);
    // Packs both dimensions into one value, width in the low 32 bits and height in the high 32, so
    // a single comparison detects a change and the message appears once per new size.
    const u64 size = u64{width} | (u64{height} << 32);
    if (size != reported_size) {
        std::printf("Camera motion: scene render size %ux%u\n", width, height);
        std::fflush(stdout);
        reported_size = size;
    }
    // Closes the frame to further blocks until OnDisplayPass clears the flag. The first usable
    // block wins.
    constants_seen = true;
    return true;
}

void CameraMotion::LogCamera() {
    if (log_fd < 0) {
        return;
    }
    // A steady clock never jumps backwards, so differences between log lines are reliable, but the
    // values are not time of day.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1e9;
    char line[160];
    // Elements 3, 7 and 11 are the translation column of the 3 x 4 matrix, which is the camera's
    // position in the world.
    const int length = std::snprintf(line, sizeof(line), "%.6f %.4f %.4f %.4f\n", seconds,
                                     current.to_world[3], current.to_world[7], current.to_world[11]);
    if (length <= 0) {
        return;
    }
    // snprintf returns the length it wanted, which can exceed the buffer. The clamp to 159 keeps
    // the write within the characters actually stored and leaves out the terminating zero.
    const ssize_t written =
        Platform::WriteAt(log_fd, line, std::min<size_t>(length, sizeof(line) - 1), log_position);
    if (written > 0) {
        // Advances only by the bytes reported written, so after a failed write the next line goes
        // to the same position.
        log_position += written;
    }
}

void CameraMotion::OnDisplayPass(Common::SlotId display, bool bgra) {
    // The overlay runs before the resets below because it needs this frame's depth image and both
    // cameras. A null display skips the painting but still ends the frame.
    if (display && overlay && gbuffer_depth && current.valid && previous.valid) {
        Overlay(display, bgra);
    }
    // No block was accepted since the last display pass, so the stored cameras must not be taken
    // for this frame's.
    if (!constants_seen) {
        ClearValid();
    }
    // Both resets start the next frame: OnConstants accepts a block again, and a depth image from
    // this frame cannot reach a later overlay.
    constants_seen = false;
    gbuffer_depth = Common::SlotId{};
}

bool CameraMotion::WorldCamera(float out[12]) const {
    // On failure out is left untouched, so the caller must look at the result before using it.
    if (!current.valid || !AllFinite(current.to_world.data(), 12)) {
        return false;
    }
    std::memcpy(out, current.to_world.data(), sizeof(current.to_world));
    return true;
}

float CameraMotion::VerticalFov() const {
    // In radians. proj[1] is the cotangent of half the angle: 1 gives 90 degrees and 1.732 gives
    // 60. Validity is not tested here, so callers need a valid current camera.
    return 2.0f * std::atan(1.0f / current.proj[1]);
}

float CameraMotion::Near() const {
    // Solves z * p[2] + p[3] = 0, the view depth at which clip z is zero. With p[2] = 1 and p[3] =
    // -0.1 the result is 0.1.
    return -current.proj[3] / current.proj[2];
}

float CameraMotion::FarPlane(float fallback) const {
    const float p22 = current.proj[2];
    const float p23 = current.proj[3];
    // P22 of 1 or more has no far plane, whatever the sign of the near one.
    if (!(p22 < 1.0f)) {
        return fallback;
    }
    // The negated test above also sends NaN to the fallback, and it leaves the divisor here
    // greater than zero.
    const float far = p23 / (1.0f - p22);
    if (-p23 / p22 < far && far < 1e7f) {
        return far;
    }
    return fallback;
}

bool CameraMotion::ClipTransforms(float projection[16], float current_to_previous[16],
                                  float previous_to_current[16]) const {
    // InvProj divides by terms 0, 1 and 3 of both projections, so a zero in any of them ends the
    // call with the three outputs untouched.
    if (!current.valid || !previous.valid || current.proj[0] == 0.0f || current.proj[1] == 0.0f ||
        current.proj[3] == 0.0f || previous.proj[0] == 0.0f || previous.proj[1] == 0.0f ||
        previous.proj[3] == 0.0f) {
        return false;
    }
    const Mat4 proj = Proj(current.proj);
    // Left to right for a row vector: current clip space to current view space, through the world
    // into the previous view, then to previous clip space. Jitter takes no part in it.
    const Mat4 to_previous = Multiply(
        Multiply(InvProj(current.proj), RowForm(Affine(previous.view, current.to_world))),
        Proj(previous.proj));
    // The same chain with the cameras exchanged. It is built from the matrices directly rather
    // than by inverting to_previous, so no general 4 x 4 inverse is needed.
    const Mat4 to_current = Multiply(
        Multiply(InvProj(previous.proj), RowForm(Affine(current.view, previous.to_world))), proj);
    std::memcpy(projection, proj.data(), sizeof(proj));
    std::memcpy(current_to_previous, to_previous.data(), sizeof(to_previous));
    std::memcpy(previous_to_current, to_current.data(), sizeof(to_current));
    return true;
}

std::array<float, 12> CameraMotion::Reprojection() const {
    // Maps a point in the current view to the previous view by way of the world. For unrotated
    // cameras, moving from x = 0 to x = 1 gives r[3] = 1: a still point now at view x = 0 was at 1
    // before. Validity is the caller's concern.
    return Affine(previous.view, current.to_world);
}

std::array<float, 12> CameraMotion::TaaDepthParameters() const {
    const std::array<float, 12> r = Reprojection();
    // Three groups of four: current projection, previous projection, and the third row of the
    // reprojection. That row alone yields the previous view depth, r[8] * x + r[9] * y + r[10] * z
    // + r[11].
    return {current.proj[0],  current.proj[1],  current.proj[2],  current.proj[3],
            previous.proj[0], previous.proj[1], previous.proj[2], previous.proj[3],
            r[8],             r[9],             r[10],            r[11]};
}

vk::ImageView CameraMotion::ObjectMotionView() const {
    // Returns a null view without a tracker or with it disabled. Unlike ObjectMotionImage, this
    // does not ask whether the image was written this frame or has a particular size.
    if (object_motion == nullptr || !object_motion->Enabled()) {
        return {};
    }
    return object_motion->View();
}

vk::Image CameraMotion::ObjectMotionImage(u32 width, u32 height) const {
    // A stale image or one of another size would give wrong vectors for this frame, so either case
    // yields a null handle.
    if (object_motion == nullptr || !object_motion->Enabled() || !object_motion->WrittenThisFrame() ||
        object_motion->Width() != width || object_motion->Height() != height) {
        return {};
    }
    return object_motion->Image();
}

CameraMotionConstants CameraMotion::MotionConstants(u32 width, u32 height, bool object_usable) const {
    CameraMotionConstants push{};
    const std::array<float, 12> r = Reprojection();
    std::memcpy(push.reproject, r.data(), sizeof(push.reproject));
    std::memcpy(push.proj, current.proj.data(), sizeof(push.proj));
    std::memcpy(push.prev_proj, previous.proj.data(), sizeof(push.prev_proj));
    push.size[0] = static_cast<float>(width);
    push.size[1] = static_cast<float>(height);
    push.jitter[0] = jitter[0];
    push.jitter[1] = jitter[1];
    push.previous_jitter[0] = previous_jitter[0];
    push.previous_jitter[1] = previous_jitter[1];
    // Mode 1 tells the shader that binding 2 holds usable object motion. Overlay replaces this
    // field with its own mode bits.
    push.mode = object_usable ? 1 : 0;
    return push;
}

void CameraMotion::RecordMotion(vk::CommandBuffer cmd, vk::ImageView depth, vk::ImageView motion,
                                u32 width, u32 height) {
    if (!motion_pipeline) {
        return;
    }
    bool usable = false;
    // Binding 2 needs a valid view even when there is no object motion, so depth fills the slot;
    // usable stays false and mode 0 goes with it.
    vk::ImageView object_view = depth;
    if (object_motion != nullptr && object_motion->Enabled()) {
        // Called ahead of the bind and dispatch, so anything it records into cmd comes before the
        // shader's read.
        object_view = object_motion->PrepareRead(cmd, width, height, usable);
    }
    const CameraMotionConstants push = MotionConstants(width, height, usable);
    // Descriptors name the general layout and no transition is recorded here for depth or motion,
    // so the caller must already have both images in it.
    const vk::DescriptorImageInfo depth_info{{}, depth, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo motion_info{{}, motion, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo object_info{{}, object_view, vk::ImageLayout::eGeneral};
    const std::array<vk::WriteDescriptorSet, 3> writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &depth_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &motion_info},
        vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eSampledImage, &object_info},
    };
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, motion_pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, motion_layout, 0, writes);
    cmd.pushConstants(motion_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    // One group per 8 x 8 pixels, rounded up so that edge pixels are covered: 1920 x 1080 gives
    // 240 x 135 groups, and a height of 1083 gives 136.
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
}

u32 CameraMotion::OverlayMode(u64 bits) {
    // The lowest set bit of 20 to 23 wins and other bits are ignored. With bits 21 and 22 both set
    // (0x600000) the mode is 2; with none of the four it is 0.
    if ((bits >> 20) & 1) {
        return 1;
    }
    if ((bits >> 21) & 1) {
        return 2;
    }
    if ((bits >> 22) & 1) {
        return 3;
    }
    if ((bits >> 23) & 1) {
        return 4;
    }
    return 0;
}

void CameraMotion::Overlay(Common::SlotId display_id, bool bgra) {
    VideoCore::Image& depth = texture_cache.GetImage(gbuffer_depth);
    VideoCore::Image& display = texture_cache.GetImage(display_id);
    texture_cache.TouchImage(depth);
    texture_cache.TouchImage(display);
    const vk::Format depth_format = depth.info.pixel_format;
    const vk::Format display_format = display.info.pixel_format;
    const u32 width = display.info.width;
    const u32 height = display.info.height;
    const bool depth_ok =
        depth_format == vk::Format::eD32Sfloat || depth_format == vk::Format::eD32SfloatS8Uint;
    // Display buffers of 8-bit formats are sRGB images here: their bytes are
    // painted through a unorm view as those of a unorm image are (the images
    // are made with mutable formats).
    const bool display_ok = (display_format == vk::Format::eR8G8B8A8Unorm ||
                             display_format == vk::Format::eR8G8B8A8Srgb) &&
                            (display.usage_flags & vk::ImageUsageFlagBits::eStorage);
    // The colour buffers hold one word per pixel of at most a 3840x2160 display.
    const bool fits = u64{width} * height <= kOverlayPixels;
    if (!depth_ok || !display_ok || depth.info.width != width || depth.info.height != height ||
        !fits) {
        // The condition can persist for every frame, so the reason is printed only the first time.
        if (!overlay_skip_reported) {
            overlay_skip_reported = true;
            std::printf("Camera motion: overlay skipped (depth %s, frame %s %ux%u)\n",
                        vk::to_string(depth_format).c_str(), vk::to_string(display_format).c_str(),
                        width, height);
            std::fflush(stdout);
        }
        return;
    }
    const vk::Device device = instance.GetDevice();
    // A depth-stencil format has two aspects, but a sampled view may expose only one, so the view
    // names depth alone.
    const vk::ImageViewCreateInfo depth_view_info{
        {}, depth.GetImage(), vk::ImageViewType::e2D, depth_format, {},
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1}};
    auto [depth_result, depth_view] = device.createImageView(depth_view_info);
    Check(depth_result);
    const vk::ImageViewCreateInfo display_view_info{
        {}, display.GetImage(), vk::ImageViewType::e2D, vk::Format::eR8G8B8A8Unorm, {},
        vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    auto [display_result, display_view] = device.createImageView(display_view_info);
    Check(display_result);

    // Compute dispatches are not allowed inside a rendering scope, so it is closed before the
    // barriers and the dispatch are recorded.
    scheduler.EndRendering();
    runtime.Transit(depth, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead);
    // The shader reads the display as well as writing it, hence both access flags.
    runtime.Transit(display, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite);
    // The layout changes have to be in the command buffer before the dispatch that depends on
    // them.
    runtime.FlushBarriers();

    // Object motion is not bound in this pass, hence false; the mode is overwritten just below in
    // any case.
    CameraMotionConstants push = MotionConstants(width, height, false);
    // The overlay paints colours as the presenter shows them: a display the
    // game writes in B G R A order gets its red and blue in those places.
    push.mode = OverlayMode(Common::DisabledOptimizations::Load()) | (bgra ? kOverlayBgra : 0u);

    ++overlay_runs;
    // Prints on run 200, 400 and so on, which keeps the matrices observable without flooding the
    // output.
    if (overlay_runs % 200 == 0) {
        const auto& v = current.view;
        const std::array<float, 12> r = Reprojection();
        std::printf("Camera motion: proj %g %g %g %g prev %g %g %g %g\n"
                    "  view  %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f %9.3f | %8.4f %8.4f %8.4f "
                    "%9.3f\n"
                    "  reproj %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f %9.4f | %8.4f %8.4f %8.4f "
                    "%9.4f\n"
                    "  depth %s %ux%u, frame %ux%u\n",
                    current.proj[0], current.proj[1], current.proj[2], current.proj[3],
                    previous.proj[0], previous.proj[1], previous.proj[2], previous.proj[3], v[0],
                    v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], r[0], r[1],
                    r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11],
                    vk::to_string(depth_format).c_str(), depth.info.width, depth.info.height, width,
                    height);
        std::fflush(stdout);
    }

    // The two buffers swap roles on each run: with index 0 this run writes buffer 0 and reads
    // buffer 1, and the next run reads buffer 0. The index must flip exactly once per dispatch, or
    // a run would read something other than its predecessor's colours.
    const VideoCore::Buffer& next = *overlay_buffers[overlay_index];
    const VideoCore::Buffer& prev = *overlay_buffers[overlay_index ^ 1];
    overlay_index ^= 1;

    const vk::Pipeline pipeline = overlay_pipeline;
    const vk::PipelineLayout layout = overlay_layout;
    const vk::Buffer next_handle = next.Handle();
    const vk::Buffer prev_handle = prev.Handle();
    const u64 buffer_size = next.SizeBytes();
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo depth_info{{}, depth_view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo display_info{{}, display_view, vk::ImageLayout::eGeneral};
    const vk::DescriptorBufferInfo prev_info{prev_handle, 0, buffer_size};
    const vk::DescriptorBufferInfo next_info{next_handle, 0, buffer_size};
    const std::array<vk::WriteDescriptorSet, 4> writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &depth_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &display_info},
        vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &prev_info},
        vk::WriteDescriptorSet{{}, 3, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &next_info},
    };
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
    cmd.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    // Placed before the dispatch because it waits for the previous overlay run: that run's writes
    // to the buffer now bound as prev must be finished and visible before this shader reads them.
    const vk::MemoryBarrier2 order{vk::PipelineStageFlagBits2::eComputeShader,
                                   vk::AccessFlagBits2::eShaderWrite,
                                   vk::PipelineStageFlagBits2::eComputeShader,
                                   vk::AccessFlagBits2::eShaderRead |
                                       vk::AccessFlagBits2::eShaderWrite};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, order});
    cmd.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    // The recorded commands still refer to both views, so they cannot be destroyed on return. The
    // handles are captured by value because the locals are gone when the operation runs.
    scheduler.DeferOperation([device, depth_view, display_view] {
        device.destroyImageView(depth_view);
        device.destroyImageView(display_view);
    });
}

} // namespace Vulkan
