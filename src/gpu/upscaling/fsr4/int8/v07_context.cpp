// The FSR 4 INT8 (v07) upscale context: asset names, schedules, the model's
// working resources and the job sequence of one dispatch, all through the
// back end's FfxInterface table.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "gpu/upscaling/fsr4/int8/fsr4_v07_context.h"

namespace {

// Shared by the whole process and not owned. It must be set before a context is created; each
// context takes its own copy of the table, so changing this later affects new contexts only.
FfxInterface* g_backend = nullptr;

// The order matters twice: MakeResources lists its descriptions in the same order, and the two
// frame state entries must stay adjacent because ScheduleDispatch adds 0 or 1 to the first to pick
// one.
enum Resource : std::uint32_t {
    RES_SCRATCH,
    RES_INITIALIZER,
    RES_HISTORY,
    RES_FRAME_STATE_0,
    RES_FRAME_STATE_1,
    RES_PRE_COLOUR,
    RES_UNSHARPENED,
    RES_EXPOSURE,
    RES_SPD_COUNTER,
    RES_SPD_MIP,
    RES_COUNT
};

// The caller's handle is this object's address as an integer. The resource indices are fixed at
// creation, while the frame state and the two previous_ fields carry over from one successful
// dispatch to the next.
struct V07Context {
    FfxInterface table;  ///< first: the context is the table handed to the callbacks
    std::uint32_t effect_context;
    Fsr4Dimensions max_render;
    Fsr4Dimensions max_upscale;
    std::uint32_t flags;
    bool created;
    std::uint32_t resources[RES_COUNT];
    std::uint32_t frame_state;
    float previous_pre_exposure;
    bool previous_auto_exposure;
    bool ready;
};

// Returns the first header with the given type, or null. Callers cast the result to the full
// description on the strength of the type tag alone, so each description must begin with its
// header.
const Fsr4DescHeader* Find(const Fsr4DescHeader* chain, std::uint64_t type) {
    for (const Fsr4DescHeader* d = chain; d != nullptr; d = d->next) {
        if (d->type == type) {
            return d;
        }
    }
    return nullptr;
}

// Rounds up: 1080 / 16 gives 68, not 67, so the last partial row of blocks is still covered. The
// sum a + b - 1 must fit in 32 bits.
std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

Fsr4VkJob ComputeJob(std::uint32_t pass, const std::uint32_t dispatch[3]) {
    Fsr4VkJob job{};
    job.kind = FSR4VK_JOB_COMPUTE;
    Fsr4VkComputeJob& c = job.compute;
    // Pipeline numbers are one higher than pass numbers, so pass 0 runs pipeline 1.
    c.pipeline = pass + 1;
    // Zero could be a valid resource index, so unused slots need the explicit invalid mark. Passes
    // below fill only some of the slots within their counts and rely on this for the gaps.
    std::fill(std::begin(c.srv_textures), std::end(c.srv_textures), FSR4VK_INVALID_INDEX);
    std::fill(std::begin(c.uav_textures), std::end(c.uav_textures), FSR4VK_INVALID_INDEX);
    std::fill(std::begin(c.srv_buffers), std::end(c.srv_buffers), FSR4VK_INVALID_INDEX);
    std::fill(std::begin(c.uav_buffers), std::end(c.uav_buffers), FSR4VK_INVALID_INDEX);
    std::copy(dispatch, dispatch + 3, c.dispatch);
    return job;
}

Fsr4VkJob ClearJob(std::uint32_t target, float r, float g, float b, float a) {
    Fsr4VkJob job{};
    job.kind = FSR4VK_JOB_CLEAR;
    job.clear = {{r, g, b, a}, target};
    return job;
}

// Constant blocks are arrays of 32-bit words, so floats are stored by bit pattern. Copying the
// bytes avoids the undefined behaviour of reading a float through an integer pointer.
std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Creates the resources that live as long as the context and schedules their first clears. It
// returns at the first failure without undoing earlier steps; the creating function then destroys
// the back end's effect context.
std::int32_t MakeResources(V07Context& c) {
    FfxInterface* t = &c.table;
    std::uint64_t initializer_size = 0;
    const void* initializer = ffxFsr4VkGetModelInitializer(t, &initializer_size);
    const std::uint64_t scratch = ffxFsr4GetDot4ScratchSize(c.max_upscale.width,
                                                             c.max_upscale.height);
    // The scratch size is 0 when the maximum upscale size is out of range, and the initializer
    // size has to fit in 32 bits.
    if (initializer == nullptr || initializer_size == 0 || initializer_size > 0xFFFFFFFFull ||
        scratch == 0) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    const std::uint32_t W = c.max_upscale.width, H = c.max_upscale.height;
    // One row per Resource value, in enum order. The first two rows are buffers with a byte size,
    // the others textures with a width and height. Textures use the maximum sizes, so a smaller
    // dispatch can reuse them without reallocation; Dispatch refuses larger ones.
    const Fsr4VkResourceCreateDesc descs[RES_COUNT] = {
        {0, 0, 0, 0, nullptr, scratch},
        {0, 0, 0, 0, initializer, initializer_size},
        {2, 4, W, H, nullptr, 0},
        {2, 10, W, H, nullptr, 0},
        {2, 10, W, H, nullptr, 0},
        {2, 4, W, H, nullptr, 0},
        {2, 4, W, H, nullptr, 0},
        {2, 28, 2, 1, nullptr, 0},
        {2, 8, 1, 1, nullptr, 0},
        {2, 28, CeilDiv(c.max_render.width, 16), CeilDiv(c.max_render.height, 16), nullptr, 0},
    };
    for (std::uint32_t r = 0; r < RES_COUNT; ++r) {
        const std::int32_t result = t->cbCreateRes(t, &descs[r], c.effect_context, &c.resources[r]);
        if (result != FSR4VK_FFX_OK) {
            return result;
        }
    }
    // The textures that a first dispatch could read before anything has written them. Exposure
    // starts at 1 rather than 0, and keeps that value for as long as auto exposure stays off.
    const Fsr4VkJob clears[] = {
        ClearJob(c.resources[RES_HISTORY], 0, 0, 0, 0),
        ClearJob(c.resources[RES_FRAME_STATE_0], 0, 0, 0, 0),
        ClearJob(c.resources[RES_FRAME_STATE_1], 0, 0, 0, 0),
        ClearJob(c.resources[RES_PRE_COLOUR], 0, 0, 0, 0),
        ClearJob(c.resources[RES_UNSHARPENED], 0, 0, 0, 0),
        ClearJob(c.resources[RES_SPD_COUNTER], 0, 0, 0, 0),
        ClearJob(c.resources[RES_EXPOSURE], 1, 0, 0, 0),
    };
    for (const Fsr4VkJob& job : clears) {
        // Only scheduled here: creation does not execute jobs, which happens in the dispatch
        // function once it has a command buffer.
        const std::int32_t result = t->cbScheduleJob(t, &job);
        if (result != FSR4VK_FFX_OK) {
            return result;
        }
    }
    return FSR4VK_FFX_OK;
}

/// Stages the constants and schedules the jobs of one dispatch.
std::int32_t ScheduleDispatch(V07Context& c, const Fsr4DispatchDescUpscale& d,
                              const std::uint32_t io[4], std::uint32_t out_w, std::uint32_t out_h,
                              const Fsr4Dot4Schedule& schedule, float pre_exposure) {
    // Jobs are scheduled in dependency order: exposure, the pre pass, twelve model passes, the
    // post pass and, if asked for, sharpening. Each one reads what an earlier one wrote, so the
    // order must not change. Constants are staged before the job that refers to them.
    FfxInterface* t = &c.table;
    const float rw = static_cast<float>(d.render_size.width);
    const float rh = static_cast<float>(d.render_size.height);
    const float ow = static_cast<float>(out_w);
    const float oh = static_cast<float>(out_h);
    std::uint32_t k[26] = {};
    // Output texel size, upscale ratio, its inverse, jitter, motion scale, then the maximum sizes.
    // The motion scale is divided by the render size, so a scale of 1920 at a render width of 1920
    // becomes 1. The divisions are sound because the caller has already refused zero sizes.
    const float floats[] = {1.0f / ow, 1.0f / oh, ow / rw, oh / rh, rw / ow, rh / oh,
                            d.jitter_offset.x, d.jitter_offset.y,
                            d.motion_vector_scale.x / rw, d.motion_vector_scale.y / rh,
                            static_cast<float>(c.max_upscale.width),
                            static_cast<float>(c.max_upscale.height),
                            static_cast<float>(c.max_render.width),
                            static_cast<float>(c.max_render.height)};
    // Fills words 0 to 13. Words 14, 15 and 25 are not assigned anywhere and stay zero, so the
    // positions below must be kept as they are.
    for (std::uint32_t i = 0; i < 14; ++i) {
        k[i] = FloatBits(floats[i]);
    }
    k[16] = schedule.padded_width;
    k[17] = schedule.padded_height;
    k[18] = d.reset ? 1 : 0;
    k[19] = d.render_size.width;
    k[20] = d.render_size.height;
    k[21] = FloatBits(pre_exposure);
    // The value from the last successful dispatch, or 1 on the first one, given next to the
    // current one because the history was made under the earlier pre-exposure.
    k[22] = FloatBits(c.previous_pre_exposure);
    k[23] = d.enable_sharpening ? 1 : 0;
    k[24] = FloatBits(d.sharpness);
    Fsr4VkConstantRef main_constants{}, weights_ref{};
    std::int32_t r = t->cbStageCbuf(t, k, sizeof(k), &main_constants);
    if (r != FSR4VK_FFX_OK) {
        return r;
    }
    std::uint64_t weights_size = 0;
    const void* weights = ffxFsr4VkGetPrePassWeights(t, &weights_size);
    // The size must match exactly, since a fixed 1024 bytes are staged just below.
    if (weights == nullptr || weights_size != 1024) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    r = t->cbStageCbuf(t, weights, 1024, &weights_ref);
    if (r != FSR4VK_FFX_OK) {
        return r;
    }
    const std::uint32_t* res = c.resources;
    const std::uint32_t colour = io[0], depth = io[1], motion = io[2], output = io[3];
    // Only the value 1 turns auto exposure on. This job comes first because the pre and post
    // passes, and sharpening, read the exposure texture it writes.
    if (d.auto_exposure == 1) {
        Fsr4SpdSchedule spd{};
        if (!ffxFsr4BuildSpdSchedule(d.render_size.width, d.render_size.height, &spd)) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        const std::uint32_t sk[8] = {spd.mips, spd.groups, 0, 0, FloatBits(1.0f / rw),
                                     FloatBits(1.0f / rh), FloatBits(pre_exposure), 0};
        Fsr4VkConstantRef spd_ref{};
        if ((r = t->cbStageCbuf(t, sk, sizeof(sk), &spd_ref)) != FSR4VK_FFX_OK) {
            return r;
        }
        const std::uint32_t size[3] = {spd.x, spd.y, 1};
        Fsr4VkJob job = ComputeJob(15, size);
        auto& j = job.compute;
        j.srv_texture_count = 1;
        j.uav_texture_count = 3;
        j.constant_count = 1;
        j.srv_textures[0] = colour;
        j.uav_textures[0] = res[RES_SPD_COUNTER];
        j.uav_textures[1] = res[RES_SPD_MIP];
        j.uav_textures[2] = res[RES_EXPOSURE];
        j.constants[0] = spd_ref;
        if ((r = t->cbScheduleJob(t, &job)) != FSR4VK_FFX_OK) {
            return r;
        }
    } else if (c.previous_auto_exposure) {
        // Runs once, on the first dispatch after auto exposure was switched off, to stop the last
        // measured exposure from staying in use.
        const Fsr4VkJob job = ClearJob(res[RES_EXPOSURE], 1, 0, 0, 0);
        if ((r = t->cbScheduleJob(t, &job)) != FSR4VK_FFX_OK) {
            return r;
        }
    }
    // The two frame state textures swap roles: with frame_state 0 the pre pass reads texture 0 and
    // the post pass writes texture 1. The caller flips the index only after success, so a failed
    // dispatch does not move on to a state that was never written.
    const std::uint32_t current = res[RES_FRAME_STATE_0 + c.frame_state];
    const std::uint32_t next = res[RES_FRAME_STATE_0 + (1 - c.frame_state)];
    {
        Fsr4VkJob job = ComputeJob(0, schedule.pre);
        auto& j = job.compute;
        // Counts cover the highest slot in use, not the number of textures bound: slot 6 is used,
        // hence 7, while slot 5 stays invalid. The later passes count the same way.
        j.srv_texture_count = 7;
        j.uav_texture_count = 4;
        j.uav_buffer_count = 1;
        j.constant_count = 2;
        j.srv_textures[0] = res[RES_HISTORY];
        j.srv_textures[1] = motion;
        j.srv_textures[2] = depth;
        j.srv_textures[3] = colour;
        j.srv_textures[4] = current;
        j.srv_textures[6] = res[RES_EXPOSURE];
        j.uav_textures[3] = res[RES_PRE_COLOUR];
        j.uav_buffer_binding = 11;
        j.uav_buffers[0] = res[RES_SCRATCH];
        j.constants[0] = main_constants;
        j.constants[1] = weights_ref;
        if ((r = t->cbScheduleJob(t, &job)) != FSR4VK_FFX_OK) {
            return r;
        }
    }
    // Model pass m + 1 takes entry m of the schedule. Scratch is bound for both reading and
    // writing, so each pass works on what the one before left there; the initializer is only read.
    for (std::uint32_t m = 0; m < 12; ++m) {
        Fsr4VkJob job = ComputeJob(m + 1, schedule.model[m]);
        auto& j = job.compute;
        j.srv_buffer_count = 2;
        j.uav_buffer_count = 2;
        j.srv_buffers[0] = res[RES_SCRATCH];
        j.srv_buffers[1] = res[RES_INITIALIZER];
        j.uav_buffers[0] = res[RES_SCRATCH];
        j.uav_buffers[1] = res[RES_SCRATCH];
        if ((r = t->cbScheduleJob(t, &job)) != FSR4VK_FFX_OK) {
            return r;
        }
    }
    const bool sharpen = d.enable_sharpening;
    {
        Fsr4VkJob job = ComputeJob(13, schedule.post);
        auto& j = job.compute;
        j.srv_texture_count = 10;
        j.uav_texture_count = 7;
        j.uav_buffer_count = 1;
        j.constant_count = 1;
        j.srv_textures[3] = colour;
        j.srv_textures[6] = res[RES_EXPOSURE];
        j.srv_textures[9] = res[RES_PRE_COLOUR];
        j.uav_textures[1] = res[RES_HISTORY];
        // With sharpening on, the result goes to an intermediate texture, which the sharpening
        // pass then reads to write the real output. Otherwise the post pass writes the output
        // directly.
        j.uav_textures[2] = sharpen ? res[RES_UNSHARPENED] : output;
        j.uav_textures[6] = next;
        j.uav_buffer_binding = 11;
        j.uav_buffers[0] = res[RES_SCRATCH];
        j.constants[0] = main_constants;
        if ((r = t->cbScheduleJob(t, &job)) != FSR4VK_FFX_OK) {
            return r;
        }
    }
    if (sharpen) {
        // Maps sharpness 0 to 1 onto a strength of 0.25 to 1: 0 gives 2^-2 = 0.25, 0.5 gives 2^-1
        // = 0.5 and 1 gives 2^0 = 1. Clamping keeps values outside that range from going further.
        const float s = std::exp2(2.0f * std::clamp(d.sharpness, 0.0f, 1.0f) - 2.0f);
        // The second word holds the strength as a half float in both its upper and lower 16 bits.
        // For a strength of 1 the half is 0x3C00, and multiplying by 0x10001 gives 0x3C003C00.
        const std::uint32_t rk[8] = {FloatBits(s), std::uint32_t{float_to_half(s)} * 0x10001u, 0,
                                     0, FloatBits(pre_exposure), 0, 0, 0};
        Fsr4VkConstantRef rcas_ref{};
        if ((r = t->cbStageCbuf(t, rk, sizeof(rk), &rcas_ref)) != FSR4VK_FFX_OK) {
            return r;
        }
        Fsr4VkJob job = ComputeJob(14, schedule.rcas);
        auto& j = job.compute;
        j.srv_texture_count = 19;
        j.uav_texture_count = 12;
        j.constant_count = 1;
        j.srv_textures[6] = res[RES_EXPOSURE];
        j.srv_textures[18] = res[RES_UNSHARPENED];
        j.uav_textures[11] = output;
        j.constants[0] = rcas_ref;
        if ((r = t->cbScheduleJob(t, &job)) != FSR4VK_FFX_OK) {
            return r;
        }
    }
    return FSR4VK_FFX_OK;
}

/// The radical inverse of j in base b.
float Halton(std::int32_t j, std::int32_t b) {
    // Mirrors the digits of j around the point. For j = 6 in base 2 (binary 110) the sum is 0 +
    // 0.25 + 0.125 = 0.375. The result lies in [0, 1), and is 0 for j <= 0.
    float f = 1.0f, result = 0.0f;
    while (j > 0) {
        f /= static_cast<float>(b);
        result += f * static_cast<float>(j % b);
        j /= b;
    }
    return result;
}

} // namespace

