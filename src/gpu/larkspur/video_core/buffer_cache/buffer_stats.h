#pragma once

// Optional statistics of buffer lookups (QM_BUFFER_STATS=1): per-region
// stream copies, arena bindings and uploads, and how many frames pass between
// uses of the hot window's 64 KiB pages. A report goes to stdout at most every
// five seconds.

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/qm_stats.h"
#include "common/types.h"

namespace VideoCore {

class BufferStats {
public:
    struct Region {
        u64 stream_copies = 0;
        u64 stream_bytes = 0;
        u64 arena_bindings = 0;
        u64 arena_bytes = 0;
        u64 uploaded_bytes = 0;
    };
    static constexpr u32 kBuckets = 7;
    static constexpr u64 kReportEvery = 4096;
    static constexpr u64 kReportPeriodNs = 5'000'000'000ull;
    static constexpr VAddr kWindowStart = 0x10'4000'0000ull;
    static constexpr VAddr kWindowEnd = 0x10'5000'0000ull;
    static constexpr u64 kFineKeyFlag = u64{1} << 40;

    /// `enabled` false makes every call return at once. `now_ns` starts the first period.
    BufferStats(bool enabled, u64 now_ns, std::FILE* out = stdout);

    /// QM_BUFFER_STATS beginning with '1'.
    static bool FromEnvironment();

    bool Enabled() const { return enabled; }

    /// Counts a lookup and, in the hot window, the reuse distance of its pages.
    /// Prints the report on every 4096th call once 5 s have passed.
    void NoteLookup(VAddr addr, u32 size, u64 frame, u64 now_ns);
    void NoteStreamCopy(VAddr addr, u32 size);
    void NoteArenaBinding(VAddr addr, u32 size, u64 uploaded);

    /// The report for a period of `seconds`, as printed.
    std::string Report(double seconds) const;

    static u64 RegionKey(VAddr addr);
    static VAddr RegionStart(u64 key);
    /// Histogram bucket of a reuse distance of at least one frame.
    static u32 Bucket(u64 distance);

    const std::array<u64, kBuckets>& Histogram() const { return histogram; }
    const std::map<u64, Region>& Regions() const { return regions; }

private:
    bool enabled;
    std::FILE* out;
    mutable std::mutex mutex;
    u64 calls = 0;
    u64 period_start_ns;
    std::map<u64, Region> regions;
    std::array<u64, kBuckets> histogram{};
    std::unordered_map<u64, u64> page_frames;
};

} // namespace VideoCore
