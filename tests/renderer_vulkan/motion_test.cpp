// Camera motion (the camera block, the frame flow, the clip transforms, the
// camera log and the motion pass on the test device) and object motion (the
// device refusals on scripted properties, the vertex history, the index
// ranges and the records and image on the test device).

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/upscaler/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"

namespace {

namespace Shaders {
#include "host_shaders/camera_motion_comp.h"
} // namespace Shaders

using Vulkan::CameraMotion;
using Vulkan::ObjectMotion;
namespace Motion = Vulkan::Motion;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A projection with the near plane at 1 and depth 1 at 100: d = P22 + P23 / z.
constexpr float kP23 = -1.0f / 0.99f;
constexpr float kP22 = -kP23;

/// A camera at (x, 0, z) turned by `yaw` about the vertical axis.
struct Camera {
    float x = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;

    // Row-major 3x4 camera-to-world matrix: the rotation fills columns 0 to 2 and the position
    // sits in elements 3, 7 and 11. With a positive yaw the forward axis +z maps to (s, 0, c), so
    // the camera turns towards +x.
    std::array<float, 12> ToWorld() const {
        const float c = std::cos(yaw), s = std::sin(yaw);
        return {c, 0, s, x, 0, 1, 0, 0, -s, 0, c, z};
    }
    // The inverse of ToWorld() in the same row-major 3x4 layout. The two must stay inverses,
    // because the tests carry a point from one camera to world space with ToWorld() and into the
    // other with View(). For x = 0.5 and yaw = 0, element 3 is -0.5.
    std::array<float, 12> View() const {
        const float c = std::cos(yaw), s = std::sin(yaw);
        // The transpose of the rotation, and minus it times the position.
        return {c, 0, -s, -(c * x - s * z), 0, 1, 0, 0, s, 0, c, -(s * x + c * z)};
    }
};

/// The game's 864-byte block for a camera.
std::array<float, 216> Block(const Camera& camera, float p00 = 1.5f, float p11 = 2.0f) {
    // Slots that are not assigned stay zero. The view matrix takes floats 8 to 19 and the
    // camera-to-world matrix floats 180 to 191. The projection is a row-major 4x4 starting at 52,
    // so P11 is at 52 + 5, P22 at 52 + 10 and P23 at 52 + 11.
    std::array<float, 216> c{};
    c[0] = 3000.0f;
    c[1] = 1.0f / 3000.0f;
    c[4] = 1280.0f;
    c[5] = 720.0f;
    const auto view = camera.View();
    const auto world = camera.ToWorld();
    std::copy(view.begin(), view.end(), c.begin() + 8);
    std::copy(world.begin(), world.end(), c.begin() + 180);
    c[52] = p00;
    c[57] = p11;
    c[62] = kP22;
    c[63] = kP23;
    // Element 14 of the projection, row 3 column 2: clip w becomes the view-space z, which is what
    // makes the depth P22 + P23 / z after the division.
    c[66] = 1.0f;
    return c;
}

// Sets an environment variable for the length of a scope, or removes it when the value is null,
// and puts the earlier state back on exit. The environment belongs to the whole process, so a test
// opens the scope before it creates the object under test. The name is kept as a pointer and must
// outlive the scope; the callers pass literals.
struct EnvScope {
    EnvScope(const char* name_, const char* value) : name{name_} {
        if (const char* old = std::getenv(name); old != nullptr) {
            // Copied into a string, because the pointer getenv returned may no longer hold the old
            // value after setenv or unsetenv.
            saved = old;
            had = true;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvScope() {
        if (had) {
            setenv(name, saved.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    const char* name;
    std::string saved;
    // Tells a variable that was unset from one that was set to an empty string; the destructor
    // removes the first and restores the second.
    bool had = false;
};

/// The camera motion of a pixel computed on the host, in doubles.
std::array<double, 2> ReferenceMotion(const Camera& now, const Camera& before, double depth, u32 px,
                                      u32 py, u32 width, u32 height, double p00, double p11) {
    // Samples at the pixel centre: column 0 of an 8-pixel row has u = 0.0625 and nx = -0.875. Rows
    // count downwards while clip y points up, hence the flipped sign in ny.
    const double u = (px + 0.5) / width, v = (py + 0.5) / height;
    const double nx = u * 2 - 1, ny = 1 - v * 2;
    const bool sky = depth >= 1.0;
    // Solves d = P22 + P23 / z for z. P23 is negative, so d - P22 has to be negative too; the
    // clamp to -1e-8 keeps the divisor away from zero and z positive. A depth of 0 gives z = 1,
    // the near plane.
    const double z = sky ? 1.0 : kP23 / std::min(depth - kP22, -1e-8);
    // The fourth component is 0 for the sky, which makes it a direction: both camera translations
    // are multiplied by it and drop out, so the sky moves with rotation alone.
    const double view[4] = {nx * z / p00, ny * z / p11, z, sky ? 0.0 : 1.0};
    const auto w = now.ToWorld();
    const auto pv = before.View();
    double world[3];
    for (int i = 0; i < 3; ++i) {
        world[i] = w[4 * i] * view[0] + w[4 * i + 1] * view[1] + w[4 * i + 2] * view[2] +
                   w[4 * i + 3] * view[3];
    }
    double prev[3];
    for (int i = 0; i < 3; ++i) {
        prev[i] = pv[4 * i] * world[0] + pv[4 * i + 1] * world[1] + pv[4 * i + 2] * world[2] +
                  pv[4 * i + 3] * view[3];
    }
    // A point at or behind the previous camera would divide by zero or flip to the other side of
    // the image, so its z is held at a small positive value.
    const double pz = std::max(prev[2], 1e-4);
    const double pu = prev[0] * p00 / pz * 0.5 + 0.5;
    const double pvv = 0.5 - prev[1] * p11 / pz * 0.5;
    // Previous position minus current position, in pixels, with y growing downwards. A camera that
    // moved 0.5 to the right, seen at z = 5 with P00 = 1.5 and a width of 8, gives 0.5 * 1.5 / 5 *
    // 0.5 * 8 = 0.6 pixels in x.
    return {(pu - u) * width, (pvv - v) * height};
}

// Decodes a 16-bit float read back from the R16G16 motion image. Exponent 0 covers zero and the
// subnormals, in steps of 2^-24; exponent 31 covers infinity and NaN. Otherwise the implicit
// leading bit is added: 0xC700 has exponent 17 and mantissa 768, so (1024 + 768) * 2^-8 = 7,
// negated to -7.
float Half(u16 h) {
    const u32 sign = (h >> 15) & 1, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) {
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa != 0 ? kNaN : kInf;
    } else {
        // The bias of 15 plus the 10 mantissa bits gives the 25, since the mantissa is treated as
        // an integer here.
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    return sign != 0 ? -value : value;
}

class CameraMotionTest : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    CameraMotionTest() : RasterizerFixture(16ull << 20, false) {}

    // Builds a tracker apart from the rasterizer's own, with fresh cameras and counters, on the
    // fixture's device objects. Tests that need an environment setting call it inside an EnvScope.
    std::unique_ptr<CameraMotion> MakeCamera() {
        return std::make_unique<CameraMotion>(*instance, *scheduler, rasterizer->GetTextureCache(),
                                              *runtime);
    }
};

TEST_F(CameraMotionTest, TheBlockIsTakenOnlyWithItsRecognitionValuesAndUsableNumbers) {
    struct Case {
        const char* name;
        // The float of the block that the row overwrites. Index 9 is the second element of the
        // view matrix at 8, and 183 is the x position in the camera-to-world matrix at 180.
        u32 index;
        float value;
        bool taken;
        bool refused;  ///< recognised, but its numbers are unusable
    } cases[] = {
        {"the block as the game writes it", 0, 3000.0f, true, false},
        {"c[1] of 0.0004", 1, 0.0004f, false, false},
        {"c[0] one step off", 0, 3000.0002f, false, false},
        {"a width of 63", 4, 63.0f, false, false},
        {"a height of 63", 5, 63.0f, false, false},
        {"a NaN in the view", 9, kNaN, false, true},
        {"an infinity in the camera-to-world matrix", 183, kInf, false, true},
        {"a projection with P00 = 0", 52, 0.0f, false, true},
        {"a projection with P11 = 0", 57, 0.0f, false, true},
        {"a near plane of 0 (P23 = 0)", 63, 0.0f, false, true},
        {"an infinite P22", 62, -kInf, false, true},
    };
    // A new tracker per row keeps the rows independent: the refusal count starts at 0 and no
    // camera taken by an earlier row can make Current() valid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = MakeCamera();
        auto block = Block(Camera{1.0f, 2.0f, 0.1f});
        // Row 0 writes back the value that is already there and so checks the untouched block. The
        // row with 3000.0002 rounds to the next float above 3000, about 3000.00024, so the match
        // on c[0] has to reject even one step.
        block[c.index] = c.value;
        EXPECT_EQ(camera->OnConstants(block.data()), c.taken);
        // A block that fails recognition is some other data and does not count as refused. The
        // counter moves just for blocks that were recognised and then turned out to hold unusable
        // numbers.
        EXPECT_EQ(camera->RefusedBlocks(), c.refused ? 1u : 0u);
        EXPECT_EQ(camera->Current().valid, c.taken);
        if (c.taken) {
            // The camera was built at x = 1, which is element 3 of the matrix; proj[3] is checked
            // against float 63 of the block, P23.
            EXPECT_EQ(camera->Current().to_world[3], 1.0f);
            EXPECT_EQ(camera->Current().proj[3], kP23);
        }
        // A frame whose only block was refused leaves no camera behind.
        camera->OnDisplayPass({});
        EXPECT_EQ(camera->Current().valid, c.taken);
    }
}

TEST_F(CameraMotionTest, TheFrameFlowKeepsTwoCamerasAndDropsThemWithoutABlock) {
    auto camera = MakeCamera();
    float p[16], c2p[16], p2c[16];
    // Two blocks in one frame: the first counts.
    auto first = Block(Camera{0.0f, 0.0f, 0.0f});
    auto second = Block(Camera{5.0f, 0.0f, 0.0f});
    ASSERT_TRUE(camera->OnConstants(first.data()));
    // The return value tells whether this call took the block, so a perfectly good block gives
    // false once the frame has its camera.
    EXPECT_FALSE(camera->OnConstants(second.data()));
    EXPECT_EQ(camera->Current().to_world[3], 0.0f);
    EXPECT_FALSE(camera->ClipTransforms(p, c2p, p2c)) << "no previous camera yet";
    camera->OnDisplayPass({});
    ASSERT_TRUE(camera->OnConstants(second.data()));
    // The display pass in between moved the first camera to the previous slot, and the second
    // block filled the current one; the transforms need both.
    ASSERT_TRUE(camera->ClipTransforms(p, c2p, p2c));
    float world[12];
    ASSERT_TRUE(camera->WorldCamera(world));
    EXPECT_EQ(world[3], 5.0f);
    // Ends the frame that took the second block, so that the pass after it closes a frame that had
    // none.
    camera->OnDisplayPass({});
    // A frame without a block: both cameras drop at its display pass.
    camera->OnDisplayPass({});
    EXPECT_FALSE(camera->Current().valid);
    EXPECT_FALSE(camera->Previous().valid);
    EXPECT_FALSE(camera->ClipTransforms(p, c2p, p2c));
    EXPECT_FALSE(camera->WorldCamera(world));
}

// Follows one point through the tracker's matrices and through the host's own camera matrices, and
// compares after the division by w. The cameras differ in position and yaw, so a transposed matrix
// or a swapped direction would show.
TEST_F(CameraMotionTest, ClipTransformsMapAPointBetweenTheTwoFrames) {
    auto camera = MakeCamera();
    const Camera before{0.0f, 0.0f, 0.0f};
    const Camera now{0.5f, 0.25f, 0.05f};
    auto b = Block(before);
    auto n = Block(now);
    ASSERT_TRUE(camera->OnConstants(b.data()));
    camera->OnDisplayPass({});
    ASSERT_TRUE(camera->OnConstants(n.data()));
    float p[16], c2p[16], p2c[16];
    ASSERT_TRUE(camera->ClipTransforms(p, c2p, p2c));
    // A view-space point of the current frame, to clip space and across.
    const float view[4] = {0.3f, -0.2f, 7.0f, 1.0f};
    float clip[4]{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // The 4x4 matrices from ClipTransforms act on row vectors, v * M, with M stored by
            // rows. The 3x4 camera matrices further down act on column vectors instead, so the
            // index order of the two loops must not be mixed.
            clip[c] += view[r] * p[4 * r + c];
        }
    }
    float prev_clip[4]{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            prev_clip[c] += clip[r] * c2p[4 * r + c];
        }
    }
    // The same point through the host reference: current view -> world -> previous view.
    const auto w = now.ToWorld();
    const auto pv = before.View();
    double world[3], pview[3];
    for (int i = 0; i < 3; ++i) {
        // The point's w is 1, so the translation is added as it is. With these cameras world z is
        // about -0.015 + 6.991 + 0.25 = 7.226, and the previous view has the same value because
        // that camera sits unrotated at the origin.
        world[i] = w[4 * i] * view[0] + w[4 * i + 1] * view[1] + w[4 * i + 2] * view[2] + w[4 * i + 3];
    }
    for (int i = 0; i < 3; ++i) {
        pview[i] = pv[4 * i] * world[0] + pv[4 * i + 1] * world[1] + pv[4 * i + 2] * world[2] + pv[4 * i + 3];
    }
    // The factors 1.5 and 2.0 are the default P00 and P11 of Block(); the expected depth two lines
    // below follows P22 + P23 / z.
    EXPECT_NEAR(prev_clip[0] / prev_clip[3], 1.5 * pview[0] / pview[2], 1e-4);
    EXPECT_NEAR(prev_clip[1] / prev_clip[3], 2.0 * pview[1] / pview[2], 1e-4);
    EXPECT_NEAR(prev_clip[2] / prev_clip[3], kP22 + kP23 / pview[2], 1e-4);
    // And back again.
    float back[4]{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            back[c] += prev_clip[r] * p2c[4 * r + c];
        }
    }
    for (int i = 0; i < 3; ++i) {
        // Homogeneous coordinates are equal only up to a scale, so both sides are divided by their
        // own w before they are compared.
        EXPECT_NEAR(back[i] / back[3], clip[i] / clip[3], 1e-4) << i;
    }
    const auto depth = camera->TaaDepthParameters();
    EXPECT_EQ(depth[0], 1.5f);
    // Elements 8 to 11 act as one row that takes a point of the current view straight to its z in
    // the previous view.
    EXPECT_NEAR(depth[8] * view[0] + depth[9] * view[1] + depth[10] * view[2] + depth[11], pview[2], 1e-4);
}

TEST_F(CameraMotionTest, FieldOfViewAndPlanes) {
    struct Case {
        float p22, p23, far_plane;
    } cases[] = {
        {kP22, kP23, 3000.0f},  // P22 >= 1: no far plane, the fallback
        {0.5f, 1.0f, 2.0f},
        {1.0f, 1.0f, 3000.0f},  // P22 = 1 with a near plane behind the camera
        {0.5f, 6e6f, 3000.0f},  // a far plane of 1e7 or more
    };
    // Depth 1 lies at z = P23 / (1 - P22) and depth 0 at z = -P23 / P22. The second row gives 1 /
    // 0.5 = 2 as its far plane. In the last row 6e6 / 0.5 = 1.2e7 is over the limit, so the
    // fallback passed to FarPlane() comes back.
    for (const Case& c : cases) {
        auto camera = MakeCamera();
        auto block = Block(Camera{});
        block[62] = c.p22;
        block[63] = c.p23;
        ASSERT_TRUE(camera->OnConstants(block.data()));
        EXPECT_FLOAT_EQ(camera->FarPlane(3000.0f), c.far_plane) << c.p22;
        EXPECT_FLOAT_EQ(camera->Near(), -c.p23 / c.p22);
        // P11 is the cotangent of half the vertical angle. Block() sets it to 2, so the angle is 2
        // * atan(1 / 2), about 0.927 radians.
        EXPECT_FLOAT_EQ(camera->VerticalFov(), 2.0f * std::atan(0.5f));
    }
}

TEST_F(CameraMotionTest, TheCameraLogIsTheOwnersAloneAndNeverFollowsALink) {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/qm-camera-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string log = std::string{folder} + "/camera.log";
    {
        // The tracker is declared after the scope and so is destroyed first. The file is read
        // after this block, when nothing can still be writing to it.
        EnvScope scope{"QM_CAMERA_LOG", log.c_str()};
        auto camera = MakeCamera();
        for (int frame = 0; frame < 3; ++frame) {
            auto block = Block(Camera{0.5f * frame, 1.25f, 0.0f});
            ASSERT_TRUE(camera->OnConstants(block.data()));
            camera->OnDisplayPass({});
        }
    }
    // The struct keyword is needed because a function named stat exists beside the type.
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type: read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in{log};
    std::vector<std::array<double, 4>> lines;
    double t, x, y, z;
    // Each line holds four numbers: a time and the position. The loop stops at the first group
    // that does not parse, so damaged output shows up as a wrong line count.
    while (in >> t >> x >> y >> z) {
        lines.push_back({t, x, y, z});
    }
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The positions 0, 0.5, 1 and 1.25 are exact in binary, so they can be compared as equal
        // after the trip through text.
        EXPECT_DOUBLE_EQ(lines[i][1], 0.5 * i);
        EXPECT_DOUBLE_EQ(lines[i][3], 1.25);
        if (i > 0) {
            // Not strictly greater, since two frames can follow each other within one step of the
            // clock.
            EXPECT_GE(lines[i][0], lines[i - 1][0]);
        }
    }
    // A link at the log's path: nothing is written through it.
    const std::string target = std::string{folder} + "/target";
    const std::string link = std::string{folder} + "/link.log";
    { std::ofstream{target} << "kept\n"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    {
        EnvScope scope{"QM_CAMERA_LOG", link.c_str()};
        auto camera = MakeCamera();
        auto block = Block(Camera{});
        EXPECT_TRUE(camera->OnConstants(block.data())) << "the camera works without its log";
    }
    std::ifstream kept{target};
    std::string text;
    std::getline(kept, text);
    // Truncating or overwriting the target through the link would have changed this line.
    EXPECT_EQ(text, "kept");
    ::unlink(link.c_str());
    ::unlink(target.c_str());
    ::unlink(log.c_str());
    ::rmdir(folder);
}

TEST_F(CameraMotionTest, OverlayModesAndSwitches) {
    EXPECT_EQ(CameraMotion::OverlayMode(0), 0u);
    // With several bits set the lowest one decides: bits 20 and 22 together give mode 1, not the 3
    // that bit 22 gives alone.
    EXPECT_EQ(CameraMotion::OverlayMode((1ull << 20) | (1ull << 22)), 1u);
    EXPECT_EQ(CameraMotion::OverlayMode(1ull << 21), 2u);
    EXPECT_EQ(CameraMotion::OverlayMode(1ull << 22), 3u);
    EXPECT_EQ(CameraMotion::OverlayMode(1ull << 23), 4u);
    {
        EnvScope scope{"QM_UPSCALER", "none"};
        auto camera = MakeCamera();
        EXPECT_FALSE(camera->Enabled()) << "nothing is tagged";
    }
    {
        EnvScope scope{"QM_UPSCALER", "nonex"};
        // The setting has to match the whole word; a longer value that merely starts with it does
        // not switch the tracker off.
        EXPECT_TRUE(MakeCamera()->Enabled());
    }
    EXPECT_TRUE(rasterizer->GetCameraMotion().Enabled());
}

/// The depth of the test scene: a floor whose distance grows down the image,
/// and a sky band at the top.
std::vector<float> SceneDepth(u32 width, u32 height) {
    std::vector<float> depth(width * height);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            // The distance falls by 0.3 per row downwards and rises by 0.05 per column. At a
            // height of 45, column 0 goes from 14.3 in row 4 to 2.3 in the last row. These values
            // lie between the planes at 1 and 100, so the floor's depth stays below the 1.0 that
            // marks the sky.
            const float z = 2.0f + 0.3f * static_cast<float>(height - y) + 0.05f * static_cast<float>(x);
            depth[y * width + x] = y < 4 ? 1.0f : kP22 + kP23 / z;
        }
    }
    return depth;
}

