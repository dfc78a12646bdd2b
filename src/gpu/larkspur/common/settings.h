#pragma once

// Environment switches. A named switch is read once and kept for the process;
// Flag and Number read the environment on every call. All go through the
// platform's readers (platform/environment.h), which say a value they cannot
// use, once, with what is used instead.

#include <atomic>

#include "common/types.h"

namespace EmulatorSettingsImpl {

/// Unset gives the default; set gives true only for a first character of '1', 't' or 'y'.
bool Flag(const char* name, bool default_value);
/// The variable as a decimal integer, else the default (said when set to
/// something else).
s64 Number(const char* name, s64 default_value);

bool IsDumpShaders();                ///< QM_DUMP_SHADERS: text dumps of every recompilation
bool IsDirectMemoryAccessEnabled();  ///< QM_DIRECT_MEMORY_ACCESS: unflattened constant reads
bool IsPipelineCacheEnabled();       ///< QM_PIPELINE_CACHE, on by default: the on-disk pipeline cache
/// QM_HOST_DETILE, on by default: on a CPU device the tile manager detiles
/// the layouts it can on the host instead of with its shaders.
bool IsHostDetilingEnabled();
/// QM_VK_MARKERS, default off, read once each: debug labels for the game's
/// own markers and for the renderer's host operations.
bool IsVkGuestMarkersEnabled();
bool IsVkHostMarkersEnabled();
/// QM_ONLINE, default off: whether the console's network libraries count as
/// connected and may look names up.
bool IsConnectedToNetwork();

inline constexpr s64 kDefaultGpuStallSeconds = 20;
/// QM_GPU_STALL_SECONDS, read once: how many seconds a command-processor
/// queue task may start no packet before the rest of it is dropped
/// (kDefaultGpuStallSeconds unless set to a whole number from 0 to 86,400).
s64 GpuStallSeconds();

inline constexpr s64 kDefaultGpuDeviceSeconds = 120;
/// QM_GPU_DEVICE_SECONDS, read once: how many seconds the device may go
/// without finishing a submitted batch before a scheduler takes it as device
/// loss (kDefaultGpuDeviceSeconds unless set to a whole number from 0 to
/// 86,400; 0: never). Longer than the queue tasks' limit: a CPU device on a
/// busy machine takes tens of seconds over a large batch that finishes.
s64 GpuDeviceSeconds();

/// What this run has decided beyond the switches; never saved.
struct RunState {
    /// Set when the online service speaks an incompatible protocol; never
    /// cleared. Every online feature tests it beside QM_ONLINE.
    std::atomic<bool> online_disabled{false};
};
RunState& GetInstance();

} // namespace EmulatorSettingsImpl
