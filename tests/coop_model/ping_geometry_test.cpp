// The compass's camera heading: the angle from +z towards +x of the view from
// the eye to the focus, and none when the two stand on one vertical line.

#include <cmath>

#include <gtest/gtest.h>

#include "model/coop/ping_geometry.h"

namespace {

using Core::Quillmoor::CameraHeading;

TEST(PingGeometry, CameraHeading) {
    struct Case {
        Core::Quillmoor::WorldPoint focus;
        Core::Quillmoor::WorldPoint eye;
        float heading;
    };
    const float pi = std::acos(-1.0f);
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 0}, 0.0f},      {{1, 0, 0}, {0, 0, 0}, pi / 2},
        {{0, 5, -1}, {0, 0, 0}, pi},       {{-2, 0, 0}, {0, 9, 0}, -pi / 2},
        {{11, 1, 11}, {10, 3, 10}, pi / 4},
    };
    for (const Case& c : cases) {
        const auto heading = CameraHeading(c.focus, c.eye);
        ASSERT_TRUE(heading);
        EXPECT_NEAR(*heading, c.heading, 1e-6f);
    }
    EXPECT_FALSE(CameraHeading({0, 10, 0}, {0, 0, 0})) << "straight down";
    EXPECT_FALSE(CameraHeading({0.0007f, 0, 0}, {0, 0, 0.0005f})) << "squared distance below 1e-6";
    EXPECT_TRUE(CameraHeading({0.0011f, 0, 0}, {0, 0, 0}));
}

} // namespace