TEST_F(CameraMotionTest, TheMotionPassReprojectsTheDepthAsTheHostDoes) {
    constexpr u32 kWidth = 67, kHeight = 45;  // not whole groups: the edges write nothing outside
    Vulkan::ComputeTest::ComputeRunner runner{*instance};
    Vulkan::ComputeTest::DeviceImage depth{
        *instance, runner,
        {vk::ImageType::e2D, vk::Format::eD32Sfloat, 4, {kWidth, kHeight, 1}, 1, 1,
         vk::SampleCountFlagBits::e1,
         vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst}};
    // Three columns and two rows larger than the size given to the pass, so that a write past the
    // right or bottom edge lands in texels the test can read back.
    Vulkan::ComputeTest::DeviceImage motion{
        *instance, runner,
        {vk::ImageType::e2D, vk::Format::eR16G16Sfloat, 4, {kWidth + 3, kHeight + 2, 1}, 1, 1,
         vk::SampleCountFlagBits::e1,
         vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc |
             vk::ImageUsageFlagBits::eTransferDst}};
    depth.Upload(0, 0, SceneDepth(kWidth, kHeight));
    // A marker that a half float holds exactly, which lets the checks at the end compare it for
    // equality.
    motion.Clear(vk::ClearColorValue{std::array<float, 4>{-7.0f, -7.0f, 0, 0}});
    const Camera before{0.0f, 0.0f, 0.0f};
    const Camera now{0.5f, 0.0f, 0.03f};
    CameraMotion& camera = rasterizer->GetCameraMotion();
    auto b = Block(before);
    auto n = Block(now);
    ASSERT_TRUE(camera.OnConstants(b.data()));
    camera.OnDisplayPass({});
    ASSERT_TRUE(camera.OnConstants(n.data()));
    const vk::ImageView depth_view = depth.View(vk::ImageViewType::e2D);
    const vk::ImageView motion_view = motion.View(vk::ImageViewType::e2D);
    EXPECT_EQ(camera.MotionConstants(kWidth, kHeight, false).mode, 0u);
    runner.Submit([&](vk::CommandBuffer cmd) {
        camera.RecordMotion(cmd, depth_view, motion_view, kWidth, kHeight);
    });
    const std::vector<u8> bytes = motion.Download(0, 0);
    const auto texel = [&](u32 x, u32 y) {
        u16 h[2];
        // Rows are kWidth + 3 = 70 texels apart, the width of the image and not of the pass, at 4
        // bytes a texel. Texel (67, 0), the first one outside, starts at byte 268.
        std::memcpy(h, bytes.data() + 4 * (u64{y} * (kWidth + 3) + x), 4);
        return std::array<float, 2>{Half(h[0]), Half(h[1])};
    };
    const std::vector<float> scene = SceneDepth(kWidth, kHeight);
    for (u32 y = 0; y < kHeight; ++y) {
        for (u32 x = 0; x < kWidth; ++x) {
            const auto expected =
                ReferenceMotion(now, before, scene[y * kWidth + x], x, y, kWidth, kHeight, 1.5, 2.0);
            const auto got = texel(x, y);
            // ASSERT stops at the first wrong pixel, where EXPECT could print a failure for each
            // of the 67 * 45 = 3015 pixels.
            ASSERT_NEAR(got[0], expected[0], 0.5) << x << "," << y;
            ASSERT_NEAR(got[1], expected[1], 0.5) << x << "," << y;
        }
    }
    EXPECT_EQ(texel(kWidth, 0)[0], -7.0f) << "outside the size nothing is written";
    EXPECT_EQ(texel(0, kHeight)[1], -7.0f);
}

