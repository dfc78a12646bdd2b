/*
 * Runs small optical-flow and interpolation effects through the caller's back-end interface, so
 * that interface is exercised with real pipelines, resources and GPU jobs. Creation allocates a
 * state object and parks its pointer in the effect context; the shared-resource, prepare, dispatch
 * and destroy entries fetch it from there, so creation must have succeeded before they use it.
 * Dispatches register the caller's resources, schedule jobs, execute them and unregister. Error
 * codes in the shared Control can make several entries fail before they touch the back end.
 * Installed resets that Control and puts the table in place.
 */
#include "upscaling/fake_fsr3_effects.h"

#include <new>

#include "host_shaders/fake_interpolation_comp.h"
#include "host_shaders/fake_optical_flow_comp.h"

namespace FakeFsr3Effects {
namespace {

using namespace Fsr3Sdk;

// State of one optical-flow effect, owned by its EffectContext from FlowCreate to FlowDestroy. The
// interface is held by value, since later entries call it after the creation description may be
// gone. Width and height are the full input size, from which FlowShared derives the vector size.
struct OpticalFlow {
    BackendInterface backend;
    std::uint32_t context_id = 0;
    PipelineState pipeline;
    std::uint32_t width = 0, height = 0;
};

// State of one interpolation effect, owned in the same way. The two resource handles belong to the
// effect and last across dispatches, unlike the handles registered for a single dispatch.
struct Interpolation {
    BackendInterface backend;
    std::uint32_t context_id = 0;
    PipelineState pipeline;
    std::uint32_t previous = 0;  ///< the last real frame, kept by the effect
    std::uint32_t counter = 0;   ///< a read-write buffer the pass counts into
    InterpolationDescription description;
};

// Reads back the pointer Keep stored in the first data word. The type is not checked, so T must be
// the one the matching create entry allocated. A zero word gives null, which the destroy entries
// test for.
template <typename T>
T* StateOf(EffectContext* context) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(context->data[0]));
}

void Keep(EffectContext* context, void* state) {
    context->data[0] = reinterpret_cast<std::uintptr_t>(state);
}

// The blob size is in bytes although the data is an array of 32-bit words, so callers pass sizeof
// of the shader array. The description is a local and is valid only during the call.
ErrorCode MakePipeline(BackendInterface& backend, std::uint32_t context_id, const char16_t* name,
                       const std::uint32_t* words, std::size_t bytes, PipelineState* out) {
    PipelineDescription desc;
    desc.name = name;
    desc.blob.data = words;
    desc.blob.size = static_cast<std::uint32_t>(bytes);
    desc.blob.stage = "CS";
    return backend.create_pipeline(&backend, 0, 0, 0, &desc, context_id, out);
}

ErrorCode Register(BackendInterface& backend, std::uint32_t id, const Resource& resource,
                   std::uint32_t* handle) {
    return backend.register_resource(&backend, &resource, id, handle);
}

// ---- Optical flow ----

ErrorCode FlowCreate(EffectContext* context, const OpticalFlowDescription& desc) {
    // A scripted failure returns before anything is allocated and leaves the context untouched.
    if (Controls().optical_flow_create != OK) {
        return Controls().optical_flow_create;
    }
    auto* s = new (std::nothrow) OpticalFlow;
    if (s == nullptr) {
        return ERROR_OUT_OF_MEMORY;
    }
    s->backend = desc.backend;
    s->width = desc.width;
    s->height = desc.height;
    // From here on the calls take the address of the stored copy, the same object that later
    // dispatches use. The context id must exist before the pipeline can be created under it.
    ErrorCode code = s->backend.create_backend_context(&s->backend, &s->context_id);
    if (code == OK) {
        code = MakePipeline(s->backend, s->context_id, u"OF-FAKE-CONSTANT-FLOW",
                            FAKE_OPTICAL_FLOW_COMP, sizeof(FAKE_OPTICAL_FLOW_COMP), &s->pipeline);
    }
    if (code != OK) {
        delete s;
        return code;
    }
    // The context receives the pointer only after every step has succeeded.
    Keep(context, s);
    return OK;
}

