/*
 * Manages upscaling contexts for a host application: it creates and destroys them, changes their
 * settings, answers queries and hands dispatches on. Calls come in through the functions in the
 * api namespace, which turn exceptions into numeric codes and look handles up in a process-wide
 * registry before the record behind them is read. Creation validates the host's linked descriptors
 * first, then allocates a record, fills and checks it, and registers it last, so a handle found in
 * the registry is fully set up. Queries can also negotiate device features before any device
 * exists; that result is a second kind of registered handle, which the host gives back through
 * another query.
 */
#include "provider_api.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "assets.h"
#include "device_dispatch.h"
#include "device_features.h"
#include "dispatch.h"
#include "provider_log.h"

namespace fsr4vk {

namespace {

constexpr uint32_t kFlagHdr = 1u << 0;
constexpr uint32_t kFlagAutoExposure = 1u << 5;
// Bits 0, 5, 6, 7 and 8 lie outside the mask, so a host may set them freely. Flags 0x29 mask to
// 0x08 and pass, while 0x0A keeps bit 1 and is refused.
constexpr uint32_t kRequiredFlagMask = 0xFFFFFE1Eu;
constexpr uint32_t kRequiredFlags = 1u << 3;  // inverted depth; bits 1, 2, 4, 9..31 clear

// Incremented before use, so the first context gets id 1. Device preparation writes its log lines
// with id 0, which keeps them apart from those of contexts. A creation that is rejected late still
// uses up an id.
std::atomic<uint64_t> next_context_id{0};

/// Contexts made and not yet destroyed. A handle is checked here before it is
/// used, so a stale or foreign pointer is refused without being read.
struct Registry {
    // Guards both sets. They are kept apart so that a preparation handle is not accepted as a
    // context, nor the reverse.
    std::mutex mutex;
    std::unordered_set<const void*> contexts;
    std::unordered_set<const void*> preparations;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every static destructor
    return *r;
}

// The registry lock covers only the lookup. Configure and query take the context's own mutex
// afterwards, so the two locks are not nested there.
ProviderContext* live_context(void* handle) {
    Registry& r = registry();
    std::lock_guard lock{r.mutex};
    return r.contexts.count(handle) != 0 ? static_cast<ProviderContext*>(handle) : nullptr;
}

void register_context(ProviderContext* context) {
    Registry& r = registry();
    std::lock_guard lock{r.mutex};
    r.contexts.insert(context);
}

/// Removes the handle; false when it was not live.
bool unregister_context(const void* handle) {
    // Test and removal are one step under the lock, so when two threads destroy the same handle
    // only one of them sees true and goes on to free it.
    Registry& r = registry();
    std::lock_guard lock{r.mutex};
    return r.contexts.erase(handle) != 0;
}

uint32_t code_of_current_exception() noexcept {
    try {
        // Rethrows the exception being handled in order to sort it by type. This works only inside
        // a catch block: with no active exception, a bare throw ends the process.
        throw;
    } catch (const std::bad_alloc&) {
        return kFfxOutOfMemory;
    } catch (const std::invalid_argument&) {
        return kFfxInvalidArgument;
    } catch (...) {
        return kFfxRuntimeError;
    }
}

// Wraps the body of each api function. Those functions are noexcept, so an exception that got past
// this point would terminate the host instead of becoming a return code.
template <typename F>
uint32_t at_boundary(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return code_of_current_exception();
    }
}

// Callers check beforehand that a given callback table has both functions set. A null result is
// passed on for the caller to handle.
void* allocate(const FfxAllocationCallbacks* callbacks, std::size_t size) {
    return callbacks != nullptr ? callbacks->alloc(callbacks->user, size) : std::malloc(size);
}

// Memory must go back through the same route it came from. The context does not remember its
// callbacks, so the host has to give destroy the ones it gave create.
void release(const FfxAllocationCallbacks* callbacks, void* memory) {
    if (callbacks != nullptr) {
        callbacks->release(callbacks->user, memory);
    } else {
        std::free(memory);
    }
}

// Needs no third case, because creation stores only kVersion402 or kVersion411 in a context.
const char* version_name(uint64_t version) {
    return version == kVersion411 ? kVersionName411 : kVersionName402;
}

/// The Halton radical inverse of k in single precision, digits from the
/// least significant end, each weight the previous times the base's constant.
float radical_inverse(int32_t k, int32_t base, float weight) {
    float result = 0.0f;
    // The weight for base b is 1/b, passed in as a constant. For k = 6 in base 2 the digits from
    // the low end are 0, 1, 1, giving 0 * 0.5 + 1 * 0.25 + 1 * 0.125 = 0.375.
    float digitWeight = weight;
    while (k > 0) {
        result += static_cast<float>(k % base) * digitWeight;
        k /= base;
        digitWeight *= weight;
    }
    return result;
}

/// The message of a failed preparation on this thread, valid until the next
/// failing preparation on the same thread.
thread_local std::string preparation_message;

// Lists the structure types of the host's chain for an error message. It runs after a failure,
// when the chain itself may be the cause, so both the length limit and the seen-set make sure the
// walk ends.
std::string host_chain_stypes(const VkDeviceCreateInfo& info) {
    std::string text;
    std::size_t n = 0;
    std::unordered_set<const void*> seen;
    for (auto* s = static_cast<const VkBaseInStructure*>(info.pNext);
         s != nullptr && n < kMaxChainLength && seen.insert(s).second; s = s->pNext, ++n) {
        text += " " + std::to_string(static_cast<uint32_t>(s->sType));
    }
    return text;
}

uint32_t prepare_device(FfxDevicePrepare& desc) {
    if (desc.physical_device == VK_NULL_HANDLE || desc.host_create_info == nullptr) {
        return kFfxInvalidArgument;
    }
    // Cleared before any work, so that after a failure the host finds null here and not a value
    // left from an earlier call.
    desc.output_create_info = nullptr;
    desc.handle = nullptr;
    desc.message = nullptr;
    const std::filesystem::path logPath = resolve_log_path();
    try {
        auto features = std::make_unique<DeviceFeatures>(
            desc.physical_device, *desc.host_create_info, desc.api_version, desc.get_features2,
            desc.enumerate_extensions);
        append_log_line(logPath, 0,
                        device_enablement_diagnostic(*desc.host_create_info, features->output()));
        {
            // Registered while the unique_ptr still owns the object: if the insert throws, the
            // object is freed and no handle has been given out.
            Registry& r = registry();
            std::lock_guard lock{r.mutex};
            r.preparations.insert(features.get());
        }
        // The host receives a pointer, not a copy, so it should be done with the create info
        // before it releases the handle.
        desc.output_create_info = &features->output();
        // Ownership passes to the host here and ends in release_device, which deletes the object.
        desc.handle = features.release();
        return kFfxOk;
    } catch (const std::exception& e) {
        // Kept in the thread-local string because desc.message is a bare pointer that the host
        // reads after this call has returned.
        preparation_message = std::string{e.what()} + " (device feature chain:" +
                              host_chain_stypes(*desc.host_create_info) + ")";
        append_log_line(logPath, 0, "device negotiation failed: " + preparation_message);
    } catch (...) {
        preparation_message = "unknown Vulkan device-requirements failure";
    }
    desc.message = preparation_message.c_str();
    // Failures caught above all answer with this code, even an out-of-memory or invalid-argument
    // exception, since they do not reach the mapping in at_boundary. The details are in the
    // message.
    return kFfxRuntimeError;
}

uint32_t release_device(FfxDeviceRelease& desc) {
    if (desc.handle == nullptr) {
        return kFfxInvalidArgument;
    }
    {
        Registry& r = registry();
        std::lock_guard lock{r.mutex};
        // Erasing first makes a second release of the same handle fail here, before the delete.
        // The delete itself runs after the lock is dropped.
        if (r.preparations.erase(desc.handle) == 0) {
            return kFfxInvalidArgument;
        }
    }
    delete static_cast<DeviceFeatures*>(desc.handle);
    desc.handle = nullptr;
    return kFfxOk;
}

uint32_t query_versions(FfxQueryVersions& desc) {
    if (desc.count == nullptr) {
        return kFfxInvalidArgument;
    }
    if (desc.create_type == kTypeCreateUpscale) {
        // The count is capacity on the way in and the total on the way out. A host can pass 0 to
        // learn that there are 2 versions, then call again with arrays; with a capacity of 1 only
        // the kVersion402 entry is written and the count still becomes 2.
        const uint64_t wanted = *desc.count;
        const uint64_t ids[2] = {kVersion402, kVersion411};
        const char* names[2] = {kVersionName402, kVersionName411};
        for (uint64_t i = 0; i < 2 && i < wanted; ++i) {
            if (desc.ids != nullptr) {
                desc.ids[i] = ids[i];
            }
            if (desc.names != nullptr) {
                desc.names[i] = names[i];
            }
        }
        *desc.count = 2;
    } else {
        *desc.count = 0;
    }
    return kFfxOk;
}

uint32_t query_render_size(FfxQueryRenderSize& desc) {
    // An unknown mode gives 0, which the check below refuses before it can be used as a divisor.
    const float ratio = upscale_ratio(desc.quality_mode);
    if (desc.render_width == nullptr || desc.render_height == nullptr || ratio == 0.0f ||
        desc.display_width == 0 || desc.display_height == 0) {
        return kFfxInvalidArgument;
    }
    // Rounded up, so a partial pixel counts as a whole one: 1280 / 3.0 is 426.67 and becomes 427.
    // Both sizes are worked out before either is stored, so a refusal leaves the host's values
    // alone.
    const double width = std::ceil(static_cast<double>(desc.display_width) / ratio);
    const double height = std::ceil(static_cast<double>(desc.display_height) / ratio);
    if (width > 4294967295.0 || height > 4294967295.0) {
        return kFfxInvalidArgument;
    }
    *desc.render_width = static_cast<uint32_t>(width);
    *desc.render_height = static_cast<uint32_t>(height);
    return kFfxOk;
}

uint32_t query_phase_count(FfxQueryJitterPhaseCount& desc) {
    if (desc.phase_count == nullptr || desc.render_width == 0 || desc.display_width == 0) {
        return kFfxInvalidArgument;
    }
    // Only widths enter the calculation. A display width of 3840 with a render width of 1920 gives
    // r = 2 and 8 * 2 * 2 = 32 phases; a fractional count is cut off, so 3840 over 2259 gives 23.
    const double r = static_cast<double>(desc.display_width) / desc.render_width;
    const double count = 8.0 * r * r;
    // Checked before the cast, because converting a double that does not fit in int32_t is
    // undefined. A count below 1 would become 0 phases, which the jitter query refuses.
    if (count < 1.0 || count > 2147483647.0) {
        return kFfxInvalidArgument;
    }
    *desc.phase_count = static_cast<int32_t>(count);
    return kFfxOk;
}

uint32_t query_jitter_offset(FfxQueryJitterOffset& desc) {
    if (desc.x == nullptr || desc.y == nullptr || desc.phase_count <= 0 || desc.index < 0) {
        return kFfxInvalidArgument;
    }
    // Wraps the index and shifts it to 1..phase_count, since k = 0 would give -0.5 on both axes.
    // With 32 phases, indices 0 and 32 both use k = 1, which yields x = 0.5 - 0.5 = 0 and y =
    // 0.3333 - 0.5 = -0.1667.
    const int32_t k = desc.index % desc.phase_count + 1;
    *desc.x = radical_inverse(k, 2, 0.5f) - 0.5f;
    *desc.y = radical_inverse(k, 3, 0.33333334f) - 0.5f;
    return kFfxOk;
}

int32_t preset_number(const std::string& key) {
    // The position in this table is the number reported to the host, so "drs" answers 4.
    // Reordering the entries would change the meaning of those numbers.
    static const char* const names[] = {"native",      "quality", "balanced",
                                        "performance", "drs",     "ultraperf"};
    for (int32_t i = 0; i < 6; ++i) {
        if (key == names[i]) {
            return i;
        }
    }
    return -1;
}

/// One query of step 4; context is null when there is none.
uint32_t answer_query(ProviderContext* context, bool handleGiven, FfxHeader* desc) {
    // Only the type of the first descriptor decides the answer; descriptors linked behind it are
    // not looked at. Each case casts to the structure that belongs to its type.
    switch (desc->type) {
    case kTypeQueryVersions:
        return query_versions(*reinterpret_cast<FfxQueryVersions*>(desc));
    case kTypeQueryContextVersion: {
        auto& q = *reinterpret_cast<FfxQueryContextVersion*>(desc);
        if (context == nullptr) {
            return kFfxInvalidArgument;
        }
        q.version_id = context->provider_version;
        q.version_name = version_name(context->provider_version);
        return kFfxOk;
    }
    case kTypeQueryUpscaleRatio: {
        auto& q = *reinterpret_cast<FfxQueryUpscaleRatio*>(desc);
        // Refused up front so that the 0 which upscale_ratio returns for an unknown mode is not
        // handed out as a ratio.
        if (q.quality_mode > 4 || q.ratio == nullptr) {
            return kFfxInvalidArgument;
        }
        *q.ratio = upscale_ratio(q.quality_mode);
        return kFfxOk;
    }
    case kTypeQueryRenderSize:
        return query_render_size(*reinterpret_cast<FfxQueryRenderSize*>(desc));
    case kTypeQueryJitterPhaseCount:
        return query_phase_count(*reinterpret_cast<FfxQueryJitterPhaseCount*>(desc));
    case kTypeQueryJitterOffset:
        return query_jitter_offset(*reinterpret_cast<FfxQueryJitterOffset*>(desc));
    case kTypeQueryGpuMemory: {
        auto& q = *reinterpret_cast<FfxQueryGpuMemory*>(desc);
        if (context == nullptr || q.bytes == nullptr) {
            return kFfxInvalidArgument;
        }
        // The first value sums what the cached models own on the device and the second stays 0. A
        // context that has built no model yet reports 0 for both.
        q.bytes[0] = 0;
        q.bytes[1] = 0;
        for (const auto& [key, model] : context->models) {
            if (model) {
                q.bytes[0] += model->owned_allocation_bytes();
            }
        }
        return kFfxOk;
    }
    case kTypeQueryGpuMemoryForParams:
        return reinterpret_cast<FfxQueryGpuMemoryForParams*>(desc)->output != nullptr
                   ? kFfxUnknownDescriptorType
                   : kFfxInvalidArgument;
    case kTypeQueryResourceRequirements: {
        auto& q = *reinterpret_cast<FfxQueryResourceRequirements*>(desc);
        // Without a context the answer is the full mask 15. A context created with automatic
        // exposure drops bit 3, leaving 7.
        q.required = 15;
        q.optional = 0;
        if (context != nullptr && (context->create_flags & kFlagAutoExposure) != 0) {
            q.required = 7;
        }
        return kFfxOk;
    }
    case kTypeDeviceQuery:
        reinterpret_cast<FfxWord*>(desc)->value = 1;
        return kFfxOk;
    case kTypeNativeInputQuery: {
        auto& q = *reinterpret_cast<FfxWord*>(desc);
        q.value = 0;
        // The one place where handleGiven matters: a query with no context argument at all is
        // answered with 1, but an argument that points to a null handle is refused with the value
        // left at 0.
        if (handleGiven && context == nullptr) {
            return kFfxInvalidArgument;
        }
        q.value = 1;
        return kFfxOk;
    }
    case kTypePresetCaps: {
        auto& q = *reinterpret_cast<FfxWord*>(desc);
        q.value = 0;
        if (context == nullptr) {
            return kFfxInvalidArgument;
        }
        q.value = 63;
        return kFfxOk;
    }
    case kTypePresetResult: {
        auto& q = *reinterpret_cast<FfxWord*>(desc);
        // Written before the check, so a refused query leaves 0xFFFFFFFF. The same value comes
        // back when the current model key is not one of the six preset names.
        q.value = static_cast<uint32_t>(-1);
        if (context == nullptr) {
            return kFfxInvalidArgument;
        }
        q.value = static_cast<uint32_t>(preset_number(context->current_model_key));
        return kFfxOk;
    }
    default:
        return kFfxUnknownDescriptorType;
    }
}

/// Steps 1 to 11 of creation: argument checks and the chain's facts, before
/// anything is allocated.
struct CreateRequest {
    // These point into the host's own chain and copy nothing, so they are good only while create
    // runs. Apart from upscale, a null means the host did not supply that descriptor.
    const FfxCreateUpscale* upscale = nullptr;
    const FfxBackendVk* backend = nullptr;
    const FfxVersionOverride* version = nullptr;
    const FfxWord* vk_api = nullptr;
    const FfxDeviceCreation* device_creation = nullptr;
};

/// Keeps h in slot when the slot is still empty; false for a second one.
template <typename T>
bool take_once(const T*& slot, const FfxHeader* h) {
    if (slot != nullptr) {
        return false;
    }
    slot = reinterpret_cast<const T*>(h);
    return true;
}

uint32_t read_create_chain(const FfxHeader* head, CreateRequest& request) {
    // Must come before the walk below, which has no limit of its own and would not end on a cyclic
    // chain. The exception it throws becomes kFfxInvalidArgument at the api boundary.
    check_descriptor_chain(head);
    request.upscale = reinterpret_cast<const FfxCreateUpscale*>(head);
    // Each type at most once; any type not listed here is skipped unread.
    for (const FfxHeader* h = head->next; h != nullptr; h = h->next) {
        bool first = true;
        switch (h->type) {
        case kTypeBackendVk:
            first = take_once(request.backend, h);
            break;
        case kTypeVersionOverride:
            first = take_once(request.version, h);
            break;
        case kTypeVkApi:
            first = take_once(request.vk_api, h);
            break;
        case kTypeDeviceCreation:
            first = take_once(request.device_creation, h);
            break;
        default:
            break;
        }
        if (!first) {
            return kFfxInvalidArgument;
        }
    }
    return kFfxOk;
}

/// Steps 12 to 21: the parts of creation that may throw.
void finish_context(ProviderContext& c) {
    // The two versions use separate asset trees: kVersion411 reads from the fsr411 subdirectory of
    // the root, the other version from the root itself.
    std::filesystem::path root = fsr4assets::asset_root_from_environment();
    if (c.provider_version == kVersion411) {
        root /= "fsr411";
    }
    c.asset_root = root;
    // Embedded assets have no directory to look for, so the disk is checked only for other roots.
    if (!fsr4assets::is_embedded(root) && !std::filesystem::is_directory(root / "general")) {
        throw std::invalid_argument("general-resolution asset bundles are missing");
    }
    // Has to be set before the first c.log call, which writes to this path.
    c.log_path = resolve_log_path();
    c.log(schema_line());
    c.motion_format_override = motion_format_override(std::getenv("FSR4_VK_MOTION_FORMAT"));
    if (c.motion_format_override != 0) {
        c.log("explicit motion format override=VK_FORMAT_R16G16_SNORM; applies only to FFX "
              "R8G8B8A8_SNORM metadata; original VkImage format must match; no automatic alias "
              "guessing");
    }
    // Logged ahead of the size and flag checks, so that the log shows the values of a request that
    // is then refused.
    c.log("context request flags=" + std::to_string(c.create_flags) +
          " max_render=" + std::to_string(c.max_render_size[0]) + "x" +
          std::to_string(c.max_render_size[1]) + " max_output=" +
          std::to_string(c.max_upscale_size[0]) + "x" + std::to_string(c.max_upscale_size[1]));
    c.log(std::string{"version="} + version_name(c.provider_version));
    validate_dimensions(c.max_render_size[0], c.max_render_size[1], c.max_upscale_size[0],
                        c.max_upscale_size[1]);
    if ((c.create_flags & kRequiredFlagMask) != kRequiredFlags) {
        throw std::invalid_argument(
            "provider requires inverted depth and low-resolution non-jittered motion vectors");
    }
    validate_descriptor_commands(c.device, c.get_device_proc_addr);
    // Loaded only to see whether it succeeds, then dropped when this function returns. An
    // exception from it rejects the context now rather than at the first dispatch.
    DeviceDispatch probe;
    probe.load(c.device, c.get_device_proc_addr, c.api_version, false);
    // Unpacks a Vulkan version number, with the major part from bit 22 and the minor part from bit
    // 12. For 0x403000 this prints 1.3.
    c.log("context created flags=" + std::to_string(c.create_flags) + " api=" +
          std::to_string((c.api_version >> 22) & 0x7Fu) + "." +
          std::to_string((c.api_version >> 12) & 0x3FFu));
    c.log(std::string{"input contract: inverted_depth=true "
                      "motion_vectors=render-resolution,non-jittered exposure="} +
          ((c.create_flags & kFlagAutoExposure) != 0
               ? "automatic (external exposure ignored)"
               : "external (1x1 R16_FLOAT or R32_FLOAT required)") +
          " HDR=" + ((c.create_flags & kFlagHdr) != 0 ? "1" : "0"));
}

uint32_t create(void** out, const void* descPointer, const void* callbacksPointer) {
    const auto* callbacks = static_cast<const FfxAllocationCallbacks*>(callbacksPointer);
    // Callbacks are optional as a whole but not in part: a table with only one of the two
    // functions is refused, since memory could then not be both obtained and returned.
    if (out == nullptr || descPointer == nullptr ||
        (callbacks != nullptr && (callbacks->alloc == nullptr || callbacks->release == nullptr))) {
        return kFfxInvalidArgument;
    }
    *out = nullptr;
    const auto* head = static_cast<const FfxHeader*>(descPointer);
    if (head->type != kTypeCreateUpscale) {
        return kFfxNoProvider;
    }
    CreateRequest request;
    if (const uint32_t code = read_create_chain(head, request); code != kFfxOk) {
        return code;
    }
    // A version id of 0 counts the same as no override and selects kVersion402.
    const uint64_t asked = request.version != nullptr ? request.version->version_id : 0;
    if (asked != 0 && asked != kVersion411 && asked != kVersion402 && asked != kVersion314) {
        return kFfxNoProvider;
    }
    if (request.backend == nullptr || request.backend->device == VK_NULL_HANDLE ||
        request.backend->physical_device == VK_NULL_HANDLE ||
        request.backend->get_device_proc_addr == nullptr) {
        return kFfxInvalidArgument;
    }
    if (request.device_creation != nullptr && request.device_creation->flags > 3) {
        return kFfxInvalidArgument;
    }
    // Nothing has been allocated up to here, so the earlier returns have nothing to undo. From
    // this point each failure path must give the memory back.
    void* memory = allocate(callbacks, sizeof(ProviderContext));
    if (memory == nullptr) {
        return kFfxOutOfMemory;
    }
    ProviderContext* c = nullptr;
    try {
        // Built in place inside the host's memory. If the constructor throws there is no object to
        // destroy, only raw memory to release.
        c = new (memory) ProviderContext;
    } catch (...) {
        release(callbacks, memory);
        throw;
    }
    c->id = ++next_context_id;
    // A request for kVersion314 is accepted but runs as kVersion402, and later version queries
    // report it that way.
    c->provider_version = asked == kVersion411 ? kVersion411 : kVersion402;
    c->device = request.backend->device;
    c->physical_device = request.backend->physical_device;
    c->get_device_proc_addr = request.backend->get_device_proc_addr;
    if (request.vk_api != nullptr) {
        c->api_version = request.vk_api->value;
    }
    // Without this descriptor the two optional settings stay empty, which keeps "not stated"
    // distinct from an explicit false.
    if (const FfxDeviceCreation* d = request.device_creation) {
        c->robust_buffer_access = (d->flags & 1u) != 0;
        c->native_mixed_dot_enabled = (d->flags & 2u) != 0;
        c->queue_family_index = d->queue_family_index;
        // Applied after the vk_api descriptor and so wins over it. A value below
        // kDefaultApiVersion is ignored and the version chosen so far stays.
        if (d->api_version >= kDefaultApiVersion) {
            c->api_version = d->api_version;
        }
    }
    const FfxCreateUpscale& u = *request.upscale;
    c->create_flags = u.flags;
    c->max_render_size[0] = u.max_render_width;
    c->max_render_size[1] = u.max_render_height;
    c->max_upscale_size[0] = u.max_upscale_width;
    c->max_upscale_size[1] = u.max_upscale_height;
    // Set before finish_context runs, so a rejection message also reaches the host's callback.
    c->message_callback = u.message;

    uint32_t code = kFfxOk;
    // Exceptions are handled here and not at the boundary because the record must still be
    // destroyed. As a result bad dimensions or flags, thrown as invalid_argument, come back as
    // kFfxRuntimeError.
    try {
        finish_context(*c);
    } catch (const std::bad_alloc& e) {
        c->report(0, std::string{"context rejected: "} + e.what());
        code = kFfxOutOfMemory;
    } catch (const std::exception& e) {
        c->report(0, std::string{"context rejected: "} + e.what());
        code = kFfxRuntimeError;
    } catch (...) {
        code = kFfxRuntimeError;
    }
    if (code == kFfxOk) {
        try {
            // Done last, so no other call can find a context that is only partly set up.
            register_context(c);
        } catch (...) {
            code = kFfxOutOfMemory;
        }
    }
    if (code != kFfxOk) {
        // Undoes the placement construction in two steps, destructor first and then the memory. A
        // plain delete would bypass the host's allocator. The caller's out pointer is still null.
        c->~ProviderContext();
        release(callbacks, memory);
        return code;
    }
    *out = c;
    return kFfxOk;
}

} // namespace

