// Scripted play's run record between the pad read and the co-op tick, with
// the scripted-play units compiled under ThreadSanitizer: the co-op pad entry
// on a second thread runs the script's title steps while the test's thread
// runs the tick's two scripted-play parts. The runtime's guest address range
// cannot be reserved beside ThreadSanitizer's shadow memory, so no game image
// is mapped: the player never reaches the world and the title phase runs.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/diagnostics/quillmoor_autoplay.h"
#include "runtime/pad/coop_pad.h"
#include "support/test_time.h"

namespace {

TEST(AutoplayThreads, PadEntryOnASecondThreadBesideTheTickParts) {
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("autoplay-tsan-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(script) << "title-wait 0\ntitle-press cross 5\ntitle-wait 0.01\nlog a\n";
    ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", script.c_str(), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> overrides{0};
    ::testing::internal::CaptureStderr();
    std::thread pad([&] {
        while (!stop.load()) {
            std::uint32_t buttons = 0;
            std::uint8_t sticks[4] = {};
            overrides += qmcoop_autoplay_pad(&buttons, sticks);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        Core::Quillmoor::Coop::TickAutoplay();
        Core::Quillmoor::Coop::CheckAutoplayWatch();
        if (i % 100 == 0) {
            std::this_thread::yield();
        }
    }
    // The title steps are done once the pad has been read long enough.
    const auto deadline = QmTest::GiveUpTime();
    std::string log;
    while (std::chrono::steady_clock::now() < deadline) {
        Core::Quillmoor::Coop::TickAutoplay();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (overrides.load() > 1000) {
            break;
        }
    }
    stop = true;
    pad.join();
    log = ::testing::internal::GetCapturedStderr();
    std::filesystem::remove(script);
    ::unsetenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
    EXPECT_GT(overrides.load(), 0);
    EXPECT_NE(log.find("Quillmoor autoplay: step 1/4 title-wait 0 ok"), std::string::npos) << log;
}

} // namespace
