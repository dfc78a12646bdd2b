/*
 * Answers the SDK's entry points from a script and logs what it was asked, without doing any GPU
 * work. Installing copies the test's script, clears the record and publishes a static table whose
 * entries read and write those two globals. A create entry stores its description, may call back
 * into the interface supplied with it, and then gives the scripted answer. The effect context is
 * ignored throughout, so effects are told apart only by the names in the call log and the separate
 * record fields.
 */
#include "upscaling/fake_fsr3_sdk.h"

namespace FakeFsr3 {
namespace {

using namespace Fsr3Sdk;

// Read at the moment of each call, so a test can change an answer between two calls through
// Installed::script().
Script current_script;
Record current_record;

// Installed into the interface by GetInterface, so it runs when an effect's creation calls back.
// The id is 1 for every caller and is written even when the scripted answer is an error.
ErrorCode Backend(BackendInterface*, std::uint32_t* id) {
    current_record.calls.push_back("backend");
    *id = 1;
    return current_script.backend;
}

/// An effect's creation: the back end first (when scripted), then the answer.
ErrorCode CreateEffect(const char* name, BackendInterface backend, ErrorCode answer) {
    // Logged before the callback, so a creation reads as "upscaler_create" followed by "backend".
    current_record.calls.push_back(name);
    if (current_script.create_backend) {
        std::uint32_t id = 0;
        const ErrorCode made = backend.create_backend_context(&backend, &id);
        // A back-end error replaces the effect's own scripted answer, and the effect does not
        // count as live.
        if (made != OK) {
            return made;
        }
    }
    if (answer == OK) {
        ++current_record.live_effects;
    }
    return answer;
}

// Lowers the live count whatever the answer, so a destroy scripted to fail still balances its
// create. A test that pairs them all ends at 0.
ErrorCode DestroyEffect(const char* name, ErrorCode answer) {
    current_record.calls.push_back(name);
    --current_record.live_effects;
    return answer;
}

// Ignores its argument and is not logged.
std::size_t ScratchSize(std::size_t) {
    return current_script.scratch_size;
}

ErrorCode GetInterface(BackendInterface* out, const DeviceDescription& device, void* scratch,
                       std::size_t size, std::size_t) {
    current_record.calls.push_back("get_interface");
    // The arguments are recorded before the scripted result is checked, so they can be inspected
    // after a failure too; in that case the interface is left unfilled.
    current_record.scratch = scratch;
    current_record.scratch_size = size;
    current_record.device = device;
    if (current_script.get_interface != OK) {
        return current_script.get_interface;
    }
    out->create_backend_context = &Backend;
    out->scratch = scratch;
    out->scratch_size = size;
    out->device = device;
    return OK;
}

// The lambdas capture nothing, which lets them convert to plain function pointers. Designated
// initialisers must follow the declaration order of Api. The memory-usage and shared-resource
// entries write no line to the call log, so tests comparing the log should not expect them.
const Api FAKE{
    .present = true,
    .scratch_size = &ScratchSize,
    .get_interface = &GetInterface,
    .upscaler_create =
        [](EffectContext*, const UpscalerDescription& desc) {
            // Stored before the outcome is known, so a failed creation still leaves its
            // description. A later one overwrites it.
            current_record.upscaler = desc;
            return CreateEffect("upscaler_create", desc.backend, current_script.upscaler_create);
        },
    .upscaler_dispatch =
        [](EffectContext*, const UpscalerDispatch& dispatch) {
            current_record.calls.push_back("upscaler_dispatch");
            current_record.upscaler_dispatch = dispatch;
            return current_script.upscaler_dispatch;
        },
    .upscaler_destroy =
        [](EffectContext*) {
            return DestroyEffect("upscaler_destroy", current_script.upscaler_destroy);
        },
    .upscaler_memory_usage =
        [](EffectContext*, std::uint64_t* total, std::uint64_t* aliasable) {
            *total = current_script.memory_total;
            *aliasable = current_script.memory_aliasable;
            return OK;
        },
    .upscaler_shared_resources =
        [](EffectContext*, UpscalerSharedResources* out) {
            *out = current_script.upscaler_resources;
            return current_script.upscaler_shared;
        },
    .optical_flow_create =
        [](EffectContext*, const OpticalFlowDescription& desc) {
            current_record.optical_flow = desc;
            return CreateEffect("optical_flow_create", desc.backend,
                                current_script.optical_flow_create);
        },
    .optical_flow_shared_resources =
        [](EffectContext*, OpticalFlowSharedResources* out) {
            *out = current_script.optical_flow_resources;
            return OK;
        },
    .optical_flow_dispatch =
        [](EffectContext*, const OpticalFlowDispatch& dispatch) {
            current_record.calls.push_back("optical_flow_dispatch");
            current_record.optical_flow_dispatch = dispatch;
            return current_script.optical_flow_dispatch;
        },
    .optical_flow_destroy =
        [](EffectContext*) {
            return DestroyEffect("optical_flow_destroy", current_script.optical_flow_destroy);
        },
    .interpolation_create =
        [](EffectContext*, const InterpolationDescription& desc) {
            current_record.interpolation = desc;
            return CreateEffect("interpolation_create", desc.backend,
                                current_script.interpolation_create);
        },
    .interpolation_shared_resources =
        [](EffectContext*, InterpolationSharedResources* out) {
            *out = current_script.interpolation_resources;
            return OK;
        },
    .interpolation_prepare =
        [](EffectContext*, const InterpolationPrepare& prepare) {
            current_record.calls.push_back("interpolation_prepare");
            current_record.interpolation_prepare = prepare;
            return current_script.interpolation_prepare;
        },
    .interpolation_dispatch =
        [](EffectContext*, const InterpolationDispatch& dispatch) {
            current_record.calls.push_back("interpolation_dispatch");
            current_record.interpolation_dispatch = dispatch;
            return current_script.interpolation_dispatch;
        },
    .interpolation_destroy =
        [](EffectContext*) {
            return DestroyEffect("interpolation_destroy", current_script.interpolation_destroy);
        },
};

} // namespace

// Copies the script, so later edits to the caller's object have no effect. Script and record are
// ready before the table is published. Both are globals, so only one object should be alive at a
// time: a second would reset the first one's record, and its end would uninstall the table for
// both.
Installed::Installed(const Script& script) {
    current_script = script;
    current_record = Record{};
    Install(&FAKE);
}

Installed::~Installed() {
    Install(nullptr);
}

// Gives write access to the global copy even through a const object.
Script& Installed::script() const {
    return current_script;
}

Record& Installed::record() const {
    return current_record;
}

// The sizes fit a 1920 by 1080 output: 960 by 540 is half of it on each axis, and 240 by 135 is
// one motion vector per 8 by 8 pixels. The answers keep their defaults, so every entry succeeds
// until a test changes one.
Script DefaultScript() {
    Script script;
    script.upscaler_resources.descriptions = {{
        {SurfaceFormat::R32_UINT, 960, 540, 1, 1, USAGE_UAV},
        {SurfaceFormat::R16G16_FLOAT, 960, 540, 1, 1, USAGE_UAV | USAGE_RENDER_TARGET},
        {SurfaceFormat::R32_UINT, 960, 540, 1, 1, USAGE_UAV},
    }};
    script.optical_flow_resources.descriptions = {{
        {SurfaceFormat::R16G16_SINT, 240, 135, 1, 1, USAGE_UAV},
        {SurfaceFormat::R32_UINT, 3, 1, 1, 1, USAGE_UAV},
    }};
    script.interpolation_resources.descriptions = {{
        {SurfaceFormat::R32_FLOAT, 960, 540, 1, 1, USAGE_UAV},
        {SurfaceFormat::R16G16_FLOAT, 960, 540, 1, 1, USAGE_UAV},
        {SurfaceFormat::R32_UINT, 960, 540, 1, 1, USAGE_UAV},
    }};
    return script;
}

} // namespace FakeFsr3
