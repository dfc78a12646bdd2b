// The FSR 4 INT8 back end and its v07 upscale context on the installed
// driver (lavapipe) with a small model of the tests' own (fsr4_passes/int8_*):
// the schedules and names, the pass layout check on good and damaged
// modules, the creation refusals, frames and constants, the asset folder,
// and whole dispatches read back against a C++ reference of the model.
// Lavapipe lacks compute-shader derivatives; the tests answer that query
// through the back end's device-query table for passes that use none.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr4/int8/asset_files.h"
#include "gpu/upscaling/fsr4/int8/fsr4_v07_context.h"
#include "renderer_vulkan/device_test_support.h"
#include "upscaling/fsr4_test_gpu.h"

#include <cstdint>
#include "host_shaders/int8_model1.h"
#include "host_shaders/int8_model10.h"
#include "host_shaders/int8_model11.h"
#include "host_shaders/int8_model12.h"
#include "host_shaders/int8_model2.h"
#include "host_shaders/int8_model3.h"
#include "host_shaders/int8_model4.h"
#include "host_shaders/int8_model5.h"
#include "host_shaders/int8_model6.h"
#include "host_shaders/int8_model7.h"
#include "host_shaders/int8_model8.h"
#include "host_shaders/int8_model9.h"
#include "host_shaders/int8_post.h"
#include "host_shaders/int8_pre.h"
#include "host_shaders/int8_rcas.h"
#include "host_shaders/int8_spd.h"

namespace {
namespace fsr4_int8_test {

using namespace Fsr4Test;

// ---- the test model ----

std::array<std::vector<std::uint32_t>, 16> ModelPasses() {
    // The position in this array is the pass number used across the tests: 0 is pre, 1 to 12 the
    // model passes, 13 post, 14 RCAS and 15 SPD. Desc, WriteAssets, Sequence and the layout cases
    // all index by it, so reordering the entries here breaks each of them.
    return {Words(INT8_PRE),     Words(INT8_MODEL1),  Words(INT8_MODEL2),  Words(INT8_MODEL3),
            Words(INT8_MODEL4),  Words(INT8_MODEL5),  Words(INT8_MODEL6),  Words(INT8_MODEL7),
            Words(INT8_MODEL8),  Words(INT8_MODEL9),  Words(INT8_MODEL10), Words(INT8_MODEL11),
            Words(INT8_MODEL12), Words(INT8_POST),    Words(INT8_RCAS),    Words(INT8_SPD)};
}

// The first argument lands in the lowest byte. The mask cuts a negative value to its two's
// complement byte before the shift, so that its sign bits do not spill into the other lanes:
// Pack(0, 2, -1, 1) is 0x01FF0200.
std::uint32_t Pack(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) & 0xFF) | (static_cast<std::uint32_t>(b) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(c) & 0xFF) << 16 | (static_cast<std::uint32_t>(d) & 0xFF) << 24;
}

// Undoes Pack lane by lane. The cast to int8_t keeps the low byte of the shifted word and brings
// its sign back, so 0xFF counts as -1 and not as 255.
int Dot(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) {
        sum += static_cast<std::int8_t>(a >> (8 * i)) * static_cast<std::int8_t>(b >> (8 * i));
    }
    return sum;
}

// Gives model pass k the two packed vectors at words k and k + 16, with the rest zero. For k = 1
// they are (0, 2, -1, 1) and (1, -1, 3, -2), whose Dot is -7. Over the twelve passes the products
// add up to -74, the sum that Reference::Frame works out again from these same bytes.
std::vector<std::uint8_t> Initializer() {
    std::vector<std::uint32_t> words(Fsr4Assets::INT8_INITIALIZER_BYTES / 4, 0);
    for (int k = 1; k <= 12; ++k) {
        words[k] = Pack(k % 3 - 1, 2, -1, k % 4);
        words[k + 16] = Pack(1, k % 5 - 2, 3, -2);
    }
    return Bytes(words);
}

// Only weights 0 and 2 are non-zero. Reference::Frame repeats the first four values by hand in its
// own array w, so the two places must change together.
std::vector<std::uint8_t> PreWeights() {
    std::vector<float> w(256, 0.0f);
    w[0] = 0.125f;
    w[2] = 0.0625f;
    std::vector<std::uint8_t> out(1024);
    std::memcpy(out.data(), w.data(), 1024);
    return out;
}

// Render size and output size. The factor of exactly two is built into Reference::Frame, which
// finds the render texel of an output texel by halving x and y, so other sizes need changes there
// too.
constexpr std::uint32_t RW = 8, RH = 8, OW = 16, OH = 16;

struct Inputs {
    std::vector<float> colour, depth, motion;  ///< RGBA, R, RG per texel at render size
};

// Each value is a multiple of 1/16 below 1 and therefore exact as a half float, so the conversion
// in Session adds no error to the comparison. At x = 3, y = 2 the colour is (7/8, 1/8, 0.25, 0.5),
// the depth 5/16 and the motion (0, 3/8).
Inputs MakeInputs() {
    Inputs in;
    for (std::uint32_t y = 0; y < RH; ++y) {
        for (std::uint32_t x = 0; x < RW; ++x) {
            in.colour.insert(in.colour.end(), {static_cast<float>((x + 2 * y) % 8) / 8,
                                               static_cast<float>((3 * x + y) % 5) / 8, 0.25f, 0.5f});
            in.depth.push_back(static_cast<float>(x + y) / 16);
            in.motion.insert(in.motion.end(), {0.0f, static_cast<float>(x % 4) / 8});
        }
    }
    return in;
}

/// The model's state between frames and one frame's result, in C++.
struct Reference {
    // RGBA per output texel, zero before the first frame and carried from one Frame call to the
    // next. A Reference therefore matches a context only if it has been given the same frames in
    // the same order since creation.
    std::vector<float> history = std::vector<float>(OW * OH * 4, 0.0f);
    int frame_state = 0;  ///< the value the current frame-state image holds
    // Set anew at the start of each Frame call, so nothing of it carries over between frames,
    // unlike the history and the frame state.
    float exposure = 1.0f;

    // Advances the model by one frame and returns the expected output image. First frame, texel
    // (0, 0), no auto exposure, no sharpening: red is 0.125 - 74/64 = -1.03125, green 0, blue 0.25
    // + 0.0625 = 0.3125 and alpha 1 + 0.5 * 0.25 = 1.125.
    std::vector<float> Frame(const Inputs& in, bool auto_exposure, bool sharpen, float sharpness) {
        if (auto_exposure) {
            exposure = 2.0f;
        } else {
            exposure = 1.0f;
        }
        int acc = 0;
        const auto init = Initializer();
        // Thirty-two words are enough, as the highest index read below is 12 + 16 = 28.
        std::uint32_t words[32];
        std::memcpy(words, init.data(), sizeof(words));
        for (int k = 1; k <= 12; ++k) {
            acc += Dot(words[k], words[k + 16]);
        }
        std::vector<float> out(OW * OH * 4);
        for (std::uint32_t y = 0; y < OH; ++y) {
            for (std::uint32_t x = 0; x < OW; ++x) {
                // Nearest render texel: the output texels (6, 4), (7, 4), (6, 5) and (7, 5) all
                // read render texel (3, 2), which is index 2 * 8 + 3 = 19.
                const std::uint32_t s = (y / 2) * RW + x / 2;
                const std::uint32_t p = (y * OW + x) * 4;
                float c[4];
                const float w[4] = {0.125f, 0.0f, 0.0625f, 0.0f};
                for (int i = 0; i < 4; ++i) {
                    // The history is read at the same output texel that is written further down,
                    // so updating it in place does not disturb the texels still to come. Motion is
                    // not used to move this lookup; it is just added to blue.
                    c[i] = in.colour[s * 4 + i] * exposure + w[i] + 0.5f * history[p + i];
                }
                c[1] += in.depth[s];
                c[2] += in.motion[s * 2 + 1];
                // Replaces what the loop computed for alpha, so the alpha of the history plays no
                // part. The first frame gets 1 here and later ones 2, which makes a context that
                // lost or kept its state by mistake visible in the alpha of the whole image.
                c[3] = 1.0f + static_cast<float>(frame_state);
                for (float& v : c) {
                    // Rounding takes place at this point and again after the next additions, to
                    // follow values that pass through half-float storage on the way. Rounding once
                    // at the end could give a different last digit.
                    v = RoundHalf(v);
                }
                c[0] = RoundHalf(c[0] + static_cast<float>(acc) / 64.0f);
                c[1] = RoundHalf(c[1] + static_cast<float>(x + y) / 64.0f);
                // The render colour's alpha enters here, scaled by a quarter and by the exposure.
                // With the constant alpha of 0.5 that adds 0.125, or 0.25 under auto exposure.
                c[3] = RoundHalf(c[3] + in.colour[s * 4 + 3] * 0.25f * exposure);
                for (int i = 0; i < 4; ++i) {
                    // The history keeps the value from before sharpening. Were the sharpened value
                    // stored, it would feed into the next frame, and the result of a frame would
                    // depend on whether the one before it was sharpened.
                    history[p + i] = c[i];
                    out[p + i] = c[i];
                    if (sharpen) {
                        // Sharpness maps to a strength between 0.25 and 1: 0 gives 2^-2 = 0.25,
                        // 0.5 gives 2^-1 = 0.5 and 1 gives 2^0 = 1. The 2.0 used in the last step
                        // of ModelRunMatchesReference is clamped and gives 1 as well.
                        const float v = std::exp2(2.0f * std::clamp(sharpness, 0.0f, 1.0f) - 2.0f);
                        out[p + i] = RoundHalf(c[i] + v * exposure);
                    }
                }
            }
        }
        // Set after the image is complete, so the first frame sees 0 in all its texels and the
        // frames after it see 1.
        frame_state = 1;
        return out;
    }
};

