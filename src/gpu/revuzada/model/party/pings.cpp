/*
 * Keeps the team's pings and turns world positions into compass places, screen spots and aim
 * points. A received ping passes through MarkOf and PingBoard::Take, and Live drops it once it is
 * too old. The compass chain runs from HeadingTo through BearingOf to PlaceOnStrip, handing on an
 * empty result when the target has no flat direction. PingScreenSpot and LockedCharacter test the
 * camera with LooksLikePingCamera, while ProjectPing and AimPing take it as given, so their
 * callers need to have tested it. State lives in PingBoard and PingCooldown; the free functions
 * depend on their arguments alone.
 */
#include "model/party/pings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Core::Quillmoor {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
// Compared with a squared distance, so it stands for 0.001 world units of flat separation.
constexpr float kNoDistance = 0.000001f;

float Dot(const std::array<float, 4>& axis, const Vec3& v) {
    return axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
}

// The fourth component is left out; LooksLikePingCamera tests the w values separately.
float Dot4(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

float Length(const Vec3& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

float Distance(const Vec3& a, const Vec3& b) {
    return Length(Minus(a, b));
}

float Flat2(const Vec3& from, const Vec3& to) {
    const float dx = to[0] - from[0];
    const float dz = to[2] - from[2];
    return dx * dx + dz * dz;
}

Vec3 Along(const Vec3& origin, const std::array<float, 4>& axis, float t) {
    return {origin[0] + axis[0] * t, origin[1] + axis[1] * t, origin[2] + axis[2] * t};
}

// Tests the squared length, which saves a root: lengths from about 0.995 to 1.005 pass, and a NaN
// fails the comparison.
bool UnitAxis(const std::array<float, 4>& axis) {
    return std::abs(Dot4(axis, axis) - 1.0f) <= 0.01f;
}

} // namespace

// The mark's age starts at now_ms, so this has to be the same clock that Live is given later.
TeamPingMark MarkOf(const QuillmoorCoop::TeamPing& ping, s64 now_ms) {
    return {ping.member, ping.map, ping.position, ping.enemy, ping.sequence, ping.from_map, now_ms};
}

// Sequence numbers are compared for equality, not order, so a lower number also replaces the held
// mark. A repeat is refused while its mark is still held; after Live has dropped that mark, the
// same number is taken as new.
bool PingBoard::Take(TeamPingMark mark) {
    const auto it = std::find_if(marks.begin(), marks.end(),
                                 [&](const TeamPingMark& held) { return held.member == mark.member; });
    if (it != marks.end()) {
        if (it->seq == mark.seq) {
            return false;
        }
        // Erasing and appending, rather than overwriting in place, keeps the newest mark last.
        marks.erase(it);
    }
    marks.push_back(std::move(mark));
    return true;
}

std::vector<TeamPingMark> PingBoard::Live(s64 now_ms) {
    // A mark aged 19999 ms stays and one aged 20000 ms goes. The caller gets a copy, so a later
    // Follow does not move marks already returned.
    std::erase_if(marks, [&](const TeamPingMark& mark) { return now_ms - mark.placed_ms > kPingShownMs; });
    return marks;
}

// Moves the mark but leaves placed_ms alone, so following an enemy does not lengthen the mark's
// life. An unknown member changes nothing.
void PingBoard::Follow(std::string_view member, const Vec3& position) {
    for (TeamPingMark& mark : marks) {
        if (mark.member == member) {
            mark.position = position;
        }
    }
}

bool PingCooldown::Allow(s64 now_ms) {
    // A refused call leaves last_ms as it was, so repeated presses do not extend the wait: after a
    // ping at 5000, 5999 is refused and 6000 passes. Without has_last, a first ping at a time
    // below 1000 would be refused.
    if (has_last && now_ms - last_ms < kPingCooldownMs) {
        return false;
    }
    last_ms = now_ms;
    has_last = true;
    return true;
}

// Straight along +z is 0 and along +x is pi/2. Points directly above or below each other have no
// heading, since atan2 would give an arbitrary direction there.
std::optional<float> HeadingTo(const Vec3& from, const Vec3& to) {
    if (Flat2(from, to) < kNoDistance) {
        return std::nullopt;
    }
    return std::atan2(to[0] - from[0], to[2] - from[2]);
}

// The direction runs from b to a, the reverse of the parameter order: a at z 5 and b at z 0 give
// 0.
std::optional<float> CameraHeading(const Vec3& a, const Vec3& b) {
    return HeadingTo(b, a);
}

float WrapAngle(float angle) {
    float r = std::remainder(angle, kTwoPi);
    // std::remainder can return either end of the half turn; moving the lower end up leaves one
    // value for straight behind. An angle of 3 pi / 2 comes out as -pi / 2.
    if (r <= -kPi) {
        r += kTwoPi;
    }
    return r;
}

// The angle ignores height but the distance includes it, so a target on a tower reads farther away
// than its flat offset.
std::optional<Bearing> BearingOf(const Vec3& from, float heading, const Vec3& to) {
    const std::optional<float> direction = HeadingTo(from, to);
    if (!direction) {
        return std::nullopt;
    }
    return Bearing{WrapAngle(*direction - heading), Distance(from, to)};
}

StripPlace PlaceOnStrip(float angle) {
    const float a = WrapAngle(angle);
    if (std::abs(a) > kHalfPi) {
        // An angle of pi/4 lands at 0.5 and 3 pi / 4 is pinned at 1. Straight behind goes to the
        // positive end because WrapAngle returns +pi for it.
        return {a >= 0.0f ? 1.0f : -1.0f, true};
    }
    return {a / kHalfPi, false};
}

std::vector<CompassMarker> CompassMarkers(std::span<const std::optional<Vec3>> positions, const Vec3& from,
                                          float heading, const std::vector<bool>& down) {
    std::vector<CompassMarker> markers;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!positions[i]) {
            continue;
        }
        const std::optional<Bearing> bearing = BearingOf(from, heading, *positions[i]);
        if (!bearing) {
            continue;
        }
        const StripPlace place = PlaceOnStrip(bearing->angle);
        // The index is the slot in positions, so it still names the right member after empty slots
        // were skipped. A down list shorter than positions counts the rest as not down.
        markers.push_back({static_cast<u32>(i), bearing->angle, bearing->distance, place.position, place.pinned,
                           i < down.size() && down[i]});
    }
    std::stable_partition(markers.begin(), markers.end(), [](const CompassMarker& marker) { return !marker.down; });
    return markers;
}

