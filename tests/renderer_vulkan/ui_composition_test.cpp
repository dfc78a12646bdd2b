// Where UI draws land in a redirected pass: the canvas from QM_UI_RES, the
// stage scale, native UI viewports and the per-pass UI transform.

#include <cstdlib>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/upscaler/vk_ui_composition.h"

namespace Vulkan::UiComposition {
namespace {

constexpr CanvasSize k1080p{1920, 1080};
constexpr CanvasSize k4k{3840, 2160};

void ExpectTransform(Transform actual, float x, float y) {
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
}

TEST(UiCanvas, ParsesWidthxHeight) {
    const std::pair<const char*, CanvasSize> cases[] = {
        {nullptr, k1080p},        {"", k1080p},           {"0x1080", k1080p},
        {"2560", k1080p},         {"2560X1440", k1080p},  {"2560x0", k1080p},
        {"x1440", k1080p},        {"3840x2160", k4k},     {"2560x1440", {2560, 1440}},
        {"1280x720", {1280, 720}},
    };
    for (const auto& [value, canvas] : cases) {
        EXPECT_EQ(ParseCanvas(value), canvas) << (value ? value : "(unset)");
    }
}

// The canvas is read once per process, so each value is read by a process of
// its own.
TEST(UiCanvasDeathTest, ReadOnceFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto canvas_of = [](const char* value, CanvasSize expected, float scale) {
        if (value) {
            setenv("QM_UI_RES", value, 1);
        } else {
            unsetenv("QM_UI_RES");
        }
        const bool first = Canvas() == expected && StageScale() == scale;
        setenv("QM_UI_RES", "1280x720", 1); // later changes are not read
        std::exit(first && Canvas() == expected ? 0 : 1);
    };
    EXPECT_EXIT(canvas_of(nullptr, k1080p, 1.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(canvas_of("", k1080p, 1.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(canvas_of("2560X1440", k1080p, 1.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(canvas_of("3840x2160", k4k, 2.0f), ::testing::ExitedWithCode(0), "");
}

TEST(UiCanvas, StageScale) {
    EXPECT_FLOAT_EQ(StageScale(k1080p), 1.0f);
    EXPECT_FLOAT_EQ(StageScale({1280, 720}), 1.0f) << "never below 1";
    EXPECT_FLOAT_EQ(StageScale({2560, 1080}), 1.0f);
    EXPECT_FLOAT_EQ(StageScale({2560, 1440}), 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(StageScale({3440, 1440}), 4.0f / 3.0f) << "the height limits it";
    EXPECT_FLOAT_EQ(StageScale(k4k), 2.0f);
}

TEST(UiCanvas, NativeViewports) {
    EXPECT_TRUE(NativeViewport(1920, 1080, k1080p));
    EXPECT_TRUE(NativeViewport(-1920, -1080, k1080p)) << "flipped";
    EXPECT_TRUE(NativeViewport(1920.4f, 1079.6f, k1080p));
    EXPECT_FALSE(NativeViewport(1920.5f, 1080, k1080p));
    EXPECT_FALSE(NativeViewport(1280, 720, k1080p));

    EXPECT_TRUE(NativeViewport(3840, 2160, k4k));
    EXPECT_TRUE(NativeViewport(1920, -1080, k4k)) << "the stage on a larger canvas";
    EXPECT_FALSE(NativeViewport(1280, 720, k4k));

    EXPECT_TRUE(NativeViewport(1280, 720, {1280, 720}));
    EXPECT_FALSE(NativeViewport(1920, 1080, {1280, 720})) << "stage scale 1: no stage";
}

TEST(UiTransform, ScaleIsTargetOverNativeOrCanvas) {
    ExpectTransform(Scale(1920, 1080, 1280, 720, false, k1080p), 2.0f / 3.0f, 2.0f / 3.0f);
    ExpectTransform(Scale(1280, 720, 2560, 1440, false, k4k), 2.0f, 2.0f);
    ExpectTransform(Scale(1280, 720, 2560, 1440, true, k4k), 2.0f / 3.0f, 2.0f / 3.0f);
    ExpectTransform(Scale(1280, 720, 1920, 1440, false, k4k), 1.5f, 2.0f);
}

TEST(UiTransform, DefaultCanvas) {
    // A 1920 x 1080 game image into the upscaler's 1280 x 720 target: the
    // same whatever the viewport.
    for (const auto& [w, h] : {std::pair{1920.0f, 1080.0f}, {1280.0f, 720.0f}, {100.0f, 50.0f},
                               {-1920.0f, -1080.0f}}) {
        for (const bool screen_space : {false, true}) {
            ExpectTransform(DrawScale(w, h, screen_space, true, 1920, 1080, 1280, 720, k1080p),
                            2.0f / 3.0f, 2.0f / 3.0f);
        }
    }
    // A 1280 x 720 game image into a 2560 x 1440 upscaler target: UI
    // viewports and screen-space draws map from the canvas, the rest from the
    // game image.
    ExpectTransform(DrawScale(1920, 1080, false, true, 1280, 720, 2560, 1440, k1080p),
                    4.0f / 3.0f, 4.0f / 3.0f);
    ExpectTransform(DrawScale(1280, 720, true, true, 1280, 720, 2560, 1440, k1080p), 4.0f / 3.0f,
                    4.0f / 3.0f);
    ExpectTransform(DrawScale(1280, 720, false, true, 1280, 720, 2560, 1440, k1080p), 2.0f, 2.0f);
    // A display host buffer always takes the game image's scale.
    ExpectTransform(DrawScale(1920, 1080, true, false, 1280, 720, 2560, 1440, k1080p), 2.0f, 2.0f);
}

TEST(UiTransform, CanvasBeyond1080p) {
    // A 1280 x 720 game image into a 2560 x 1440 upscaler target on a
    // 3840 x 2160 canvas.
    struct Case {
        float w, h;
        bool screen_space;
        float x;
    };
    const Case cases[] = {
        {1920, 1080, false, 4.0f / 3.0f},  // the stage: base scale
        {-1920, -1080, false, 4.0f / 3.0f}, // flipped
        {3840, 2160, false, 2.0f / 3.0f},  // the canvas
        {1280, 720, false, 2.0f},          // the game image: native scale
        {1285, 725, false, 2.0f},          // within 8 pixels of it
        {1289, 727, false, 2.0f / 3.0f},   // not: a viewport that fits the canvas
        {100, 100, false, 2.0f / 3.0f},
        {0.5f, 100, false, 2.0f},          // too small to fit
        {3841, 2160, false, 2.0f},         // larger than the canvas
        {1280, 720, true, 2.0f / 3.0f},    // screen space: canvas scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " " << c.screen_space);
        ExpectTransform(DrawScale(c.w, c.h, c.screen_space, true, 1280, 720, 2560, 1440, k4k), c.x,
                        c.x);
    }
    for (const Case& c : cases) {
        ExpectTransform(DrawScale(c.w, c.h, c.screen_space, false, 1280, 720, 2560, 1440, k4k),
                        2.0f, 2.0f);
    }
}

} // namespace
} // namespace Vulkan::UiComposition
