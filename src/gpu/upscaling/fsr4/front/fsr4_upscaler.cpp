/*
 * Records FSR 4 upscales for a frame and chooses, from the settings, which back end does the work.
 * Setting 2 runs the INT8 v07 model, whose context is rebuilt when preset or output size changes;
 * settings 3 and 6 go to back ends that can be switched while running. A switch tears the old back
 * end down, tries the new one on the same frame and goes back to the old one if that fails. Frames
 * handed to the GPU are tracked by scheduler ticks, and a wait may replace the command buffer, so
 * the frame's handle is refreshed after it. The outcome is left in a problem text, a fatal flag
 * and the settings' status fields.
 */
#include "gpu/upscaling/fsr4/front/fsr4_upscaler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/upscaling/fsr4/front/fsr4_backend.h"
#include "gpu/upscaling/fsr4/int8/asset_files.h"
#include "gpu/upscaling/fsr4/int8/fsr4_v07_context.h"
#include "platform/environment.h"

namespace Vulkan {

namespace {

// The switchable methods, in the order of the settings' four support fields:
// (upscaler setting is 6) * 2 + back end (0 Vulkan, 1 DX12).
constexpr int kMethodCount = 4;
// Setting 3 with back end 0 gives 0, and setting 6 with back end 1 gives 3. A back end value other
// than 1 counts as Vulkan.
constexpr int MethodOf(int setting, int backend) {
    return (setting == 6 ? 2 : 0) + (backend == 1 ? 1 : 0);
}
// The low bit is the back end, so method 3 gives 1 and method 2 gives 0. Only for a real method:
// -1 would also give 1.
constexpr int BackendOf(int method) {
    return method & 1;
}
// Inverse of the setting part of MethodOf: 0 and 1 give 3, 2 and 3 give 6.
constexpr int SettingOf(int method) {
    return method >= 2 ? 6 : 3;
}

// The switch messages of the settings page (static texts: the page keeps
// the pointer).
constexpr const char* kDx12Unavailable = "AMD DX12 unavailable; previous method remains active.";
constexpr const char* kVulkanUnavailable =
    "Vulkan provider unavailable; previous method remains active.";
constexpr const char* kDx12Failed = "AMD DX12 failed; Vulkan remains active. See log.";
constexpr const char* kVulkanFailed = "Vulkan failed; AMD DX12 remains active. See log.";

// Upper bound on replay records the GPU hasn't finished; Record411 waits for the oldest before
// adding a ninth.
constexpr size_t kReplayInFlight = 8;

const char* BackendName(int backend) {
    return backend == 1 ? "dx12" : "vk";
}

// The arguments go straight to printf, so strings must be passed as c_str(). Flushing puts each
// line out at once, even when stdout is buffered.
template <typename... Args>
void Print(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

bool OptimisedAssets() {
    return Platform::Environment::Bit("QM_FSR4_OPT", true);
}

// The resource pointer carries the image view, not the image. RecordInt8 registers the same view
// together with its image beforehand.
Fsr4ApiResource Resource(const Fsr4Image& image, std::uint32_t format, std::uint32_t state) {
    Fsr4ApiResource r{};
    r.resource = reinterpret_cast<void*>(image.view);
    r.description.type = 2;
    r.description.format = format;
    r.description.width = image.width;
    r.description.height = image.height;
    r.description.depth = 1;
    r.description.mip_count = 1;
    r.state = state;
    return r;
}

// Next multiple of 8, leaving multiples alone: 1080 stays 1080, 1081 becomes 1088.
std::uint32_t RoundUp8(std::uint32_t value) {
    return (value + 7u) & ~7u;
}

} // namespace

// Holds the state of the INT8 path and of the switchable methods side by side. They share the
// problem text, the fatal flag and the host; used from the recording thread, whose scheduler the
// host wraps.
struct Fsr4Upscaler::Impl {
    std::unique_ptr<Fsr4Host> host;
    Fsr4Facts facts;