std::optional<CompassStain> CompassStainOf(const std::optional<Vec3>& stain, const Vec3& from, float heading) {
    if (!stain) {
        return std::nullopt;
    }
    const std::optional<Bearing> bearing = BearingOf(from, heading, *stain);
    if (!bearing) {
        return std::nullopt;
    }
    return CompassStain{bearing->angle, bearing->distance, PlaceOnStrip(bearing->angle)};
}

// Matches by closest pair first, which can leave a member without a position. On a line with
// members at 0 and 3, seen points at 2 and 6 and range 5, the member at 3 takes point 2; the
// member at 0 then gets nothing, as point 6 is out of range.
std::vector<std::optional<Vec3>> LivePositions(std::span<const std::optional<Vec3>> members,
                                               std::span<const std::optional<Vec3>> seen, float range) {
    struct Pair {
        float d2;
        std::size_t member;
        std::size_t seen;
    };
    std::vector<Pair> pairs;
    const float range2 = range * range;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Testing members[i] in the loop condition skips an unset member before it is dereferenced
        // below.
        for (std::size_t j = 0; members[i] && j < seen.size(); ++j) {
            if (!seen[j]) {
                continue;
            }
            const Vec3 d = Minus(*members[i], *seen[j]);
            const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (d2 <= range2) {
                pairs.push_back({d2, i, j});
            }
        }
    }
    // Equal distances keep the order in which pairs were built, lower member first and then lower
    // seen index, so ties do not flicker between calls with the same input.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d2 < b.d2; });
    std::vector<std::optional<Vec3>> result(members.size());
    std::vector<bool> used(seen.size());
    for (const Pair& pair : pairs) {
        if (!result[pair.member] && !used[pair.seen]) {
            result[pair.member] = seen[pair.seen];
            used[pair.seen] = true;
        }
    }
    return result;
}