extern "C" {

void ffxFsr4V07SetBackendInterface(FfxInterface* table) { g_backend = table; }

// Returns 0 on success, 6 for bad arguments and 1 when the back end is absent or a later step
// fails. The handle is written only on success.
std::int32_t ffxFsr4V07CreateContext(std::uint64_t* handle, const Fsr4DescHeader* chain) {
    if (handle == nullptr || chain == nullptr) {
        return 6;
    }
    if (g_backend == nullptr) {
        return 1;
    }
    const auto* desc = reinterpret_cast<const Fsr4CreateDescUpscale*>(
        Find(chain, FSR4_DESC_CREATE_UPSCALE));
    if (desc == nullptr || desc->max_render_size.width == 0 || desc->max_render_size.height == 0 ||
        desc->max_upscale_size.width < 1 || desc->max_upscale_size.width > 7680 ||
        desc->max_upscale_size.height < 1 || desc->max_upscale_size.height > 4320) {
        return 6;
    }
    V07Context* c = new (std::nothrow) V07Context{};
    if (c == nullptr) {
        return 1;
    }
    // Copied before any callback runs, because the callbacks get the address of this copy and not
    // the shared table.
    c->table = *g_backend;
    c->max_render = desc->max_render_size;
    c->max_upscale = desc->max_upscale_size;
    c->flags = desc->flags;
    c->created = true;
    FfxInterface* t = &c->table;
    if (t->cbCreateBackendCtx == nullptr ||
        t->cbCreateBackendCtx(t, FSR4VK_EFFECT_ID, nullptr, &c->effect_context) != FSR4VK_FFX_OK) {
        delete c;
        return 1;
    }
    // Destroying the effect context must come before the delete, as the callback is handed the
    // table inside the object.
    if (MakeResources(*c) != FSR4VK_FFX_OK) {
        t->cbDestroyBackendCtx(t, c->effect_context);
        delete c;
        return 1;
    }
    c->frame_state = 0;
    c->previous_pre_exposure = 1.0f;
    c->previous_auto_exposure = false;
    c->ready = true;
    *handle = reinterpret_cast<std::uint64_t>(c);
    return 0;
}

// Clears the caller's handle, so a second call with the same variable returns 6 rather than
// freeing the object twice. Other copies of the handle are left dangling.
std::int32_t ffxFsr4V07DestroyContext(std::uint64_t* handle) {
    if (handle == nullptr || *handle == 0) {
        return 6;
    }
    V07Context* c = reinterpret_cast<V07Context*>(*handle);
    if (c->created && c->table.cbDestroyBackendCtx != nullptr) {
        c->table.cbDestroyBackendCtx(&c->table, c->effect_context);
    }
    delete c;
    *handle = 0;
    return 0;
}

std::int32_t ffxFsr4V07Configure(std::uint64_t*, const Fsr4DescHeader*) { return 0; }

// Walks the entire chain and answers each query it knows, unlike Find, which stops at the first
// match. Unknown types and queries with null outputs are passed over, and the call still returns
// 0.
std::int32_t ffxFsr4V07Query(std::uint64_t*, Fsr4DescHeader* chain) {
    if (chain == nullptr) {
        return 6;
    }
    for (Fsr4DescHeader* d = chain; d != nullptr; d = d->next) {
        if (d->type == FSR4_DESC_QUERY_JITTER_COUNT) {
            auto* q = reinterpret_cast<Fsr4QueryJitterCount*>(d);
            if (q->out_count == nullptr) {
                continue;
            }
            // Avoids a division by zero and gives the count that a ratio of 1 would give.
            if (q->render_width == 0) {
                *q->out_count = 8;
                continue;
            }
            const float ratio = static_cast<float>(q->display_width) /
                                static_cast<float>(q->render_width);
            // Eight phases per unit of area ratio: 3840 over 1920 gives 8 * 2 * 2 = 32. The clamp
            // keeps a display width of 0 from yielding 0 phases and bounds very large ratios at
            // 256.
            const float count = std::ceil(8.0f * ratio * ratio);
            *q->out_count = static_cast<std::int32_t>(std::clamp(count, 1.0f, 256.0f));
        } else if (d->type == FSR4_DESC_QUERY_JITTER_OFFSET) {
            auto* q = reinterpret_cast<Fsr4QueryJitterOffset*>(d);
            if (q->out_x == nullptr || q->out_y == nullptr) {
                continue;
            }
            // A phase count of 0 (outside the contract) counts as 1.
            const std::int32_t phases = q->phase_count == 0 ? 1 : q->phase_count;
            // The remainder takes the sign of the index, so a negative index can give a negative
            // i, which is handled apart. Otherwise the sequence starts at i + 1, as element 0
            // would be the corner (-0.5, -0.5). Index 0 gives x = 0.5 - 0.5 = 0 and y = 1/3 - 0.5,
            // about -0.167.
            const std::int32_t i = q->index % phases;
            if (i < 0) {
                *q->out_x = -0.5f;
                *q->out_y = -0.5f;
            } else {
                *q->out_x = Halton(i + 1, 2) - 0.5f;
                *q->out_y = Halton(i + 1, 3) - 0.5f;
            }
        }
    }
    return 0;
}

// Registers the four caller textures, schedules and executes the jobs, then unregisters. State
// that the next frame depends on changes only if all of this worked. Returns 6 for bad arguments
// and 1 for a back end failure.
std::int32_t ffxFsr4V07Dispatch(std::uint64_t* handle, const Fsr4DescHeader* chain) {
    if (handle == nullptr || *handle == 0 || chain == nullptr) {
        return 6;
    }
    V07Context& c = *reinterpret_cast<V07Context*>(*handle);
    if (!c.created || !c.ready) {
        return 1;
    }
    const auto* d = reinterpret_cast<const Fsr4DispatchDescUpscale*>(
        Find(chain, FSR4_DESC_DISPATCH_UPSCALE));
    if (d == nullptr || d->command_list == nullptr) {
        return 6;
    }
    // Each axis falls back to the context's maximum on its own when it is given as 0.
    const std::uint32_t out_w = d->upscale_size.width != 0 ? d->upscale_size.width
                                                           : c.max_upscale.width;
    const std::uint32_t out_h = d->upscale_size.height != 0 ? d->upscale_size.height
                                                            : c.max_upscale.height;
    Fsr4Dot4Schedule schedule{};
    // These limits keep the dispatch within the textures sized at creation. They are tested before
    // anything is registered, so returning here needs no cleanup.
    if (d->render_size.width == 0 || d->render_size.height == 0 ||
        d->render_size.width > c.max_render.width || d->render_size.height > c.max_render.height ||
        out_w > c.max_upscale.width || out_h > c.max_upscale.height ||
        !ffxFsr4BuildDot4Schedule(out_w, out_h, &schedule)) {
        return 6;
    }
    FfxInterface* t = &c.table;
    VkCommandBuffer cmd = static_cast<VkCommandBuffer>(d->command_list);
    // Zero, negative and NaN values all fail the comparison and become 1.
    const float pre_exposure = d->pre_exposure > 0.0f ? d->pre_exposure : 1.0f;
    std::uint32_t io[4] = {FSR4VK_INVALID_INDEX, FSR4VK_INVALID_INDEX, FSR4VK_INVALID_INDEX,
                           FSR4VK_INVALID_INDEX};
    const Fsr4ApiResource* records[4] = {&d->colour, &d->depth, &d->motion_vectors, &d->output};
    bool ok = true;
    // Stops at the first missing or refused texture. The order of records must match io, which
    // ScheduleDispatch reads as colour, depth, motion, output.
    for (std::uint32_t i = 0; i < 4 && ok; ++i) {
        ok = records[i]->resource != nullptr &&
             t->cbRegisterRes(t, records[i], c.effect_context, &io[i]) == FSR4VK_FFX_OK &&
             io[i] != FSR4VK_INVALID_INDEX;
    }
    ok = ok && ScheduleDispatch(c, *d, io, out_w, out_h, schedule, pre_exposure) == FSR4VK_FFX_OK;
    ok = ok && t->cbExecuteJobs(t, cmd, c.effect_context) == FSR4VK_FFX_OK;
    // Runs even after a failure, so that textures registered before the failing step are released.
    // It is kept out of the && chain for that reason.
    const bool unregistered = t->cbUnregisterRes(t, cmd, c.effect_context) == FSR4VK_FFX_OK;
    if (!ok || !unregistered) {
        return 1;
    }
    // Committed last: these three values describe the frame that was just recorded and are read by
    // the next dispatch.
    c.previous_pre_exposure = pre_exposure;
    c.previous_auto_exposure = d->auto_exposure == 1;
    c.frame_state = 1 - c.frame_state;
    return 0;
}

// Index 0 selects the history texture and 1 the colour written by the pre pass. On failure the
// function returns false and leaves the output untouched.
bool ffxFsr4GetDebugResource(std::uint64_t* handle, std::uint32_t which, Fsr4ApiResource* out) {
    if (handle == nullptr || *handle == 0 || out == nullptr || which > 1) {
        return false;
    }
    V07Context& c = *reinterpret_cast<V07Context*>(*handle);
    if (!c.created || !c.ready || c.table.cbGetRes == nullptr || c.table.cbGetResDesc == nullptr) {
        return false;
    }
    const std::uint32_t index = c.resources[which == 0 ? RES_HISTORY : RES_PRE_COLOUR];
    const Fsr4VkResourceHandle h = c.table.cbGetRes(&c.table, index);
    const Fsr4VkResourceInfo info = c.table.cbGetResDesc(&c.table, index);
    if (h.handle == nullptr || info.width == 0 || info.height == 0) {
        return false;
    }
    *out = Fsr4ApiResource{};
    out->resource = h.handle;
    out->description = {info.type, info.format, info.width, info.height, info.depth,
                        info.mip_count, 0, 0};
    return true;
}

// Both sides must fit a tier, so 1920 x 1200 already takes "2160". The limits are the same as in
// ffxFsr4GetDot4ScratchSize; change them together, or shaders and scratch buffer will belong to
// different tiers.
const char* ffxFsr4V07SelectAssetTier(std::uint32_t width, std::uint32_t height) {
    if (width < 1 || width > 7680 || height < 1 || height > 4320) {
        return nullptr;
    }
    if (width <= 1920 && height <= 1080) {
        return "1080";
    }
    if (width <= 3840 && height <= 2160) {
        return "2160";
    }
    return "4320";
}

// Returns string literals, which callers must not free. The order of the names fixes the preset
// numbers that ffxFsr4SelectModelPreset returns.
const char* ffxFsr4ModelPresetName(std::int32_t preset) {
    static const char* const names[] = {"native", "quality", "balanced", "performance",
                                        "ultraperf", "drs"};
    return preset >= 0 && preset <= 5 ? names[preset] : "unknown";
}

// Builds file names only and opens nothing. Preset 1 at 1920 x 1080 gives
// "fsr4_model_v07_i8_quality_1080_pass1.spv" for the first model pass.
bool ffxFsr4V07BuildAssetSet(std::uint32_t preset, std::uint32_t width, std::uint32_t height,
                             Fsr4V07AssetSet* out) {
    if (preset >= 6 || out == nullptr || height < 1 || height > 4320 || width < 1 ||
        width > 7680) {
        return false;
    }
    const char* name = ffxFsr4ModelPresetName(static_cast<std::int32_t>(preset));
    const char* tier = ffxFsr4V07SelectAssetTier(width, height);
    if (std::strcmp(name, "unknown") == 0 || tier == nullptr) {
        return false;
    }
    *out = Fsr4V07AssetSet{};
    out->preset = preset;
    std::snprintf(out->tier, sizeof(out->tier), "%s", tier);
    bool fits = true;
    // snprintf returns the length it wanted, without the terminator, so a result equal to
    // FSR4_NAME_SIZE or more means the name was cut. One cut name fails the whole set.
    const auto put = [&fits](char* field, int written) {
        fits = fits && written >= 0 && written < static_cast<int>(FSR4_NAME_SIZE);
        (void)field;
    };
    put(out->pre, std::snprintf(out->pre, FSR4_NAME_SIZE, "fsr4_model_v07_i8_%s_%s_pre.spv",
                                name, tier));
    for (unsigned k = 0; k < 12; ++k) {
        put(out->passes[k], std::snprintf(out->passes[k], FSR4_NAME_SIZE,
                                          "fsr4_model_v07_i8_%s_%s_pass%u.spv", name, tier, k + 1));
    }
    put(out->post, std::snprintf(out->post, FSR4_NAME_SIZE, "fsr4_model_v07_i8_%s_%s_post.spv",
                                 name, tier));
    // The initializer and weight names carry the preset but no tier, so all output sizes share
    // them; the two names after these depend on neither.
    put(out->initializer, std::snprintf(out->initializer, FSR4_NAME_SIZE,
                                        "fsr4_model_v07_i8_%s_initializers.bin", name));
    put(out->pre_weights, std::snprintf(out->pre_weights, FSR4_NAME_SIZE,
                                        "fsr4_model_v07_i8_%s_pre_weights.bin", name));
    put(out->rcas, std::snprintf(out->rcas, FSR4_NAME_SIZE, "rcas.spv"));
    put(out->auto_exposure, std::snprintf(out->auto_exposure, FSR4_NAME_SIZE,
                                          "spd_auto_exposure.spv"));
    // Wipes the set, so that a truncated name cannot be used by a caller that ignores the result.
    if (!fits) {
        *out = Fsr4V07AssetSet{};
    }
    return fits;
}

std::uint32_t ffxFsr4SelectModelPreset(std::uint32_t render_width, std::uint32_t display_width,
                                       bool dynamic) {
    if (dynamic) {
        return 5;
    }
    if (render_width == 0) {
        return 0;
    }
    const float q = static_cast<float>(display_width) / static_cast<float>(render_width);
    // Thresholds sit just below 3, 2 and 1.7 because render widths are whole pixels: 2560 / 854 is
    // about 2.998 and still selects preset 4. A ratio under 1.5 gives preset 0.
    return q >= 2.99f ? 4 : q >= 1.99f ? 3 : q >= 1.69f ? 2 : q >= 1.5f ? 1 : 0;
}

// Works out the group counts of each pass for one output size. At 1920 x 1080, n = 240, m = 135
// and P = 1080, and the pre, post and sharpening passes get 120 x 68 groups.
bool ffxFsr4BuildDot4Schedule(std::uint32_t width, std::uint32_t height, Fsr4Dot4Schedule* out) {
    if (out == nullptr || width < 1 || width > 7680 || height < 1 || height > 4320) {
        return false;
    }
    const std::uint32_t n = CeilDiv(width, 8), m = CeilDiv(height, 8), P = 8 * m;
    *out = Fsr4Dot4Schedule{};
    // The output size rounded up to a multiple of 8: a width of 1921 is padded to 1928. It also
    // makes P / 2 and P / 4 below exact.
    out->padded_width = 8 * n;
    out->padded_height = P;
    const std::uint32_t full[3] = {CeilDiv(width, 16), CeilDiv(height, 16), 1};
    std::copy(full, full + 3, out->pre);
    std::copy(full, full + 3, out->post);
    std::copy(full, full + 3, out->rcas);
    for (std::uint32_t k = 1; k <= 12; ++k) {
        std::uint32_t* d = out->model[k - 1];
        // Four group shapes, with 1920 x 1080 as the example: passes 1, 2 and 12 get 15 x 540,
        // passes 6 to 8 get 4 x 135, pass 9 gets 30 x 17, and the others get 8 x 270.
        if (k == 1 || k == 2 || k == 12) {
            d[0] = CeilDiv(n, 16), d[1] = P / 2;
        } else if (k == 6 || k == 7 || k == 8) {
            d[0] = CeilDiv(n, 64), d[1] = m;
        } else if (k == 9) {
            d[0] = CeilDiv(n, 8), d[1] = CeilDiv(m, 8);
        } else {
            d[0] = CeilDiv(n, 32), d[1] = P / 4;
        }
        d[2] = 1;
    }
    return true;
}

bool ffxFsr4BuildSpdSchedule(std::uint32_t width, std::uint32_t height, Fsr4SpdSchedule* out) {
    if (out == nullptr || width == 0 || height == 0) {
        return false;
    }
    const std::uint64_t x = CeilDiv(width, 64), y = CeilDiv(height, 64);
    // The product is formed in 64 bits so that it can be tested before it is narrowed to the
    // 32-bit group count.
    if (x * y > 0xFFFFFFFFull) {
        return false;
    }
    const std::uint32_t larger = std::max(width, height);
    std::uint32_t mips = 0;
    // Finds the floor of log2 of the larger side: 1920 gives 10, as 1920 >> 10 is 1 and 1920 >> 11
    // is 0. The result is capped at 12 when stored.
    while ((larger >> (mips + 1)) != 0) {
        ++mips;
    }
    *out = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 1,
            static_cast<std::uint32_t>(x * y), std::min(mips, 12u)};
    return true;
}