// ---- device queries that answer for compute-shader derivatives (from
// fsr4_test_gpu.h), one of them without linear filtering of R32 ----

VKAPI_ATTR void VKAPI_CALL FormatsWithoutLinear(VkPhysicalDevice physical, VkFormat format,
                                                VkFormatProperties* properties) {
    // Starts from the driver's real answer and takes away a single bit for a single format, so
    // that a refusal can only come from the missing linear filter on R32.
    vkGetPhysicalDeviceFormatProperties(physical, format, properties);
    if (format == VK_FORMAT_R32_SFLOAT) {
        properties->optimalTilingFeatures &= ~VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    }
}

// The record used by default in Desc. It replaces the feature and extension answers and leaves the
// other three entries null.
const Fsr4VkDeviceQueries kDerivatives{Fsr4Test::FeaturesWithDerivatives,
                                       Fsr4Test::ExtensionsWithDerivatives, nullptr, nullptr,
                                       nullptr};
// Differs from kDerivatives only in the format query. The creation test expects
// VK_ERROR_FORMAT_NOT_SUPPORTED with this table.
const Fsr4VkDeviceQueries kNoLinearFilter{Fsr4Test::FeaturesWithDerivatives,
                                          Fsr4Test::ExtensionsWithDerivatives,
                                          FormatsWithoutLinear, nullptr, nullptr};

// ---- job list of a dispatch, seen through the table ----

std::vector<std::string> g_jobs;
// The back end's own schedule callback, stored by Session::Create before RecordingSchedule goes
// into the table. There is one such pointer for the whole program, so two sessions over back ends
// with different callbacks must not be live together.
std::int32_t (*g_schedule)(FfxInterface*, const Fsr4VkJob*) = nullptr;

// Notes the job as text and passes it on unchanged. The note is made before the call, so a job
// that the back end refuses still appears in g_jobs.
std::int32_t RecordingSchedule(FfxInterface* table, const Fsr4VkJob* job) {
    if (job->kind == FSR4VK_JOB_COMPUTE) {
        // Pipeline handles are the pass number plus one, 0 meaning none, so handle 1 is recorded
        // as "pass 0" and handle 16 as "pass 15".
        g_jobs.push_back("pass " + std::to_string(job->compute.pipeline - 1));
    } else if (job->kind == FSR4VK_JOB_CLEAR) {
        g_jobs.push_back("clear " + std::to_string(job->clear.target));
    } else {
        g_jobs.push_back("copy");
    }
    return g_schedule(table, job);
}

// Builds the job list expected of one dispatch, in the text form of RecordingSchedule.
// Sequence(false, true, true) gives "clear 7", then "pass 0" to "pass 13", then "pass 14": sixteen
// entries. Order counts, since the lists are compared whole.
std::vector<std::string> Sequence(bool auto_exposure, bool exposure_clear, bool rcas) {
    std::vector<std::string> list;
    // The auto exposure pass has the highest number but runs first, because the passes after it
    // use the exposure it produces.
    if (auto_exposure) {
        list.push_back("pass 15");
    }
    if (exposure_clear) {
        list.push_back("clear 7");  // the exposure image, eighth internal resource
    }
    for (int p = 0; p <= 13; ++p) {
        list.push_back("pass " + std::to_string(p));
    }
    if (rcas) {
        list.push_back("pass 14");
    }
    return list;
}

// ---- fixtures ----

class Int8Device : public Vulkan::DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip in the base class only leaves the base class's SetUp, so it must be checked here.
        // Without the return the lines below would use an instance and a device that were not
        // created.
        if (IsSkipped()) {
            return;
        }
        physical = static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice());
        vk_device = static_cast<VkDevice>(device);
        gpu = std::make_unique<Gpu>(physical, vk_device,
                                    static_cast<VkQueue>(instance->GetGraphicsQueue()),
                                    instance->GetQueueFamilyIndex());
    }
    void TearDown() override {
        // The helper works on the device that the base class owns, so it has to go first. After a
        // skipped SetUp it is still null and the reset does nothing.
        gpu.reset();
        DeviceFixture::TearDown();
    }

    /// A creation record over `passes` and the scratch block.
    Fsr4VkCreateDesc Desc(const Fsr4VkDeviceQueries* queries = &kDerivatives) {
        // Clears and reuses the fixture's single scratch block. A record from an earlier call
        // points to the same block, so do not call Desc again while a context made from that
        // record is in use.
        scratch.assign(ffxFsr4VkGetScratchMemorySize(), 0);
        Fsr4VkCreateDesc desc{};
        desc.device = vk_device;
        desc.physical_device = physical;
        for (int p = 0; p < 16; ++p) {
            // Sizes are in bytes, hence the factor of 4. The twelve model passes name their entry
            // point as "main", because the test modules do not carry the fsr4_model_v07_i8_passN
            // names unless RenameEntryPoint has been run on them.
            desc.passes[p] = {passes[p].data(), passes[p].size() * 4,
                              p >= 1 && p <= 12 ? "main" : nullptr};
        }
        // The record borrows the fixture's vectors and copies nothing. They must stay alive and
        // keep their size at least until the creation call returns.
        desc.initializer = initializer.data();
        desc.initializer_size = initializer.size();
        desc.pre_weights = weights.data();
        desc.pre_weights_size = weights.size();
        desc.scratch = scratch.data();
        desc.scratch_size = scratch.size();
        desc.queries = queries;
        return desc;
    }

    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice vk_device = VK_NULL_HANDLE;
    std::unique_ptr<Gpu> gpu;
    // Backing storage for the pointers that Desc hands out. Being members, they live as long as
    // the test body.
    std::array<std::vector<std::uint32_t>, 16> passes = ModelPasses();
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> initializer = Initializer();
    std::vector<std::uint8_t> weights = PreWeights();
};

/// A live back end and v07 context with the four frame images.
struct Session {
    // Uploads the inputs once; the frames that follow reuse them unchanged. Colour and motion go
    // into half-float images and need converting, while depth is a 32-bit float image and takes
    // the values as they are. The table is kept by reference, so it has to outlive the session.
    Session(Gpu& gpu_, FfxInterface& table_) : gpu{gpu_}, table{table_} {
        colour = std::make_unique<Image>(gpu, VK_FORMAT_R16G16B16A16_SFLOAT, RW, RH, 8);
        depth = std::make_unique<Image>(gpu, VK_FORMAT_R32_SFLOAT, RW, RH, 4);
        motion = std::make_unique<Image>(gpu, VK_FORMAT_R16G16_SFLOAT, RW, RH, 4);
        output = std::make_unique<Image>(gpu, VK_FORMAT_R16G16B16A16_SFLOAT, OW, OH, 8);
        const Inputs in = MakeInputs();
        std::vector<std::uint16_t> c, m;
        for (float v : in.colour) {
            c.push_back(FloatToHalf(v));
        }
        for (float v : in.motion) {
            m.push_back(FloatToHalf(v));
        }
        colour->Write(c.data());
        depth->Write(in.depth.data());
        motion->Write(m.data());
        // Gives the output a known content before the first dispatch, so that a dispatch that
        // wrote nothing would be compared as zeros and not as undefined memory.
        std::vector<std::uint8_t> zero(output->Bytes(), 0);
        output->Write(zero.data());
    }

