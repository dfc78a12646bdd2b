#pragma once

// Least versions of what the co-op install calls in parts that are built
// later: the build identity, the party
// controller, the feature installation, the crash reports, the diagnostics
// trace and the Discord presence. Each keeps the name and meaning its owner
// gives it and does nothing until its owner lands.

#include <string_view>

#include "common/types.h"
#include "platform/fault.h"

namespace Core::Quillmoor {

/// Records this build's identity (its fingerprint and this player's hello).
void SetBuildIdentity(std::string_view label, u64 events_hash, u64 image_hash, u64 patch_hash);

/// Keeps the image range for reports and sets the terminate and SIGABRT handlers.
void InstallCrashCatcher(u64 image_base, u64 image_size);
/// Writes the crash report of a fatal fault (null for a terminate or abort).
void WriteCrashReport(Platform::FaultContext* context);

/// Installs the diagnostics trace when its switch is on.
void InstallReverseEngineeringTrace();

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// Sets up the party controller; runs before the features, whose conditions read it.
void InitPartyController();

/// Installs every optional co-op feature in its fixed order; so far only the
/// co-op trace, near the end.
void InstallCoopFeatures(u64 image_base, u64 image_size);

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

/// Starts the co-op layer's Discord presence.
void StartDiscordStatus();

} // namespace ZiriIntegration
