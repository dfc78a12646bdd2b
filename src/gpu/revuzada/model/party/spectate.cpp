/*
 * Decides whom a fallen player watches, when watching ends, and how the spectator and free cameras
 * move. `Others` filters the party rows for target choice, the end check and the boss-fight catch,
 * so all three agree on who counts as a teammate on the map. `SpectateCheckOthers` has to fill its
 * flags before `EndOfSpectate` reads them. Both stick-and-mouse camera paths turn through
 * `Turned`, and only the two watches and `SpectateFollow` carry state from one tick to the next.
 */
#include "model/party/spectate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Core::Quillmoor {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kTurnRate = 2.4f;     // radians per second at full stick
constexpr float kMouseTurn = 0.0025f; // radians per mouse unit
// Just short of a quarter turn (about 1.571), so cos(pitch) stays positive and the heading can
// still be recovered from the forward vector.
constexpr float kPitchLimit = 1.45f;
constexpr std::size_t kBossBarBytes = 20;
constexpr std::size_t kTrailMost = 40;

// Map 0 matches nobody, even rows that are themselves on map 0.
bool Others(const MemberVitals& row, std::string_view own_name, u32 map) {
    return row.member != own_name && map != 0 && row.map == map;
}

double Distance(const Vec3& a, const Vec3& b) {
    const double dx = static_cast<double>(a[0]) - b[0];
    const double dy = static_cast<double>(a[1]) - b[1];
    const double dz = static_cast<double>(a[2]) - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Assembles bytes 4 to 7 of the record as a little-endian number, highest byte first: 01 02 00 00
// gives 0x201. There is no bounds check here; the caller passes only indices of whole records.
u32 HandleAt(std::span<const u8> bars, std::size_t record) {
    u32 handle = 0;
    for (int i = 3; i >= 0; --i) {
        handle = (handle << 8) | bars[record * kBossBarBytes + 4 + static_cast<std::size_t>(i)];
    }
    return handle;
}

CameraTurn Turned(CameraTurn turn, float x, float y, float mouse_x, float mouse_y, float seconds) {
    // The stick is a rate and is scaled by the frame time, while mouse units are already a
    // distance and are not. `remainder` wraps yaw into -pi..pi, so long turning does not cost
    // float precision.
    turn.yaw = std::remainder(turn.yaw + x * kTurnRate * seconds + mouse_x * kMouseTurn, kTwoPi);
    turn.pitch = std::clamp(turn.pitch + y * kTurnRate * seconds + mouse_y * kMouseTurn, -kPitchLimit, kPitchLimit);
    return turn;
}

} // namespace

std::vector<std::string> SpectateTargets(std::span<const MemberVitals> members, std::string_view own_name, u32 map) {
    std::vector<std::string> targets;
    for (const MemberVitals& row : members) {
        if (Others(row, own_name, map) && row.vital == Vital::Up) {
            targets.push_back(row.member);
        }
    }
    return targets;
}

std::optional<std::string> NextSpectateTarget(std::span<const std::string> targets,
                                              const std::optional<std::string>& current, s32 step) {
    if (targets.empty()) {
        return std::nullopt;
    }
    if (current) {
        const auto it = std::find(targets.begin(), targets.end(), *current);
        if (it != targets.end()) {
            const s64 size = static_cast<s64>(targets.size());
            const s64 n = it - targets.begin();
            // `step % size` lies strictly between -size and size, so adding `size` first keeps the
            // sum from going negative. With 3 targets, n = 0 and step -1 this is (3 + 0 - 1) % 3 =
            // 2, the last one.
            return targets[static_cast<std::size_t>((size + n + step % size) % size)];
        }
    }
    // With no current target, or one that has dropped out of the list, the step is ignored and
    // watching restarts at the first row.
    return targets.front();
}