    // The INT8 back end and its v07 context.
    std::vector<std::uint8_t> scratch;
    // Filled by ffxFsr4VkCreateContext and needed by each later INT8 call, so it must stay in
    // place while the back end lives.
    FfxInterface table{};
    // Kept apart from context_live so that Destroy can undo a creation that got the back end but
    // not the model context.
    bool backend_live = false;
    std::uint64_t context = 0;
    bool context_live = false;
    // Part of the key the live context was built for. Presets are clamped to 0 to 4, so -1 matches
    // none.
    s32 context_preset = -1;
    u32 context_width = 0;
    u32 context_height = 0;

    std::string problem;
    // Once set, RecordInt8 gives up at the top. Only a change of switchable method clears it; a
    // later success doesn't.
    bool fatal = false;

    u64 next_frame_id = 1;
    // Oldest first, with ticks that never decrease, which lets Retire stop at the first unfinished
    // entry.
    std::deque<std::pair<u64, u64>> int8_in_flight;  ///< (frame id, tick)

    std::unique_ptr<Fsr4Method> replay;
    // Ticks of the recorded replay frames, oldest first.
    std::deque<u64> replay_in_flight;
    std::string last_description;

    std::unique_ptr<Fsr4Method> native;
    std::unique_ptr<Fsr4Method> provider;
    std::unique_ptr<Fsr4Method> driver;
    int dx12_logged_setting = -1;
    // Can differ from last_requested: after a refused or failed switch the older method stays
    // active.
    int active = -1;          ///< the active switchable method, -1 none
    int last_requested = -1;  ///< the method the settings asked for last

    /// The upscaler setting last taken, for a value that is no FSR 4 method.
    int method_setting = 2;
    // Remembers the last refused value so that it is reported once, not on each frame.
    int refused_setting = -1;

    bool support[kMethodCount]{};

    explicit Impl(std::unique_ptr<Fsr4Host> host_) : host{std::move(host_)} {
        facts = host->Facts();
        auto& v = QmSettings::Get();
        // FSR 4.1.1 Vulkan provider, 4.1.1 DX12, 4.1.2 Vulkan driver, 4.1.2 DX12.
        support[0] = facts.provider_ready;
        // A native back end alone isn't enough: without fence import its work can't be ordered
        // with Vulkan's. Index 3 has the same condition.
        support[1] = facts.native_available && facts.dx12_interop;
        support[2] = facts.driver412_ready;
        support[3] = facts.dx12_412_probe && facts.dx12_interop;
        // For the 4.1.2 DX12 entry the probe's code explains a failed probe; once the probe
        // passes, only interop can still stand in the way, so its code is shown.
        const s32 codes[kMethodCount] = {
            facts.provider_code, facts.fsr411_dx12_code, facts.driver412_code,
            facts.dx12_412_probe ? facts.interop_code : facts.dx12_412_probe_code};
        for (int i = 0; i < kMethodCount; ++i) {
            v.fsr41_route_ok[i].exchange(support[i]);
            v.fsr41_route_state[i].exchange(codes[i]);
        }
    }

    // The INT8 path goes first because its teardown still needs the host. The host is the first
    // member declared and so is destroyed after the other members.
    ~Impl() {
        QmSettings::Get().fsr4_front_note.exchange(nullptr);
        Destroy(false);
        driver.reset();
        provider.reset();
        native.reset();
        replay_in_flight.clear();
        replay.reset();
    }

    // Prints only when the text differs from the current problem, so a failure repeated over many
    // frames gives one line. A success clears the text, and the same failure then prints again.
    // The fatal flag is only ever raised here, so a milder failure can't lower it.
    void Fail(const std::string& text, bool is_fatal) {
        if (text != problem) {
            Print("Upscaler: FSR 4 unavailable: %s\n", text.c_str());
        }
        problem = text;
        fatal = fatal || is_fatal;
    }

