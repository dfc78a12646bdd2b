#pragma once

// The co-op camera: spectating a party member over the shoulder and the free
// camera that flies away from the player. Both rewrite the game's camera
// record each time the game updates it: the observing hook at "camera manager
// result" (image + 0x193BE5A) finds the camera owner in r13, its camera record
// at owner + 0x128 and the 80-byte camera at + 0x10, and writes back the
// camera the model's maths make from it. The pad filter, the mouse, the
// toggles and the spectate choice may come from any thread; they meet the
// hook only through the values under one lock, which the hook holds only while
// copying them.

#include <array>
#include <span>
#include <string_view>

#include "common/types.h"
#include "model/party/spectate.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor {

// ---- Free camera ----
/// Forbidding also turns an active free camera off.
void SetFreeCameraAllowed(bool allowed);
/// The hotkey action: flips the camera when it is allowed or on; the new state.
bool ToggleFreeCamera();
/// While allowed, L3 + Square toggles the camera (both bits are then taken
/// from the buttons); while on, the pad is kept for the flight and the game is
/// handed a neutral pad. True while on.
bool FreeCameraPad(u32& buttons, std::span<u8, 4> sticks, u8& left_trigger, u8& right_trigger);
/// While spectating or flying, adds the motion to the camera's sum; true when
/// the camera took it. A motion that is not finite is refused.
bool CoopCameraMouse(float x, float y);
/// The mouse motion summed since the last take (the camera step takes it too).
std::array<float, 2> TakeCameraMouse();

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// The camera hook's site and the instruction bytes it must find there.
inline constexpr u64 kCoopCameraSite = 0x193BE5A;
/// The camera record's pointer in the camera owner, and the camera in it.
inline constexpr u64 kCameraRecordField = 0x128;
inline constexpr u64 kCameraInRecord = 0x10;

/// Toggles the free camera when forced, allowed or on; the new state.
bool ToggleFreeCameraNow(bool force);
bool FreeCameraOn();
/// The member (character id) the camera watches, 0 for none; 0 also stops the
/// pad's turn.
void SetSpectateCamera(u32 handle, std::string_view name);
/// The spectator's turn from the right stick (each -1 to 1).
void CoopCameraTurn(float x, float y);
std::array<float, 2> CameraTurn();

/// The hook handler, on the game's thread at every camera update.
void CoopCameraStep(u64 site_id, const GuestRegisterSnapshot* snapshot);

} // namespace Core::Quillmoor::Coop
