#pragma once

// What the texture cache calls of the overlay, the button prompts, the
// co-op layer's portraits and the party portrait slots. The least forms
// live in cache_calls.cpp: the overlay keeps the values it was given (tests
// read them), the prompts and the portrait calls want nothing.

#include <mutex>
#include <string>

#include "common/types.h"

namespace VideoCore {
struct Image;
}

namespace QmOverlay {
/// A warning for the player: title, text and a fill fraction (-1 none).
void Warn(const std::string& title, const std::string& text, float fraction);
/// The video-memory readout: used bytes, budget, marks and the card's free bytes.
void SetVramUsage(u64 used, u64 budget, u64 pressure, u64 critical, u64 card_free);

struct WarnRecord {
    std::string title;
    std::string text;
    float fraction = 0.0f;
    u64 count = 0;
};
struct VramRecord {
    u64 used = 0;
    u64 budget = 0;
    u64 pressure = 0;
    u64 critical = 0;
    u64 card_free = 0;
    u64 count = 0;
};
/// The last values given (for tests).
WarnRecord LastWarning();
VramRecord LastVramUsage();
} // namespace QmOverlay

namespace QmPrompts {
/// Looks at an upload for button-prompt textures.
void OnUpload(u64 address, u64 size, u32 width, u32 height, u32 levels, u32 bits);
} // namespace QmPrompts

extern "C" {
/// The version of a portrait slot's picture (0 while there is none).
int32_t qmcoop_portrait_version(int32_t slot);
/// Whether the co-op layer wants the status model drawn off-screen (0 or 1).
int32_t qmcoop_portrait_offscreen_wanted(void);
}

namespace VideoCore {
/// Fills the image from its portrait slot; false when it has none.
bool RefreshPortraitSlot(Image& image);
/// Takes the status-model picture from the image.
void CaptureStatusModel(Image& image, bool bgra);
} // namespace VideoCore