// Rejects records that merely resemble a camera: the axes have to be finite, unit length and
// mutually perpendicular, with exact w values and a plausible projection.
bool LooksLikePingCamera(const PingCamera& camera) {
    for (const auto* axis : {&camera.right, &camera.up, &camera.forward, &camera.position}) {
        for (const float value : *axis) {
            // The finite test is needed because a NaN compares false with the limit and would slip
            // past it.
            if (!std::isfinite(value) || std::abs(value) > 1000000.0f) {
                return false;
            }
        }
    }
    // An infinite far_z would satisfy the closing range test, so finiteness is checked here first.
    for (const float value : {camera.fov_y, camera.aspect, camera.near_z, camera.far_z}) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    if (!UnitAxis(camera.right) || !UnitAxis(camera.up) || !UnitAxis(camera.forward)) {
        return false;
    }
    if (std::abs(Dot4(camera.right, camera.up)) > 0.01f || std::abs(Dot4(camera.right, camera.forward)) > 0.01f ||
        std::abs(Dot4(camera.up, camera.forward)) > 0.01f) {
        return false;
    }
    if (camera.right[3] != 0.0f || camera.up[3] != 0.0f || camera.forward[3] != 0.0f || camera.position[3] != 1.0f) {
        return false;
    }
    // A fov_y below 3.0 stays under pi, which keeps the tangent of its half finite and positive
    // for the projections.
    return camera.fov_y > 0.05f && camera.fov_y < 3.0f && camera.aspect > 0.1f && camera.aspect < 10.0f &&
           camera.near_z > 0.0f && camera.far_z > camera.near_z;
}

Vec3 CameraPosition(const PingCamera& camera) {
    return {camera.position[0], camera.position[1], camera.position[2]};
}

Vec3 CameraLooks(const PingCamera& camera) {
    return {camera.forward[0], camera.forward[1], camera.forward[2]};
}

std::optional<std::pair<float, float>> ProjectPing(const PingCamera& camera, const Vec3& point) {
    const Vec3 d = Minus(point, CameraPosition(camera));
    const float depth = Dot(camera.forward, d);
    // Points level with or behind the near plane would divide by a tiny or negative depth and come
    // out mirrored.
    if (depth <= camera.near_z) {
        return std::nullopt;
    }
    const float t = std::tan(camera.fov_y * 0.5f);
    // With aspect 2 and a fov_y of pi/2, a point 10 ahead and 10 to the right lands at x 0.5.
    return std::pair{Dot(camera.right, d) / (camera.aspect * depth * t), Dot(camera.up, d) / (depth * t)};
}