    /// The upscaler setting, or the previous one when the value is no FSR 4
    /// method (the front is made only for 2, 3 and 6).
    int Setting() {
        const int setting = QmSettings::Get().upscaler.load();
        if (setting == 2 || setting == 3 || setting == 6) {
            method_setting = setting;
            refused_setting = -1;
        } else if (setting != refused_setting) {
            refused_setting = setting;
            Print("Upscaler: FSR 4 method %d refused; previous method remains active\n", setting);
        }
        return method_setting;
    }

    bool Record(Fsr4Frame& frame) {
        const int setting = Setting();
        if (setting == 3 || setting == 6) {
            return RecordSwitchable(frame, setting);
        }
        return RecordInt8(frame);
    }

    // ---- the INT8 v07 model ----

    bool RecordInt8(Fsr4Frame& frame) {
        // Avoids loading assets and building a context again on each frame after a failure that
        // won't heal.
        if (fatal) {
            return false;
        }
        if (!facts.int8_features) {
            Fail("the GPU lacks INT8 dot product / compute derivative support", true);
            return false;
        }
        // Out-of-range presets are brought to the nearest end: 7 becomes 4, -1 becomes 0.
        const s32 preset = std::clamp<s32>(frame.preset, 0, 4);
        const u32 width = frame.output.width;
        const u32 height = frame.output.height;
        // The render size isn't part of the key: it is passed with each dispatch, so dynamic
        // resolution doesn't rebuild the context.
        if (!context_live || preset != context_preset || width != context_width ||
            height != context_height) {
            // Waiting for submitted work only keeps the current command buffer, and what this
            // frame has recorded in it, valid for the dispatch below.
            Destroy(true);
            if (!CreateBackend(preset, width, height)) {
                Destroy(true);
                return false;
            }
        }
        // Hands finished frames back first, so that the begin below is likely to find a free one
        // without waiting.
        Retire();
        const u64 id = next_frame_id++;
        for (;;) {
            const VkResult begun = ffxFsr4VkBeginFrame(&table, id);
            if (begun == VK_SUCCESS) {
                break;
            }
            // No frame is free: wait for the oldest one and try again. The wait may submit the
            // current work, so the command buffer has to be fetched anew. With nothing left in
            // flight there is nothing to wait for, and the call falls through to the failure.
            if (begun == VK_NOT_READY && !int8_in_flight.empty()) {
                host->Wait(int8_in_flight.front().second);
                frame.command_buffer = host->CommandBuffer();
                Retire();
                continue;
            }
            Fail("no free provider frame (" + std::to_string(static_cast<int>(begun)) + ")", false);
            return false;
        }

        const std::pair<const char*, const Fsr4Image*> images[] = {
            {"color", &frame.color}, {"depth", &frame.depth},
            {"motion", &frame.motion}, {"output", &frame.output}};
        // Each image is registered before the dispatch. Current and home state are equal, and only
        // the output's access differs from that of the inputs.
        for (const auto& [name, image] : images) {
            const bool output = image == &frame.output;
            Fsr4VkExternalImageState state{};
            state.size = sizeof(state);
            state.image = image->image;
            state.view = image->view;
            state.current_layout = state.home_layout = 1;
            state.current_stages = state.home_stages = 0x800;
            state.current_access = state.home_access = output ? 0x60 : 0x20;
            const VkResult r = ffxFsr4VkSetExternalImageState(&table, &state);
            if (r != VK_SUCCESS) {
                Fail(std::string{"external image registration failed ("} + name + ", " +
                         std::to_string(static_cast<int>(r)) + ")",
                     false);
                // The frame was already begun, so it must be queued even though nothing is
                // dispatched; otherwise Retire would never give it back.
                int8_in_flight.emplace_back(id, host->CurrentTick());
                return false;
            }
        }

        Fsr4DispatchDescUpscale desc{};
        desc.header.type = FSR4_DESC_DISPATCH_UPSCALE;
        // Read only now, because the loop above may have replaced the command buffer.
        desc.command_list = reinterpret_cast<void*>(frame.command_buffer);
        desc.colour = Resource(frame.color, 4, FSR4VK_STATE_COMPUTE_READ);
        desc.depth = Resource(frame.depth, 28, FSR4VK_STATE_COMPUTE_READ);
        desc.motion_vectors = Resource(frame.motion, 18, FSR4VK_STATE_COMPUTE_READ);
        desc.output = Resource(frame.output, 4, FSR4VK_STATE_UNORDERED_ACCESS);
        desc.jitter_offset = {frame.jitter[0], frame.jitter[1]};
        desc.motion_vector_scale = {1.0f, 1.0f};
        desc.render_size = {frame.render_width, frame.render_height};
        desc.upscale_size = {width, height};
        desc.enable_sharpening = frame.sharpen && frame.sharpness > 0.0f;
        desc.auto_exposure = frame.auto_exposure ? 1 : 0;
        desc.sharpness = frame.sharpness;
        desc.frame_time_delta = frame.frame_time;
        desc.pre_exposure = 1.0f;
        desc.reset = frame.reset;
        desc.camera_near = frame.camera_near;
        desc.camera_far = frame.camera_far;
        desc.camera_fov_vertical = frame.vertical_fov;
        desc.view_space_to_meters = 1.0f;
        desc.flags = 0;
        const std::int32_t dispatched = ffxFsr4V07Dispatch(&context, &desc.header);
        // Queued before the result is looked at, so a failed dispatch also returns its frame.
        int8_in_flight.emplace_back(id, host->CurrentTick());
        if (dispatched != 0) {
            Fail("dispatch failed (" + std::to_string(dispatched) + ")", false);
            return false;
        }
        problem.clear();
        return true;
    }

