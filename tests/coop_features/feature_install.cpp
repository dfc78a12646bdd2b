/*
 * Prepares a synthetic game image, runs the feature install over it and measures how much of the
 * code area hooks use. A test calls PrepareImage first, because the usage figures are read from
 * the patch module it registers, then InstallFeatures, and afterwards looks up single results
 * through Entry. The two measuring functions work on scratch images of their own, so the caller's
 * image stays as it is.
 */
#include "coop_features/feature_install.h"

#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_features.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/guest_hooks.h"

namespace CoopFeatureTest {

namespace Coop = Core::Quillmoor::Coop;

namespace {

// These handlers do nothing; they give each hook kind a function of its type while the trampolines
// are measured.
void Observe(u64, const Core::GuestRegisterSnapshot*) {}
bool Override(u64, const Core::GuestRegisterSnapshot*) {
    return false;
}
bool Result(u64, Core::GuestRegisterSnapshot*) {
    return false;
}
void Edit(u64, Core::GuestRegisterSnapshot*) {}

} // namespace

// A failed ASSERT returns from this function only; the caller goes on.
void PrepareImage(const CoopGame::MappedGame& game, std::uint64_t code_area_size) {
    ASSERT_TRUE(Core::RegisterPatchModule(game.base(), CoopGame::kImageSize, game.code_area(), code_area_size));
    MemoryPatcher::g_eboot_address = game.base();
    MemoryPatcher::g_eboot_image_size = CoopGame::kImageSize;
    Coop::image_base = game.base();
}

std::string InstallFeatures(const CoopGame::MappedGame& game) {
    MemoryPatcher::g_eboot_address = game.base();
    Coop::image_base = game.base();
    ::testing::internal::CaptureStderr();
    Coop::InstallCoopFeatures(game.base(), CoopGame::kImageSize);
    return ::testing::internal::GetCapturedStderr();
}

std::uint64_t TrampolineBytes(std::span<const HookOf> hooks) {
    const CoopGame::MappedGame scratch;
    EXPECT_TRUE(Core::RegisterPatchModule(scratch.base(), CoopGame::kImageSize, scratch.code_area(),
                                          CoopGame::kCodeAreaSize));
    // The usage is a running total, so the hooks' share is the difference from this figure.
    const std::uint64_t before = Core::PatchModuleUsage(scratch.base())->code_bytes;
    for (const HookOf& hook : hooks) {
        const Core::Quillmoor::CoopSite* row = Core::Quillmoor::FindCoopSite(hook.row);
        EXPECT_NE(row, nullptr) << hook.row;
        if (row == nullptr) {
            // An unknown row is reported but not counted, so the sum comes out smaller.
            continue;
        }
        const std::vector<u8> bytes = Core::Quillmoor::HexBytes(row->original);
        const u64 site = scratch.base() + row->offset;
        bool placed = false;
        switch (hook.kind) {
        case HookKind::Observing:
            placed = Core::InstallGuestCodeHook(site, bytes, 0, Observe);
            break;
        case HookKind::Override:
            placed = Core::InstallGuestFunctionOverride(site, bytes, 0, Override);
            break;
        case HookKind::Result:
            placed = Core::InstallGuestFunctionResult(site, bytes, 0, Result);
            break;
        case HookKind::RegisterEdit:
            placed = Core::InstallGuestRegisterEditHook(site, bytes, 0, Edit);
            break;
        }
        EXPECT_TRUE(placed) << hook.row;
    }
    return Core::PatchModuleUsage(scratch.base())->code_bytes - before;
}

std::uint64_t WholeInstallBytes() {
    const CoopGame::MappedGame scratch;
    PrepareImage(scratch);
    InstallFeatures(scratch);
    const std::uint64_t used = Core::PatchModuleUsage(scratch.base())->code_bytes;
    // The install has filled process-wide state for the scratch image; it is cleared before the
    // caller's own install.
    CoopGame::ClearCoopState();
    return used;
}

std::string Entry(std::string_view feature) {
    for (const auto& result : Coop::coop_features.Results()) {
        if (result.name == feature) {
            return result.skipped ? *result.skipped : std::string("on");
        }
    }
    return "-";
}

} // namespace CoopFeatureTest