std::optional<PingSpot> PingScreenSpot(const PingCamera& camera, const Vec3& point, float margin) {
    if (!LooksLikePingCamera(camera)) {
        return std::nullopt;
    }
    // The margin is a fraction of the screen while device units span 2, hence the doubling: 0.05
    // gives a limit of 0.9, which is 0.95 of the width. It has to stay below 0.5 or no area is
    // left.
    const float limit = 1.0f - 2.0f * margin;
    const Vec3 d = Minus(point, CameraPosition(camera));
    const float depth = Dot(camera.forward, d);
    const float t = std::tan(camera.fov_y * 0.5f);
    if (depth > camera.near_z) {
        const float x = Dot(camera.right, d) / (t * depth * camera.aspect);
        const float y = Dot(camera.up, d) / (t * depth);
        // A point that is visible but inside the margin fails this test and is pinned like one off
        // screen.
        if (std::abs(x) <= limit && std::abs(y) <= limit) {
            return PingSpot{0.5f * (1.0f + x), 0.5f * (1.0f - y), false, 0.0f};
        }
    }
    // Depth is left out on purpose: only the direction matters from here, and dividing by a
    // negative depth would flip it.
    const float x = Dot(camera.right, d) / (t * camera.aspect);
    float y = Dot(camera.up, d) / t;
    if (std::abs(x) < 0.0001f && std::abs(y) < 0.0001f) {
        // Straight behind the camera there is no direction to follow, so the spot goes to the
        // bottom edge. This also keeps the division below from meeting zero.
        y = -1.0f;
    } else if (y > std::abs(x) && depth <= camera.near_z && y > 0.0f) {
        // A point behind and mostly above is sent to the bottom edge, like the one straight
        // behind.
        y = -y;
    }
    // Scales the larger component to the limit so the spot sits on the margin's rectangle: x 2, y
    // 1 and limit 0.9 give (0.9, 0.45), which is (0.95, 0.275) of the screen.
    const float s = limit / std::max(std::abs(y), std::abs(x));
    const float px = x * s;
    const float py = y * s;
    // Dividing by the aspect puts both components in equal lengths, so the arrow is not skewed on
    // a wide screen. Zero points right and positive angles turn downwards.
    return PingSpot{0.5f * (1.0f + px), 0.5f * (1.0f - py), true, std::atan2(-py / camera.aspect, px)};
}

// Tries three targets in order: a character near the view line, the level plane at the origin's
// height, then a point 25 units ahead. The result stays within 60 units of origin, apart from
// rounding.
PingAim AimPing(const PingCamera& camera, const Vec3& origin, std::span<const PingCharacter> characters) {
    const Vec3 eye = CameraPosition(camera);
    // Depth is measured from the eye but the range from origin, so the gap between them is added;
    // otherwise a camera trailing far behind would cut the range short.
    const float reach = Distance(origin, eye) + 60.0f;
    const PingCharacter* best = nullptr;
    float best_v = 0.0f;
    for (const PingCharacter& character : characters) {
        const Vec3 aim{character.position[0], character.position[1] + 0.9f, character.position[2]};
        const float v = Dot(camera.forward, Minus(aim, eye));
        // Keeps characters whose aim point lies within 1.2 units of the view line and more than
        // 0.5 in front of the eye.
        if (v <= 0.5f || v > reach || Distance(aim, Along(eye, camera.forward, v)) > 1.2f ||
            Distance(character.position, origin) > 60.0f) {
            continue;
        }
        // The smallest depth wins, not the smallest offset from the line, so a character in front
        // hides one behind it.
        if (best == nullptr || v < best_v) {
            best = &character;
            best_v = v;
        }
    }
    if (best != nullptr) {
        return {best->position, best->handle};
    }
    if (camera.forward[1] < -0.001f) {
        // An eye at height 3, an origin at height 1 and a forward y of -0.5 give k = 4. An eye
        // below the origin's height gives a negative k and falls through.
        const float k = (origin[1] - eye[1]) / camera.forward[1];
        if (k > 0.0f) {
            const Vec3 ground = Along(eye, camera.forward, k);
            if (Distance(ground, origin) <= 60.0f) {
                return {ground, 0};
            }
        }
    }
    Vec3 p = Along(eye, camera.forward, 25.0f);
    const float far = Distance(p, origin);
    if (far > 60.0f) {
        // Pulls the point back along the line from origin until it is 60 units away.
        const float scale = 60.0f / far;
        p = {origin[0] + (p[0] - origin[0]) * scale, origin[1] + (p[1] - origin[1]) * scale,
             origin[2] + (p[2] - origin[2]) * scale};
    }
    return {p, 0};
}

