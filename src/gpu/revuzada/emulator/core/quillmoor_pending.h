#pragma once

// Least versions of what the co-op install calls in parts that are built
// later: the rules library's file hashes, the build identity, the party
// controller, the feature installation, the crash reports, the diagnostics
// trace and the Discord presence. Each keeps the name and meaning its owner
// gives it and does no more than the install needs until its owner lands:
// the hashes answer 0 (nothing read), the others do nothing.

#include <filesystem>
#include <string_view>

#include "common/types.h"
#include "platform/fault.h"

namespace Core::Quillmoor {

/// 64-bit hash of a file's bytes; 0 when it cannot be read.
u64 FileHash(const std::filesystem::path& file);
/// 64-bit hash over the game's event files of a folder; 0 when none can be read.
u64 EventFilesHash(const std::filesystem::path& folder);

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

/// Installs every optional co-op feature in its fixed order.
void InstallCoopFeatures(u64 image_base, u64 image_size);

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

/// Starts the co-op layer's Discord presence.
void StartDiscordStatus();

} // namespace ZiriIntegration
