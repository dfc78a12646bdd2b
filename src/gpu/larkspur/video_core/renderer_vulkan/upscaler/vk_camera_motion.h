#pragma once

// The camera-motion tracker: recognises the game's camera constant block among
// the constant buffers of the G-buffer pass, keeps the current and the
// previous frame's camera, answers the temporal upscaler's questions about it
// (clip transforms, field of view, planes) and records the pass that turns
// the scene depth into motion vectors, with object motion where it is
// reliable. With QM_DEBUG_MOTION=1 it also paints a debug view of the camera
// motion into the display image.

#include <array>
#include <cstdio>
#include <memory>
#include <utility>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace VideoCore {
class TextureCache;
class Buffer;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Scheduler;
class Runtime;
class ObjectMotion;

/// One frame's camera as the block gave it.
struct CameraFrame {
    std::array<float, 12> view{};      ///< world to view, 3 rows of 4
    std::array<float, 12> to_world{};  ///< camera to world, 3 rows of 4
    std::array<float, 4> proj{};       ///< P00, P11, P22, P23
    bool valid = false;
};

/// The motion pass's push constants (also the overlay's).
struct CameraMotionConstants {
    float reproject[12];
    float proj[4];
    float prev_proj[4];
    float size[2];
    float jitter[2];
    float previous_jitter[2];
    u32 mode;  ///< the overlay's: its mode, plus kOverlayBgra
};
static_assert(sizeof(CameraMotionConstants) == 108);
/// In the overlay's mode: the display holds its components as B G R A.
inline constexpr u32 kOverlayBgra = 0x100;

class CameraMotion {
public:
    /// The size of the game's camera constant block.
    static constexpr u64 kCameraBlockSize = 864;
    static constexpr u32 kCameraBlockFloats = 216;
    /// Each overlay buffer holds one word per pixel of a 3840x2160 display.
    static constexpr u64 kOverlayPixels = 3840ull * 2160ull;

    CameraMotion(const Instance& instance, Scheduler& scheduler, VideoCore::TextureCache& texture_cache,
                 Runtime& runtime);
    ~CameraMotion();
    CameraMotion(const CameraMotion&) = delete;
    CameraMotion& operator=(const CameraMotion&) = delete;

    /// Either switch on: the draw road reports G-buffer and display passes.
    bool Enabled() const { return enabled || overlay; }
    bool MotionEnabled() const { return enabled; }
    bool OverlayEnabled() const { return overlay; }

    void SetObjectMotion(ObjectMotion* tracker) { object_motion = tracker; }

    // Called by the rasterizer.

    /// A G-buffer pass with this depth image.
    void OnGBufferPass(Common::SlotId depth) { gbuffer_depth = depth; }
    /// The depth image of the frame's G-buffer pass (null before one).
    Common::SlotId SceneDepth() const { return gbuffer_depth; }
    /// A constant buffer of the block's size that a G-buffer draw binds, at
    /// its address. Taken when it is the camera block and none was taken
    /// since the last display pass. False when it was not taken.
    bool OnConstants(const float* block);
    /// A draw into a display buffer (`display`: its image), which writes its
    /// colour components in the order B G R A when `bgra` (the alternate
    /// swap that an A8R8G8B8 display buffer takes), else R G B A.
    void OnDisplayPass(Common::SlotId display, bool bgra = false);
    /// The upscaler restarted its history: neither camera counts any more.
    void ClearValid() {
        current.valid = false;
        previous.valid = false;
    }
    /// The jitter of the new frame (the old one becomes the previous).
    void SetJitter(float x, float y) {
        previous_jitter = jitter;
        jitter = {x, y};
    }

    // Called by the temporal upscaler.

    bool WorldCamera(float out[12]) const;
    float VerticalFov() const;
    float Near() const;
    float FarPlane(float fallback) const;
    bool ClipTransforms(float projection[16], float current_to_previous[16],
                        float previous_to_current[16]) const;
    std::array<float, 12> TaaDepthParameters() const;
    vk::ImageView ObjectMotionView() const;
    vk::Image ObjectMotionImage(u32 width, u32 height) const;
    /// Records the motion-vector pass: `depth` sampled, `motion` a two-channel
    /// 16-bit float storage image, both in GENERAL layout.
    void RecordMotion(vk::CommandBuffer cmd, vk::ImageView depth, vk::ImageView motion, u32 width,
                      u32 height);

    // What tests read.

    const CameraFrame& Current() const { return current; }
    const CameraFrame& Previous() const { return previous; }
    /// The reprojection matrix R = previous view x current camera-to-world.
    std::array<float, 12> Reprojection() const;
    /// The push constants RecordMotion would push now.
    CameraMotionConstants MotionConstants(u32 width, u32 height, bool object_usable) const;
    /// The overlay's view from the runtime's disabled-optimisation bits.
    static u32 OverlayMode(u64 disabled_bits);
    /// Whether a block passes the recognition values and the sanity checks
    /// (finite matrices, a usable projection).
    static bool IsCameraBlock(const float* block);
    u32 OverlayRuns() const { return overlay_runs; }
    /// The block offered since the last call (null when none).
    const float* TakeOffered() { return std::exchange(offered, nullptr); }
    /// Blocks that carried the recognition values but held unusable numbers.
    u64 RefusedBlocks() const { return refused_blocks; }

private:
    void CreateMotionPipeline();
    void CreateOverlay();
    void Overlay(Common::SlotId display, bool bgra);
    void LogCamera();

    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::TextureCache& texture_cache;
    Runtime& runtime;
    bool overlay = false;
    bool enabled = false;
    vk::DescriptorSetLayout motion_set_layout{};
    vk::PipelineLayout motion_layout{};
    vk::Pipeline motion_pipeline{};
    ObjectMotion* object_motion = nullptr;
    CameraFrame current{};
    CameraFrame previous{};
    bool constants_seen = false;
    std::array<float, 2> jitter{};
    std::array<float, 2> previous_jitter{};
    u64 reported_size = 0;
    Common::SlotId gbuffer_depth{};

    vk::DescriptorSetLayout overlay_set_layout{};
    vk::PipelineLayout overlay_layout{};
    vk::Pipeline overlay_pipeline{};
    std::unique_ptr<VideoCore::Buffer> overlay_buffers[2];
    u32 overlay_index = 0;
    u32 overlay_runs = 0;
    bool overlay_skip_reported = false;

    bool log_opened = false;
    int log_fd = -1;
    s64 log_position = 0;
    u64 refused_blocks = 0;
    const float* offered = nullptr;
};

} // namespace Vulkan
