// With the co-op trace on: the native packet trace's two modes in the feature
// install, the build fingerprint with every gameplay switch set, and the
// server link's events in the trace.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_features/feature_install.h"
#include "coop_game/synthetic_game.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/install/quillmoor_build_identity.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_features.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/rules/trace_files.h"
#include "model/rules/trace_record.h"
#include "support/test_time.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopFeatureTest::Entry;

bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

/// The first record of the kind with this field value in the trace files, waiting for the writer.
std::optional<Core::Quillmoor::TraceRecord> WaitForRecord(std::string_view kind, std::string_view key,
                                                         std::string_view value) {
    // The files are read again from their start on each pass, because the writer may add the
    // record at a later time than the event. A line that does not parse yet is skipped and gets
    // another chance 20 ms later.
    const std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::LogDir);
    const auto give_up = QmTest::GiveUpTime();
    while (std::chrono::steady_clock::now() < give_up) {
        // With an error code, a folder that does not exist yet gives an empty range instead of an
        // exception, and the next pass looks again.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (!entry.path().filename().string().starts_with(Core::Quillmoor::kTraceFilePrefix)) {
                continue;
            }
            std::ifstream file(entry.path());
            std::string line;
            while (std::getline(file, line)) {
                const auto record = Core::Quillmoor::ParseTraceRecord(line);
                if (record && record->kind == kind && record->Field(key) == value) {
                    return record;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Running out of time gives no record, so the caller's assertion fails instead of the test
    // hanging.
    return std::nullopt;
}

TEST(CoopFeatureTrace, NativePacketTraceModes) {
    const struct {
        const char* setting;
        const char* entry;
        const char* line; ///< null: none
    } cases[] = {
        {"1", "on", "Quillmoor native packet trace: on (unknown payloads)"},
        {"full", "on", "Quillmoor native packet trace: on (every payload)"},
        {"0", "-", nullptr},
    };
    // Each case clears the co-op state and maps a new image, so the entries checked below come
    // from its own install. The order of the cases matters: "0" has to be last for the check after
    // the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        CoopGame::ClearCoopState();
        const CoopGame::MappedGame game;
        CoopFeatureTest::PrepareImage(game);
        Coop::world_teardown_hook_installed = true;
        Coop::party_controller = Core::Quillmoor::PartyController{};
        ::setenv("LARKSPUR_QUILLMOOR_PACKET_TRACE", c.setting, 1);
        // The variable is set only around this call, so the mode has to be read while the features
        // are installed.
        const std::string log = CoopFeatureTest::InstallFeatures(game);
        ::unsetenv("LARKSPUR_QUILLMOOR_PACKET_TRACE");
        // This holds for "0" too: the setting turns off the packet trace, not the co-op trace
        // itself.
        EXPECT_TRUE(Coop::CoopTraceOn());
        EXPECT_EQ(Entry("native packet trace"), c.entry);
        if (c.line != nullptr) {
            EXPECT_TRUE(Contains(log, c.line)) << log;
        } else {
            // The part looked for is shorter than the full lines above, so any mention of the
            // packet trace in the log fails the "0" case.
            EXPECT_FALSE(Contains(log, "native packet trace")) << log;
        }
        // Another feature is on in all three cases, so the "-" of the packet trace does not come
        // from an install that did nothing.
        EXPECT_EQ(Entry("sign timers"), "on");
    }
    // The last case is "0", so the mode has to end as Off although the two cases before it turned
    // the trace on.
    EXPECT_EQ(Coop::packet_trace_mode, Core::Quillmoor::PacketTraceMode::Off);
    Coop::party_controller.reset();
}

TEST(CoopFeatureTrace, TheFingerprintStaysShortWithEverySwitchSet) {
    // Five switches of 400 characters make 2000, so the fingerprint cannot hold the values whole
    // and stay within the 255 checked below.
    const std::string long_text(400, 'x');
    const char* const switches[] = {
        "QM_RELEASE_VERSION", "LARKSPUR_QUILLMOOR_HARDER_ENEMIES", "QM_PATCH_GAMEPLAY", "QM_FPS_PRESET",
        "QM_PATCH_OTHER",
    };
    for (const char* name : switches) {
        ::setenv(name, long_text.c_str(), 1);
    }
    for (const char* name : {"LARKSPUR_QUILLMOOR_LAMP_REST", "LARKSPUR_QUILLMOOR_GUEST_AS_HOST", "QM_ONLINE_UNLOCKED_FPS"}) {
        ::setenv(name, "1", 1);
    }
    ::setenv("LARKSPUR_QUILLMOOR_REVIVE_HITS", "presses", 1);
    ::setenv("QM_MODS_ENABLED", "0", 1);
    ::testing::internal::CaptureStderr();
    // The switches have to be set before this call, as it logs the finished fingerprint: the
    // capture around it must hold the line.
    Core::Quillmoor::SetBuildIdentity("ziri100-p198", 0x1111, 0x2222, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string fingerprint = Core::Quillmoor::BuildFingerprintText();
    EXPECT_LE(fingerprint.size(), 255u) << fingerprint;
    EXPECT_TRUE(fingerprint.starts_with("qm-build 1;")) << fingerprint;
    // Ending in the separator shows that the text stops after a whole field; a plain cut would
    // likely end inside a run of x.
    EXPECT_EQ(fingerprint.back(), ';');
    // The logged text and the returned text have to be the same, so a log can be compared with
    // what the build reports.
    EXPECT_TRUE(Contains(log, "Co-op: build fingerprint " + fingerprint)) << log;
    // The environment belongs to the whole process, so every switch set above is removed again for
    // whatever runs next.
    for (const char* name : switches) {
        ::unsetenv(name);
    }
    for (const char* name : {"LARKSPUR_QUILLMOOR_LAMP_REST", "LARKSPUR_QUILLMOOR_GUEST_AS_HOST",
                             "QM_ONLINE_UNLOCKED_FPS", "LARKSPUR_QUILLMOOR_REVIVE_HITS", "QM_MODS_ENABLED"}) {
        ::unsetenv(name);
    }
}

TEST(CoopFeatureTrace, AServerLinkEventIsOneLinkLine) {
    // The trace has to be running before the event is told, or there would be no file for the
    // record to land in.
    Coop::StartCoopTrace();
    ASSERT_TRUE(Coop::CoopTraceOn());
    Core::Quillmoor::SetBuildIdentity("ziri100-p198", 1, 2, 3);
    // The event is told directly to the transport's observer, so the test needs no server and no
    // socket.
    Libraries::Net::P2PTransport::Instance().TellLinkObserver("welcome", "server 127.0.0.1 says hello");
    // The search goes by the detail text, since the trace may hold other records of the same kind.
    const auto record = WaitForRecord("link", "detail", "server 127.0.0.1 says hello");
    ASSERT_TRUE(record);
    const Core::Quillmoor::TraceFields expected{{"event", "welcome"}, {"detail", "server 127.0.0.1 says hello"}};
    // The whole field list is compared, so a field too many fails just as a missing one does.
    EXPECT_EQ(record->fields, expected);
}

} // namespace
