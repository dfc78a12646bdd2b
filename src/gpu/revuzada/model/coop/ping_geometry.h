#pragma once

// Geometry behind the co-op compass. A position is three floats (x, y, z) with
// y vertical; a heading is the angle in radians from the +z axis towards +x.

#include <array>
#include <optional>

namespace Core::Quillmoor {

using WorldPoint = std::array<float, 3>;

/// The heading of a camera looking from its eye at its focus: atan2 of the
/// horizontal offset (x, z); none when the two lie within 1e-3 horizontally
/// (squared distance below 1e-6).
std::optional<float> CameraHeading(const WorldPoint& focus, const WorldPoint& eye);

} // namespace Core::Quillmoor
