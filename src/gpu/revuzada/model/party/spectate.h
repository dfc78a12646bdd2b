#pragma once

// Spectating a teammate after falling for good, and the co-op cameras: whom
// one may watch and in which order, when watching ends and why, the watches
// that notice a teammate resting at a lamp or a boss going down, the
// spectator's pad, whether a boss fight or an invader's hit decides a death,
// where the spectator's body follows its target, and the camera records that
// look from a point, orbit a target, turn with stick and mouse, and fly a free
// camera. Party rows are the vitals board's; cameras are `PingCamera`s. No
// game memory, no clock.

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/party/pings.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

struct SpectateCheck {
    bool wiped = false;
    bool gave_up = false;
    bool lamp_used = false;
    bool boss_down = false;
    bool others_up = false;   ///< set by SpectateCheckOthers
    bool others_down = false;
    bool others_dead = false;
    s64 alone_ms = 0; ///< how long nobody else has been on the map
    bool party_gone = false;
};

enum class SpectateEnd : u32 {
    None = 0,
    Wipe = 1,
    GaveUp = 2,
    TeammateLamp = 3,
    BossDown = 4,
    NobodyLeft = 5,
    PartyGone = 6,
};

/// Other members on `map` that are up, in row order; none on map 0.
std::vector<std::string> SpectateTargets(std::span<const MemberVitals> members, std::string_view own_name, u32 map);
std::optional<std::string> NextSpectateTarget(std::span<const std::string> targets,
                                              const std::optional<std::string>& current, s32 step);
SpectateEnd EndOfSpectate(const SpectateCheck& check);
/// Sets (never clears) the others' flags; returns `others_down`.
bool SpectateCheckOthers(SpectateCheck& check, std::span<const MemberVitals> members, std::string_view own_name,
                         u32 map);
/// "the party's wipe" .. "the party gone"; "nothing" otherwise.
std::string_view SpectateEndName(SpectateEnd end);

/// Notices a teammate's lamp rest: a member's counter going up after it was first seen.
class LampUseWatch {
public:
    struct Seen {
        std::string member;
        s32 uses = 0;
    };
    bool Tick(std::span<const MemberVitals> members, std::string_view own_name);

    std::vector<Seen> seen;
};

/// Notices a boss of the area going down between two ticks of the same size.
class BossDownWatch {
public:
    bool Tick(const std::vector<bool>& down);

    std::vector<bool> last;
};

/// (byte - 128) / 127 within [-1, 1], 0 inside the 0.15 dead zone.
float StickAxis(u8 byte);

struct SpectatorPad {
    PadInput game{.buttons = 0, .left_x = 128, .left_y = 128, .right_x = 128, .right_y = 128, .l2 = 0, .r2 = 0};
    s32 step = 0; ///< R1 alone +1, L1 alone -1
    float look_x = 0.0f;
    float look_y = 0.0f;
};
/// `held`: the buttons already down on the previous frame.
SpectatorPad SpectatorPadOf(const PadInput& pad, u32 held);

struct CameraTurn {
    float yaw = 0.0f;
    float pitch = 0.0f; ///< positive looks down

    bool operator==(const CameraTurn&) const = default;
};

struct FreeCamera {
    Vec3 position{};
    float yaw = 0.0f;
    float pitch = 0.0f;

    bool operator==(const FreeCamera&) const = default;
};

float CameraHeadingOf(const PingCamera& camera);
float CameraPitchOf(const PingCamera& camera);
/// Keeps the projection and the handedness of `camera`; looks from `point`.
PingCamera LookingCamera(const PingCamera& camera, const Vec3& point, float yaw, float pitch);
/// 4.5 units behind a point 1.4 above the target's feet.
PingCamera SpectateCamera(const PingCamera& camera, const Vec3& target, float yaw, float pitch);
CameraTurn TurnCamera(CameraTurn turn, float stick_x, float stick_y, float mouse_x, float mouse_y, float seconds);
FreeCamera FreeCameraFrom(const PingCamera& camera);
FreeCamera StepFreeCamera(FreeCamera free, const PadInput& pad, float mouse_x, float mouse_y, float seconds);
/// Square pressed while L3 is held.
bool FreeCameraHotkey(u32 previous, u32 buttons);

/// The game's boss bars: 20-byte records, the boss handle at byte 4.
bool BossBarsUp(std::span<const u8> bars);
std::optional<u32> BossBarHandle(std::span<const u8> bars);
/// A boss fight with another member up within 45 units holds the death.
bool BossFightCatchesDeath(bool boss_fight, std::span<const MemberVitals> members, std::string_view own_name,
                           u32 map, const std::optional<Vec3>& position, const std::optional<Vec3>& preferred_position);
/// 0 no catch, 1 kept alive by party death, 2 caught for spectating.
u32 CatchOf(NoDeadCheck check, bool someone_else_stands, bool down, bool already_caught, bool boss_fight_catches,
            bool spectating);

/// Where the spectator's body goes to stay near its target.
class SpectateFollow {
public:
    struct Sample {
        s64 at_ms = 0;
        Vec3 position{};
    };
    std::optional<Vec3> Tick(s64 now, const Vec3& target, const Vec3& own, bool record);

    std::deque<Sample> trail; ///< oldest first, at most 40
    std::optional<s64> last_sample_ms;
    std::optional<s64> last_move_ms;
};

} // namespace Core::Quillmoor