TEST_F(CameraMotionTest, ObjectMotionReplacesCameraMotionWhereItHoldsThePixelsSurface) {
    constexpr u32 kSize = 8;
    Vulkan::ComputeTest::ComputeRunner runner{*instance};
    const vk::ImageUsageFlags upload = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
    Vulkan::ComputeTest::DeviceImage depth{
        *instance, runner,
        {vk::ImageType::e2D, vk::Format::eD32Sfloat, 4, {kSize, kSize, 1}, 1, 1,
         vk::SampleCountFlagBits::e1, upload}};
    Vulkan::ComputeTest::DeviceImage object{
        *instance, runner,
        {vk::ImageType::e2D, vk::Format::eR32G32B32A32Sfloat, 16, {kSize, kSize, 1}, 1, 1,
         vk::SampleCountFlagBits::e1, upload}};
    Vulkan::ComputeTest::DeviceImage motion{
        *instance, runner,
        {vk::ImageType::e2D, vk::Format::eR16G16Sfloat, 4, {kSize, kSize, 1}, 1, 1,
         vk::SampleCountFlagBits::e1,
         vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc}};
    // The depth of a surface at z = 5, about 0.808. The whole image shares it, so what differs
    // between the rows comes from the object texels.
    const float d = kP22 + kP23 / 5.0f;
    depth.Upload(0, 0, std::vector<float>(kSize * kSize, d));
    // Row 0: the object's own motion; row 1: no previous position; row 2: a
    // surface at another depth; row 3: NaN motion.
    std::vector<float> texels(kSize * kSize * 4, 0.0f);
    // Fills one row with a single texel value: x and y are the motion in pixels, z tells whether a
    // previous position exists, and w is the depth of the surface the motion belongs to.
    const auto put = [&](u32 row, float x, float y, float z, float w) {
        for (u32 i = 0; i < kSize; ++i) {
            float* t = &texels[4 * (row * kSize + i)];
            t[0] = x, t[1] = y, t[2] = z, t[3] = w;
        }
    };
    put(0, 3.25f, -1.5f, 1.0f, d);
    put(1, 3.25f, -1.5f, 0.0f, d);
    // Half of d, about 0.404 against 0.808: the motion is valid in itself but belongs to a surface
    // that this pixel does not show.
    put(2, 3.25f, -1.5f, 1.0f, d * 0.5f);
    put(3, kNaN, -1.5f, 1.0f, d);
    object.Upload(0, 0, texels);

    const Camera before{}, now{0.5f, 0.0f, 0.0f};
    auto camera = MakeCamera();
    auto b = Block(before), n = Block(now);
    ASSERT_TRUE(camera->OnConstants(b.data()));
    camera->OnDisplayPass({});
    ASSERT_TRUE(camera->OnConstants(n.data()));
    const Vulkan::CameraMotionConstants constants = camera->MotionConstants(kSize, kSize, true);
    EXPECT_EQ(constants.mode, 1u);
    Shader::PushData push{};
    // The constants go to the start of the push data and the rest stays zero, so their layout must
    // match what the shader reads and they must fit in PushData.
    std::memcpy(&push, &constants, sizeof(constants));
    using namespace Vulkan::ComputeTest;
    const std::vector<Binding> bindings{SampledImages(0, {depth.View(vk::ImageViewType::e2D)}),
                                        StorageImages(1, {motion.View(vk::ImageViewType::e2D)}),
                                        SampledImages(2, {object.View(vk::ImageViewType::e2D)})};
    // One group is enough for the 8 columns and the four rows that are checked.
    runner.Dispatch(Shaders::CAMERA_MOTION_COMP, bindings, push, {1, 1, 1});
    const std::vector<u8> bytes = motion.Download(0, 0);
    for (u32 row = 0; row < 4; ++row) {
        for (u32 x = 0; x < kSize; ++x) {
            u16 h[2];
            std::memcpy(h, bytes.data() + 4 * (row * kSize + x), 4);
            // The camera moved 0.5 in x at z = 5, which gives a motion of (0.6, 0). The object
            // motion is (3.25, -1.5), so the tolerance of 0.5 cannot take one for the other.
            const auto camera_motion = ReferenceMotion(now, before, d, x, row, kSize, kSize, 1.5, 2.0);
            const bool own = row == 0;
            EXPECT_NEAR(Half(h[0]), own ? 3.25 : camera_motion[0], 0.5) << row << "," << x;
            EXPECT_NEAR(Half(h[1]), own ? -1.5 : camera_motion[1], 0.5) << row << "," << x;
        }
    }
}

