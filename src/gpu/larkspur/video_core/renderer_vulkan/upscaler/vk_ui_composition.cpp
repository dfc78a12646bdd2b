/*
 * Computes the x and y factors that carry a draw's viewport onto a redirect target, as plain
 * target-over-source ratios. The source size is the native image, the UI canvas or 1920 x 1080,
 * and DrawScale picks among them from the viewport size and two flags. Overloads without a
 * CanvasSize fetch the process-wide canvas and forward, so the others depend on their arguments
 * alone.
 */
#include "video_core/renderer_vulkan/upscaler/vk_ui_composition.h"
#include "platform/environment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Vulkan::UiComposition {

namespace {

// The comparison in Near is strict: 1919.6 matches 1920, 1919.5 does not.
constexpr float kViewportTolerance = 0.5f;
constexpr float kNativeTolerance = 8.0f;

bool Near(float value, u32 size, float tolerance) {
    return std::fabs(value - static_cast<float>(size)) < tolerance;
}

// Both from sizes must be non-zero, since they divide. ParseCanvas ensures that for the canvas it
// returns; the native size is up to the caller.
Transform Ratio(u32 from_w, u32 from_h, u32 target_w, u32 target_h) {
    return {static_cast<float>(target_w) / static_cast<float>(from_w),
            static_cast<float>(target_h) / static_cast<float>(from_h)};
}

} // namespace

CanvasSize ParseCanvas(const char* value) {
    unsigned width = 0;
    unsigned height = 0;
    if (value && std::sscanf(value, "%ux%u", &width, &height) == 2 && width != 0 &&
        height != 0) {
        return {width, height};
    }
    // Null and empty count as unset and fall back silently; other unusable text is reported before
    // the default is returned.
    if (value != nullptr && value[0] != '\0') {
        Platform::Environment::SayUnusable("QM_UI_RES", value, "a size WIDTHxHEIGHT",
                                           std::to_string(kBaseWidth) + "x" +
                                               std::to_string(kBaseHeight));
    }
    return {};
}

CanvasSize Canvas() {
    static const CanvasSize canvas = ParseCanvas(std::getenv("QM_UI_RES"));
    return canvas;
}

float StageScale() {
    return StageScale(Canvas());
}

float StageScale(CanvasSize canvas) {
    const float by_width = static_cast<float>(canvas.width) / static_cast<float>(kBaseWidth);
    const float by_height = static_cast<float>(canvas.height) / static_cast<float>(kBaseHeight);
    // 2560 x 1440 gives 1.333. 3840 x 1080 gives min(2.0, 1.0) = 1.0, so a canvas that grows on
    // one axis only counts as not enlarged.
    return std::max(1.0f, std::min(by_width, by_height));
}

Transform Scale(u32 native_w, u32 native_h, u32 target_w, u32 target_h, bool use_canvas) {
    return Scale(native_w, native_h, target_w, target_h, use_canvas, Canvas());
}

Transform Scale(u32 native_w, u32 native_h, u32 target_w, u32 target_h, bool use_canvas,
                CanvasSize canvas) {
    if (use_canvas) {
        return Ratio(canvas.width, canvas.height, target_w, target_h);
    }
    return Ratio(native_w, native_h, target_w, target_h);
}

bool NativeViewport(float width, float height) {
    return NativeViewport(width, height, Canvas());
}

bool NativeViewport(float width, float height, CanvasSize canvas) {
    // A flipped Vulkan viewport has a negative height, so only magnitudes are compared.
    const float w = std::fabs(width);
    const float h = std::fabs(height);
    if (Near(w, canvas.width, kViewportTolerance) && Near(h, canvas.height, kViewportTolerance)) {
        return true;
    }
    return StageScale(canvas) > 1.0f && Near(w, kBaseWidth, kViewportTolerance) &&
           Near(h, kBaseHeight, kViewportTolerance);
}

Transform DrawScale(float vp_w, float vp_h, bool screen_space, bool upscaler_target, u32 native_w,
                    u32 native_h, u32 target_w, u32 target_h) {
    return DrawScale(vp_w, vp_h, screen_space, upscaler_target, native_w, native_h, target_w,
                     target_h, Canvas());
}

Transform DrawScale(float vp_w, float vp_h, bool screen_space, bool upscaler_target, u32 native_w,
                    u32 native_h, u32 target_w, u32 target_h, CanvasSize canvas) {
    const Transform native = Ratio(native_w, native_h, target_w, target_h);
    const Transform on_canvas = Ratio(canvas.width, canvas.height, target_w, target_h);
    if (StageScale(canvas) <= 1.0f) {
        const bool ui = screen_space || NativeViewport(vp_w, vp_h, canvas);
        return upscaler_target && ui ? on_canvas : native;
    }
    // A canvas beyond 1080p.
    if (!upscaler_target) {
        return native;
    }
    if (screen_space) {
        return on_canvas;
    }
    // Example with canvas 2560 x 1440, native 1280 x 720 and target 3840 x 2160: a 1920 x 1080
    // viewport gets 2.0, a 640 x 360 one gets 1.5 from the canvas, and 1284 x 716 lies within 8 of
    // native on both axes and gets 3.0.
    const float w = std::fabs(vp_w);
    const float h = std::fabs(vp_h);
    const bool is_base = Near(w, kBaseWidth, kViewportTolerance) &&
                         Near(h, kBaseHeight, kViewportTolerance);
    const bool off_native = !(Near(w, native_w, kNativeTolerance) &&
                              Near(h, native_h, kNativeTolerance));
    const bool fits = w >= 1.0f && h >= 1.0f && off_native &&
                      w <= static_cast<float>(canvas.width) + kViewportTolerance &&
                      h <= static_cast<float>(canvas.height) + kViewportTolerance;
    const bool is_canvas = Near(w, canvas.width, kViewportTolerance) &&
                           Near(h, canvas.height, kViewportTolerance);
    if (fits || is_base || is_canvas) {
        // The base size wins over the canvas, so a 1920 x 1080 viewport fills the whole target
        // even when the native image has that size too.
        return is_base ? Ratio(kBaseWidth, kBaseHeight, target_w, target_h) : on_canvas;
    }
    return native;
}

} // namespace Vulkan::UiComposition