    std::int32_t Create() {
        // Works on a copy of the table, so that only jobs of the v07 context are recorded and
        // calls made directly on the original table are not. The original callback has to be saved
        // before it is replaced, or RecordingSchedule would have nothing to forward to.
        recording = table;
        g_schedule = table.cbScheduleJob;
        recording.cbScheduleJob = RecordingSchedule;
        Fsr4CreateDescUpscale create{};
        create.header.type = FSR4_DESC_CREATE_UPSCALE;
        create.flags = 33;
        create.max_render_size = {RW, RH};
        create.max_upscale_size = {OW, OH};
        // The interface is a global setting and not an argument of the creation call. It is set
        // just for this call and cleared right after, on failure too, so that no later creation
        // picks up a table that dies with this session.
        ffxFsr4V07SetBackendInterface(&recording);
        const std::int32_t result = ffxFsr4V07CreateContext(&context, &create.header);
        ffxFsr4V07SetBackendInterface(nullptr);
        return result;
    }

    // Registers the four images with the back end for the frame. Passing a view as skip leaves
    // that image out, which is how FailedDispatchKeepsTheFirstClears provokes a failed dispatch.
    void Announce(VkImageView skip = VK_NULL_HANDLE) {
        for (Image* image : {colour.get(), depth.get(), motion.get(), output.get()}) {
            if (image->view == skip) {
                continue;
            }
            // The leading 48 is the record's own size, which the back end checks:
            // FramesConstantsAndImageStates shows that 40 is refused. The layout, stage and access
            // values stand twice, once for the current state and once for the home state.
            Fsr4VkExternalImageState state{48, 0, image->image, image->view, 1, 0x800, 0x20,
                                           1, 0x800, 0x20};
            // The output is the one image the dispatch writes, so its access value differs from
            // that of the three inputs. Current and home access must be changed together to stay
            // equal.
            if (image == output.get()) {
                state.current_access = state.home_access = 0x60;
            }
            // A failed ASSERT leaves only this function. The caller goes on, so the dispatch after
            // it still runs and may report further failures.
            ASSERT_EQ(ffxFsr4VkSetExternalImageState(&table, &state), VK_SUCCESS);
        }
    }

    // The handle passed is the image view, the same one that Announce registers, so the back end
    // can match the two. The format and state numbers come from the caller and have to suit the
    // image.
    static Fsr4ApiResource Resource(const Image& image, std::uint32_t format, std::uint32_t state) {
        Fsr4ApiResource r{};
        r.resource = image.view;
        r.description = {2, format, image.width, image.height, 1, 1, 0, 0};
        r.state = state;
        return r;
    }

    /// One frame: begin, announce, dispatch, submit, wait, retire.
    std::int32_t Frame(bool auto_exposure, bool sharpen, float sharpness, bool announce = true) {
        // EXPECT is used throughout because this function returns a value, and the ASSERT macros
        // only work in functions returning void. A failed step is reported and the frame still
        // runs to its retirement.
        EXPECT_EQ(ffxFsr4VkBeginFrame(&table, next_frame), VK_SUCCESS);
        if (announce) {
            Announce();
        }
        VkCommandBuffer cmd = gpu.Begin();
        Fsr4DispatchDescUpscale d{};
        d.header.type = FSR4_DESC_DISPATCH_UPSCALE;
        d.command_list = cmd;
        d.colour = Resource(*colour, 4, 4);
        d.depth = Resource(*depth, 28, 4);
        d.motion_vectors = Resource(*motion, 18, 4);
        d.output = Resource(*output, 4, 2);
        d.motion_vector_scale = {1, 1};
        d.render_size = {RW, RH};
        d.upscale_size = {OW, OH};
        d.enable_sharpening = sharpen;
        d.auto_exposure = auto_exposure ? 1 : 0;
        d.sharpness = sharpness;
        d.pre_exposure = 1.0f;
        // Emptied just before the dispatch, so that g_jobs afterwards holds the jobs of this frame
        // alone and none from creation or earlier frames.
        g_jobs.clear();
        const std::int32_t result = ffxFsr4V07Dispatch(&context, &d.header);
        // Submitted even when the dispatch failed, so that the command buffer is finished and the
        // frame can be retired. Retiring must come after the submission has been waited for,
        // because it releases the frame's slot for reuse.
        gpu.Submit(cmd);
        EXPECT_EQ(ffxFsr4VkRetireFrame(&table, next_frame), VK_SUCCESS);
        ++next_frame;
        return result;
    }

    // Runs while the images and the recording table still exist, since members are destroyed after
    // this body. The tests put the session in an inner block so that this also happens before
    // ffxFsr4VkDestroyContext takes the back end away.
    ~Session() {
        if (context != 0) {
            ffxFsr4V07DestroyContext(&context);
        }
    }

    Gpu& gpu;
    FfxInterface& table;
    // The copy with the recording callback. It is a member, and not a local of Create, so that it
    // is still there for the dispatches and the final destruction.
    FfxInterface recording{};
    // Stays 0 until creation succeeds, and the destructor uses this to tell whether there is
    // anything to destroy.
    std::uint64_t context = 0;
    // Frame numbers start at 1 and rise by one with each Frame call, whatever the dispatch
    // returned. A test that begins frames by hand has to move this on itself, or the number would
    // be used twice.
    std::uint64_t next_frame = 1;
    std::unique_ptr<Image> colour, depth, motion, output;
};

void ExpectImage(const std::vector<float>& got, const std::vector<float>& want) {
    // Has to be fatal, since the loop indexes want by the size of got.
    ASSERT_EQ(got.size(), want.size());
    // Stops after eight wrong values so that a completely wrong image does not flood the log. The
    // index counts channels, so value 9 is reported as texel 2, channel 1.
    int wrong = 0;
    for (std::size_t i = 0; i < got.size() && wrong < 8; ++i) {
        // The device may round toward zero where it stores a half float, and
        // the history carries that into later frames: two half-float steps.
        if (std::fabs(got[i] - want[i]) > 1e-3f + std::fabs(want[i]) / 512.0f) {
            ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": " << got[i]
                          << " != " << want[i];
            ++wrong;
        }
    }
}

// ---- tables without a device ----

TEST(Fsr4Int8Tables, SchedulesOfTheModel) {
    // The model counts fit the output size halved one, two or three times, divided into groups 64
    // wide and one row high, rounded up. At 480 x 270 that is 7.5, so 8, by 270. Index k - 1 holds
    // model pass k, and model[8], pass 9, instead fits 8 x 8 groups over 240 x 135: 30 by 17.
    Fsr4Dot4Schedule s{};
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(1920, 1080, &s));
    EXPECT_EQ(s.padded_width, 1920u);
    EXPECT_EQ(s.padded_height, 1080u);
    const auto xy = [](const std::uint32_t* d) { return std::make_pair(d[0], d[1]); };
    EXPECT_EQ(xy(s.pre), std::make_pair(120u, 68u));
    EXPECT_EQ(xy(s.rcas), std::make_pair(120u, 68u));
    for (int k : {1, 2, 12}) {
        EXPECT_EQ(xy(s.model[k - 1]), std::make_pair(15u, 540u)) << k;
    }
    for (int k : {3, 4, 5, 10, 11}) {
        EXPECT_EQ(xy(s.model[k - 1]), std::make_pair(8u, 270u)) << k;
    }
    for (int k : {6, 7, 8}) {
        EXPECT_EQ(xy(s.model[k - 1]), std::make_pair(4u, 135u)) << k;
    }
    EXPECT_EQ(xy(s.model[8]), std::make_pair(30u, 17u));
    // The sizes are bounded on both sides: one pixel over the width of 7680 is refused, and so is
    // a zero height.
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(7681, 100, &s));
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(100, 0, &s));
    // The scratch size goes by resolution tier and not by exact size. One pixel more than 1920 in
    // width takes the whole amount of the next tier, and a size beyond the last tier yields 0.
    EXPECT_EQ(ffxFsr4GetDot4ScratchSize(1920, 1080), 20880256u);
    EXPECT_EQ(ffxFsr4GetDot4ScratchSize(1921, 1080), 83232256u);
    EXPECT_EQ(ffxFsr4GetDot4ScratchSize(7680, 4320), 332352256u);
    EXPECT_EQ(ffxFsr4GetDot4ScratchSize(7680, 4321), 0u);
    Fsr4SpdSchedule spd{};
    // The group counts fit tiles of 64 pixels rounded up: 1280 / 64 = 20 and 720 / 64 = 11.25, so
    // 12, making 240 groups. The mip count is the whole part of log2 of the longer side, 10 for
    // 1280 and 0 for a single pixel.
    ASSERT_TRUE(ffxFsr4BuildSpdSchedule(1280, 720, &spd));
    EXPECT_EQ(spd.x, 20u);
    EXPECT_EQ(spd.y, 12u);
    EXPECT_EQ(spd.groups, 240u);
    EXPECT_EQ(spd.mips, 10u);
    ASSERT_TRUE(ffxFsr4BuildSpdSchedule(1, 1, &spd));
    EXPECT_EQ(spd.mips, 0u);
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(0, 5, &spd));
}