// The order of the tests is the priority when several reasons hold in one tick. A wipe is also
// inferred when every teammate seen on the map is dead; a single one up or down prevents that.
SpectateEnd EndOfSpectate(const SpectateCheck& check) {
    if (check.wiped || (!check.others_up && !check.others_down && check.others_dead)) {
        return SpectateEnd::Wipe;
    }
    if (check.gave_up) {
        return SpectateEnd::GaveUp;
    }
    if (check.lamp_used) {
        return SpectateEnd::TeammateLamp;
    }
    if (check.boss_down) {
        return SpectateEnd::BossDown;
    }
    // An empty map must last 2000 ms before it ends the watch, which rides out short gaps in the
    // rows. Until then, or while anyone is present, only a vanished party ends it.
    if (check.others_up || check.others_down || check.others_dead || check.alone_ms <= 1999) {
        return check.party_gone ? SpectateEnd::PartyGone : SpectateEnd::None;
    }
    return SpectateEnd::NobodyLeft;
}

// Since flags are only ever ORed in, start each evaluation from a fresh check: an `others_up` left
// from an earlier tick would hide the inferred wipe.
bool SpectateCheckOthers(SpectateCheck& check, std::span<const MemberVitals> members, std::string_view own_name,
                         u32 map) {
    for (const MemberVitals& row : members) {
        if (!Others(row, own_name, map)) {
            continue;
        }
        check.others_up |= row.vital == Vital::Up;
        check.others_down |= row.vital == Vital::Down;
        check.others_dead |= row.vital == Vital::Dead;
    }
    return check.others_down;
}

std::string_view SpectateEndName(SpectateEnd end) {
    switch (end) {
    case SpectateEnd::Wipe:
        return "the party's wipe";
    case SpectateEnd::GaveUp:
        return "giving up";
    case SpectateEnd::TeammateLamp:
        return "a teammate's lamp";
    case SpectateEnd::BossDown:
        return "the boss down";
    case SpectateEnd::NobodyLeft:
        return "nobody left on the map";
    case SpectateEnd::PartyGone:
        return "the party gone";
    default:
        return "nothing";
    }
}

bool LampUseWatch::Tick(std::span<const MemberVitals> members, std::string_view own_name) {
    bool used = false;
    for (const MemberVitals& row : members) {
        if (row.member == own_name) {
            continue;
        }
        const auto it =
            std::find_if(seen.begin(), seen.end(), [&](const Seen& entry) { return entry.member == row.member; });
        if (it == seen.end()) {
            // The first sight of a member only records the counter, so lamp uses from before the
            // watch began are not reported.
            seen.push_back({row.member, row.lamp_uses});
            continue;
        }
        used |= it->uses < row.lamp_uses;
        // Stored even when the counter fell, so a restarted count is followed from its new value.
        // The loop runs on after a hit to bring the other members' baselines up to date too.
        it->uses = row.lamp_uses;
    }
    return used;
}

bool BossDownWatch::Tick(const std::vector<bool>& down) {
    bool fell = false;
    // Entries are compared by index, which means something only for lists of one size. The first
    // tick or a changed size just sets the new baseline.
    if (!down.empty() && down.size() == last.size()) {
        for (std::size_t i = 0; i < down.size(); ++i) {
            fell |= down[i] && !last[i];
        }
    }
    last = down;
    return fell;
}

float StickAxis(u8 byte) {
    // 128 is the centre, so byte 0 gives -128/127 and needs the clamp. Near the centre, 147 gives
    // 0.1496 and reads as 0, while 148 gives 0.157 and passes unscaled.
    const float value = std::clamp((static_cast<float>(byte) - 128.0f) / 127.0f, -1.0f, 1.0f);
    return std::abs(value) < 0.15f ? 0.0f : value;
}

// `result.game` keeps its neutral defaults, so none of the spectator's input is carried into it.
// Only newly pressed buttons step the target, and R1 with L1 in the same frame cancel out.
SpectatorPad SpectatorPadOf(const PadInput& pad, u32 held) {
    SpectatorPad result;
    const u32 pressed = pad.buttons & ~held;
    const bool r1 = (pressed & PadButton::kR1) != 0;
    const bool l1 = (pressed & PadButton::kL1) != 0;
    result.step = r1 == l1 ? 0 : (r1 ? 1 : -1);
    result.look_x = StickAxis(pad.right_x);
    result.look_y = StickAxis(pad.right_y);
    return result;
}