    // Asks for the known tick first and reads the GPU again only when that falls short. With a
    // front tick of 12 and a known tick of 10, a refresh that gives 12 retires the entry, while
    // one that gives 11 ends the loop.
    void Retire() {
        while (!int8_in_flight.empty()) {
            const auto [id, tick] = int8_in_flight.front();
            if (host->GpuTick(false) < tick && host->GpuTick(true) < tick) {
                return;
            }
            ffxFsr4VkRetireFrame(&table, id);
            int8_in_flight.pop_front();
        }
    }

    // Loads the assets, creates the Vulkan back end, then the model context on top of it. On
    // failure it may leave the back end live, so the caller follows up with Destroy.
    bool CreateBackend(s32 preset, u32 width, u32 height) {
        const std::uint32_t p = static_cast<std::uint32_t>(std::min<s32>(preset, 4));
        std::string folder = Fsr4Assets::Int8Folder() + "/";
        Fsr4Assets::Int8Assets assets;
        std::string error;
        if (!Fsr4Assets::LoadInt8(p, width, height, folder, OptimisedAssets(), assets, error)) {
            Fail(error, true);
            return false;
        }
        if (assets.optimised > 0) {
            Print("Upscaler: FSR 4, %u passes from %sopt/\n", assets.optimised, folder.c_str());
        }
        // The back end gets a raw pointer into this vector, so it must not be resized while
        // backend_live is set. Here the old back end is already gone.
        scratch.assign(ffxFsr4VkGetScratchMemorySize(), 0);
        Fsr4VkCreateDesc desc{};
        desc.device = host->Device();
        desc.physical_device = host->PhysicalDevice();
        assets.Fill(desc);
        desc.scratch = scratch.data();
        desc.scratch_size = scratch.size();
        desc.queries = host->DeviceQueries();
        const VkResult made = ffxFsr4VkCreateContext(&desc, &table);
        if (made != VK_SUCCESS) {
            Fail("Vulkan backend creation failed (" + std::to_string(static_cast<int>(made)) + ")",
                 true);
            // Destroy returns early when nothing is live, so a table left half filled has to be
            // cleared here.
            table = {};
            return false;
        }
        backend_live = true;

        Fsr4CreateDescUpscale create{};
        create.header.type = FSR4_DESC_CREATE_UPSCALE;
        create.flags = 33;  // high dynamic range, auto exposure
        // The largest render size is the rounded output size, so render sizes up to the output fit
        // one context. An output of 2560x1441 gives 2560x1448.
        create.max_render_size = {RoundUp8(width), RoundUp8(height)};
        create.max_upscale_size = create.max_render_size;
        // The interface is set for the creation alone and taken back right after, success or not,
        // so no pointer to this object's table stays registered.
        ffxFsr4V07SetBackendInterface(&table);
        const std::int32_t created = ffxFsr4V07CreateContext(&context, &create.header);
        ffxFsr4V07SetBackendInterface(nullptr);
        if (created != 0) {
            Fail("provider context creation failed (" + std::to_string(created) + ")", true);
            return false;
        }
        context_live = true;
        context_preset = preset;
        context_width = width;
        context_height = height;
        Print("Upscaler: FSR 4 v07 INT8 %s model, %s tier, output %ux%u\n",
              ffxFsr4ModelPresetName(static_cast<std::int32_t>(p)), assets.tier.c_str(), width,
              height);
        return true;
    }

