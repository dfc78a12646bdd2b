// The install entry: the game's identity from param.sfo, the start lines, the
// patch module for the hook trampolines, the crash report, then the co-op
// patches, the diagnostics trace and the Discord presence, in that order.

#include "qmcoop/qmcoop.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "emulator/core/file_format/psf.h"
#include "emulator/core/install/quillmoor_coop_install.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_build_identity.h"
#include "emulator/core/install/quillmoor_crash_reports.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/game_fingerprint.h"
#include "qmcoop/guest_hooks.h"
#include "qmcoop/qmcoop_views.h"
#include "qmcoop/ziri_discord.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;

/// A variable's value, or the fallback when it is unset or empty.
std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32];
    if (gmtime_r(&now, &parts) == nullptr ||
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        return "?";
    }
    return text;
}

void ReadParamSfo() {
    PSF* psf = Common::Singleton<PSF>::Instance();
    const std::filesystem::path folder = Coop::game_folder.empty() ? "." : Coop::game_folder;
    const std::filesystem::path path = folder / "sce_sys" / "param.sfo";
    // A missing file is said once, here, and leaves no values of an earlier one.
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(path, error);
    if (!present) {
        *psf = PSF{};
    }
    if (!present || !psf->Open(path)) {
        LOG_WARNING("Loader", "Co-op: no param.sfo at {}", path.string());
    }
    MemoryPatcher::g_game_serial = std::string(psf->GetString("TITLE_ID").value_or(""));
}

/// Hands the file hashes to the build identity; the event files' hash, 0 when unread.
u64 RecordBuildIdentity() {
    const std::filesystem::path folder = Coop::game_folder.empty() ? "." : Coop::game_folder;
    const u64 events = Core::Quillmoor::EventFilesHash(folder / "dvdroot_ps4" / "event");
    const u64 image = Core::Quillmoor::FileHash(folder / "eboot.bin");
    const char* patches_file = std::getenv("QM_PATCHES_FILE");
    const u64 patches = patches_file != nullptr ? Core::Quillmoor::FileHash(patches_file) : 0;
    Core::Quillmoor::SetBuildIdentity(Coop::kBuildIdentity, events, image, patches);
    return events;
}

void LogHookUse(u64 image_base) {
    if (const auto use = Core::PatchModuleUsage(image_base)) {
        LOG_DEBUG("Core", "Co-op: {} guest code hooks, {} of {} bytes of trampolines", use->hooks,
                  use->code_bytes, use->code_capacity);
    }
}

} // namespace

extern "C" {

void qmcoop_note_segment(uint64_t start, uint64_t size, uint32_t flags) {
    Core::NoteImageSegment(start, size, flags);
}

void qmcoop_install(void* image_base, uint64_t image_size, void* hook_area, uint64_t hook_area_size,
                    const char* application_folder) {
    Coop::game_folder = application_folder != nullptr ? application_folder : "";
    ReadParamSfo();
    const auto base = reinterpret_cast<u64>(image_base);
    MemoryPatcher::g_eboot_address = base;
    MemoryPatcher::g_eboot_image_size = image_size;
    LOG_WARNING("Loader", "Run: Revision {}", Coop::kBuildIdentity);

    const u64 events = RecordBuildIdentity();
    LOG_WARNING("Loader", "Co-op: started {} UTC, build {}, FPS preset {}, extra patches {}, event files {}",
                UtcNow(), Coop::kBuildIdentity, EnvOr("QM_FPS_PRESET", "?"), EnvOr("QM_PATCHES", "none"),
                events != 0 ? fmt::format("{:016x}", events) : std::string("unread"));

    if (hook_area != nullptr) {
        Core::RegisterPatchModule(base, image_size, hook_area, hook_area_size);
    }
    // The crash catcher sets only the terminate and abort handlers, so the
    // runtime's own fault handlers stay in charge; fatal faults reach the
    // co-op report through the runtime's fatal path.
    runtime_fault_set_crash_report(qmcoop_crash_report);
    Core::Quillmoor::InstallCrashCatcher(base, image_size);

    Core::Quillmoor::InstallRevuzadaCoopPatches();
    // The party's trophies are unlocked through the trophy library; the
    // game's own unlocks reach the trophy board through qmcoop_trophy_unlocked.
    Coop::unlock_party_trophy = &Libraries::Np::NpTrophy::UnlockTrophyFromParty;
    Core::Quillmoor::InstallReverseEngineeringTrace();
    ZiriIntegration::StartDiscordStatus();
    LogHookUse(base);
}

void qmcoop_crash_report(Platform::FaultContext* context) {
    Core::Quillmoor::WriteCrashReport(context);
}

void qmcoop_window_closing(void) {
    Core::Quillmoor::ReportFreezeOnClose(Coop::SteadyMilliseconds());
}

void qmcoop_file_opened(const char* guest_path) {
    if (guest_path != nullptr) {
        Coop::NoteSaveFileOpened(guest_path);
    }
}

} // extern "C"
