#pragma once

// What the texture cache calls of the overlay (its warnings and the
// video-memory readout, gpu/ui/overlay), the button prompts, the co-op
// layer's portraits and the party portrait slots. The least forms of the
// last three live in cache_calls.cpp: they want nothing.

#include <mutex>
#include <string>

#include "common/types.h"
#include "gpu/ui/overlay/overlay.h"

namespace VideoCore {
struct Image;
}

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