    // With submitted_only the current command buffer survives, as a rebuild in mid-frame needs;
    // otherwise everything recorded is submitted and waited for, as at shutdown. Does nothing when
    // neither part is live.
    void Destroy(bool submitted_only) {
        if (!backend_live && !context_live) {
            return;
        }
        if (submitted_only) {
            host->WaitSubmitted();
        } else {
            host->Finish();
        }
        // The model context was created through the back end's table, so it goes before the back
        // end.
        if (context_live) {
            ffxFsr4V07DestroyContext(&context);
            context_live = false;
            context = 0;
        }
        if (backend_live) {
            ffxFsr4VkDestroyContext(table.device);
            backend_live = false;
        }
        table = {};
        int8_in_flight.clear();
        context_preset = -1;
    }

    // ---- the switchable back ends (settings 3 and 6) ----

    void PublishActive() {
        // Call only with an active method: BackendOf(-1) is 1 and would publish DX12.
        QmSettings::Get().fsr411_backend_active.exchange(BackendOf(active));
    }

    // A figure for the log; the replay and the INT8 context aren't counted.
    unsigned LiveContexts() const {
        return (driver ? 1u : 0u) + (native ? 1u : 0u) + (provider ? 1u : 0u);
    }

    // Acts on a switch only in the frame where the request changes. The order is: refuse if
    // unsupported, release the old method, try the new one, and on failure release that and
    // restore the old.
    bool RecordSwitchable(Fsr4Frame& frame, int setting) {
        auto& v = QmSettings::Get();
        const int backend = v.fsr411_backend.load() == 1 ? 1 : 0;
        const int requested = MethodOf(setting, backend);
        // After a switch that didn't work out, active differs from the request, and using it here
        // keeps the switch from being tried again on each frame. With no active method the
        // requested one is tried again.
        if (requested == last_requested) {
            return RecordMethod(frame, active >= 0 ? active : requested);
        }
        last_requested = requested;
        v.fsr4_front_note.exchange(nullptr);
        // Reached when the settings go back to the method that stayed active after a refused
        // switch; nothing needs rebuilding.
        if (active == requested) {
            return RecordMethod(frame, requested);
        }
        const int previous = active;
        if (previous >= 0) {
            // Known from the start not to work, so the old back end is kept and no history is
            // lost.
            if (!support[requested]) {
                const char* note = backend == 1 ? kDx12Unavailable : kVulkanUnavailable;
                v.fsr4_front_note.exchange(note);
                Print("FSR method switch: %s\n", note);
                return RecordMethod(frame, previous);
            }
            ReleaseMethod(frame);
        }
        // The DX12 path may replace the frame's output, so the original is kept for a fallback in
        // the same frame.
        const Fsr4Image saved_output = frame.output;
        // A fatal failure belongs to the method that caused it and must not mark the new one.
        fatal = false;
        if (RecordMethod(frame, requested)) {
            active = requested;
            PublishActive();
            Print("FSR method active: %s %s; live contexts=%u\n", QmSettings::UpscalerName(setting),
                  BackendName(backend), LiveContexts());
            return true;
        }
        // Nothing ran before, so there is nothing to restore, and active stays -1.
        if (previous < 0) {
            return false;
        }
        // Copied because a successful restore clears the problem text before the log line below
        // uses it.
        const std::string failure = problem;
        // Drops what the failed method created and gives the restore a fresh command buffer with
        // its history reset.
        ReleaseMethod(frame);
        fatal = false;
        frame.output = saved_output;
        // If this fails as well, active still names the previous method, and later frames keep
        // trying it.
        const bool restored = RecordMethod(frame, previous);
        if (restored) {
            active = previous;
            PublishActive();
            // A change of version on the same back end has no "other back end
            // remains" text: the previous method remains.
            const char* note = BackendOf(previous) == backend
                                   ? (backend == 1 ? kDx12Unavailable : kVulkanUnavailable)
                               : backend == 1 ? kDx12Failed
                                              : kVulkanFailed;
            // Going from method 0 to 1 and back gives the DX12 failure text; from 0 to 2, both
            // Vulkan, the Vulkan unavailable one.
            v.fsr4_front_note.exchange(note);
            Print("FSR method switch: restored %s %s after %s\n",
                  QmSettings::UpscalerName(SettingOf(previous)), BackendName(BackendOf(previous)),
                  failure.c_str());
        }
        return restored;
    }

