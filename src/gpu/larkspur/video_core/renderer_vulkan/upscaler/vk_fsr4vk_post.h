#pragma once

// The provider post-shader patch. The provider makes its shader modules
// through the vkGetDeviceProcAddr the loader hands it, so the loader hands it
// one that answers vkCreateShaderModule with CreateProviderShaderModule. That
// function rewrites one known module, and only on the thread whose
// post-rewrite flag is set while an engaged patch holds the patch mutex (one
// dispatch); every other call goes to the real function unchanged.

#include <cstdint>
#include <span>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "common/types.h"

namespace Vulkan::Fsr4VkPost {

/// One edit of the known module, in words of the module as the provider makes it.
struct Edit {
    u32 position;
    u32 removed;
    std::span<const u32> inserted;
};

/// A module the patch recognises (by word count and XXH3 128-bit hash) and
/// the edits that rewrite it, in order.
struct KnownModule {
    u32 word_count;
    u64 hash_low;
    u64 hash_high;
    std::span<const Edit> edits;
};

/// The module of the one configuration the patch is made for, or null while
/// the provider ships no post shader of that configuration.
const KnownModule* ProviderPostModule();

/// The output 3840x2160 from a render of 2560x1440, Quality preset, SDR, on
/// AMD's device 0x7550.
bool Eligible(u32 vendor_id, u32 device_id, u32 output_width, u32 output_height,
              u32 render_width, u32 render_height, s32 preset, bool hdr);

/// The rewritten words when `words` is `known`, else an empty vector.
std::vector<u32> Rewrite(std::span<const u32> words, const KnownModule& known);

/// The vkGetDeviceProcAddr handed to the provider; `real` answers every other
/// name. The last `real` given is the one the wrapper calls.
PFN_vkGetDeviceProcAddr WrapDeviceProcAddr(PFN_vkGetDeviceProcAddr real);

/// The replacement vkCreateShaderModule.
VKAPI_ATTR VkResult VKAPI_CALL CreateProviderShaderModule(VkDevice device,
                                                          const VkShaderModuleCreateInfo* info,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkShaderModule* module);

/// One scoped patch for one dispatch: holds the patch mutex and offers
/// `known` to the replacement while it lives. Without a wrapped
/// vkGetDeviceProcAddr (the provider then has the real function) it prints
/// the "import unavailable" line and patches nothing.
class ProviderShaderPatch {
public:
    explicit ProviderShaderPatch(const KnownModule* known);
    ~ProviderShaderPatch();
    ProviderShaderPatch(const ProviderShaderPatch&) = delete;
    ProviderShaderPatch& operator=(const ProviderShaderPatch&) = delete;

    bool Engaged() const { return engaged; }

private:
    bool engaged = false;
};

/// Sets this thread's post-rewrite flag for its lifetime and restores the
/// previous value afterwards.
class RewriteScope {
public:
    explicit RewriteScope(bool on);
    ~RewriteScope();
    RewriteScope(const RewriteScope&) = delete;
    RewriteScope& operator=(const RewriteScope&) = delete;

private:
    bool previous;
};

} // namespace Vulkan::Fsr4VkPost
