#pragma once

// The co-op tick's time: meters of named parts that report every 30 s, the
// line of a single slow part (at most 200 of them), and the crash and freeze
// report lines with addresses relative to the game image. Each record takes
// its own lock, so it may be shared between threads.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

class CoopTimeMeter {
public:
    struct Section {
        std::string name;
        s64 total = 0; ///< nanoseconds
        s64 max = 0;
        s64 calls = 0;
    };

    /// The co-op meters report every 30000 ms.
    static constexpr s64 kInterval = 30000;

    explicit CoopTimeMeter(s64 interval_ms = kInterval) : interval_ms_{interval_ms} {}

    void Add(std::string_view part, s64 elapsed_ns, s64 now_ms);
    /// Once the interval has passed since the first `Add`: the sections (the
    /// `top` largest totals when there are more) as "name avg A ms max M ms (N
    /// calls)" and " over S s"; the meter starts over.
    std::optional<std::string> Report(s64 now_ms, u64 top);

private:
    const s64 interval_ms_;
    std::mutex mutex_;
    s64 start_ms_ = 0;
    bool started_ = false;
    std::vector<Section> sections_;
};

class TickSpikeLog {
public:
    static constexpr s64 kMostLines = 200;
    static constexpr s64 kDefaultThresholdNs = 8'000'000;

    /// The threshold of a `QM_COOP_SPIKE_MS` setting: its milliseconds when a
    /// positive whole number, else 8 ms.
    static s64 ThresholdOf(const char* setting);

    explicit TickSpikeLog(s64 threshold_ns = kDefaultThresholdNs, s64 limit = kMostLines)
        : threshold_ns_{threshold_ns}, limit_{limit} {}

    /// The spike line of a part slower than the threshold while fewer than
    /// `limit` were given; the last one says so.
    std::optional<std::string> Note(std::string_view part, s64 elapsed_ns, s64 now_ms, std::string_view role,
                                    u64 memory_checks);

private:
    const s64 threshold_ns_;
    const s64 limit_;
    std::mutex mutex_;
    s64 lines_ = 0;
};

/// "crash: exception 0x.. at 0x.. (eboot+0x.. | emulator) thread <name or ?>".
std::string FormatCrashLine(u32 code, u64 address, u64 image_base, u64 image_size, std::string_view thread);
/// " eboot+0x.." for each of the first `limit` addresses inside the image.
std::string FormatGameAddresses(std::span<const u64> addresses, u64 image_base, u64 image_size, u64 limit);

} // namespace Core::Quillmoor