std::optional<PingCharacter> LockedCharacter(const PingCamera& camera, float screen_x, float screen_y,
                                             std::span<const PingCharacter> characters) {
    if (!LooksLikePingCamera(camera)) {
        return std::nullopt;
    }
    // Maps the reference screen to device units with y turned upwards: (960, 540) becomes (0, 0)
    // and (1920, 0) becomes (1, 1).
    const float tx = screen_x / 1920.0f * 2.0f - 1.0f;
    const float ty = 1.0f - screen_y / 1080.0f * 2.0f;
    const PingCharacter* best = nullptr;
    float best_distance = 0.0f;
    for (const PingCharacter& character : characters) {
        const Vec3 aim{character.position[0], character.position[1] + 0.9f, character.position[2]};
        const std::optional<std::pair<float, float>> xy = ProjectPing(camera, aim);
        if (!xy) {
            continue;
        }
        // Device units span 2 over the height, so halving gives screen heights, and the aspect
        // brings x to the same measure.
        const float distance = std::hypot((xy->first - tx) * camera.aspect, xy->second - ty) * 0.5f;
        if (distance <= 0.12f && (best == nullptr || distance < best_distance)) {
            best = &character;
            best_distance = distance;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

std::optional<PingAreaPoint> PingAreaAt(std::span<const PingArea> areas, u32 preferred, float x, float z) {
    const PingArea* chosen = nullptr;
    for (const PingArea& area : areas) {
        if (area.min_x <= x && x <= area.max_x && area.min_z <= z && z <= area.max_z &&
            (chosen == nullptr || area.id == preferred)) {
            chosen = &area;
        }
    }
    if (chosen == nullptr) {
        return std::nullopt;
    }
    return PingAreaPoint{chosen->id, x - chosen->origin_x, z - chosen->origin_z};
}

// A distance takes precedence and the text is then dropped. The format is picked before rounding:
// 9.96 prints as 10.0 m, but 10.4 as 10 m.
std::string PingLabel(std::string_view name, std::optional<float> distance, std::string_view text) {
    std::string label(name);
    if (distance) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), *distance < 10.0f ? "  %.1f m" : "  %.0f m", *distance);
        label += buffer;
    } else if (!text.empty()) {
        label += "  ";
        label += text;
    }
    return label;
}

PingBox PlacePingLabel(float x, float y, float radius, float width, float height, std::span<const PingBox> boxes,
                       float gap) {
    const float r = radius + gap;
    const std::array<PingBox, 4> candidates{{
        {x - width / 2, y + r, x + width / 2, y + r + height},
        {x - width / 2, y - r - height, x + width / 2, y - r},
        {x + r, y - height / 2, x + r + width, y + height / 2},
        {x - r - width, y - height / 2, x - r, y + height / 2},
    }};
    // Sums the shared area box by box, so a spot covered by two boxes counts twice. Boxes that
    // merely touch add nothing.
    const auto overlap = [&](const PingBox& candidate) {
        float sum = 0.0f;
        for (const PingBox& box : boxes) {
            const float w = std::min(candidate.max_x, box.max_x) - std::max(candidate.min_x, box.min_x);
            const float h = std::min(candidate.max_y, box.max_y) - std::max(candidate.min_y, box.min_y);
            if (w > 0.0f && h > 0.0f) {
                sum += w * h;
            }
        }
        return sum;
    };
    PingBox best = candidates[0];
    float best_overlap = overlap(best);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const float o = overlap(candidates[i]);
        // The strict comparison lets the earlier candidate win a tie, so a label with free space
        // around it goes below.
        if (o < best_overlap) {
            best = candidates[i];
            best_overlap = o;
        }
    }
    return best;
}

} // namespace Core::Quillmoor