TEST(Fsr4Int8Tables, AssetNamesTiersAndPresets) {
    // Tier limits are inclusive: 1920 x 1080 is still "1080", and one more pixel in width moves to
    // the next tier.
    EXPECT_STREQ(ffxFsr4V07SelectAssetTier(1920, 1080), "1080");
    EXPECT_STREQ(ffxFsr4V07SelectAssetTier(1921, 1080), "2160");
    EXPECT_STREQ(ffxFsr4V07SelectAssetTier(3841, 2160), "4320");
    EXPECT_EQ(ffxFsr4V07SelectAssetTier(0, 10), nullptr);
    Fsr4V07AssetSet set{};
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(1, 2560, 1440, &set));
    // The array counts from 0 and the file names from 1, so index 6 is pass 7. The initializer and
    // the pre weights carry no tier in their names, and the RCAS and exposure files neither tier
    // nor preset, so those files are shared.
    EXPECT_STREQ(set.passes[6], "fsr4_model_v07_i8_quality_2160_pass7.spv");
    EXPECT_STREQ(set.initializer, "fsr4_model_v07_i8_quality_initializers.bin");
    EXPECT_STREQ(set.pre_weights, "fsr4_model_v07_i8_quality_pre_weights.bin");
    EXPECT_STREQ(set.pre, "fsr4_model_v07_i8_quality_2160_pre.spv");
    EXPECT_STREQ(set.rcas, "rcas.spv");
    EXPECT_STREQ(set.auto_exposure, "spd_auto_exposure.spv");
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(6, 100, 100, &set));
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(0, 100, 4321, &set));
    EXPECT_STREQ(ffxFsr4ModelPresetName(4), "ultraperf");
    EXPECT_STREQ(ffxFsr4ModelPresetName(9), "unknown");
    // The arguments are render and display size, and the lower bound of a preset is inclusive:
    // 1500 / 1000 = 1.5 gets preset 1, while 1.499 falls back to 0. A render size of 0 gives 0 as
    // well and is not divided by.
    EXPECT_EQ(ffxFsr4SelectModelPreset(1000, 1500, false), 1u);
    EXPECT_EQ(ffxFsr4SelectModelPreset(1000, 1499, false), 0u);
    EXPECT_EQ(ffxFsr4SelectModelPreset(1000, 3000, false), 4u);
    EXPECT_EQ(ffxFsr4SelectModelPreset(1000, 1000, true), 5u);
    EXPECT_EQ(ffxFsr4SelectModelPreset(0, 1000, false), 0u);
}

TEST(Fsr4Int8Tables, HalfFloatsAndJitter) {
    // This converter does not round to nearest. 1.000732421875 is 1 + 0.75/1024 and is cut to 1.0,
    // where rounding would give 0x3C01. 65519 lies above the largest finite half, 65504, and
    // becomes infinity. A NaN must keep a non-zero mantissa, or it would turn into infinity.
    EXPECT_EQ(float_to_half(65519.0f), 0x7C00);
    EXPECT_EQ(float_to_half(1.000732421875f), 0x3C00);
    EXPECT_EQ(float_to_half(-2.0f), 0xC000);
    EXPECT_EQ(float_to_half(INFINITY), 0x7C00);
    EXPECT_NE(float_to_half(NAN) & 0x3FF, 0);
    std::int32_t count = 0;
    Fsr4QueryJitterCount q{{FSR4_DESC_QUERY_JITTER_COUNT, nullptr}, 1280, 1920, &count};
    float x = 0, y = 0;
    Fsr4QueryJitterOffset o{{FSR4_DESC_QUERY_JITTER_OFFSET, nullptr}, 0, 8, &x, &y};
    // Chains the two queries, so that a single call with a null context answers both. The ratio
    // 1920 / 1280 = 1.5 gives 8 * 1.5 * 1.5 = 18 phases, and index 0 gives the offsets 1/2 - 1/2 =
    // 0 and 1/3 - 1/2 = -1/6.
    q.header.next = &o.header;
    EXPECT_EQ(ffxFsr4V07Query(nullptr, &q.header), 0);
    EXPECT_EQ(count, 18);
    EXPECT_FLOAT_EQ(x, 0.0f);
    EXPECT_NEAR(y, -1.0f / 6.0f, 1e-6);
    // With equal sizes the count drops to 8. A negative index is accepted and gives -0.5 on both
    // axes.
    q.display_width = 1280;
    o.index = -3;
    EXPECT_EQ(ffxFsr4V07Query(nullptr, &q.header), 0);
    EXPECT_EQ(count, 8);
    EXPECT_FLOAT_EQ(x, -0.5f);
    EXPECT_FLOAT_EQ(y, -0.5f);
    EXPECT_EQ(ffxFsr4V07Query(nullptr, nullptr), 6);
}

// ---- the pass layout check ----

/// Indices of the OpDecorate instructions with the given decoration.
std::vector<std::size_t> Decorations(const std::vector<std::uint32_t>& words, std::uint32_t which) {
    std::vector<std::size_t> found;
    // A SPIR-V module has a header of five words. After it, the first word of an instruction holds
    // the length in its upper half and the opcode in its lower half. A length of 0 would make this
    // loop endless, so the function is only for intact modules; the damage tests call it before
    // they write.
    for (std::size_t at = 5; at < words.size(); at += words[at] >> 16) {
        if ((words[at] & 0xFFFF) == 71 && words[at + 2] == which) {
            found.push_back(at);
        }
    }
    return found;
}

// Runs the layout check on a module as if it were the given pass. The bytes argument shortens the
// module, and its default is cut down to the full size by the min below.
VkResult Validate(const std::vector<std::uint32_t>& words, std::uint32_t pass,
                  const char* entry = nullptr, std::size_t bytes = ~std::size_t{0}) {
    // An exact-size heap copy, so that a read past the module's end is a
    // read past its allocation (caught under the address sanitizer).
    const std::size_t size = std::min(bytes, words.size() * 4);
    // At least one byte is allocated, so that an empty module still comes with a valid pointer.
    // Memory from new[] is aligned well enough to be read as 32-bit words.
    std::unique_ptr<std::uint8_t[]> copy{new std::uint8_t[std::max<std::size_t>(size, 1)]};
    std::memcpy(copy.get(), words.data(), size);
    const Fsr4VkPassModule module{reinterpret_cast<const std::uint32_t*>(copy.get()), size, entry};
    return ffxFsr4VkValidateShaderLayout(&module, pass);
}

// The length in the first word counts that word too, hence the plus one, and it has to be taken
// before the insertion changes the size. Op(71, {5, 33, 0}) gives the four words 0x00040047, 5,
// 33, 0.
std::vector<std::uint32_t> Op(std::uint32_t opcode, std::vector<std::uint32_t> operands) {
    operands.insert(operands.begin(), static_cast<std::uint32_t>(operands.size() + 1) << 16 | opcode);
    return operands;
}

