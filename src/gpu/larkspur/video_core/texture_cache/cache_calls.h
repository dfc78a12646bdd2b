#pragma once

// What the texture cache calls of the overlay (its warnings and the
// video-memory readout, gpu/ui/overlay), the button prompts, the co-op
// layer's portraits and the party portrait slots. The least forms of the
// co-op entries live in cache_calls.cpp: they want nothing, wherever the
// co-op views are not linked.

#include <mutex>
#include <string>

#include "common/types.h"
#include "gpu/ui/overlay/overlay.h"

namespace VideoCore {
struct Image;
}

extern "C" {
/// The version of a portrait slot's picture (0 while there is none).
int32_t qmcoop_portrait_version(int32_t slot);
/// Whether the co-op layer wants the status model drawn off-screen (0 or 1).
int32_t qmcoop_portrait_offscreen_wanted(void);
/// Copies the slot's picture (128 × 128 RGBA) into `pixels` when it fits
/// `size` bytes and returns 1; 0 when the slot has none. The slot's version
/// goes to `version`.
int32_t qmcoop_portrait_slot(int32_t slot, uint8_t* pixels, uint64_t size, uint32_t* version);
/// Hands a width × height RGBA capture of the status-page model over.
void qmcoop_portrait_model(const uint8_t* pixels, int32_t width, int32_t height);
}

namespace VideoCore {
/// The output height of the output-resolution setting (clamped to the table).
u32 PortraitOutputHeight();
} // namespace VideoCore