void ProviderContext::log(const std::string& text) const noexcept {
    append_log_line(log_path, id, text);
}

void ProviderContext::report(uint32_t level, const std::string& text) noexcept {
    try {
        // The log line is written before the callback runs, so the text is on its way to the log
        // even if the callback throws.
        append_log_line(log_path, id, text);
        if (message_callback != nullptr) {
            std::wstring wide;
            wide.reserve(text.size());
            for (const char ch : text) {
                wide.push_back(static_cast<wchar_t>(static_cast<signed char>(ch)));
            }
            // The wide text is a local buffer, so a host that wants to keep it must copy it before
            // the callback returns.
            message_callback(level, wide.c_str());
        }
    } catch (...) {
    }
}

std::size_t check_descriptor_chain(const FfxHeader* head) {
    // A fixed list: at most 64 entries, so a linear search is the seen-set.
    const FfxHeader* seen[kMaxChainLength];
    std::size_t count = 0;
    for (const FfxHeader* h = head; h != nullptr; h = h->next) {
        // The count is tested first, so a 65th descriptor is refused before it could be written
        // past the end of the array. A null head skips the loop and counts as 0.
        if (count == kMaxChainLength || std::find(seen, seen + count, h) != seen + count) {
            throw std::invalid_argument("FFX descriptor chain is cyclic or exceeds 64 nodes");
        }
        seen[count++] = h;
    }
    return count;
}