float CameraHeadingOf(const PingCamera& camera) {
    // Heading 0 faces +z and pi/2 faces +x, matching the forward vector that `LookingCamera`
    // builds.
    return std::atan2(camera.forward[0], camera.forward[2]);
}

float CameraPitchOf(const PingCamera& camera) {
    // Rounding can push a unit vector's component slightly past 1, where `asin` would return NaN;
    // hence the clamp.
    return std::asin(std::clamp(-camera.forward[1], -1.0f, 1.0f));
}

PingCamera LookingCamera(const PingCamera& camera, const Vec3& point, float yaw, float pitch) {
    const auto& r = camera.right;
    const auto& u = camera.up;
    const auto& f = camera.forward;
    // Triple product right · (up × forward); its sign tells the camera's handedness. The rebuilt
    // right vector is multiplied by that sign, as otherwise a mirrored camera would come out
    // flipped.
    const float handed = r[0] * (u[1] * f[2] - u[2] * f[1]) + r[1] * (u[2] * f[0] - u[0] * f[2]) +
                         r[2] * (u[0] * f[1] - u[1] * f[0]);
    const float s = handed < 0.0f ? -1.0f : 1.0f;
    const float sy = std::sin(yaw);
    const float cy = std::cos(yaw);
    const float sp = std::sin(pitch);
    const float cp = std::cos(pitch);
    PingCamera result = camera;
    result.forward = {cp * sy, -sp, cp * cy, 0.0f};
    result.up = {sp * sy, cp, sp * cy, 0.0f};
    result.right = {s * cy, 0.0f, s * -sy, 0.0f};
    result.position = {point[0], point[1], point[2], 1.0f};
    return result;
}

PingCamera SpectateCamera(const PingCamera& camera, const Vec3& target, float yaw, float pitch) {
    PingCamera result = LookingCamera(camera, target, yaw, pitch);
    // Steps back along the view direction, so a downward pitch also raises the camera. At yaw 0
    // and pitch 0 it sits at (x, y + 1.4, z - 4.5).
    result.position = {target[0] - result.forward[0] * 4.5f, target[1] + 1.4f - result.forward[1] * 4.5f,
                       target[2] - result.forward[2] * 4.5f, 1.0f};
    return result;
}

CameraTurn TurnCamera(CameraTurn turn, float stick_x, float stick_y, float mouse_x, float mouse_y, float seconds) {
    return Turned(turn, stick_x, stick_y, mouse_x, mouse_y, seconds);
}

FreeCamera FreeCameraFrom(const PingCamera& camera) {
    return {CameraPosition(camera), CameraHeadingOf(camera), CameraPitchOf(camera)};
}

FreeCamera StepFreeCamera(FreeCamera free, const PadInput& pad, float mouse_x, float mouse_y, float seconds) {
    const float old_yaw = free.yaw;
    const CameraTurn turn =
        Turned({free.yaw, free.pitch}, StickAxis(pad.right_x), StickAxis(pad.right_y), mouse_x, mouse_y, seconds);
    free.yaw = turn.yaw;
    free.pitch = turn.pitch;

    // R2 wins when both triggers are held. At the base 6 units a second this gives 24 with R2 and
    // 1.5 with L2.
    const float speed = (pad.buttons & PadButton::kR2) != 0 ? 4.0f : (pad.buttons & PadButton::kL2) != 0 ? 0.25f : 1.0f;
    const float step = seconds * 6.0f * speed;
    const float lx = StickAxis(pad.left_x);
    // Pushing the stick up gives bytes below 128, thus a negative axis, so the sign is turned for
    // forward.
    const float ahead = -StickAxis(pad.left_y);
    const float rise = ((pad.buttons & PadButton::kR1) != 0 ? 1.0f : 0.0f) - ((pad.buttons & PadButton::kL1) != 0 ? 1.0f : 0.0f);
    const float s = std::sin(old_yaw);
    const float c = std::cos(old_yaw);
    // Moves along the yaw held before this frame's turn. Pitch plays no part: looking down while
    // flying ahead keeps the height, which only R1 and L1 change.
    free.position[0] += step * (ahead * s + lx * c);
    free.position[1] += step * rise;
    free.position[2] += step * (ahead * c - lx * s);
    return free;
}

