/*
 * Turns the horizontal offset from eye to focus into a heading, ignoring height.
 */
#include "model/coop/ping_geometry.h"

#include <cmath>

namespace Core::Quillmoor {

std::optional<float> CameraHeading(const WorldPoint& focus, const WorldPoint& eye) {
    const float dx = focus[0] - eye[0];
    const float dz = focus[2] - eye[2];
    if (dx * dx + dz * dz < 1e-6f) {
        return std::nullopt;
    }
    // With x first, +z gives 0 and +x gives pi/2.
    return std::atan2(dx, dz);
}

} // namespace Core::Quillmoor