    // Method 2 is handled here; 0, 1 and 3 go on to Record411. Back ends are created on first use
    // and kept until a switch.
    bool RecordMethod(Fsr4Frame& frame, int method) {
        if (SettingOf(method) == 6 && BackendOf(method) == 0) {
            // Changes the caller's frame, which therefore shows afterwards that no sharpening was
            // asked of this path.
            frame.sharpen = false;
            if (!driver) {
                driver = host->Create(Fsr4Backend::Driver412);
            }
            if (driver && driver->Record(frame)) {
                problem.clear();
                return true;
            }
            // Covers a back end that couldn't be created as well as one that failed without a
            // text; both end up with the general message.
            const std::string error = driver ? driver->Error() : std::string{};
            Fail(error.empty() ? "FSR 4.1.2 Vulkan driver failed" : error, true);
            return false;
        }
        return Record411(frame, method);
    }

    // Setting 6 arrives here only with the DX12 back end, so everything after that branch is 4.1.1
    // on Vulkan: the provider if it is ready, else the replay.
    bool Record411(Fsr4Frame& frame, int method) {
        const int setting = SettingOf(method);
        const std::string version = setting == 6 ? "4.1.2" : "4.1.1";
        if (BackendOf(method) == 1) {
            frame.sharpen = false;
            // Checked before the back end is created, so a device without shared fences never
            // builds one.
            if (!facts.dx12_interop) {
                Fail("FSR " + version + ": " +
                         (facts.dx12_problem.empty()
                              ? std::string{"AMD DX12 shared GPU-fence support unavailable on "
                                            "this device"}
                              : facts.dx12_problem),
                     true);
                return false;
            }
            // Methods 1 and 3 share this pointer. A switch from one active method to the other
            // passes through ReleaseMethod, so the new one starts with a new object.
            if (!native) {
                native = host->Create(Fsr4Backend::Native);
            }
            if (native && native->Record(frame)) {
                // One line per setting rather than per frame; ReleaseMethod resets the marker so a
                // later switch logs again.
                if (setting != dx12_logged_setting) {
                    Print("Upscaler: FSR %s through AMD DX12 GPU fences, output %ux%u\n",
                          version.c_str(), frame.output.width, frame.output.height);
                    dx12_logged_setting = setting;
                }
                problem.clear();
                return true;
            }
            Fail("FSR " + version + " AMD DX12: " + (native ? native->Error() : std::string{}),
                 true);
            return false;
        }
        if (facts.provider_ready) {
            frame.sharpen = false;
            if (!provider) {
                provider = host->Create(Fsr4Backend::Provider);
            }
            if (provider && provider->Record(frame)) {
                const std::string description = provider->Describe();
                if (description != last_description) {
                    last_description = description;
                    Print("Upscaler: FSR 4.1.1 through fsr4vk, %s\n", description.c_str());
                }
                problem.clear();
                return true;
            }
            const std::string error = provider ? provider->Error() : std::string{};
            // The provider judges for itself whether the failure lasts; not having one at all
            // counts as lasting.
            Fail(error.empty() ? "fsr4vk failed" : error, provider ? provider->Fatal() : true);
            return false;
        }
        // Unlike the other paths this one leaves frame.sharpen alone, because the replay takes the
        // sharpening settings itself.
        if (facts.native_available && facts.dx12_interop) {
            if (!replay) {
                replay = host->Create(Fsr4Backend::Replay411);
            }
            if (!replay) {
                Fail("FSR 4.1.1: missing replay", true);
                return false;
            }
            // Caps the replay's unfinished frames. As in RecordInt8, waiting may submit the
            // current work, so the frame takes the new command buffer before recording.
            while (replay_in_flight.size() >= kReplayInFlight) {
                host->Wait(replay_in_flight.front());
                frame.command_buffer = host->CommandBuffer();
                replay_in_flight.pop_front();
            }
            if (replay->Record(frame)) {
                replay_in_flight.push_back(host->CurrentTick());
                const std::string description = replay->Describe();
                if (description != last_description) {
                    last_description = description;
                    Print("Upscaler: FSR 4.1.1 replay, %s\n", description.c_str());
                }
                problem.clear();
                return true;
            }
            const std::string error = replay->Error();
            // Fatal only when the text begins with "missing": "missing pass" is, "pass missing" is
            // not. Other failures may heal on a later frame.
            Fail("FSR 4.1.1: " + error, error.rfind("missing", 0) == 0);
            return false;
        }
        // Neither the provider nor the replay can run: the provider's own
        // answer from device creation says why, when there is one.
        Fail(facts.provider_problem.empty()
                 ? "FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product"
                 : facts.provider_problem,
             true);
        return false;
    }

