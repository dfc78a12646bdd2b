#pragma once

// The process-wide mask of switched-off optimisations. The runtime host's
// toggle-file watcher writes it (it is the host's runtime_disabled_optimizations,
// declared for the host in runtime/memory/memory_services.h); the GPU side
// tests single bits at each use, without a lock. It lives here so that the
// GPU libraries reach it without linking the runtime host.

#include <atomic>

#include "common/types.h"

extern "C" {
extern u64 runtime_disabled_optimizations;
}

namespace Common::DisabledOptimizations {

/// Bits the GPU side reads.
enum Bit : u32 {
    RegionCache = 0,           ///< the runtime host's region cache
    RefreshTickEveryPoll = 3,  ///< refresh the GPU tick at every poll of deferred work
    DeferredRecording = 4,     ///< record every command directly
    RecentAccessCache = 9,     ///< the transfer layer's cache of recent buffer accesses
    RenderTargetCache = 10,    ///< the render-target lookup's slots and cache
    PageWidening = 11,         ///< widening of buffer reads to whole 4 KiB pages
    CopyPool = 17,             ///< run host copies on the caller
    RecordPrefetch = 32,       ///< prefetch of record-chunk memory
    MultiCopy = 43,            ///< the shader HLE's multi-copy dispatch (groups become buffer copies)
    BeginMemo = 44,            ///< the render-pass setup's memo
    SceneScanAllTargets = 47,  ///< the reduced-pass scan looks at all eight colour targets
    HostSignalWaits = 49,      ///< waits for host-copy signals return at once
    HalfSizeProxies = 50,      ///< 960 x 540 scene targets get no half-size proxies
    DrawBindings = 51,         ///< draws bind and push all again, what the command buffer holds too
};

/// The mask now (acquire).
inline u64 Load() {
    return std::atomic_ref<u64>(runtime_disabled_optimizations).load(std::memory_order_acquire);
}

/// Whether the optimisation of that bit is switched off now.
inline bool IsSet(Bit bit) {
    return (std::atomic_ref<u64>(runtime_disabled_optimizations).load(std::memory_order_relaxed) >>
            bit) & 1;
}

/// Replaces the mask (release).
inline void Store(u64 mask) {
    std::atomic_ref<u64>(runtime_disabled_optimizations).store(mask, std::memory_order_release);
}

/// Switches one optimisation off (on = true) or back on, leaving the others.
inline void Set(Bit bit, bool on) {
    std::atomic_ref<u64> mask(runtime_disabled_optimizations);
    if (on) {
        mask.fetch_or(u64{1} << bit, std::memory_order_acq_rel);
    } else {
        mask.fetch_and(~(u64{1} << bit), std::memory_order_acq_rel);
    }
}

} // namespace Common::DisabledOptimizations
