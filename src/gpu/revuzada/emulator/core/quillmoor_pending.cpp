#include "emulator/core/quillmoor_pending.h"

#include "emulator/core/quillmoor_trace_diag.h"

namespace Core::Quillmoor {

void SetBuildIdentity(std::string_view, u64, u64, u64) {}

void InstallCrashCatcher(u64, u64) {}

void WriteCrashReport(Platform::FaultContext*) {}

void InstallReverseEngineeringTrace() {}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

void InitPartyController() {}

void InstallCoopFeatures(u64, u64) {
    // Near the end of the feature steps: the co-op trace.
    StartCoopTrace();
}

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

void StartDiscordStatus() {}

} // namespace ZiriIntegration