ErrorCode FlowShared(EffectContext* context, OpticalFlowSharedResources* out) {
    const OpticalFlow& s = *StateOf<OpticalFlow>(context);
    ResourceDescription vector;
    vector.format = SurfaceFormat::R16G16_SINT;
    // One vector covers an 8 by 8 pixel block, rounded up so that a partial block at the edge
    // still has one: 1920 by 1080 gives 240 by 135, and a width of 1921 gives 241.
    vector.width = (s.width + 7) / 8;
    vector.height = (s.height + 7) / 8;
    vector.usage = USAGE_UAV;
    ResourceDescription scd;
    scd.format = SurfaceFormat::R32_UINT;
    scd.width = 3;
    scd.height = 1;
    scd.usage = USAGE_UAV;
    out->descriptions = {vector, scd};
    return OK;
}

ErrorCode FlowDispatch(EffectContext* context, const OpticalFlowDispatch& d) {
    if (Controls().optical_flow_dispatch != OK) {
        return Controls().optical_flow_dispatch;
    }
    OpticalFlow& s = *StateOf<OpticalFlow>(context);
    BackendInterface& b = s.backend;
    std::uint32_t color = 0, vector = 0, scd = 0;
    // Each step runs only while code is still OK, so the first error is the one that is returned.
    ErrorCode code = Register(b, s.context_id, d.color, &color);
    if (code == OK) {
        code = Register(b, s.context_id, d.optical_flow_vector, &vector);
    }
    if (code == OK) {
        // Registered like the other two, though the job below does not bind it.
        code = Register(b, s.context_id, d.optical_flow_scd, &scd);
    }
    // Padded to four integers, so the constant buffer is 16 bytes with the motion in the first
    // two.
    const std::int32_t motion[4] = {MOTION_X, MOTION_Y, 0, 0};
    ConstantBuffer constants;
    if (code == OK) {
        code = b.stage_constant_buffer(&b, motion, sizeof(motion), &constants);
    }
    if (code != OK) {
        return code;
    }
    GpuJob job;
    job.type = GpuJobType::Compute;
    job.compute.pipeline = &s.pipeline;
    const ResourceDescription vectors = b.get_resource_description(&b, vector);
    // Group counts come from the size of the vector texture, not of the colour input: 240 by 135
    // vectors give 30 by 17 groups, the last row being partly filled.
    job.compute.dimensions[0] = (vectors.width + 7) / 8;
    job.compute.dimensions[1] = (vectors.height + 7) / 8;
    job.compute.dimensions[2] = 1;
    job.compute.srv_texture_count = 1;
    job.compute.srv_textures[0] = color;
    job.compute.uav_texture_count = 1;
    job.compute.uav_textures[0] = vector;
    job.compute.constant_buffer_count = 1;
    job.compute.constant_buffers[0] = constants;
    code = b.schedule_gpu_job(&b, &job);
    if (code == OK) {
        code = b.execute_gpu_jobs(&b, d.command_buffer, s.context_id);
    }
    // Runs even when scheduling or executing failed, so the resources registered for this dispatch
    // are released. An earlier error takes precedence over one from unregistering.
    const ErrorCode restored = b.unregister_resources(&b, d.command_buffer, s.context_id);
    return code != OK ? code : restored;
}

ErrorCode FlowDestroy(EffectContext* context) {
    OpticalFlow* s = StateOf<OpticalFlow>(context);
    // A context that holds no state is accepted, and clearing the word at the end makes a second
    // destroy do nothing.
    if (s == nullptr) {
        return OK;
    }
    s->backend.destroy_pipeline(&s->backend, &s->pipeline, s->context_id);
    s->backend.destroy_backend_context(&s->backend, s->context_id);
    delete s;
    Keep(context, nullptr);
    return OK;
}

// ---- Frame interpolation ----