TEST(Fsr4Int8Layout, BindingTableOfThePasses) {
    const auto passes = ModelPasses();
    struct Case {
        std::uint32_t module, pass;
        VkResult result;
    };
    // Each entry is a module of the test model, the pass number it is checked as and the expected
    // result. A model module fits any model pass tried here, such as 1 as 12, while post and RCAS
    // cannot stand in for one another. Number 16 is one past the last pass.
    const Case cases[] = {
        {0, 0, VK_SUCCESS},    {1, 1, VK_SUCCESS},
        {1, 12, VK_SUCCESS},   {1, 0, VK_ERROR_INVALID_SHADER_NV},
        {13, 13, VK_SUCCESS},  {13, 14, VK_ERROR_INVALID_SHADER_NV},  // binding 32 storage buffer
        {14, 14, VK_SUCCESS},  {14, 13, VK_ERROR_INVALID_SHADER_NV},  // binding 32 storage image
        {15, 15, VK_SUCCESS},  {0, 16, VK_ERROR_INVALID_SHADER_NV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Validate(passes[c.module], c.pass), c.result) << c.module << " as " << c.pass;
    }
    // A module that is otherwise good is refused when the requested entry point is not in it.
    // Renaming the entry point alone makes the same module pass.
    EXPECT_EQ(Validate(passes[1], 1, "fsr4_model_v07_i8_pass1"), VK_ERROR_INVALID_SHADER_NV);
    EXPECT_EQ(Validate(RenameEntryPoint(passes[1], "fsr4_model_v07_i8_pass1"), 1,
                       "fsr4_model_v07_i8_pass1"),
              VK_SUCCESS);
}

TEST(Fsr4Int8Layout, DamagedModulesAreRefused) {
    const auto pre = ModelPasses()[0];
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> damaged;
    {
        auto w = pre;
        // In an OpDecorate, the word after the opcode is the target, the next the decoration and
        // the one after that its value. Decoration 34 is DescriptorSet and 33, used below, is
        // Binding.
        w[Decorations(w, 34)[0] + 3] = 1;
        damaged.emplace_back("descriptor set 1", w);
    }
    {
        auto w = pre;
        w[Decorations(w, 34)[0] + 2] = 0;  // the DescriptorSet becomes RelaxedPrecision
        damaged.emplace_back("no descriptor set", w);
    }
    {
        auto w = pre;
        w[Decorations(w, 33)[0] + 3] = 44;
        damaged.emplace_back("binding 44", w);
    }
    {
        auto w = pre;
        const auto b = Decorations(w, 33);
        // Copies the first binding number over the second, so two variables claim the same slot
        // while each number by itself stays valid.
        w[b[1] + 3] = w[b[0] + 3];
        damaged.emplace_back("duplicate binding", w);
    }
    {
        auto w = pre;
        // The magic number with its bytes in reverse order, as in a module written for the other
        // byte order.
        w[0] = 0x03022307;
        damaged.emplace_back("magic", w);
    }
    {
        auto w = pre;
        w[3] = 0;
        damaged.emplace_back("bound 0", w);
    }
    {
        auto w = pre;
        // One more than 0x100000. An id bound this large would make a checker that keeps a table
        // per id allocate far too much.
        w[3] = 0x100001;
        damaged.emplace_back("bound too large", w);
    }
    {
        auto w = pre;
        // Clears the upper half of the first instruction word. A walk that trusted this length
        // would stay on the same instruction for good.
        w[5] &= 0xFFFF;
        damaged.emplace_back("word count 0", w);
    }
    {
        auto w = pre;
        w[5] = (0xFFFFu << 16) | (w[5] & 0xFFFF);
        damaged.emplace_back("instruction past the end", w);
    }
    {
        // A combined image-sampler at binding 0 of the pre pass.
        std::vector<std::uint32_t> w = {0x07230203, 0x00010500, 0, 10, 0};
        const std::uint32_t main_name[2] = {0x6E69616D, 0};
        // The smallest chain that makes such a variable: entry point, image type, sampled image
        // type, pointer, variable, then its binding and its set. The ids go up to 9, below the
        // bound of 10 in the header, so the bound is not what gets it refused.
        for (auto op : {Op(15, {5, 1, main_name[0], main_name[1]}),
                        Op(25, {2, 9, 1, 0, 0, 0, 1, 0}), Op(27, {3, 2}), Op(32, {4, 0, 3}),
                        Op(59, {4, 5, 0}), Op(71, {5, 33, 0}), Op(71, {5, 34, 0})}) {
            w.insert(w.end(), op.begin(), op.end());
        }
        damaged.emplace_back("combined image-sampler", w);
    }
    for (const auto& [name, words] : damaged) {
        EXPECT_EQ(Validate(words, 0), VK_ERROR_INVALID_SHADER_NV) << name;
    }
    EXPECT_EQ(Validate(pre, 0, "other"), VK_ERROR_INVALID_SHADER_NV) << "no such entry point";
    // Two bytes short, so the size is no longer a whole number of words.
    EXPECT_EQ(Validate(pre, 0, nullptr, pre.size() * 4 - 2), VK_ERROR_INVALID_SHADER_NV);
    // Every shorter module: refused or accepted, never read past its end.
    for (std::size_t words = 0; words < pre.size(); ++words) {
        const VkResult r = Validate(pre, 0, nullptr, words * 4);
        EXPECT_TRUE(r == VK_ERROR_INVALID_SHADER_NV || r == VK_SUCCESS) << words;
    }
}

// ---- creation ----