// Only Square is tested for a fresh press, so pressing L3 while Square is already down does
// nothing.
bool FreeCameraHotkey(u32 previous, u32 buttons) {
    return (buttons & PadButton::kSquare) != 0 && (buttons & PadButton::kL3) != 0 &&
           (previous & PadButton::kSquare) == 0;
}

bool BossBarsUp(std::span<const u8> bars) {
    return BossBarHandle(bars).has_value();
}

std::optional<u32> BossBarHandle(std::span<const u8> bars) {
    // Integer division drops a trailing partial record: 45 bytes hold 2 records, and the last 5
    // are never read.
    for (std::size_t record = 0; record < bars.size() / kBossBarBytes; ++record) {
        const u32 handle = HandleAt(bars, record);
        if (handle != 0 && handle != 0xFFFFFFFFu) {
            return handle;
        }
    }
    return std::nullopt;
}

bool BossFightCatchesDeath(bool boss_fight, std::span<const MemberVitals> members, std::string_view own_name,
                           u32 map, const std::optional<Vec3>& position, const std::optional<Vec3>& preferred_position) {
    // The preferred position replaces the plain one whenever it is set; with neither, the death is
    // not caught.
    const std::optional<Vec3>& at = preferred_position ? preferred_position : position;
    if (!boss_fight || map == 0 || !at || members.empty()) {
        return false;
    }
    return std::any_of(members.begin(), members.end(), [&](const MemberVitals& row) {
        return Others(row, own_name, map) && row.vital == Vital::Up && Distance(row.position, *at) <= 45.0;
    });
}

u32 CatchOf(NoDeadCheck check, bool someone_else_stands, bool down, bool already_caught, bool boss_fight_catches,
            bool spectating) {
    if (already_caught) {
        return 0;
    }
    // Party death is asked before spectating, so 1 wins when both would apply.
    if (KeepsPlayerAlive(check, someone_else_stands, down, false)) {
        return 1;
    }
    if ((boss_fight_catches || spectating) && (check == NoDeadCheck::KeepsAlive || check == NoDeadCheck::Dying)) {
        return 2;
    }
    return 0;
}

// Follows in steps along the target's recorded trail: too close backs off, too far catches up, and
// between 4 and 12 units the body stays. Both moves share `last_move_ms`, which is set only when a
// position is returned, so a fruitless search is repeated on the next tick.
std::optional<Vec3> SpectateFollow::Tick(s64 now, const Vec3& target, const Vec3& own, bool record) {
    if (record && (!last_sample_ms || now - *last_sample_ms >= 250)) {
        trail.push_back({now, target});
        last_sample_ms = now;
        // 40 samples at least 250 ms apart cover roughly the target's last 10 seconds of
        // recording.
        while (trail.size() > kTrailMost) {
            trail.pop_front();
        }
    }
    const double d = Distance(own, target);
    if (d < 4.0 && (!last_move_ms || now - *last_move_ms >= 500)) {
        // Newest first, to find the most recent spot that is at least 6 units from where the
        // target stands now.
        for (auto it = trail.rbegin(); it != trail.rend(); ++it) {
            if (Distance(it->position, target) >= 6.0) {
                last_move_ms = now;
                return it->position;
            }
        }
        return std::nullopt;
    }
    if (d >= 12.0 && (!last_move_ms || now - *last_move_ms >= 1000)) {
        for (auto it = trail.rbegin(); it != trail.rend(); ++it) {
            // Skips the last 2 seconds of the trail, so the body lands behind the target's path
            // instead of on top of it.
            if (now - it->at_ms < 2000) {
                continue;
            }
            if (Distance(it->position, target) >= 3.0) {
                last_move_ms = now;
                return it->position;
            }
        }
    }
    return std::nullopt;
}

} // namespace Core::Quillmoor
