/*
 * Replaces the game's camera with a free-flying one or one behind a party member. The pad, mouse,
 * toggle and spectate functions only change `camera_controls` under `camera_mutex`. CoopCameraStep
 * copies those values on the game's thread, reads the game's camera, works out a replacement and
 * writes it back if every number in it is finite. The free camera wins over spectating when both
 * are on. Flight and orbit are kept from step to step in `camera_step`, which only that step
 * touches, so it has no lock.
 */
#include "emulator/core/session/quillmoor_camera.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "model/party/pings.h"
#include "model/party/spectate.h"
#include "model/rules/party_death_rules.h"

namespace Core::Quillmoor {

namespace {

constexpr u32 kCameraHotkeyBits = 0x8002; // Square and L3
constexpr PadInput kNeutralCameraPad{};

/// What the pad, the mouse, the settings and party death hand the camera
/// step; under camera_mutex.
struct CameraControls {
    // Character id of the watched member, compared with the id read from each other player; 0
    // means nobody is watched.
    u32 spectate_handle = 0;
    std::string spectate_name;
    float turn_x = 0.0f;
    float turn_y = 0.0f;
    // Mouse motion adds up here between steps; whoever reads it sets it back to zero.
    float mouse_x = 0.0f;
    float mouse_y = 0.0f;
    bool free_allowed = false;
    bool free_on = false;
    // The buttons of the previous pad read, so that the hotkey check can tell a new press from one
    // that is still held.
    u32 free_pad_before = 0;
    PadInput free_pad = kNeutralCameraPad;
};
std::mutex camera_mutex;
CameraControls camera_controls;

/// Flips the free camera when forced, allowed or on; the new state. Under camera_mutex.
bool ToggleCameraLocked(bool force) {
    // A camera that was forced on can be turned off again even while the setting forbids it,
    // because being on is enough to pass.
    if (!force && !camera_controls.free_allowed && !camera_controls.free_on) {
        LOG_INFO("Debug", "Quillmoor camera: the free camera's hotkey: it is off in the settings");
        return false;
    }
    camera_controls.free_on = !camera_controls.free_on;
    // Drops the pad kept from an earlier flight, so a stick held back then doesn't move the new
    // one.
    camera_controls.free_pad = kNeutralCameraPad;
    return camera_controls.free_on;
}

/// The camera step's own record; the game's thread only.
struct CameraStepState {
    // False until the first step, which has no earlier time to measure from and therefore uses a
    // time step of 0.
    bool stepped = false;
    s64 last_ns = 0;
    CameraTurn orbit;
    // Whether `orbit` holds angles in use; when false, the next spectating step takes them from
    // the game's camera.
    bool orbit_set = false;
    u32 last_handle = 0;
    FreeCamera free;
    bool free_active = false;
    Vec3 free_start{};
    Coop::Position player_start{};
    bool player_known = false;
};
CameraStepState camera_step;

float CameraDistance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The last check before the result goes into the game's memory. One infinite or NaN value drops
// the whole replacement, and the game's own camera stays for that frame.
bool CameraIsFinite(const PingCamera& camera) {
    for (const auto* axis : {&camera.right, &camera.up, &camera.forward, &camera.position}) {
        for (const float value : *axis) {
            if (!std::isfinite(value)) {
                return false;
            }
        }
    }
    return std::isfinite(camera.fov_y) && std::isfinite(camera.aspect) && std::isfinite(camera.near_z) &&
           std::isfinite(camera.far_z);
}

} // namespace

void SetFreeCameraAllowed(bool allowed) {
    std::scoped_lock lock(camera_mutex);
    camera_controls.free_allowed = allowed;
    if (!allowed && camera_controls.free_on) {
        // The lock is already held, so this calls the locked form; ToggleFreeCameraNow would lock
        // the same mutex a second time and hang.
        ToggleCameraLocked(true);
    }
}

bool ToggleFreeCamera() {
    return Coop::ToggleFreeCameraNow(false);
}

bool FreeCameraPad(u32& buttons, std::span<u8, 4> sticks, u8& left_trigger, u8& right_trigger) {
    std::scoped_lock lock(camera_mutex);
    if (camera_controls.free_allowed) {
        const bool fired = FreeCameraHotkey(camera_controls.free_pad_before, buttons);
        camera_controls.free_pad_before = buttons;
        if (fired) {
            ToggleCameraLocked(false);
            // Takes the two hotkey buttons out on the read that toggles: 0x8006 becomes 0x0004.
            // Neither the game nor the flight then sees them on that read.
            buttons &= ~kCameraHotkeyBits;
        }
    } else {
        // Kept up to date while forbidden too, so the first check after the setting is turned on
        // compares with the real previous buttons.
        camera_controls.free_pad_before = buttons;
    }
    if (!camera_controls.free_on) {
        return false;
    }
    // The pad must be kept before the lines below clear it for the game. 0x80 is the middle of a
    // stick's 0 to 255 range.
    camera_controls.free_pad = {.buttons = buttons,
                                .left_x = sticks[0],
                                .left_y = sticks[1],
                                .right_x = sticks[2],
                                .right_y = sticks[3],
                                .l2 = left_trigger,
                                .r2 = right_trigger};
    buttons = 0;
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    left_trigger = 0;
    right_trigger = 0;
    return true;
}

bool CoopCameraMouse(float x, float y) {
    // A NaN added to the sum would make the whole sum NaN, and the motion that followed would be
    // lost with it.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return false;
    }
    std::scoped_lock lock(camera_mutex);
    if (camera_controls.spectate_handle == 0 && !camera_controls.free_on) {
        return false;
    }
    camera_controls.mouse_x += x;
    camera_controls.mouse_y += y;
    return true;
}