void validate_dimensions(uint32_t renderWidth, uint32_t renderHeight, uint32_t outputWidth,
                         uint32_t outputHeight) {
    // Width and height are chained comparisons, so the limits also hold for the sides not tested
    // directly: 64 <= render <= output means the output is at least 64 too. 1280x720 to 1920x1080
    // passes, while an output of 2160x3840 fails on its height.
    if (renderWidth < 64 || renderWidth > outputWidth || outputWidth > 3840 || renderHeight < 64 ||
        renderHeight > outputHeight || outputHeight > 2160) {
        throw std::invalid_argument(
            "supported dimension bounds: 64..3840 x 64..2160, input <= output");
    }
}

float upscale_ratio(uint32_t qualityMode) {
    static constexpr float ratios[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
    // The 0 for an unknown mode is a marker for callers to test before they divide by the result.
    return qualityMode < 5 ? ratios[qualityMode] : 0.0f;
}

bool is_live_context(const void* handle) {
    // The answer is a snapshot; another thread may create or destroy contexts as soon as the lock
    // is released.
    Registry& r = registry();
    std::lock_guard lock{r.mutex};
    return r.contexts.count(handle) != 0;
}

std::size_t live_context_count() {
    Registry& r = registry();
    std::lock_guard lock{r.mutex};
    return r.contexts.size();
}

namespace api {

uint32_t create_context(void** out, const void* desc, const void* callbacks) noexcept {
    return at_boundary([&] { return create(out, desc, callbacks); });
}

uint32_t destroy_context(void** context, const void* callbacksPointer) noexcept {
    return at_boundary([&]() -> uint32_t {
        const auto* callbacks = static_cast<const FfxAllocationCallbacks*>(callbacksPointer);
        if (context == nullptr || *context == nullptr ||
            (callbacks != nullptr &&
             (callbacks->alloc == nullptr || callbacks->release == nullptr))) {
            return kFfxInvalidArgument;
        }
        // Comes after the callback checks, so a call with bad callbacks leaves the context alive
        // and usable. Once past this line the handle is dead, and a second destroy with it is
        // refused.
        if (!unregister_context(*context)) {
            return kFfxInvalidArgument;
        }
        auto* c = static_cast<ProviderContext*>(*context);
        // Building the text can throw. That must not stop the teardown, because the handle is
        // already out of the registry and no later call could free the record.
        try {
            c->log("context destroyed cached_models=" + std::to_string(c->models.size()) +
                   " dispatch_attempts=" + std::to_string(c->dispatch_attempts) +
                   " dispatches_recorded=" + std::to_string(c->dispatches_recorded) +
                   " rejected_or_failed=" +
                   std::to_string(c->dispatch_attempts - c->dispatches_recorded) +
                   " (recorded does not imply GPU completion)");
        } catch (...) {
        }
        // Also destroys the cached models, which the record owns, before its storage is released.
        c->~ProviderContext();
        release(callbacks, c);
        *context = nullptr;
        return kFfxOk;
    });
}

uint32_t configure(void** context, const void* descPointer) noexcept {
    return at_boundary([&]() -> uint32_t {
        if (context == nullptr || *context == nullptr || descPointer == nullptr) {
            return kFfxInvalidArgument;
        }
        ProviderContext* c = live_context(*context);
        if (c == nullptr) {
            return kFfxInvalidArgument;
        }
        // The mutex is recursive, so a message callback that calls configure or query on this same
        // context from the same thread does not deadlock.
        std::lock_guard lock{c->mutex};
        const auto* desc = static_cast<const FfxHeader*>(descPointer);
        check_descriptor_chain(desc);
        if (desc->type == kTypeConfigureKeyValue) {
            // The warning goes out once per context, but each such request is still answered with
            // the unknown-type code below.
            if (!c->key_value_warned) {
                c->report(1, "FSR4VK_WARNING_UNSUPPORTED_CONFIGURATION: standard key/value "
                             "controls are not applied by the captured INT8 models; preset "
                             "control is supported separately");
                c->key_value_warned = true;
            }
            return kFfxUnknownDescriptorType;
        }
        if (desc->type == kTypePresetSet) {
            // The unsigned word is read as signed, so 0xFFFFFFFF means -1, which is also the value
            // a new context starts with.
            const auto preset = static_cast<int32_t>(reinterpret_cast<const FfxWord*>(desc)->value);
            if (preset < -1 || preset > 5) {
                return kFfxInvalidArgument;
            }
            // Only records the request; no model is built or switched in this call.
            c->requested_preset = preset;
            return kFfxOk;
        }
        return kFfxUnknownDescriptorType;
    });
}

uint32_t query(void** context, void* descPointer) noexcept {
    return at_boundary([&]() -> uint32_t {
        if (descPointer == nullptr) {
            return kFfxInvalidArgument;
        }
        auto* desc = static_cast<FfxHeader*>(descPointer);
        check_descriptor_chain(desc);
        // Three cases are told apart: no context argument, an argument holding a null handle, and
        // one holding a real handle. Device preparation and release are served only in the first;
        // in the others they end as unknown types.
        if (context == nullptr) {
            if (desc->type == kTypeDevicePrepare) {
                return prepare_device(*reinterpret_cast<FfxDevicePrepare*>(desc));
            }
            if (desc->type == kTypeDeviceRelease) {
                return release_device(*reinterpret_cast<FfxDeviceRelease*>(desc));
            }
            return answer_query(nullptr, false, desc);
        }
        if (*context == nullptr) {
            // A version list can be had without a context argument or with a live context, but not
            // through a null handle.
            if (desc->type == kTypeQueryVersions) {
                return kFfxUnknownDescriptorType;
            }
            return answer_query(nullptr, true, desc);
        }
        ProviderContext* c = live_context(*context);
        if (c == nullptr) {
            return kFfxInvalidArgument;
        }
        std::lock_guard lock{c->mutex};
        return answer_query(c, true, desc);
    });
}

uint32_t dispatch(void** context, const void* descPointer) noexcept {
    return at_boundary([&]() -> uint32_t {
        if (context == nullptr || *context == nullptr || descPointer == nullptr) {
            return kFfxInvalidArgument;
        }
        ProviderContext* c = live_context(*context);
        if (c == nullptr) {
            return kFfxInvalidArgument;
        }
        // Only the handle is checked at this level. The descriptor goes on as given, and
        // exceptions from dispatch_impl are still turned into codes here.
        return dispatch_impl(*c, static_cast<const FfxHeader*>(descPointer));
    });
}

} // namespace api

} // namespace fsr4vk
