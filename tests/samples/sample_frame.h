#pragma once

// Where the sample's frame is in a screenshot: the bounding box of its
// cleared blue.

#include <algorithm>
#include <optional>

#include "support/screenshot.h"

namespace QmSampleTest {

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  ///< inclusive
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }
};

inline bool IsClearBlue(const QmTest::Rgb& c) {
    return c.b >= 247 && c.r <= 8 && c.g <= 8;
}

/// The bounding box of the pixels that match.
template <typename Match>
std::optional<Box> FrameOf(const QmTest::Screenshot& picture, Match&& match) {
    Box box{picture.width, picture.height, -1, -1};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (match(picture.At(x, y))) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x);
                box.y1 = std::max(box.y1, y);
            }
        }
    }
    if (box.x1 < 0) {
        return std::nullopt;
    }
    return box;
}

/// The frame in a picture: the bounding box of its cleared blue.
inline std::optional<Box> FrameOf(const QmTest::Screenshot& picture) {
    return FrameOf(picture, IsClearBlue);
}

} // namespace QmSampleTest
