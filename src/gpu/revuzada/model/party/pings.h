#pragma once

// Geometry and bookkeeping of the co-op pings (marks a member places in the
// world for the others) and of the overlay's compass strip. Positions are
// (x, y, z) with y vertical; a heading is atan2(dx, dz) in radians; screen
// spots are fractions of the screen, x to the right and y downwards. Nothing
// here reads the game or a clock: callers pass camera records, positions and
// steady milliseconds.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/convert/team_ping.h"

namespace Core::Quillmoor {

using Vec3 = std::array<float, 3>;

/// The game's camera: a matrix of four axes (w 0, position w 1), then the projection.
struct PingCamera {
    std::array<float, 4> right{};
    std::array<float, 4> up{};
    std::array<float, 4> forward{};
    std::array<float, 4> position{};
    float fov_y = 0.0f; ///< vertical, radians
    float aspect = 0.0f; ///< width / height
    float near_z = 0.0f;
    float far_z = 0.0f;

    bool operator==(const PingCamera&) const = default;
};

/// One ping on the board.
struct TeamPingMark {
    std::string member; ///< the sender; empty for the local player's own mark
    u32 map = 0;
    Vec3 position{};
    u32 enemy = 0; ///< handle of the enemy pinged, 0 for a place
    u32 seq = 0;
    bool from_map = false;
    s64 placed_ms = 0;

    bool operator==(const TeamPingMark&) const = default;
};

/// The mark of a ping heard from the team, taken at `now_ms`.
TeamPingMark MarkOf(const QuillmoorCoop::TeamPing& ping, s64 now_ms);

/// A mark is shown while its age is at most this.
inline constexpr s64 kPingShownMs = 19999;
inline constexpr s64 kPingCooldownMs = 1000;

/// At most one mark per member, the newest last.
class PingBoard {
public:
    /// False for a mark of a member with the same sequence number already on the board.
    bool Take(TeamPingMark mark);
    /// Drops marks older than 19999 ms and returns the rest.
    std::vector<TeamPingMark> Live(s64 now_ms);
    void Follow(std::string_view member, const Vec3& position);

    std::vector<TeamPingMark> marks;
};

struct PingCooldown {
    bool Allow(s64 now_ms);

    s64 last_ms = 0;
    bool has_last = false;
};

struct PingCharacter {
    u32 handle = 0;
    Vec3 position{}; ///< the character's feet

    bool operator==(const PingCharacter&) const = default;
};

struct PingArea {
    u32 id = 0;
    float min_x = 0.0f;
    float max_x = 0.0f;
    float min_z = 0.0f;
    float max_z = 0.0f;
    float origin_x = 0.0f;
    float origin_z = 0.0f;
};

struct PingBox {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;

    bool operator==(const PingBox&) const = default;
};

struct CompassMarker {
    u32 index = 0;
    float bearing = 0.0f;
    float distance = 0.0f;
    float strip = 0.0f;
    bool pinned = false;
    bool down = false;

    bool operator==(const CompassMarker&) const = default;
};

struct Bearing {
    float angle = 0.0f;
    float distance = 0.0f;

    bool operator==(const Bearing&) const = default;
};

struct StripPlace {
    float position = 0.0f;
    bool pinned = false;

    bool operator==(const StripPlace&) const = default;
};

struct CompassStain {
    float bearing = 0.0f;
    float distance = 0.0f;
    StripPlace place;

    bool operator==(const CompassStain&) const = default;
};

struct PingSpot {
    float x = 0.0f;
    float y = 0.0f;
    bool off_screen = false;
    float arrow_angle = 0.0f;

    bool operator==(const PingSpot&) const = default;
};

struct PingAim {
    Vec3 position{};
    u32 character = 0; ///< 0 when no character was aimed at

    bool operator==(const PingAim&) const = default;
};

struct PingAreaPoint {
    u32 area = 0;
    float u = 0.0f;
    float v = 0.0f;

    bool operator==(const PingAreaPoint&) const = default;
};

std::optional<float> HeadingTo(const Vec3& from, const Vec3& to);
std::optional<float> CameraHeading(const Vec3& a, const Vec3& b);
/// Into (-pi, pi].
float WrapAngle(float angle);
std::optional<Bearing> BearingOf(const Vec3& from, float heading, const Vec3& to);
/// -1 .. 1 over the half circle ahead; pinned to an end beyond it.
StripPlace PlaceOnStrip(float angle);
/// Markers of the non-empty positions, those not down first, each group in index order.
std::vector<CompassMarker> CompassMarkers(std::span<const std::optional<Vec3>> positions, const Vec3& from,
                                          float heading, const std::vector<bool>& down);
std::optional<CompassStain> CompassStainOf(const std::optional<Vec3>& stain, const Vec3& from, float heading);
/// Each member's nearest seen position within `range`, greedily by distance,
/// each seen position given to at most one member.
std::vector<std::optional<Vec3>> LivePositions(std::span<const std::optional<Vec3>> members,
                                               std::span<const std::optional<Vec3>> seen, float range);

bool LooksLikePingCamera(const PingCamera& camera);
Vec3 CameraPosition(const PingCamera& camera);
Vec3 CameraLooks(const PingCamera& camera);
/// Normalised device units; none at or before the near plane.
std::optional<std::pair<float, float>> ProjectPing(const PingCamera& camera, const Vec3& point);
/// On screen, or pinned to the margin with an arrow; none for an implausible camera.
std::optional<PingSpot> PingScreenSpot(const PingCamera& camera, const Vec3& point, float margin);
PingAim AimPing(const PingCamera& camera, const Vec3& origin, std::span<const PingCharacter> characters);
/// The character nearest a screen point of a 1920 x 1080 reference, within 0.12 screen heights.
std::optional<PingCharacter> LockedCharacter(const PingCamera& camera, float screen_x, float screen_y,
                                             std::span<const PingCharacter> characters);
std::optional<PingAreaPoint> PingAreaAt(std::span<const PingArea> areas, u32 preferred, float x, float z);
std::string PingLabel(std::string_view name, std::optional<float> distance, std::string_view text);
/// Below, above, right or left of the anchor, whichever overlaps the boxes least.
PingBox PlacePingLabel(float x, float y, float radius, float width, float height, std::span<const PingBox> boxes,
                       float gap);

} // namespace Core::Quillmoor