// A fixed size per tier, not one computed from the exact dimensions, so any output within a tier
// gets the same buffer. Returns 0 for sizes out of range, which MakeResources treats as an error.
std::uint64_t ffxFsr4GetDot4ScratchSize(std::uint32_t width, std::uint32_t height) {
    if (width < 1 || width > 7680 || height < 1 || height > 4320) {
        return 0;
    }
    if (width <= 1920 && height <= 1080) {
        return 20880256;
    }
    if (width <= 3840 && height <= 2160) {
        return 83232256;
    }
    return 332352256;
}

// Rounds towards zero by dropping the low mantissa bits. The sign is carried through each path, so
// -0.0 becomes 0x8000.
std::uint16_t float_to_half(float value) {
    const std::uint32_t bits = FloatBits(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    // A NaN keeps a mantissa bit set, as otherwise it would turn into infinity.
    if (exponent == 0xFF) {
        return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0));
    }
    const float magnitude = std::fabs(value);
    // 65504 is the largest finite half; anything above becomes infinity. This also keeps the
    // exponent below from overflowing its five bits.
    if (magnitude > 65504.0f) {
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    const std::int32_t e = static_cast<std::int32_t>(exponent) - 127;
    // Below 2^-14 a half has no normal form and counts in steps of 2^-24. For 2^-15 that is 512,
    // or 0x200. The count stays under 1024, so it fits in ten bits, and zero comes through here as
    // 0.
    if (e < -14) {
        // Truncated subnormal: magnitude / 2^-24.
        const auto sub = static_cast<std::uint32_t>(std::ldexp(magnitude, 24));
        return static_cast<std::uint16_t>(sign | (sub & 0x3FF));
    }
    // Changes the exponent bias from 127 to 15 and keeps the top 10 of 23 mantissa bits. For 1.5,
    // e is 0 and the result is 0x3C00 | 0x200 = 0x3E00.
    return static_cast<std::uint16_t>(sign | ((e + 15) << 10) | (mantissa >> 13));
}

} // extern "C"