ErrorCode InterpolationCreate(EffectContext* context, const InterpolationDescription& desc) {
    auto* s = new (std::nothrow) Interpolation;
    if (s == nullptr) {
        return ERROR_OUT_OF_MEMORY;
    }
    s->backend = desc.backend;
    // The whole description is kept because InterpolationShared later needs the maximum render
    // size.
    s->description = desc;
    BackendInterface& b = s->backend;
    ErrorCode code = b.create_backend_context(&b, &s->context_id);
    if (code == OK) {
        code = MakePipeline(b, s->context_id, u"FI-FAKE-AVERAGE", FAKE_INTERPOLATION_COMP,
                            sizeof(FAKE_INTERPOLATION_COMP), &s->pipeline);
    }
    // The previous frame starts black: a texture with initial data, filled
    // through an upload buffer and a copy job run with the first jobs.
    CreateResourceDescription previous;
    previous.heap = HeapType::Default;
    previous.description.format = desc.back_buffer_format;
    previous.description.width = desc.display_width;
    previous.description.height = desc.display_height;
    previous.description.mip_count = 1;
    previous.initial_state = ResourceState::ComputeRead;
    previous.name = u"FI_PreviousInterpolationSource";
    previous.init.type = InitDataType::Value;
    // Widening to size_t first keeps the product from wrapping at 32 bits. R8G8B8A8_UNORM counts 4
    // bytes a texel and every other format 8, so 1920 by 1080 needs 8,294,400 or 16,588,800 bytes.
    previous.init.size = std::size_t{desc.display_width} * desc.display_height *
                         (desc.back_buffer_format == SurfaceFormat::R8G8B8A8_UNORM ? 4 : 8);
    previous.init.value = 0;
    if (code == OK) {
        code = b.create_resource(&b, &previous, s->context_id, &s->previous);
    }
    // A 16-byte buffer in the upload heap, created ready for unordered access because the average
    // job binds it as a read-write buffer.
    CreateResourceDescription counter;
    counter.heap = HeapType::Upload;
    counter.description.type = ResourceType::Buffer;
    counter.description.width = 16;
    counter.description.height = 1;
    counter.initial_state = ResourceState::UnorderedAccess;
    counter.init.type = InitDataType::Value;
    counter.init.size = 16;
    if (code == OK) {
        code = b.create_resource(&b, &counter, s->context_id, &s->counter);
    }
    if (code != OK) {
        // The failure may have come before the pipeline was made, so it is destroyed only when it
        // exists.
        if (s->pipeline.pipeline != nullptr) {
            b.destroy_pipeline(&b, &s->pipeline, s->context_id);
        }
        delete s;
        return code;
    }
    Keep(context, s);
    return OK;
}

ErrorCode InterpolationShared(EffectContext* context, InterpolationSharedResources* out) {
    const Interpolation& s = *StateOf<Interpolation>(context);
    ResourceDescription depth;
    depth.format = SurfaceFormat::R32_FLOAT;
    depth.width = s.description.max_render_width;
    depth.height = s.description.max_render_height;
    depth.usage = USAGE_UAV;
    // Copies the size and usage of depth, so all three textures share the maximum render size and
    // differ only in format.
    ResourceDescription motion = depth;
    motion.format = SurfaceFormat::R16G16_FLOAT;
    ResourceDescription previous_depth = depth;
    previous_depth.format = SurfaceFormat::R32_UINT;
    out->descriptions = {depth, motion, previous_depth};
    return OK;
}

ErrorCode InterpolationPrepare(EffectContext* context, const InterpolationPrepare& p) {
    if (Controls().interpolation_prepare != OK) {
        return Controls().interpolation_prepare;
    }
    Interpolation& s = *StateOf<Interpolation>(context);
    BackendInterface& b = s.backend;
    std::uint32_t depth = 0, motion = 0, dilated = 0;
    ErrorCode code = Register(b, s.context_id, p.depth, &depth);
    if (code == OK) {
        code = Register(b, s.context_id, p.motion_vectors, &motion);
    }
    if (code == OK) {
        code = Register(b, s.context_id, p.dilated_depth, &dilated);
    }
    if (code != OK) {
        return code;
    }
    // No shader runs here: the jobs are two barriers, one on the dilated depth with the same state
    // before and after, and one that names no resource. They put both kinds of barrier through the
    // back end.
    GpuJob barrier;
    barrier.type = GpuJobType::Barrier;
    barrier.barrier.resource = dilated;
    barrier.barrier.current_state = ResourceState::UnorderedAccess;
    barrier.barrier.new_state = ResourceState::UnorderedAccess;
    GpuJob global;
    global.type = GpuJobType::Barrier;
    global.barrier.barrier_type = 1;
    code = b.schedule_gpu_job(&b, &barrier);
    if (code == OK) {
        code = b.schedule_gpu_job(&b, &global);
    }
    if (code == OK) {
        code = b.execute_gpu_jobs(&b, p.command_buffer, s.context_id);
    }
    const ErrorCode restored = b.unregister_resources(&b, p.command_buffer, s.context_id);
    return code != OK ? code : restored;
}

