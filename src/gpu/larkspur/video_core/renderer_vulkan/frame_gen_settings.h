#pragma once

// The frame-generation part of the port's settings that the swapchain reads
// when it sizes its image count: the chosen mode and what a failure of ML
// frame generation left behind. The settings object owns these values once
// it lands; until then they keep their defaults unless something sets them.

#include <atomic>
#include <cstdint>

namespace QmFrameGen {

/// Frame-generation modes of the `frame_gen` setting.
enum Mode : std::int32_t { Off = 0, Fsr3 = 1, Dlss = 2, Fsr401 = 3, Fsr402 = 4 };

struct Values {
    std::atomic<std::int32_t> frame_gen{Off};
    /// After an ML frame-generation failure: 0 frame generation turned off,
    /// 1 FSR 3.1 frame generation took over; -1 none.
    std::atomic<std::int32_t> fallback{-1};
    /// The ML mode that failed (3 or 4); -1 none.
    std::atomic<std::int32_t> failed_mode{-1};
};

/// The process-wide values.
Values& Get();

/// Chooses a mode and forgets any earlier failure.
void SelectFrameGen(std::int32_t mode);
/// ML frame generation failed in `mode`: 3 or 4 falls back to FSR 3.1;
/// otherwise, while `frame_gen` is 3 or 4, that mode failed and frame
/// generation is off.
void FrameGenFailure(std::int32_t mode);

/// The mode in effect: `frame_gen`, or for a failed ML mode its fallback.
std::int32_t EffectiveMode(std::int32_t frame_gen, std::int32_t fallback,
                           std::int32_t failed_mode);
std::int32_t EffectiveMode(const Values& values);

} // namespace QmFrameGen
