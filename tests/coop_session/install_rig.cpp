/*
 * Brings the process into the state the co-op install needs, then runs the install over a
 * synthetic game and returns its stderr. `PrepareCoopInstall` has to succeed first: it fills the
 * caller's game and clock, and the install works on that game's image and code area.
 */
#include "coop_session/install_rig.h"

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "np/room_rig.h"
#include "qmcoop/qmcoop.h"

namespace SessionTest {

// A failed sign-in returns early, with game and clock already replaced but the stream thread not
// held and no party set, so the caller must stop there.
bool PrepareCoopInstall(const std::filesystem::path& app0, std::unique_ptr<CoopGame::MappedGame>& game,
                        std::unique_ptr<CoopGame::FakeClock>& clock) {
    namespace Coop = Core::Quillmoor::Coop;
    CoopGame::ClearCoopState();
    ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
    CoopGame::WriteParamSfo(app0, "CUSA99901", "01.09");
    game = std::make_unique<CoopGame::MappedGame>();
    clock = std::make_unique<CoopGame::FakeClock>();
    if (!NpTest::SignInAs("Qm-1")) {
        return false;
    }
    Coop::HoldStreamThread();
    Coop::ResetServerWorldForTest();
    const std::lock_guard lock(Coop::team_mutex);
    Coop::team_party = "party-1";
    return true;
}

// GoogleTest allows one stderr capture at a time, so the caller must not be capturing already.
std::string InstallCoopCapturingLog(CoopGame::MappedGame& game, const std::filesystem::path& app0) {
    ::testing::internal::CaptureStderr();
    qmcoop_install(game.image(), CoopGame::kImageSize, game.code_area(), CoopGame::kCodeAreaSize,
                   app0.c_str());
    return ::testing::internal::GetCapturedStderr();
}

} // namespace SessionTest
