#pragma once

// Team pings on the game side: aimed and map-screen pings asked for by the
// overlay, placed once a frame by the co-op tick (the aimed target found in
// game memory), sent to the team through the server world; the members'
// pings taken with the game's ping sound; marked enemies followed while they
// live; and the pings view the overlay draws, rebuilt every frame.

#include <optional>

#include "common/types.h"

namespace Core::Quillmoor {
struct PingCamera;
} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// The game camera record's place: image + 0x553E860 -> + 0x2830 -> + 0x10.
inline constexpr u64 kPingCameraRoot = 0x553E860;
inline constexpr u64 kPingCameraLink = 0x2830;
inline constexpr u64 kPingCameraRecord = 0x10;
/// The world character manager and its walk.
inline constexpr u64 kWorldCharacterManager = 0x553E878;
inline constexpr u64 kPingLockWord = 0x553FF18;
inline constexpr u64 kPingLockCursor = 0x553FF1C;
inline constexpr u64 kPingSoundArgument = 0x5562FD8;
inline constexpr u64 kPingSoundRoutine = 0x1774690;

/// The per-frame step of the co-op tick.
void TickPings();

/// The game camera as a ping camera, or none (every read guarded).
std::optional<PingCamera> ReadPingCamera();

/// Puts the pings' state back to its start (tests).
void ResetPingsForTest();

} // namespace Core::Quillmoor::Coop