ErrorCode InterpolationDispatch(EffectContext* context, const InterpolationDispatch& d) {
    if (Controls().interpolation_dispatch != OK) {
        return Controls().interpolation_dispatch;
    }
    Interpolation& s = *StateOf<Interpolation>(context);
    BackendInterface& b = s.backend;
    std::uint32_t present = 0, output = 0;
    ErrorCode code = Register(b, s.context_id, d.present_color, &present);
    if (code == OK) {
        code = Register(b, s.context_id, d.output, &output);
    }
    if (code != OK) {
        return code;
    }
    GpuJob average;
    average.type = GpuJobType::Compute;
    average.compute.pipeline = &s.pipeline;
    // One group per 8 pixels of the display size, rounded up: 1080 rows give 135 groups and 1081
    // give 136.
    average.compute.dimensions[0] = (d.display_width + 7) / 8;
    average.compute.dimensions[1] = (d.display_height + 7) / 8;
    average.compute.dimensions[2] = 1;
    average.compute.srv_texture_count = 2;
    // The stored frame goes in the first slot and the current one in the second. On the first
    // dispatch the stored frame is still black, so the output is the current frame at half
    // brightness.
    average.compute.srv_textures[0] = s.previous;
    average.compute.srv_textures[1] = present;
    average.compute.uav_texture_count = 1;
    average.compute.uav_textures[0] = output;
    average.compute.uav_buffer_count = 1;
    average.compute.uav_buffers[0] = s.counter;
    // Must come after the average. Copied first, the current frame would fill both inputs and the
    // output would simply equal it.
    GpuJob keep;
    keep.type = GpuJobType::Copy;
    keep.copy.source = present;
    keep.copy.destination = s.previous;
    // Follows the copy, which uses the stored frame as its destination, and asks for it to be
    // readable by the next dispatch's average job.
    GpuJob readable;
    readable.type = GpuJobType::Barrier;
    readable.barrier.resource = s.previous;
    readable.barrier.current_state = ResourceState::ComputeRead;
    readable.barrier.new_state = ResourceState::ComputeRead;
    // The array order is the order of scheduling, and the loop schedules nothing more after the
    // first error.
    for (const GpuJob* job : {&average, &keep, &readable}) {
        if (code == OK) {
            code = b.schedule_gpu_job(&b, job);
        }
    }
    if (code == OK) {
        code = b.execute_gpu_jobs(&b, d.command_buffer, s.context_id);
    }
    const ErrorCode restored = b.unregister_resources(&b, d.command_buffer, s.context_id);
    // Counts only dispatches that succeeded from registering through unregistering, so scripted
    // and back-end failures leave the number unchanged.
    if (code == OK && restored == OK) {
        ++Controls().interpolation_dispatches;
    }
    return code != OK ? code : restored;
}

ErrorCode InterpolationDestroy(EffectContext* context) {
    Interpolation* s = StateOf<Interpolation>(context);
    if (s == nullptr) {
        return OK;
    }
    // This refers into the state object, so the state may be deleted only after the last back-end
    // call. The context goes after the pipeline and resources, which are destroyed under its id.
    BackendInterface& b = s->backend;
    b.destroy_pipeline(&b, &s->pipeline, s->context_id);
    b.destroy_resource(&b, s->previous, s->context_id);
    b.destroy_resource(&b, s->counter, s->context_id);
    b.destroy_backend_context(&b, s->context_id);
    delete s;
    Keep(context, nullptr);
    return OK;
}

// Fills in only the optical-flow and interpolation entries; the upscaler, scratch-size and
// interface entries keep the defaults of Api.
Api MakeApi() {
    Api api;
    api.present = true;
    api.optical_flow_create = FlowCreate;
    api.optical_flow_shared_resources = FlowShared;
    api.optical_flow_dispatch = FlowDispatch;
    api.optical_flow_destroy = FlowDestroy;
    api.interpolation_create = InterpolationCreate;
    api.interpolation_shared_resources = InterpolationShared;
    api.interpolation_prepare = InterpolationPrepare;
    api.interpolation_dispatch = InterpolationDispatch;
    api.interpolation_destroy = InterpolationDestroy;
    return api;
}

// Lives at namespace scope because Install is given its address.
const Api FAKE = MakeApi();

} // namespace

Control& Controls() {
    static Control control;
    return control;
}

// Sets every code back to OK and the counter to zero, so nothing carries over from an earlier
// test. A test must therefore script its failures after constructing this object, not before.
Installed::Installed() {
    Control& c = Controls();
    c.optical_flow_create = OK;
    c.optical_flow_dispatch = OK;
    c.interpolation_prepare = OK;
    c.interpolation_dispatch = OK;
    c.interpolation_dispatches = 0;
    Fsr3Sdk::Install(&FAKE);
}

Installed::~Installed() {
    Fsr3Sdk::Install(nullptr);
}

} // namespace FakeFsr3Effects
