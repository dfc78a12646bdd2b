#pragma once

// The five FidelityFX API functions that the library exports by name. Every
// call returns a FidelityFX code: 0 ok, 2 unknown descriptor type, 3 runtime
// error, 4 no provider, 5 out of memory, 6 invalid parameter.

#include <cstdint>

extern "C" {

uint32_t ffxCreateContext(void** context, const void* desc, const void* callbacks);
uint32_t ffxDestroyContext(void** context, const void* callbacks);
uint32_t ffxConfigure(void** context, const void* desc);
uint32_t ffxQuery(void** context, void* desc);
uint32_t ffxDispatch(void** context, const void* desc);

using PfnFfxCreateContext = decltype(&ffxCreateContext);
using PfnFfxDestroyContext = decltype(&ffxDestroyContext);
using PfnFfxConfigure = decltype(&ffxConfigure);
using PfnFfxQuery = decltype(&ffxQuery);
using PfnFfxDispatch = decltype(&ffxDispatch);

} // extern "C"