// --- Object motion ------------------------------------------------------------

TEST(ObjectMotionDecision, DeviceRefusalsOnScriptedProperties) {
    using Type = vk::PhysicalDeviceType;
    constexpr u64 MiB = 1ull << 20;
    struct Case {
        const char* name;
        // In order: vertex stores supported, vendor id, device id, device type and memory in
        // bytes.
        Motion::DeviceFacts facts;
        bool setting, upscaler_off, forced;
        bool on;
        bool reason;  ///< the menu is told why
    } cases[] = {
        {"setting off", {true, 0x10DE, 1, Type::eDiscreteGpu, 8192 * MiB}, false, false, false, false, false},
        {"upscaler off", {true, 0x10DE, 1, Type::eDiscreteGpu, 8192 * MiB}, true, true, true, false, false},
        {"no vertex stores", {false, 0x10DE, 1, Type::eDiscreteGpu, 8192 * MiB}, true, false, true, false, false},
        {"AMD 0x743F", {true, 0x1002, 0x743F, Type::eDiscreteGpu, 8192 * MiB}, true, false, false, false, true},
        {"AMD 0x7440", {true, 0x1002, 0x7440, Type::eDiscreteGpu, 8192 * MiB}, true, false, false, true, false},
        {"AMD 0x743F forced", {true, 0x1002, 0x743F, Type::eDiscreteGpu, 8192 * MiB}, true, false, true, true, false},
        {"discrete 6144 MiB", {true, 0x10DE, 1, Type::eDiscreteGpu, 6144 * MiB}, true, false, false, true, false},
        {"discrete 5888 MiB", {true, 0x10DE, 1, Type::eDiscreteGpu, 0x170000000ull}, true, false, false, true, false},
        {"discrete just under", {true, 0x10DE, 1, Type::eDiscreteGpu, 0x16FFFFFFFull}, true, false, false, false, true},
        {"discrete 4096 MiB", {true, 0x10DE, 1, Type::eDiscreteGpu, 4096 * MiB}, true, false, false, false, true},
        {"discrete 4096 MiB forced", {true, 0x10DE, 1, Type::eDiscreteGpu, 4096 * MiB}, true, false, true, true, false},
        {"integrated 512 MiB", {true, 0x8086, 1, Type::eIntegratedGpu, 512 * MiB}, true, false, false, true, false},
        {"CPU (lavapipe)", {true, 0x10005, 0, Type::eCpu, 2048 * MiB}, true, false, false, true, false},
    };
    // Forcing lifts the refusals by device id and by memory, but not a missing vertex store
    // feature or a disabled upscaler. The memory limit applies to discrete devices: 0x170000000
    // bytes is exactly 5888 MiB and passes, one byte less is refused, and an integrated device
    // passes with 512 MiB.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Motion::Decision d = Motion::Decide(c.facts, c.setting, c.upscaler_off, c.forced);
        EXPECT_EQ(d.on, c.on);
        // The reason is given for device refusals that forcing could lift. With the setting off,
        // the upscaler off or no vertex stores it stays null, although the message is still
        // filled.
        EXPECT_EQ(d.unavailable != nullptr, c.reason);
        EXPECT_EQ(d.message.empty(), c.on);
    }
    const Motion::Decision small = Motion::Decide(
        {true, 0x10DE, 1, Type::eDiscreteGpu, 4096 * MiB}, true, false, false);
    EXPECT_NE(small.message.find("4096 MiB"), std::string::npos) << small.message;
}

