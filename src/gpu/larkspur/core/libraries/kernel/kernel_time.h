#pragma once

// Kernel functions the class-based libraries call directly (not registered
// for the game).

#include "common/types.h"

namespace Libraries::Kernel {

u64 sceKernelGetTscFrequency();
/// The time-stamp counter, read between two load fences.
u64 sceKernelReadTsc();
u64 sceKernelGetProcessTime();
u64 sceKernelGetProcessTimeCounter();
u64 sceKernelGetProcessTimeCounterFrequency();
/// 0: the base console model.
s32 sceKernelIsNeoMode();
/// The SDK version start-up gave, or 0x80020016 for a null pointer.
s32 sceKernelGetCompiledSdkVersion(s32* version);
s32 sceKernelUsleep(u32 microseconds);
/// The calling guest thread's errno word.
int* __Error();

/// Set by qmgpu_init.
extern u32 g_sdk_version;

} // namespace Libraries::Kernel
