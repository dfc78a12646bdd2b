/*
 * Puts an edited copy of one known shader module in place of the provider's own when three
 * conditions meet. WrapDeviceProcAddr must have stored the real lookup, a ProviderShaderPatch must
 * be alive and engaged, and the creating thread must be inside a RewriteScope that is on.
 * CreateProviderShaderModule tests these, lets Rewrite recognise and edit the words, and falls
 * back to the original module when any step gives no result.
 */
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_post.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <xxhash.h>

namespace Vulkan::Fsr4VkPost {
namespace {

// Held from the constructor of a ProviderShaderPatch to its destructor, so patches of different
// threads run one after another. A second patch on the same thread while one is alive would lock
// the mutex twice.
std::mutex patch_mutex;
std::atomic<PFN_vkGetDeviceProcAddr> real_get_device_proc_addr{nullptr};
/// The module an engaged patch offers; read only under the patch mutex's
/// engagement, on the thread whose flag is set.
std::atomic<const KnownModule*> offered{nullptr};
// Per thread, so that modules made by other threads during an engaged patch stay unedited.
thread_local bool post_rewrite = false;

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ProviderDeviceProcAddr(VkDevice device, const char* name) {
    const PFN_vkGetDeviceProcAddr real = real_get_device_proc_addr.load();
    if (real == nullptr) {
        return nullptr;
    }
    if (name != nullptr && std::strcmp(name, "vkCreateShaderModule") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CreateProviderShaderModule);
    }
    return real(device, name);
}

void PrintPostLine(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

const KnownModule* ProviderPostModule() {
    return nullptr;
}

bool Eligible(u32 vendor_id, u32 device_id, u32 output_width, u32 output_height,
              u32 render_width, u32 render_height, s32 preset, bool hdr) {
    return output_width == 3840 && output_height == 2160 && vendor_id == 0x1002 &&
           device_id == 0x7550 && render_width == 2560 && render_height == 1440 && preset == 1 &&
           !hdr;
}

// The edits must be sorted and must not overlap, since the copy runs forward only. For 10 words
// and one edit at position 2 that removes 3 and inserts 1, it copies words 0 to 1, adds the new
// word, and resumes at 5, giving 8 words.
std::vector<u32> Rewrite(std::span<const u32> words, const KnownModule& known) {
    if (words.size() != known.word_count) {
        return {};
    }
    const XXH128_hash_t hash = XXH3_128bits(words.data(), words.size_bytes());
    if (hash.low64 != known.hash_low || hash.high64 != known.hash_high) {
        return {};
    }
    std::vector<u32> out;
    out.reserve(words.size() + 1024);
    size_t from = 0;
    for (const Edit& edit : known.edits) {
        // An edit that starts before the end of the previous one, or reaches past the module,
        // voids the whole rewrite, so no half-edited module is returned.
        if (edit.position < from || edit.position + edit.removed > words.size()) {
            return {};
        }
        out.insert(out.end(), words.begin() + from, words.begin() + edit.position);
        out.insert(out.end(), edit.inserted.begin(), edit.inserted.end());
        from = edit.position + edit.removed;
    }
    out.insert(out.end(), words.begin() + from, words.end());
    return out;
}

PFN_vkGetDeviceProcAddr WrapDeviceProcAddr(PFN_vkGetDeviceProcAddr real) {
    real_get_device_proc_addr.store(real);
    return &ProviderDeviceProcAddr;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateProviderShaderModule(VkDevice device,
                                                          const VkShaderModuleCreateInfo* info,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkShaderModule* module) {
    const PFN_vkGetDeviceProcAddr get = real_get_device_proc_addr.load();
    const auto real = get != nullptr ? reinterpret_cast<PFN_vkCreateShaderModule>(
                                           get(device, "vkCreateShaderModule"))
                                     : nullptr;
    if (real == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const KnownModule* const known = offered.load();
    if (info != nullptr && post_rewrite && known != nullptr && info->pCode != nullptr &&
        info->codeSize % 4 == 0) {
        std::vector<u32> rewritten;
        bool failed = false;
        // The caller is the provider's Vulkan call, which expects a VkResult, so running out of
        // memory becomes a flag and not an exception.
        try {
            rewritten = Rewrite({info->pCode, info->codeSize / 4}, *known);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        if (failed) {
            PrintPostLine("Upscaler: fsr4vk post rewrite unavailable; using original shader");
        } else if (!rewritten.empty()) {
            // The copy keeps the flags and pNext chain of the original. Its code pointer refers to
            // the local vector, which lives until the real call returns.
            VkShaderModuleCreateInfo copy = *info;
            copy.pCode = rewritten.data();
            copy.codeSize = rewritten.size() * sizeof(u32);
            const VkResult result = real(device, &copy, allocator, module);
            if (result == VK_SUCCESS) {
                PrintPostLine("Upscaler: fsr4vk coalesced output stores (4K Quality SDR)");
                return result;
            }
            PrintPostLine("Upscaler: fsr4vk optimized module rejected; using original shader");
        }
    }
    return real(device, info, allocator, module);
}

ProviderShaderPatch::ProviderShaderPatch(const KnownModule* known) {
    // The lock is kept even on the early return below, because the destructor unlocks in both
    // cases.
    patch_mutex.lock();
    if (real_get_device_proc_addr.load() == nullptr || known == nullptr) {
        PrintPostLine("Upscaler: fsr4vk post import unavailable; using original shader");
        return;
    }
    offered.store(known);
    engaged = true;
}

ProviderShaderPatch::~ProviderShaderPatch() {
    // Withdrawn before the unlock, so the next holder of the mutex cannot have its own module
    // cleared.
    offered.store(nullptr);
    patch_mutex.unlock();
}

// Saving the old value lets scopes nest: an inner scope that is off returns to on when it ends
// inside an outer one.
RewriteScope::RewriteScope(bool on) : previous{post_rewrite} {
    post_rewrite = on;
}

RewriteScope::~RewriteScope() {
    post_rewrite = previous;
}

} // namespace Vulkan::Fsr4VkPost
