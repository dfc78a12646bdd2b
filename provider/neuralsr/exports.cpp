// The library's five exports, the FidelityFX API. Each forwards to the
// provider's calls, which answer a FidelityFX code and let no exception out.

#include "ffx_exports.h"
#include "provider_api.h"

#define FSR4VK_EXPORT extern "C" __attribute__((visibility("default")))

FSR4VK_EXPORT uint32_t ffxCreateContext(void** context, const void* desc, const void* callbacks) {
    return fsr4vk::api::create_context(context, desc, callbacks);
}

FSR4VK_EXPORT uint32_t ffxDestroyContext(void** context, const void* callbacks) {
    return fsr4vk::api::destroy_context(context, callbacks);
}

FSR4VK_EXPORT uint32_t ffxConfigure(void** context, const void* desc) {
    return fsr4vk::api::configure(context, desc);
}

FSR4VK_EXPORT uint32_t ffxQuery(void** context, void* desc) {
    return fsr4vk::api::query(context, desc);
}

FSR4VK_EXPORT uint32_t ffxDispatch(void** context, const void* desc) {
    return fsr4vk::api::dispatch(context, desc);
}

#undef FSR4VK_EXPORT
