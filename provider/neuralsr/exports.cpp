// The library's five exports, the FidelityFX API. Until contexts exist every
// call answers 4 ("no provider"), so a host keeps its previous upscaler. No
// exception may cross this boundary.

#include "ffx_exports.h"

#define FSR4VK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kNoProvider = 4;

} // namespace

FSR4VK_EXPORT uint32_t ffxCreateContext(void** context, const void* desc, const void* callbacks) {
    if (context != nullptr) {
        *context = nullptr;
    }
    return kNoProvider;
}

FSR4VK_EXPORT uint32_t ffxDestroyContext(void** context, const void* callbacks) {
    return kNoProvider;
}

FSR4VK_EXPORT uint32_t ffxConfigure(void** context, const void* desc) {
    return kNoProvider;
}

FSR4VK_EXPORT uint32_t ffxQuery(void** context, void* desc) {
    return kNoProvider;
}

FSR4VK_EXPORT uint32_t ffxDispatch(void** context, const void* desc) {
    return kNoProvider;
}

#undef FSR4VK_EXPORT
