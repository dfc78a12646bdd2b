#pragma once

// The frame-generation part of the port's settings that the swapchain and
// the frame generator read: the chosen mode and what a failure left behind.
// The values are the settings record's own fields (QmSettings), seen here
// under the names the renderer uses.

#include <atomic>
#include <cstdint>

namespace QmFrameGen {

/// Frame-generation modes of the `frame_gen` setting.
enum Mode : std::int32_t { Off = 0, Fsr3 = 1, Dlss = 2, Fsr401 = 3, Fsr402 = 4 };

struct Values {
    std::atomic<std::int32_t>& frame_gen;
    /// After a failure: 0 frame generation turned off, 1 FSR 3.1 frame
    /// generation took over; -1 none.
    std::atomic<std::int32_t>& fallback;
    /// The ML mode that failed (3 or 4); -1 none.
    std::atomic<std::int32_t>& failed_mode;
};

/// The process-wide values.
Values& Get();

/// Chooses a mode and forgets any earlier failure.
void SelectFrameGen(std::int32_t mode);
/// Frame generation failed in `mode` (QmSettings::FrameGenFailure): 3 or 4
/// falls back to FSR 3.1; otherwise, while `frame_gen` is 3 or 4, that mode
/// failed and frame generation is off; otherwise `frame_gen` becomes 1 after
/// DLSS, else 0, and the text is the settings' note.
void FrameGenFailure(std::int32_t mode, const char* text = nullptr);

/// The mode in effect: `frame_gen`, or for a failed ML mode its fallback.
std::int32_t EffectiveMode(std::int32_t frame_gen, std::int32_t fallback,
                           std::int32_t failed_mode);
std::int32_t EffectiveMode(const Values& values);

} // namespace QmFrameGen
