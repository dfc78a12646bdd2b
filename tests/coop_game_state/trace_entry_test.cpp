// The common trace-site handler with the capture open: hit bounds, the site
// filters, the responder-bell pair, the Info lines, and capture lines that
// Python's json module reads.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::GuestRegisterSnapshot;
using u64 = std::uint64_t;

std::vector<std::string> Lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class TraceEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        capture = dir / "capture.jsonl";
        ASSERT_TRUE(Coop::OpenCapture(capture.string()));
    }
    void TearDown() override {
        Coop::CloseCapture();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    /// Hits the site n times; returns how many lines the capture gained.
    std::size_t Hit(u64 site, const GuestRegisterSnapshot& s, int n = 1) {
        const std::size_t before = Lines(capture).size();
        for (int i = 0; i < n; ++i) {
            Coop::TraceEntry(site, &s);
        }
        return Lines(capture).size() - before;
    }

    QmTest::TempDir dir;
    std::filesystem::path capture;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
};

TEST_F(TraceEntry, HitsAreBoundedPerSite) {
    GuestRegisterSnapshot s{};
    EXPECT_EQ(Hit(0, s, 64), 64u);
    EXPECT_EQ(Hit(0, s), 0u) << "the 65th hit";
    EXPECT_EQ(Hit(0, s, 234), 0u);
    EXPECT_EQ(Hit(0, s), 1u) << "the 300th hit";
    EXPECT_NE(Lines(capture).back().find("\"hit\":300,"), std::string::npos) << Lines(capture).back();
    EXPECT_EQ(Coop::site_hits[0], 300u);

    // Site 67 counts only changes of the action flags, up to 2048 of them.
    const u64 object = world->Allocate(0x20);
    s.rdi = object;
    EXPECT_EQ(Hit(67, s), 0u) << "the two words are equal";
    EXPECT_EQ(Coop::site_hits[67], 0u);
    world->Put<u64>(object + 0x18, 1);
    EXPECT_EQ(Hit(67, s, 2048), 2048u);
    EXPECT_EQ(Hit(67, s), 0u);

    EXPECT_EQ(Hit(149, s), 0u);
    Coop::TraceEntry(0, nullptr);
}

TEST_F(TraceEntry, GoodsFiltersOfTheItemSites) {
    GuestRegisterSnapshot s{};
    for (const u64 site : {71, 72, 74, 75}) {
        s.rsi = 150;
        EXPECT_EQ(Hit(site, s), 0u) << site;
        s.rsi = 0xFFFFFFFF00000000 | 205;
        EXPECT_EQ(Hit(site, s), 1u) << site;
    }
    // Site 73 reads the goods id in the game's frame, here this thread's stack.
    std::int32_t frame[64] = {};
    frame[0] = 150;
    s.rbp = reinterpret_cast<u64>(&frame[0]) + 0xD8;
    EXPECT_EQ(Hit(73, s), 0u);
    frame[0] = 205;
    EXPECT_EQ(Hit(73, s), 1u);
    s.rbp = 0x40;
    EXPECT_EQ(Hit(73, s), 0u) << "a frame below 0xD8";

    // Site 112 leaves out the two callers of the warp floor step.
    u64 stack_top = game->base() + 0x18BEE67;
    s.rsp = reinterpret_cast<u64>(&stack_top);
    EXPECT_EQ(Hit(112, s), 0u);
    stack_top = game->base() + 0x18BEF34;
    EXPECT_EQ(Hit(112, s), 0u);
    stack_top = game->base() + 0x18BEF00;
    EXPECT_EQ(Hit(112, s), 1u);
}

TEST_F(TraceEntry, ResponderBellPairMatchesOneThreadAndFrame) {
    GuestRegisterSnapshot entry{};
    entry.r12 = 0xE1;
    entry.rbp = 0x7000;
    GuestRegisterSnapshot result{};
    result.rbp = 0x7000;

    EXPECT_EQ(Hit(78, entry), 1u);
    std::thread([&] {
        runtime_thread_attach_host("other");
        Coop::TraceEntry(79, &result);
    }).join();
    EXPECT_EQ(Lines(capture).size(), 1u) << "another thread has no remembered frame";
    GuestRegisterSnapshot elsewhere = result;
    elsewhere.rbp = 0x7100;
    EXPECT_EQ(Hit(79, elsewhere), 0u) << "another frame";
    EXPECT_EQ(Hit(79, result), 1u);
    EXPECT_EQ(Hit(79, result), 0u) << "the remembered frame is used once";

    entry.r12 = 0x10;
    EXPECT_EQ(Hit(78, entry), 0u) << "neither 0xE1 nor 0xCD";
}