// Draws built with the same arguments are identical, token included, which lets the tests submit
// one draw twice and see how repeats are told apart.
Motion::Draw DrawOf(u64 vs, u32 vertices, u32 instances = 1) {
    Motion::Draw draw;
    draw.vs_hash = vs;
    draw.token = 0x70CE;
    draw.num_indices = vertices;
    draw.instance_count = instances;
    draw.vertex_count = vertices;
    return draw;
}

TEST(ObjectMotionHistory, DrawsMatchTheirOwnCounterpartsOfThePreviousFrame) {
    Motion::History history;
    const Motion::Draw draw = DrawOf(1, 30);
    const auto a0 = history.Prepare(draw);
    const auto b0 = history.Prepare(draw);
    EXPECT_EQ(a0.previous_base, 0u);
    EXPECT_EQ(history.counters.unmatched, 2u);
    // Vertex slots are handed out from 1, because a base of 0 means there is no history. The first
    // draw takes slots 1 to 30, so the second starts at 31.
    EXPECT_EQ(a0.current_base, 1u);
    EXPECT_EQ(b0.current_base, 31u);
    history.NextFrame();
    const auto a1 = history.Prepare(draw);
    const auto b1 = history.Prepare(draw);
    // Identical draws are paired by their order within the frame, the first with the first and the
    // second with the second. Pairing by content alone would give both the same previous base.
    EXPECT_EQ(a1.previous_base, a0.current_base);
    EXPECT_EQ(b1.previous_base, b0.current_base);
    EXPECT_EQ(a1.current_base, Motion::History::kCapacity + 1) << "the odd frame's half";
    EXPECT_EQ(history.counters.with_history, 2u);

    // Counts the game got wrong never reach the history buffer.
    Motion::Draw empty = DrawOf(2, 0);
    Motion::Draw wide = DrawOf(3, 4);
    // Adding 4 vertices goes past 0x7FFFFFFF, the largest signed 32-bit value. The instance case
    // below wraps an unsigned one: 0xFFFFFFFE + 3 comes out as 1.
    wide.first_vertex = 0x7FFFFFFE;
    Motion::Draw instances = DrawOf(4, 4, 3);
    instances.first_instance = 0xFFFFFFFE;
    for (const Motion::Draw& bad : {empty, wide, instances}) {
        const auto r = history.Prepare(bad);
        EXPECT_EQ(r.current_base, 0u);
        EXPECT_EQ(r.previous_base, 0u);
    }
    EXPECT_EQ(history.counters.invalid, 3u);
}