TEST_F(Int8Device, CreationRefusesBadRecords) {
    struct Case {
        const char* name;
        std::function<void(Fsr4VkCreateDesc&)> change;
        VkResult result;
    };
    // One case stores the address of this variable in the record, so it has to stay alive until
    // the creation calls below are done.
    const std::uint32_t word = 0x07230203;
    // The first size is a fixed number, one below 3881728. It is a byte short only while
    // ffxFsr4VkGetScratchMemorySize returns that value, so it must follow if the scratch size
    // changes.
    const Case cases[] = {
        {"scratch one byte short", [](auto& d) { d.scratch_size = 3881727; }, VK_ERROR_INITIALIZATION_FAILED},
        {"no scratch", [](auto& d) { d.scratch = nullptr; }, VK_ERROR_INITIALIZATION_FAILED},
        {"no device", [](auto& d) { d.device = VK_NULL_HANDLE; }, VK_ERROR_INITIALIZATION_FAILED},
        {"module of size 0", [](auto& d) { d.passes[3].size = 0; }, VK_ERROR_INVALID_SHADER_NV},
        {"size not a multiple of 4", [](auto& d) { d.passes[3].size -= 2; }, VK_ERROR_INVALID_SHADER_NV},
        {"size without module", [](auto& d) { d.passes[15] = {nullptr, 64, nullptr}; }, VK_ERROR_INVALID_SHADER_NV},
        {"module of one word", [&word](auto& d) { d.passes[2] = {&word, 4, nullptr}; }, VK_ERROR_INVALID_SHADER_NV},
        {"pass under another number", [this](auto& d) { d.passes[14] = {passes[13].data(), passes[13].size() * 4, nullptr}; }, VK_ERROR_INVALID_SHADER_NV},
        {"initializer without size", [](auto& d) { d.initializer_size = 0; }, VK_ERROR_INITIALIZATION_FAILED},
        {"weights without pointer", [](auto& d) { d.pre_weights = nullptr; }, VK_ERROR_INITIALIZATION_FAILED},
        {"format without linear filtering", [](auto& d) { d.queries = &kNoLinearFilter; }, VK_ERROR_FORMAT_NOT_SUPPORTED},
        {"lavapipe as it is", [](auto& d) { d.queries = nullptr; }, VK_ERROR_FEATURE_NOT_PRESENT},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so that a change made by one does not reach the next.
        Fsr4VkCreateDesc desc = Desc();
        c.change(desc);
        FfxInterface table;
        // Filled with non-zero bytes, so that the null checks below prove that a failed creation
        // clears the table and does not just leave it alone.
        std::memset(&table, 0xAB, sizeof(table));
        EXPECT_EQ(ffxFsr4VkCreateContext(&desc, &table), c.result) << c.name;
        EXPECT_EQ(table.cbScheduleJob, nullptr) << c.name;
        EXPECT_EQ(table.device, nullptr) << c.name;
    }
    EXPECT_EQ(ffxFsr4VkCreateContext(nullptr, nullptr), VK_ERROR_INITIALIZATION_FAILED);
    // Without any module or weights the back end is made; the pipelines are not.
    Fsr4VkCreateDesc empty = Desc();
    // A null module of size 0 counts as absent and is accepted, in contrast to the cases above
    // where pointer and size contradict each other. The missing passes are only noticed when the
    // backend context, which needs all of them, is asked for.
    for (auto& p : empty.passes) {
        p = {nullptr, 0, nullptr};
    }
    empty.initializer = empty.pre_weights = nullptr;
    empty.initializer_size = empty.pre_weights_size = 0;
    FfxInterface table{};
    ASSERT_EQ(ffxFsr4VkCreateContext(&empty, &table), VK_SUCCESS);
    std::uint32_t id = 9;
    EXPECT_EQ(table.cbCreateBackendCtx(&table, 22, nullptr, &id), FSR4VK_FFX_INVALID_ARGUMENT);
    std::uint64_t size = 7;
    EXPECT_EQ(ffxFsr4VkGetModelInitializer(&table, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(table.cbGetSDKVersion(&table), 0x800000u);
    ffxFsr4VkDestroyContext(table.device);
}

TEST_F(Int8Device, FramesConstantsAndImageStates) {
    Fsr4VkCreateDesc desc = Desc();
    FfxInterface table{};
    ASSERT_EQ(ffxFsr4VkCreateContext(&desc, &table), VK_SUCCESS);
    // One byte more than the constant window of a frame slot, which is 524288 bytes.
    std::vector<std::uint8_t> bytes(524289, 1);
    Fsr4VkConstantRef ref{};
    // No frame has been begun yet, so there is no window to stage constants into.
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 4, &ref), FSR4VK_FFX_INVALID_ARGUMENT);
    ASSERT_EQ(ffxFsr4VkBeginFrame(&table, 1), VK_SUCCESS);
    // A frame that is still open blocks the next one. The refused number 2 is not used up, as it
    // begins normally further down.
    EXPECT_EQ(ffxFsr4VkBeginFrame(&table, 2), VK_ERROR_VALIDATION_FAILED_EXT);
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 524289, &ref), FSR4VK_FFX_INVALID_SIZE);
    // The largest size that fits. It uses up the whole window, so a single further byte is out of
    // range, which is a different error from one request being too large in itself.
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 524288, &ref), FSR4VK_FFX_OK);
    EXPECT_EQ(ref.offset, 0u);
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 1, &ref), FSR4VK_FFX_OUT_OF_RANGE);
    EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 0), VK_ERROR_VALIDATION_FAILED_EXT);
    // Closed by executing with nothing queued.
    VkCommandBuffer cmd = gpu->Begin();
    EXPECT_EQ(table.cbExecuteJobs(&table, cmd, 0), FSR4VK_FFX_OK);
    gpu->Submit(cmd);
    ASSERT_EQ(ffxFsr4VkBeginFrame(&table, 2), VK_SUCCESS);
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 100, &ref), FSR4VK_FFX_OK);
    EXPECT_EQ(ref.offset, 524288u);  // the second slot's window
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 100, &ref), FSR4VK_FFX_OK);
    // Offsets advance in steps of 256, so the 100 bytes staged before take up 256.
    EXPECT_EQ(ref.offset, 524288u + 256);
    EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 2), VK_SUCCESS);  // closes and frees 1 and 2
    ASSERT_EQ(ffxFsr4VkBeginFrame(&table, 3), VK_SUCCESS);
    EXPECT_EQ(table.cbStageCbuf(&table, bytes.data(), 100, &ref), FSR4VK_FFX_OK);
    EXPECT_EQ(ref.offset, 0u);  // slot 0 again, from offset 0
    EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 3), VK_SUCCESS);
    // Three frames in flight, then a fourth waits for a retirement.
    for (std::uint64_t f = 4; f <= 6; ++f) {
        ASSERT_EQ(ffxFsr4VkBeginFrame(&table, f), VK_SUCCESS);
        // Frame 3 has already been retired, and retiring the same number again is refused while
        // newer frames are open.
        EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 3), VK_ERROR_VALIDATION_FAILED_EXT);
        cmd = gpu->Begin();
        EXPECT_EQ(table.cbExecuteJobs(&table, cmd, 0), FSR4VK_FFX_OK);  // closes the frame
        gpu->Submit(cmd);
    }
    EXPECT_EQ(ffxFsr4VkBeginFrame(&table, 7), VK_NOT_READY);
    // Retiring the oldest of the three frames frees one slot, which is all that frame 7 needs.
    EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 4), VK_SUCCESS);
    EXPECT_EQ(ffxFsr4VkBeginFrame(&table, 7), VK_SUCCESS);
    EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 7), VK_SUCCESS);
    // External images: eight distinct views, then the ninth is refused;
    // a known view is only updated.
    std::vector<std::unique_ptr<Image>> images;
    // The images stay in the vector so that all nine are alive at once. If they were freed in the
    // loop, the driver could hand out the same view handle again and it would count as a known
    // view.
    for (int i = 0; i < 9; ++i) {
        images.push_back(std::make_unique<Image>(*gpu, VK_FORMAT_R8G8B8A8_UNORM, 4, 4, 4));
        const Fsr4VkExternalImageState s{48, 0, images.back()->image, images.back()->view,
                                         1, 0x800, 0x20, 1, 0x800, 0x20};
        EXPECT_EQ(ffxFsr4VkSetExternalImageState(&table, &s),
                  i < 8 ? VK_SUCCESS : VK_ERROR_OUT_OF_POOL_MEMORY) << i;
    }
    Fsr4VkExternalImageState known{48, 0, images[0]->image, images[0]->view, 1, 0x800, 0x20,
                                   1, 0x800, 0x60};
    // Succeeds although the pool is full, since an update of a known view takes no new place.
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(&table, &known), VK_SUCCESS);
    known.home_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(&table, &known), VK_ERROR_VALIDATION_FAILED_EXT);
    // Puts the valid layout back, so that the wrong size is the only thing left for the next call
    // to refuse.
    known.home_layout = 1;
    known.size = 40;
    EXPECT_EQ(ffxFsr4VkSetExternalImageState(&table, &known), VK_ERROR_VALIDATION_FAILED_EXT);
    // A clear of a buffer fills zeros whatever the colour.
    std::uint32_t index = 0;
    // Starts from all ones, so that the zeros found later must come from the clear. The 64 words
    // make up the 256 bytes given in the record.
    std::vector<std::uint32_t> ones(64, 0xFFFFFFFFu);
    const Fsr4VkResourceCreateDesc buffer{0, 0, 0, 0, ones.data(), 256};
    ASSERT_EQ(table.cbCreateRes(&table, &buffer, 0, &index), FSR4VK_FFX_OK);
    Fsr4VkJob clear{};
    clear.kind = FSR4VK_JOB_CLEAR;
    clear.clear = {{5, 5, 5, 5}, index};
    // Jobs may be queued with no frame open. This one waits until frame 8 executes below.
    EXPECT_EQ(table.cbScheduleJob(&table, &clear), FSR4VK_FFX_OK);
    Fsr4VkJob bad = clear;
    bad.clear.target = 150;
    EXPECT_EQ(table.cbScheduleJob(&table, &bad), FSR4VK_FFX_INVALID_ARGUMENT);
    // The target of 150 is still wrong here, and yet the error is about the kind, so the kind is
    // checked first.
    bad.kind = 7;
    EXPECT_EQ(table.cbScheduleJob(&table, &bad), FSR4VK_FFX_INVALID_ENUM);
    ASSERT_EQ(ffxFsr4VkBeginFrame(&table, 8), VK_SUCCESS);
    cmd = gpu->Begin();
    EXPECT_EQ(table.cbExecuteJobs(&table, cmd, 0), FSR4VK_FFX_OK);
    gpu->Submit(cmd);
    EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 8), VK_SUCCESS);
    void* mapped = nullptr;
    // Device-local memory here is also host visible on lavapipe, so the
    // buffer's contents can be looked at directly where it maps.
    if (table.cbMapRes(&table, index, &mapped) == FSR4VK_FFX_OK) {
        const auto* words = static_cast<const std::uint32_t*>(mapped);
        EXPECT_TRUE(std::all_of(words, words + 64, [](std::uint32_t v) { return v == 0; }));
        table.cbUnmapRes(&table, index);
    }
    // Returns OK even though this test never created a backend context. The Vulkan side is taken
    // down separately by the next call.
    EXPECT_EQ(table.cbDestroyBackendCtx(&table, 0), FSR4VK_FFX_OK);
    ffxFsr4VkDestroyContext(table.device);
}

// ---- the asset folder and whole dispatches ----