TEST_F(TraceEntry, InfoLinesForTheFirstEightAndEvery300th) {
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        GTEST_SKIP() << "Info lines are off";
    }
    GuestRegisterSnapshot s{};
    s.rdi = 0x1234;
    ::testing::internal::CaptureStderr();
    Hit(4, s, 600);
    const std::string log = ::testing::internal::GetCapturedStderr();
    int lines = 0;
    for (auto at = log.find("Quillmoor RE entry Condition.SelfSos hit="); at != std::string::npos;
         at = log.find("Quillmoor RE entry", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 10) << log.substr(0, 1500);
    EXPECT_NE(log.find("hit=300 rdi=0x1234 rsi=0x0 rdx=0x0 capture=" + capture.string()), std::string::npos);
    EXPECT_NE(log.find("hit=600 "), std::string::npos);
}

TEST_F(TraceEntry, TheCaptureClosedWritesNothingAndTheTickStillRuns) {
    Coop::CloseCapture();
    Coop::deferred_summon_reload_hook_installed = true;
    GuestRegisterSnapshot s{};
    Coop::CoopTickParts().Report(INT64_MAX / 2, 100);
    Coop::TraceEntry(62, &s);
    EXPECT_TRUE(Lines(capture).empty());
    EXPECT_EQ(Coop::site_hits[62], 1u);
    const auto report = Coop::CoopTickParts().Report(INT64_MAX / 2, 100);
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("placement and summons avg"), std::string::npos) << *report;
    EXPECT_NE(report->find("TickLampRest avg"), std::string::npos) << *report;
}

TEST_F(TraceEntry, EveryCaptureLineIsJson) {
    const u64 object = world->Allocate(0x500);
    world->Put<std::int32_t>(object + 0x124, 3);
    world->Put<u64>(object + 0x400, 0xABCDEF);
    // A game frame chain on this thread's stack.
    u64 frames[8] = {};
    frames[0] = reinterpret_cast<u64>(&frames[4]);
    frames[1] = game->base() + 0x1000;
    frames[5] = game->base() + 0x2000;
    u64 back = game->base() + 0x1946000;

    GuestRegisterSnapshot s{};
    s.rax = 0x12345;
    s.rbx = world->local();
    s.rdi = object;
    s.rsi = 205;
    s.rdx = world->global();
    s.r12 = 0xCD;
    s.r13 = world->local();
    s.r14 = object;
    s.r15 = 0xFFFFFFFE;
    s.rbp = reinterpret_cast<u64>(&frames[0]);
    s.rsp = reinterpret_cast<u64>(&back);
    for (u64 site = 0; site < Coop::kTraceSiteCount; ++site) {
        Coop::TraceEntry(site, &s);
    }
    const auto lines = Lines(capture);
    ASSERT_GT(lines.size(), 100u);
    const std::string script =
        "import json, sys\n"
        "n = 0\n"
        "for line in open(sys.argv[1]):\n"
        "    entry = json.loads(line)\n"
        "    assert entry['type'] == 'entry' and entry['registers']['rax'] == '0x12345', line\n"
        "    n += 1\n"
        "print(n)\n";
    const auto python = QmTest::RunProcess({"/usr/bin/python3", "-c", script, capture.string()});
    EXPECT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, std::to_string(lines.size()) + "\n");

    // A few details as the lines give them.
    const auto find = [&](std::string_view site) {
        for (const auto& line : lines) {
            if (line.find(std::string("\"site\":\"") + std::string(site) + "\"") != std::string::npos) {
                return line;
            }
        }
        return std::string();
    };
    const std::string stop = find("CSMultiPlayMan.StopRequest");
    EXPECT_NE(stop.find("\"multi_play_state\":3"), std::string::npos) << stop;
    EXPECT_NE(stop.find(fmt::format("\"caller_offset\":\"{:#x}\"", 0x1946000)), std::string::npos) << stop;
    EXPECT_NE(stop.find(fmt::format("\"frame_chain\":[\"{:#x}\",\"{:#x}\"]", game->base() + 0x1000,
                                    game->base() + 0x2000)),
              std::string::npos)
        << stop;
    const std::string validity = find("IsValidSos.ValidityCode");
    EXPECT_NE(validity.find("\"validity_code\":{\"previous\":\"0xfffffffe\",\"current\":\"0x12345\""),
              std::string::npos)
        << validity;
    EXPECT_NE(find("Network.Area.RegionResult").find("\"sos_area\":74565,"), std::string::npos)
        << "the area seen at site 2";
}

} // namespace