TEST(ObjectMotionHistory, CapacityAndTheGate) {
    Motion::History history;
    // Leaves room for exactly 4 vertices. The draw of 5 is refused and must not use up any of it,
    // so that the draw of 4 then fills the half to the last slot.
    history.SetVerticesUsed(Motion::History::kCapacity - 4);
    EXPECT_EQ(history.Prepare(DrawOf(1, 5)).current_base, 0u);
    EXPECT_EQ(history.counters.capacity_skips, 1u);
    EXPECT_NE(history.Prepare(DrawOf(1, 4)).current_base, 0u);
    EXPECT_EQ(history.VerticesUsed(), Motion::History::kCapacity);
    // The space needed is vertices times instances: 0x10000 * 0x100 = 16777216. It is refused even
    // at the start of a new frame, and the skip counter runs on across frames to reach 2.
    Motion::Draw huge = DrawOf(2, 0x10000, 0x100);  // more vertices than the whole capacity
    history.NextFrame();
    EXPECT_EQ(history.Prepare(huge).current_base, 0u);
    EXPECT_EQ(history.counters.capacity_skips, 2u);

    // The gate: new draws and unchanged constants record nothing.
    Motion::History gate;
    const Motion::Draw draw = DrawOf(7, 12);
    // The second argument stands for the draw's constants and is compared with the value of the
    // same draw one frame earlier. Without an earlier value there is nothing to compare, so a new
    // draw counts as still.
    EXPECT_FALSE(gate.GateChanged(draw, 0xAA)) << "new this frame";
    gate.NextFrame();
    EXPECT_FALSE(gate.GateChanged(draw, 0xAA)) << "unchanged";
    gate.NextFrame();
    EXPECT_TRUE(gate.GateChanged(draw, 0xAB)) << "moved";
    EXPECT_EQ(gate.counters.still, 2u);
}

