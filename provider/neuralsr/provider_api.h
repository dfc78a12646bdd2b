#pragma once

// The provider's side of the FidelityFX API: the context record, the registry
// of live contexts, and the five calls behind the library's exports. Every
// call answers a FidelityFX code and lets no exception out.
//
// Context handles are pointers to ProviderContext records, but a handle is
// first looked up in the registry of contexts this library made and has not
// destroyed; any other value is refused with 6 and never dereferenced.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ffx_api.h"

namespace fsr4vk {

/// One built model instance of a context, as the context sees it: what it
/// owns on the device. Dispatch builds and caches them by preset name; until
/// it does, a context holds none.
class ContextModel {
public:
    virtual ~ContextModel() = default;
    virtual uint64_t owned_allocation_bytes() const = 0;
};

struct ProviderContext {
    std::recursive_mutex mutex;
    uint64_t id = 0;
    uint64_t provider_version = kVersion402;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    uint32_t api_version = kDefaultApiVersion;
    std::optional<bool> robust_buffer_access;
    std::optional<bool> native_mixed_dot_enabled;
    uint32_t queue_family_index = 0xFFFFFFFFu;
    uint32_t create_flags = 0;
    uint32_t max_render_size[2]{};
    uint32_t max_upscale_size[2]{};
    FfxMessageCallback message_callback = nullptr;
    std::filesystem::path asset_root;
    std::map<std::string, std::unique_ptr<ContextModel>> models;
    std::string current_model_key;
    int32_t requested_preset = -1;
    ContextModel* current_model = nullptr;
    uint32_t last_output_size[2]{};
    std::filesystem::path log_path;
    bool first_dispatch = true;
    bool capability_checked = false;
    bool sharpening_warned = false;
    bool masks_warned = false;
    bool key_value_warned = false;
    bool history_reset_pending = false;
    bool inputs_logged = false;
    uint64_t dispatch_attempts = 0;
    uint64_t dispatches_recorded = 0;
    uint32_t motion_format_override = 0;

    /// A log line of this context and, with a message callback, the same
    /// text widened to the host (level 0 error, 1 warning). Never throws.
    void report(uint32_t level, const std::string& text) noexcept;
    /// A log line only.
    void log(const std::string& text) const noexcept;
};

/// The number of descriptors of the chain from head on; throws
/// std::invalid_argument for a chain that repeats a descriptor or holds more
/// than 64.
std::size_t check_descriptor_chain(const FfxHeader* head);

/// Throws std::invalid_argument "supported dimension bounds: ..." unless
/// 64 <= render <= output <= 3840 wide and 64 <= render <= output <= 2160 high.
void validate_dimensions(uint32_t renderWidth, uint32_t renderHeight, uint32_t outputWidth,
                         uint32_t outputHeight);

/// The ratio of a quality mode 0..4, 0 for any other.
float upscale_ratio(uint32_t qualityMode);

/// Whether the handle names a live context of this library.
bool is_live_context(const void* handle);
/// The number of live contexts.
std::size_t live_context_count();

namespace api {

uint32_t create_context(void** out, const void* desc, const void* callbacks) noexcept;
uint32_t destroy_context(void** context, const void* callbacks) noexcept;
uint32_t configure(void** context, const void* desc) noexcept;
uint32_t query(void** context, void* desc) noexcept;
/// Validates the upscale description and records it into the host's
/// command buffer (dispatch.h); a refusal records nothing.
uint32_t dispatch(void** context, const void* desc) noexcept;

} // namespace api

} // namespace fsr4vk