    // The order matters: the output's release is recorded first, Finish then submits it and waits,
    // and only after that are the objects destroyed, when the GPU no longer uses them. The replay
    // is kept.
    void ReleaseMethod(Fsr4Frame& frame) {
        if (native) {
            native->ReleaseOutput(host->CommandBuffer());
        }
        host->Finish();
        native.reset();
        provider.reset();
        driver.reset();
        dx12_logged_setting = -1;
        last_description.clear();
        // Finish made the old handle stale. The reset flag tells the next method that it has no
        // history to build on.
        frame.command_buffer = host->CommandBuffer();
        frame.reset = true;
    }
};

Fsr4Upscaler::Fsr4Upscaler(const Instance& instance, Scheduler& scheduler)
    : Fsr4Upscaler(MakeFsr4DeviceHost(instance, scheduler)) {}

Fsr4Upscaler::Fsr4Upscaler(std::unique_ptr<Fsr4Host> host)
    : impl{std::make_unique<Impl>(std::move(host))} {}

// Defined here because destroying the unique_ptr needs the complete Impl.
Fsr4Upscaler::~Fsr4Upscaler() = default;

bool Fsr4Upscaler::Record(Frame& frame) {
    return impl->Record(frame);
}

// Only the native back end can have substituted the output, so for the others this does nothing.
void Fsr4Upscaler::ReleaseOutput(VkCommandBuffer command_buffer) {
    if (impl->native) {
        impl->native->ReleaseOutput(command_buffer);
    }
}

const char* Fsr4Upscaler::Problem() const {
    // The pointer refers to the stored text, so it holds only until a later Record changes it;
    // copy it to keep it.
    return impl->problem.empty() ? nullptr : impl->problem.c_str();
}

bool Fsr4Upscaler::Fatal() const {
    return impl->fatal;
}

} // namespace Vulkan