struct IntKeyHash {
    u64 operator()(u32 key) const { return key * 0x9E3779B97F4A7C15ull; }
};

TEST(ObjectMotionHistory, FlatMapsClearByGenerationAndWrapSafely) {
    Motion::FlatMap<u32, u32, IntKeyHash> map;
    for (u32 i = 0; i < 100; ++i) {
        *map.Insert(i).first = i + 1;
    }
    // More than two slots per entry after growing, and the lookup below shows that entries survive
    // the growth.
    EXPECT_GE(map.SlotCount(), 202u);
    EXPECT_EQ(*map.find(42), 43u);
    EXPECT_FALSE(map.Insert(42).second);
    // Puts the map at the last generation before the counter wraps. The entries stay findable, so
    // they move to the new generation with it.
    map.SetGeneration(0xFFFFFFFFu);
    EXPECT_EQ(*map.find(42), 43u);
    map.Clear();
    // The wrap skips 0 and lands on 1.
    EXPECT_EQ(map.Generation(), 1u);
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.find(42), nullptr) << "old entries do not come back";
    const auto [slot, inserted] = map.Insert(42);
    EXPECT_TRUE(inserted);
    // A reused slot starts from zero; the 43 stored under this key before the clear must not show
    // through.
    EXPECT_EQ(*slot, 0u);
    EXPECT_EQ(map.find(41), nullptr);
}

TEST(ObjectMotionRanges, IndexScans) {
    using Cache = Motion::IndexRangeCache;
    const u16 restart[] = {3, 0xFFFF, 7};
    const u32 wide[] = {5, 0xFFFFFFFFu, 2};
    const u16 only_restart[] = {0xFFFF, 0xFFFF};
    const u16 negative[] = {1, 4};
    struct Case {
        const char* name;
        // In order: the index bytes, bytes per index, number of indices, the offset added to each
        // index, whether restart is on, and the bytes available.
        Cache::IndexData data;
        u32 first, count;
    } cases[] = {
        {"16-bit with restart", {reinterpret_cast<const u8*>(restart), 2, 3, 10, true, 6}, 13, 5},
        {"16-bit without restart", {reinterpret_cast<const u8*>(restart), 2, 3, 10, false, 6}, 13, 65533},
        {"32-bit with restart", {reinterpret_cast<const u8*>(wide), 4, 3, 0, true, 12}, 2, 4},
        {"only restart indices", {reinterpret_cast<const u8*>(only_restart), 2, 2, 0, true, 4}, 0, 0},
        {"a negative first vertex", {reinterpret_cast<const u8*>(negative), 2, 2, -2, false, 4}, 0, 0},
        {"past the end of the range", {reinterpret_cast<const u8*>(negative), 2, 2, 0x7FFFFFFC, false, 4}, 0, 0},
        {"more indices than the buffer holds", {reinterpret_cast<const u8*>(restart), 2, 1000, 0, false, 6}, 0, 0},
    };
    // The result is the lowest index plus the offset, and highest minus lowest plus 1. Indices 3
    // and 7 with offset 10 give 13 and 5; with restart off 0xFFFF is an ordinary index, so the
    // count is 65535 - 3 + 1 = 65533. A range below 0 (1 - 2 = -1), one above 0x7FFFFFFF, or 1000
    // two-byte indices in 6 bytes give an empty result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cache::Result r = Cache::Scan(c.data);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.count, c.count);
    }
    // The hash covers the index contents and not the restart flag: both rows read the same bytes
    // and differ in their counts.
    EXPECT_EQ(Cache::Scan(cases[0].data).hash, Cache::Scan(cases[1].data).hash);
}

