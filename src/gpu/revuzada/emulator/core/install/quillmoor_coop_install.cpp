/*
 * Decides whether the co-op layer goes into the loaded game image and, if so, installs it step by
 * step. The install stops early on a repeat call, a switch that is off, another title or version,
 * a missing hook site or an image base of 0. Only after the core sites have matched does it set
 * image_base, place the hooks, start the party controller and write the byte patches. The
 * installed flags and coop_features carry the outcome to the rest of the layer.
 */
#include "emulator/core/install/quillmoor_coop_install.h"
#include "emulator/core/diagnostics/quillmoor_change_logs.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "emulator/core/file_format/psf.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_features.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "model/rules/coop_sites.h"

namespace Core::Quillmoor {

namespace {

using namespace Coop;

constexpr std::string_view kTitle = "CUSA99901";
constexpr std::string_view kVersion = "01.09";
constexpr u64 kSummonReloadStateOffset = 0x1944F23;
constexpr u64 kHealingFountainOffset = 0x12F836E;
constexpr u64 kWorldTeardownOffset = 0x194716E;
constexpr int kCoreHookCount = 5;

// One false flag among those tested makes a later call run the install again. The range ends one
// before the end of the array, so stage_transition_keep_matching_patch_installed has no influence
// on the answer.
bool CoreAlreadyInstalled() {
    // The first twelve byte-patch flags and the five core hooks.
    const bool patches = std::all_of(std::begin(kCoreBytePatchFlags), std::end(kCoreBytePatchFlags) - 1,
                                     [](const bool* flag) { return *flag; });
    return patches && summon_build_host_placement_hook_installed &&
           cross_map_guest_handoff_hook_installed && summon_reload_state_hook_installed &&
           deferred_summon_reload_hook_installed && healing_fountain_host_availability_hook_installed;
}

/// The title quietly, the version with an Error line.
bool IsRevuzadaCoopGame() {
    if (MemoryPatcher::g_game_serial != kTitle) {
        return false;
    }
    // A param.sfo without APP_VER reads as "Unknown", which fails the comparison below and shows
    // up in the error line.
    const std::string version(Common::Singleton<PSF>::Instance()->GetString("APP_VER").value_or("Unknown"));
    if (version != kVersion) {
        LOG_ERROR("Debug", "Quillmoor revuzada patches require CUSA99901 01.09; loaded version is {}",
                  version);
        return false;
    }
    return true;
}

void LogCorePatchesEnabled() {
    // Tested first so that the patch list is not looked up for a line that would be dropped.
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        return;
    }
    LOG_INFO("Debug",
             "Quillmoor revuzada patches enabled Beckoning, Small Resonant, and Sinister Bell use, "
             "active search, cross-map candidate selection, and native summon construction with "
             "host-placement transport, guest stage handoff, retained matching during stage "
             "transitions, deferred native reload, and host lantern actions in negative and "
             "area-complete SOS regions ({} byte patches, {} hooks)",
             CoopPatchesOf("revuzada core").size(), kCoreHookCount);
}

} // namespace

void InstallRevuzadaCoopPatches() {
    if (CoreAlreadyInstalled()) {
        return;
    }
    // The switch is tested before the game, so with the switch off no version error is logged for
    // an unsupported version.
    if (!EnvFlagEnabled("LARKSPUR_QUILLMOOR_REVUZADA_COOP") || !IsRevuzadaCoopGame()) {
        return;
    }
    const u64 base = MemoryPatcher::g_eboot_address;
    const u64 size = MemoryPatcher::g_eboot_image_size;
    // Emptied before any step can add to it, so the report at the end speaks of this install
    // alone.
    coop_features = {};
    LogCoopSitesWithoutBytes();
    // The summon route's placement header is this layer's from here on, and
    // the game's leave-room calls go on its capture.
    TakeOverSummonRoutePlacement();
    Libraries::Np::NpMatching2::SetLeaveRoomTracer(&TraceMatching2LeaveRoom);
    Libraries::Np::NpMatching2::SetCallChainLogger(&LogGameCallChain);

    const TraceSite* reload_state = FindTraceSite(kSummonReloadStateOffset);
    const TraceSite* fountain = FindTraceSite(kHealingFountainOffset);
    const TraceSite* teardown = FindTraceSite(kWorldTeardownOffset);
    // All three sites are needed further down. Testing them before the first core hook is placed
    // keeps a missing site from ending the install with some of the hooks in.
    if (reload_state == nullptr || fountain == nullptr || teardown == nullptr) {
        LOG_ERROR("Debug", "Quillmoor revuzada functional hook site is missing");
        return;
    }
    if (base == 0) {
        LOG_ERROR("Debug", "Quillmoor revuzada patches lie outside the eboot image");
        return;
    }
    // On a mismatch the whole block is skipped and image_base keeps its value, but the feature
    // report below is still written.
    if (CoopSitesMatch(base, size, "revuzada core", "no revuzada co-op")) {
        image_base = base;
        // Each row ties an image offset to its trace site, the flag that records the hook and the
        // name for the log. The array size is kCoreHookCount, the number LogCorePatchesEnabled
        // reports.
        const std::array<CoreHook, kCoreHookCount> core_hooks{{
            {0x1874710, &Sites()[kSummonBuildEntrySite], &summon_build_host_placement_hook_installed,
             "cross-map host-placement"},
            {0x1E4FF3A, &Sites()[kCrossMapGuestHandoffSite], &cross_map_guest_handoff_hook_installed,
             "cross-map guest-handoff"},
            {kSummonReloadStateOffset, reload_state, &summon_reload_state_hook_installed,
             "summon-reload state"},
            {0x1872360, &Sites()[kSosStatusUpdateSite], &deferred_summon_reload_hook_installed,
             "deferred summon-reload"},
            {kHealingFountainOffset, fountain, &healing_fountain_host_availability_hook_installed,
             "healing-fountain host-availability"},
        }};
        // A failure here leaves the function at once, so neither the later steps nor the feature
        // report run.
        if (!InstallCoreHooks(base, size, core_hooks)) {
            return;
        }
        coop_features.On("revuzada core");
        InitPartyController();
        InstallSessionMemberSeams();
        InstallJoinTaskSeams();
        InstallWriteWatches();
        InstallWorldTeardownHook(base, size, *teardown);
        InstallCoopFeatures(base, size);
        // The byte patches come last, when the hooks and the party controller have been set up.
        // The summary line depends on their success.
        if (WriteRevuzadaCoreBytePatches(base)) {
            LogCorePatchesEnabled();
        }
    }
    LogCoopFeatures();
}

} // namespace Core::Quillmoor