/// Writes the test model as the preset-1 asset set of a 16 x 16 output.
void WriteAssets(const std::string& folder, const std::vector<std::uint8_t>& initializer,
                 const std::vector<std::uint8_t>& weights, bool rename_entries = true) {
    Fsr4V07AssetSet set{};
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(1, OW, OH, &set));
    auto passes = ModelPasses();
    WriteFile(folder + "/" + set.pre, Bytes(passes[0]));
    for (int k = 1; k <= 12; ++k) {
        // The loader looks for the entry point named after the pass, which the plain test modules
        // lack, so the names are changed before writing. Pre, post, RCAS and SPD are written as
        // they are.
        const auto words = rename_entries
                               ? RenameEntryPoint(passes[k], "fsr4_model_v07_i8_pass" +
                                                                 std::to_string(k))
                               : passes[k];
        WriteFile(folder + "/" + set.passes[k - 1], Bytes(words));
    }
    WriteFile(folder + "/" + set.post, Bytes(passes[13]));
    WriteFile(folder + "/" + set.rcas, Bytes(passes[14]));
    WriteFile(folder + "/" + set.auto_exposure, Bytes(passes[15]));
    WriteFile(folder + "/" + set.initializer, initializer);
    WriteFile(folder + "/" + set.pre_weights, weights);
}

TEST_F(Int8Device, ModelRunMatchesReference) {
    TempFolder temp;
    WriteAssets(temp.path, initializer, weights);
    Fsr4Assets::Int8Assets assets;
    std::string error;
    // Optimised files are asked for, but the folder has none, so the plain ones are taken and the
    // count stays 0. The 16 x 16 output falls into the lowest tier.
    ASSERT_TRUE(Fsr4Assets::LoadInt8(1, OW, OH, temp.path + "/", true, assets, error)) << error;
    EXPECT_EQ(assets.tier, "1080");
    EXPECT_EQ(assets.optimised, 0u);
    Fsr4VkCreateDesc desc = Desc();
    // Has to come after Desc, which names the entry points "main". The modules loaded from the
    // folder have been renamed and would not be found under that name.
    assets.Fill(desc);
    FfxInterface table{};
    ASSERT_EQ(ffxFsr4VkCreateContext(&desc, &table), VK_SUCCESS);
    {
        Session session{*gpu, table};
        // Creation runs clears and no passes, and the exposure image, number 7, is cleared last.
        // The list is emptied first because it is global and may hold jobs from another test.
        g_jobs.clear();
        ASSERT_EQ(session.Create(), 0);
        EXPECT_EQ(g_jobs, (std::vector<std::string>{"clear 2", "clear 3", "clear 4", "clear 5",
                                                    "clear 6", "clear 8", "clear 7"}));
        // Pipeline states by name: the named full passes, a trailing number,
        // else the description's pass number.
        struct Naming {
            const wchar_t* name;
            std::uint32_t pass;
            std::int32_t result;
            std::uint32_t handle;
        };
        const Naming namings[] = {
            {L"FSR4_PRE_PASS", 9, FSR4VK_FFX_OK, 1},  {L"FSR4_POSTPASS", 0, FSR4VK_FFX_OK, 14},
            {L"FSR4_RCAS", 0, FSR4VK_FFX_OK, 15},     {L"FSR4_SPD_AE", 0, FSR4VK_FFX_OK, 16},
            {L"FSR4_MODEL_7", 0, FSR4VK_FFX_OK, 8},   {L"FSR4_MODEL_16", 0, FSR4VK_FFX_INVALID_ARGUMENT, 0},
            {L"model", 12, FSR4VK_FFX_OK, 13},        {L"model", 16, FSR4VK_FFX_INVALID_ARGUMENT, 0},
        };
        // The handle is the pass number plus one. FSR4_PRE_PASS gives 1 although its description
        // says 9, so the name wins, while the plain name "model" with number 12 gives 13. A
        // refused state keeps handle 0. Destroying a state here does not hurt the session, whose
        // frames still run afterwards.
        for (const Naming& n : namings) {
            const Fsr4VkPipelineDesc pd{n.name, n.pass, nullptr};
            Fsr4VkPipelineState state{};
            EXPECT_EQ(table.cbCreatePipeline(&table, 22, 0, &pd, 0, &state), n.result);
            EXPECT_EQ(state.handle, n.handle);
            if (n.result == FSR4VK_FFX_OK) {
                EXPECT_EQ(state.srv_buffers, 2u);
                EXPECT_EQ(table.cbDestroyPipeline(&table, &state, 0), FSR4VK_FFX_OK);
                EXPECT_EQ(state.handle, 0u);
            }
        }
        // Lives outside the loop on purpose: its history has to go through the same six frames as
        // the context.
        Reference reference;
        const Inputs in = MakeInputs();
        struct Step {
            bool auto_exposure, sharpen;
            float sharpness;
            std::vector<std::string> jobs;
        };
        // The exposure clear appears only in the step that turns auto exposure off. The step after
        // it finds the exposure at 1 already, and the very first step needs none because creation
        // has cleared the image.
        const Step steps[] = {
            {false, false, 0.0f, Sequence(false, false, false)},
            {true, false, 0.0f, Sequence(true, false, false)},
            {true, true, 1.0f, Sequence(true, false, true)},
            {false, true, 0.5f, Sequence(false, true, true)},  // exposure back to 1
            {false, false, 0.0f, Sequence(false, false, false)},
            {false, true, 2.0f, Sequence(false, false, true)},
        };
        std::uint64_t usage = 0;
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            ASSERT_EQ(session.Frame(s.auto_exposure, s.sharpen, s.sharpness), 0) << i;
            EXPECT_EQ(g_jobs, s.jobs) << i;
            ExpectImage(session.output->ReadHalf4(),
                        reference.Frame(in, s.auto_exposure, s.sharpen, s.sharpness));
            Fsr4VkMemoryUsage u{};
            table.cbGetEffectGpuMemUsage(&table, 22, &u);
            // The first frame sets the value to compare with. Any growth later would mean that
            // something is allocated per frame.
            if (i > 0) {
                EXPECT_EQ(u.total, usage) << "frames keep their pools and windows";
            }
            usage = u.total;
        }
        Fsr4ApiResource debug{};
        // Index 0 is an image of output size and index 2 does not exist.
        EXPECT_TRUE(ffxFsr4GetDebugResource(&session.context, 0, &debug));
        EXPECT_EQ(debug.description.width, OW);
        EXPECT_FALSE(ffxFsr4GetDebugResource(&session.context, 2, &debug));
    }
    ffxFsr4VkDestroyContext(table.device);
}

TEST_F(Int8Device, FailedDispatchKeepsTheFirstClears) {
    Fsr4VkCreateDesc desc = Desc();
    FfxInterface table{};
    ASSERT_EQ(ffxFsr4VkCreateContext(&desc, &table), VK_SUCCESS);
    {
        Session session{*gpu, table};
        ASSERT_EQ(session.Create(), 0);
        // The output was never announced: its registration fails.
        EXPECT_EQ(ffxFsr4VkBeginFrame(&table, 1), VK_SUCCESS);
        session.next_frame = 1;
        // The view of the output is left out, while the three inputs are registered as usual.
        session.Announce(session.output->view);
        VkCommandBuffer cmd = gpu->Begin();
        Fsr4DispatchDescUpscale d{};
        d.header.type = FSR4_DESC_DISPATCH_UPSCALE;
        d.command_list = cmd;
        d.colour = Session::Resource(*session.colour, 4, 4);
        d.depth = Session::Resource(*session.depth, 28, 4);
        d.motion_vectors = Session::Resource(*session.motion, 18, 4);
        d.output = Session::Resource(*session.output, 4, 2);
        d.render_size = {RW, RH};
        EXPECT_EQ(ffxFsr4V07Dispatch(&session.context, &d.header), 1);
        // One texel wider than the maximum given at creation, which is refused with a different
        // code, as a bad argument and not as a failed back end call.
        d.render_size = {RW + 1, RH};
        EXPECT_EQ(ffxFsr4V07Dispatch(&session.context, &d.header), 6);
        gpu->Submit(cmd);
        EXPECT_EQ(ffxFsr4VkRetireFrame(&table, 1), VK_SUCCESS);
        // Frame 1 was begun by hand, so the session has to go on with 2.
        session.next_frame = 2;
        // A new Reference expects a first frame: empty history and alpha 1.125. Had the failed
        // dispatch advanced the frame state, alpha would come out as 2.125.
        Reference reference;
        ASSERT_EQ(session.Frame(false, false, 0.0f), 0);
        ExpectImage(session.output->ReadHalf4(), reference.Frame(MakeInputs(), false, false, 0));
    }
    ffxFsr4VkDestroyContext(table.device);
}