// Shares the sum with CoopCameraStep: whichever comes first gets the motion and the other finds
// zero.
std::array<float, 2> TakeCameraMouse() {
    std::scoped_lock lock(camera_mutex);
    const std::array<float, 2> sum{camera_controls.mouse_x, camera_controls.mouse_y};
    camera_controls.mouse_x = 0.0f;
    camera_controls.mouse_y = 0.0f;
    return sum;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

bool ToggleFreeCameraNow(bool force) {
    std::scoped_lock lock(camera_mutex);
    return ToggleCameraLocked(force);
}

bool FreeCameraOn() {
    std::scoped_lock lock(camera_mutex);
    return camera_controls.free_on;
}

void SetSpectateCamera(u32 handle, std::string_view name) {
    std::scoped_lock lock(camera_mutex);
    camera_controls.spectate_handle = handle;
    camera_controls.spectate_name = std::string(name);
    // Without this, the stick's last turn would still be in force when the next member is watched.
    if (handle == 0) {
        camera_controls.turn_x = 0.0f;
        camera_controls.turn_y = 0.0f;
    }
}

void CoopCameraTurn(float x, float y) {
    std::scoped_lock lock(camera_mutex);
    camera_controls.turn_x = x;
    camera_controls.turn_y = y;
}

std::array<float, 2> CameraTurn() {
    std::scoped_lock lock(camera_mutex);
    return {camera_controls.turn_x, camera_controls.turn_y};
}

void CoopCameraStep(u64, const GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return;
    }
    const u64 record = ReadPointer(snapshot->r13 + kCameraRecordField);
    if (record == 0) {
        return;
    }
    const u64 at = record + kCameraInRecord;
    PingCamera camera;
    // Asks for write access up front because the replacement goes back to these same bytes. Memory
    // that can't be read or doesn't look like a camera is left untouched.
    if (!HasMemoryAccess(at, sizeof(PingCamera), MemoryProt::Read | MemoryProt::Write) ||
        !ReadGameBytes(at, &camera, sizeof(PingCamera)) || !LooksLikePingCamera(camera)) {
        return;
    }
    CameraStepState& step = camera_step;
    const s64 now = SteadyNanoseconds();
    float dt = 0.0f;
    if (step.stepped && now > step.last_ns) {
        // The cap keeps the view from leaping after a stall: a 16 ms frame gives 0.016, while a 3
        // s load gives 0.1 and not 3.
        dt = std::min(static_cast<float>(static_cast<double>(now - step.last_ns) / 1e9), 0.1f);
    }
    step.stepped = true;
    step.last_ns = now;

    CameraControls controls;
    {
        std::scoped_lock lock(camera_mutex);
        controls = camera_controls;
        // Cleared under the lock that covers the copy, so no motion is counted twice or lost
        // between the two. It is used up even if this step then changes nothing.
        camera_controls.mouse_x = 0.0f;
        camera_controls.mouse_y = 0.0f;
    }
    // Rates that are not finite would spoil the orbit for good: this frame
    // leaves the camera alone.
    if (!std::isfinite(controls.turn_x) || !std::isfinite(controls.turn_y)) {
        return;
    }

    std::optional<PingCamera> replacement;
    if (controls.free_on) {
        // The flight begins at the game's own camera, so the view doesn't jump. The start
        // positions are kept only for the log line written when it ends.
        if (!step.free_active) {
            step.free = FreeCameraFrom(camera);
            step.free_active = true;
            step.free_start = step.free.position;
            const std::optional<Position> player = LocalPlayerPosition();
            step.player_known = player.has_value();
            step.player_start = player.value_or(Position{});
            LOG_INFO("Debug", "Quillmoor camera: the free camera is on at ({:.1f}, {:.1f}, {:.1f})",
                     step.free_start[0], step.free_start[1], step.free_start[2]);
        }
        const FreeCamera moved =
            StepFreeCamera(step.free, controls.free_pad, controls.mouse_x, controls.mouse_y, dt);
        // A step that isn't finite is thrown away: the flight keeps its last good state and the
        // game's camera shows for this frame.
        if (std::isfinite(moved.position[0]) && std::isfinite(moved.position[1]) &&
            std::isfinite(moved.position[2]) && std::isfinite(moved.yaw) && std::isfinite(moved.pitch)) {
            step.free = moved;
            replacement = LookingCamera(camera, step.free.position, step.free.yaw, step.free.pitch);
        }
    } else {
        if (step.free_active) {
            const std::optional<Position> player = LocalPlayerPosition();
            // -1.0 stands for a player position that was unknown at the start or is unknown now.
            const float moved = step.player_known && player ? CameraDistance(*player, step.player_start) : -1.0f;
            LOG_INFO("Debug",
                     "Quillmoor camera: the free camera is off: it flew {:.1f} m from where it began; the player "
                     "moved {:.1f} m meanwhile",
                     CameraDistance(step.free.position, step.free_start), moved);
            step.free_active = false;
        }
        std::optional<Position> member;
        if (controls.spectate_handle != 0) {
            for (const OtherPlayer& other : OtherPlayers()) {
                if (ReadGame<u32>(other.character + 0x8) == controls.spectate_handle) {
                    if (other.has_position) {
                        member = other.position;
                    }
                    // Stops at the matching player even if it has no position. `member` then stays
                    // empty and the camera goes back to the game.
                    break;
                }
            }
        }
        if (member) {
            if (!step.orbit_set) {
                // Starts from the direction the game's camera faces, with a pitch of 0.3. Changing
                // to another member keeps the angles, since only a step without a member clears
                // `orbit_set`.
                step.orbit = {CameraHeadingOf(camera), 0.3f};
                step.orbit_set = true;
            }
            step.orbit =
                TurnCamera(step.orbit, controls.turn_x, controls.turn_y, controls.mouse_x, controls.mouse_y, dt);
            if (controls.spectate_handle != step.last_handle) {
                step.last_handle = controls.spectate_handle;
                LOG_INFO("Debug", "Quillmoor camera: over {}'s shoulder ({:#x} at ({:.1f}, {:.1f}, {:.1f}))",
                         controls.spectate_name, controls.spectate_handle, (*member)[0], (*member)[1],
                         (*member)[2]);
            }
            replacement = SpectateCamera(camera, *member, step.orbit.yaw, step.orbit.pitch);
        } else {
            if (step.orbit_set) {
                LOG_INFO("Debug", "Quillmoor camera: the game's camera is its own again");
            }
            // Forgetting the angles makes the next spectating start from the camera's heading at
            // that time. The free camera's branch doesn't come through here, so an orbit outlasts
            // a flight.
            step.orbit_set = false;
            step.orbit = {};
            step.last_handle = 0;
        }
    }
    if (replacement && CameraIsFinite(*replacement)) {
        WriteGameBytes(at, &*replacement, sizeof(PingCamera));
    }
}

} // namespace Core::Quillmoor::Coop
