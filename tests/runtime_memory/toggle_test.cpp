/*
 * Rewrites the toggle file while the runtime watches it, and checks the published mask, the region
 * cache's hit count and the lines printed. The steps build on one another: each wait lets the mask
 * settle before the next rewrite, and the hit counts are differences from the counts taken before.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "test_support.h"
#include "support/test_time.h"

namespace {

using namespace MemoryTest;

// Polls every 10 ms until the mask has the wanted value or the time limit passes. It returns at
// once if the mask already has that value.
bool WaitForMask(uint64_t mask) {
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        if (__atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_ACQUIRE) == mask) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string MaskLines(const std::string& out) {
    std::string lines;
    size_t pos = 0;
    while ((pos = out.find("Runtime: disabled optimizations", pos)) != std::string::npos) {
        const size_t end = out.find('\n', pos);
        lines += out.substr(pos, end - pos + 1);
        pos = end;
    }
    return lines;
}

TEST(ToggleFile, SwitchesTheRegionCacheOffAndOn) {
    // Read when the hooks are registered; the watcher keeps running with it.
    static QmTest::TempDir dir;
    const std::string path = (dir / "toggle.txt").string();
    ASSERT_EQ(::setenv("QM_TOGGLE_FILE", path.c_str(), 1), 0);
    QmTest::WriteFile(path, "1\n");
    DirectBlock block(kPage);
    uint8_t* view = block.Map(0, kPage);
    ASSERT_NE(view, nullptr);
    const uint64_t address = reinterpret_cast<uint64_t>(view);

    // Failures inside the capture would vanish with it: collect, check after.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
    const bool off = WaitForMask(1);
    const uint64_t hits = Runtime::Memory::ThisThreadCacheHits();
    const bool clamp_off = runtime_memory_clamp(address, 16) == 16 &&
                           runtime_memory_clamp(address, 16) == 16;
    // The counter belongs to this thread and keeps growing, so the count taken before the two
    // clamp calls is subtracted.
    const uint64_t hits_off = Runtime::Memory::ThisThreadCacheHits() - hits;

    QmTest::WriteFile(path, "0");
    const bool on = WaitForMask(0);
    const bool clamp_on = runtime_memory_clamp(address, 16) == 16 &&
                          runtime_memory_clamp(address, 16) == 16;
    // Subtracting both earlier parts leaves the hits of the last two clamp calls.
    const uint64_t hits_on = Runtime::Memory::ThisThreadCacheHits() - hits - hits_off;

    // A second registration starts no second watcher; unreadable text is 0.
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
    QmTest::WriteFile(path, "not a number");
    const bool text_zero = WaitForMask(0);
    QmTest::WriteFile(path, "18446744073709551615");
    const bool all = WaitForMask(~0ull);
    std::remove(path.c_str());
    const bool missing_zero = WaitForMask(0);
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(off && on && text_zero && all && missing_zero) << out;
    EXPECT_TRUE(clamp_off && clamp_on);
    EXPECT_EQ(hits_off, 0u);  // every call took the lock
    EXPECT_EQ(hits_on, 2u);
    // Five waits but four lines: the unreadable text leaves the mask at 0, and a line is expected
    // for a change alone. The third number is 2^64 - 1, the value of ~0ull.
    EXPECT_EQ(MaskLines(out),
              "Runtime: disabled optimizations mask=1\n"
              "Runtime: disabled optimizations mask=0\n"
              "Runtime: disabled optimizations mask=18446744073709551615\n"
              "Runtime: disabled optimizations mask=0\n");
}

} // namespace