TEST_F(Int8Device, AssetFolderRefusals) {
    TempFolder temp;
    const std::string folder = temp.path + "/assets";
    WriteAssets(folder, initializer, weights);
    Fsr4Assets::Int8Assets assets;
    std::string error;
    Fsr4V07AssetSet set{};
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(1, OW, OH, &set));
    // A symbolic link to the folder is not followed, nor one to a file.
    std::filesystem::create_directory_symlink(folder, temp.path + "/link");
    // The error names the pre pass, the first file looked for, with the path as it was given.
    EXPECT_FALSE(Fsr4Assets::LoadInt8(1, OW, OH, temp.path + "/link", false, assets, error));
    EXPECT_EQ(error, "missing " + temp.path + "/link/" + set.pre +
                         " (run tools/fetch_fsr4_assets.sh)");
    std::filesystem::rename(folder + "/" + set.post, folder + "/real_post.spv");
    std::filesystem::create_symlink(folder + "/real_post.spv", folder + "/" + set.post);
    EXPECT_FALSE(Fsr4Assets::LoadInt8(1, OW, OH, folder, false, assets, error));
    EXPECT_EQ(error, "missing " + folder + "/" + set.post + " (run tools/fetch_fsr4_assets.sh)");
    // Removes the link and puts the real file back, because the cases below need a complete folder
    // to fail for their own reason.
    std::filesystem::remove(folder + "/" + set.post);
    std::filesystem::rename(folder + "/real_post.spv", folder + "/" + set.post);
    // Weight files of one byte more or less.
    for (std::size_t size : {Fsr4Assets::INT8_INITIALIZER_BYTES - 1,
                             Fsr4Assets::INT8_INITIALIZER_BYTES + 1}) {
        std::vector<std::uint8_t> other(size, 0);
        WriteFile(folder + "/" + set.initializer, other);
        EXPECT_FALSE(Fsr4Assets::LoadInt8(1, OW, OH, folder, false, assets, error)) << size;
        EXPECT_EQ(error, "model weights have an unexpected size");
    }
    WriteFile(folder + "/" + set.initializer, initializer);
    // A model pass without its named entry point is refused by its file name.
    const std::string pass3 = folder + "/" + set.passes[2];
    // Module 3 in its plain form, valid as SPIR-V but without the pass name as its entry point.
    WriteFile(pass3, Bytes(ModelPasses()[3]));
    EXPECT_FALSE(Fsr4Assets::LoadInt8(1, OW, OH, folder, false, assets, error));
    EXPECT_EQ(error, "invalid SPIR-V asset " + pass3);
    WriteFile(pass3, Bytes(RenameEntryPoint(ModelPasses()[3], "fsr4_model_v07_i8_pass3")));
    // Optimised files come first where they exist.
    WriteFile(folder + "/opt/" + set.rcas, Bytes(ModelPasses()[14]));
    // One optimised file is present and the count is 1, so the rest still come from the main
    // folder. With the flag off, the same folder gives 0.
    ASSERT_TRUE(Fsr4Assets::LoadInt8(1, OW, OH, folder, true, assets, error)) << error;
    EXPECT_EQ(assets.optimised, 1u);
    ASSERT_TRUE(Fsr4Assets::LoadInt8(1, OW, OH, folder, false, assets, error)) << error;
    EXPECT_EQ(assets.optimised, 0u);
    EXPECT_FALSE(Fsr4Assets::LoadInt8(1, 7681, OH, folder, false, assets, error));
    EXPECT_EQ(error, "output size is not supported by the v07 model");
    // The folder's default and the environment's.
    unsetenv("QM_FSR4_DIR");
    EXPECT_EQ(Fsr4Assets::Int8Folder(), "fsr4_shaders");
    setenv("QM_FSR4_DIR", folder.c_str(), 1);
    EXPECT_EQ(Fsr4Assets::Int8Folder(), folder);
    unsetenv("QM_FSR4_DIR");
    unsetenv("QM_FSR411_DIR");
    EXPECT_EQ(Fsr4Assets::Replay411Folder(), "fsr4_411");
    setenv("QM_FSR411_DIR", "", 1);
    EXPECT_EQ(Fsr4Assets::Replay411Folder(), "fsr4_411");
    unsetenv("QM_FSR411_DIR");
    // Kept for last, as the file is not written back.
    std::filesystem::remove(folder + "/" + set.pre_weights);
    EXPECT_FALSE(Fsr4Assets::LoadInt8(1, OW, OH, folder, false, assets, error));
    EXPECT_EQ(error, "missing " + folder + "/" + set.pre_weights + " (run tools/fetch_fsr4_assets.sh)");
}

TEST_F(Int8Device, PipelineStatisticsWhereTheDeviceHasThem) {
    Fsr4VkCreateDesc desc = Desc();
    FfxInterface table{};
    ASSERT_EQ(ffxFsr4VkCreateContext(&desc, &table), VK_SUCCESS);
    // Set only around the creation of the backend context, where the pipelines are built and the
    // statistics printed, so that other tests are not affected.
    setenv("QM_FSR4_STATS", "1", 1);
    testing::internal::CaptureStdout();
    std::uint32_t id = 5;
    const std::int32_t built = table.cbCreateBackendCtx(&table, 22, nullptr, &id);
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QM_FSR4_STATS");
    EXPECT_EQ(built, FSR4VK_FFX_OK);
    EXPECT_EQ(id, 0u);
    // The function can be fetched only where the device was created with the extension behind it.
    // The loop then checks both directions: all sixteen lines are there, or none is.
    const bool has = vkGetDeviceProcAddr(vk_device, "vkGetPipelineExecutableStatisticsKHR") != nullptr;
    for (int pass = 0; pass < 16; ++pass) {
        // The colon is part of the search text so that "pass 1" is not found inside "pass 12".
        EXPECT_EQ(out.find("FSR 4 pass " + std::to_string(pass) + ":") != std::string::npos, has)
            << out;
    }
    // Effect number 22 is accepted above and 21 is refused.
    EXPECT_EQ(table.cbCreateBackendCtx(&table, 21, nullptr, &id), FSR4VK_FFX_INVALID_ARGUMENT);
    EXPECT_EQ(table.cbDestroyBackendCtx(&table, 0), FSR4VK_FFX_OK);
    ffxFsr4VkDestroyContext(table.device);
}

TEST_F(Int8Device, ProfileLinesEveryThreeHundredFrames) {
    setenv("QM_FSR4_PROFILE", "1", 1);
    Fsr4VkCreateDesc desc = Desc();
    FfxInterface table{};
    const VkResult created = ffxFsr4VkCreateContext(&desc, &table);
    // The setting can be removed again right away, since it is read while the context is created.
    // This is done before the ASSERT so that a failure does not leave it set.
    unsetenv("QM_FSR4_PROFILE");
    ASSERT_EQ(created, VK_SUCCESS);
    {
        Session session{*gpu, table};
        ASSERT_EQ(session.Create(), 0);
        testing::internal::CaptureStdout();
        for (int f = 0; f < 300; ++f) {
            // Mixing the two options makes both optional passes run within the 300 frames: auto
            // exposure in 150 of them and RCAS in 100. Without that their lines could be missing
            // from the profile.
            ASSERT_EQ(session.Frame(f % 2 == 0, f % 3 == 0, 1.0f), 0);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("FSR 4 profile: "), std::string::npos) << out;
        EXPECT_NE(out.find(" ms/frame over 300 frames\n"), std::string::npos) << out;
        for (const char* name : {"  pre\n", "  model 12\n", "  post\n", "  rcas\n",
                                 "  spd auto exposure\n"}) {
            EXPECT_NE(out.find(std::string{" ms/frame"} + name), std::string::npos) << name << out;
        }
    }
    ffxFsr4VkDestroyContext(table.device);
}

TEST(Fsr4Int8Validation, DispatchesAreCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // Runs the three named tests again with the validation layer on. The 3 matches the number of
    // names in the filter, so adding or removing a test means changing both.
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "Int8Device.ModelRunMatchesReference:Int8Device.FailedDispatchKeepsTheFirstClears:"
        "Int8Device.FramesConstantsAndImageStates",
        3);
}

} // namespace fsr4_int8_test
} // namespace