class ObjectMotionTest : public CameraMotionTest {};

TEST_F(ObjectMotionTest, OnTheTestDeviceItWritesRecordsAndOwnsTheImage) {
    ObjectMotion& motion = rasterizer->GetObjectMotion();
    ASSERT_TRUE(motion.Enabled()) << "lavapipe is neither AMD nor discrete";
    EXPECT_NE(Shader::MotionVectors::params_address.load(), 0u);
    EXPECT_NE(Shader::MotionVectors::positions_address.load(), 0u);
    motion.OnFrameStart();
    const Motion::Draw draw = DrawOf(9, 36, 2);
    const u32 first = motion.PrepareDraw(draw);
    // Records are split into four frame sections used in turn, and the first record of a section
    // is left out. In frame 5 the first draw gets 1 * kRecordsPerFrame + 1.
    EXPECT_EQ(first, static_cast<u32>(motion.Frame() % 4) * ObjectMotion::kRecordsPerFrame + 1);
    const auto words = motion.Record(first);
    EXPECT_EQ(words[1], 0u) << "no history in its first frame";
    EXPECT_EQ(words[2], 36u);
    EXPECT_EQ(words[3], 1u);
    EXPECT_EQ(words[6], 2u);
    motion.OnFrameStart();
    const u32 second = motion.PrepareDraw(draw);
    const auto next = motion.Record(second);
    // Word 0 is where this frame's vertices go and word 1 where the previous frame's are, so the
    // second record has to point at the first one's output. Word 3 goes from 1 to 3 once that
    // history exists.
    EXPECT_EQ(next[1], words[0]);
    EXPECT_EQ(next[3], 3u);

    // The index ranges: scanned once, then reused.
    const u16 indices[] = {3, 0xFFFF, 7};
    // The key repeats the count, offset, index size and restart flag that the reader reports, so a
    // cached range is reused just for a draw that would scan to the same result.
    const Motion::IndexRangeCache::Key key{0x1000, 3, 10, 2, true};
    u32 reads = 0;
    const auto reader = [&] {
        ++reads;
        return Motion::IndexRangeCache::IndexData{reinterpret_cast<const u8*>(indices), 2, 3, 10, true, 6};
    };
    const auto r1 = motion.IndexRange(key, reader);
    const auto r2 = motion.IndexRange(key, reader);
    EXPECT_EQ(r1.first, 13u);
    EXPECT_EQ(r1.count, 5u);
    EXPECT_EQ(r2.hash, r1.hash);
    // The reader runs on a miss alone; the second lookup is answered without touching the indices.
    EXPECT_EQ(reads, 1u);

    // The image: a read of another size is unusable.
    vk::ImageView view;
    bool usable = true;
    motion.EnsureImage(64, 32);
    {
        Vulkan::ComputeTest::ComputeRunner runner{*instance};
        // Asks for 32x32 while the image is 64x32. The caller still receives a view it can bind,
        // is told through the flag not to use its contents, and the image keeps its size.
        runner.Submit([&](vk::CommandBuffer cmd) { view = motion.PrepareRead(cmd, 32, 32, usable); });
    }
    EXPECT_FALSE(usable);
    EXPECT_TRUE(view);
    EXPECT_EQ(motion.Width(), 64u);
    CameraMotion& camera = rasterizer->GetCameraMotion();
    EXPECT_EQ(camera.ObjectMotionView(), motion.View());
    EXPECT_FALSE(camera.ObjectMotionImage(64, 32)) << "not written this frame";
}

} // namespace

namespace {

TEST_F(ObjectMotionTest, TheTargetCacheSwapsImagesOfTwoPassSizes) {
    EnvScope cache{"QM_OBJECT_MOTION_CACHE", "1"};
    // These addresses are global, and the tracker built below publishes its own over them. They
    // are saved first and stored back after that tracker is destroyed, or later shader work would
    // point at its freed buffers.
    const u64 params = Shader::MotionVectors::params_address.load();
    const u64 positions = Shader::MotionVectors::positions_address.load();
    {
        ObjectMotion motion{*instance, *scheduler};
        ASSERT_TRUE(motion.Enabled());
        EXPECT_TRUE(motion.TargetCache());
        motion.EnsureImage(64, 32);
        const vk::Image wide = motion.Image();
        motion.EnsureImage(32, 32);
        const vk::Image square = motion.Image();
        EXPECT_NE(wide, square);
        motion.EnsureImage(64, 32);
        // The same handle as before shows that the first image was kept while the 32x32 one was in
        // use, and not created again.
        EXPECT_EQ(motion.Image(), wide) << "the cached image comes back";
        // Bringing an image back does not count as writing it: what it holds is from an earlier
        // use.
        EXPECT_FALSE(motion.WrittenThisFrame());
        motion.EnsureImage(32, 32);
        EXPECT_EQ(motion.Image(), square);
        EXPECT_EQ(motion.Width(), 32u);
    }
    // The rasterizer's tracker publishes its buffers again for what follows.
    Shader::MotionVectors::params_address.store(params);
    Shader::MotionVectors::positions_address.store(positions);
}

} // namespace
