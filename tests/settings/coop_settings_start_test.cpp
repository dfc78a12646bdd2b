// The co-op options and the menu language as the process starts with them:
// QM_LANGUAGE=5 (Italian), QM_COOP_COMPASS=off, QM_COOP_COMPASS_POSITION=reticle,
// QM_COOP_PING_KEY=CapsLock, QM_COOP_FREE_CAMERA=1, QM_COOP_BLOODSTAINS=0,
// QM_COOP_TEAM_PINGS=False and an empty QM_COOP_MAP_FOG (see this program's
// CMake entry). Each test runs in its own process, so each makes the first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gpu/shim/settings/qm_coop_settings.h"

namespace {

void ExpectStartValues(const QmCoopSettings::Values& v) {
    EXPECT_EQ(v.language.load(), QmCoopSettings::Italian);
    EXPECT_FALSE(v.compass.load());
    EXPECT_EQ(v.compass_position.load(), QmCoopSettings::CompassReticle);
    EXPECT_EQ(v.ping_key.load(), 11);
    EXPECT_TRUE(v.free_camera.load());
    EXPECT_FALSE(v.bloodstains.load());
    EXPECT_TRUE(v.team_pings.load()); // "False" is not one of the off words
    EXPECT_TRUE(v.map_fog.load());    // empty keeps the start value
    EXPECT_EQ(v.map_3d.load(), 0);
}

TEST(CoopStart, FirstUseReadsTheEnvironmentOnce) {
    ASSERT_STREQ(std::getenv("QM_LANGUAGE"), "5");
    ExpectStartValues(QmCoopSettings::Get());
    EXPECT_STREQ(QmCoopSettings::MenuText("Yes", "Да"), "Sì");

    // Later changes of the environment change nothing.
    ::setenv("QM_LANGUAGE", "8", 1);
    ::setenv("QM_COOP_COMPASS", "1", 1);
    ::setenv("QM_COOP_PING_KEY", "T", 1);
    ExpectStartValues(QmCoopSettings::Get());
    EXPECT_STREQ(QmCoopSettings::MenuText("Yes", "Да"), "Sì");
    EXPECT_EQ(&QmCoopSettings::Get(), &QmCoopSettings::Get());
}

TEST(CoopStart, FirstUseFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    std::vector<const char*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] {
            seen[static_cast<std::size_t>(i)] = QmCoopSettings::MenuText("Close", "Закрыть");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const char* text : seen) {
        EXPECT_STREQ(text, "Chiudi");
    }
    ExpectStartValues(QmCoopSettings::Get());
}

} // namespace
