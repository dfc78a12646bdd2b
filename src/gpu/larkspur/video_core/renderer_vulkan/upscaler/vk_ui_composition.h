#pragma once

// Where the game's UI lands when a pass is redirected into another target.
// The game draws its UI for a 1920 x 1080 screen; a redirected pass (into the
// upscaler's render target or a display host buffer) must map draws authored
// for the game's image size onto the target, and UI draws may be composed on
// a UI canvas larger than 1080p (QM_UI_RES). The UI transform is an x and a y
// factor that the draw flow multiplies into the viewport scale and offset and
// that the dynamic state applies to viewports and scissors.

#include "common/types.h"

namespace Vulkan::UiComposition {

/// The size the game's UI is authored for.
inline constexpr u32 kBaseWidth = 1920;
inline constexpr u32 kBaseHeight = 1080;

struct CanvasSize {
    u32 width = kBaseWidth;
    u32 height = kBaseHeight;

    friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

/// The factors a redirected pass multiplies into viewports and scissors.
struct Transform {
    float x = 1.0f;
    float y = 1.0f;

    friend bool operator==(const Transform&, const Transform&) = default;
};

/// A QM_UI_RES value ("2560x1440"); 1920 x 1080 unless both numbers are read
/// and neither is 0. Null reads as unset.
CanvasSize ParseCanvas(const char* value);

/// The UI canvas, read from QM_UI_RES on first use (once per process, safe
/// from any thread).
CanvasSize Canvas();

/// How much the 1920 x 1080 UI area is enlarged on the canvas: never below
/// 1.0, limited by the tighter of the two dimensions.
float StageScale();
float StageScale(CanvasSize canvas);

/// (target / native) per axis; with use_canvas the canvas stands for native.
Transform Scale(u32 native_w, u32 native_h, u32 target_w, u32 target_h, bool use_canvas);
Transform Scale(u32 native_w, u32 native_h, u32 target_w, u32 target_h, bool use_canvas,
                CanvasSize canvas);

/// Whether a viewport of this full width and height (signs ignored) is a
/// native UI viewport: the canvas size, or 1920 x 1080 on a canvas beyond
/// 1080p.
bool NativeViewport(float width, float height);
bool NativeViewport(float width, float height, CanvasSize canvas);

/// The UI transform of a redirected pass. vp_w and vp_h are the viewport's
/// full width and height; screen_space marks a draw that bypasses the
/// viewport transform; upscaler_target marks a redirect into the upscaler's
/// own render target (else a display host buffer); native is the redirected
/// game image's size and target the size of the target.
Transform DrawScale(float vp_w, float vp_h, bool screen_space, bool upscaler_target, u32 native_w,
                    u32 native_h, u32 target_w, u32 target_h);
Transform DrawScale(float vp_w, float vp_h, bool screen_space, bool upscaler_target, u32 native_w,
                    u32 native_h, u32 target_w, u32 target_h, CanvasSize canvas);

} // namespace Vulkan::UiComposition
