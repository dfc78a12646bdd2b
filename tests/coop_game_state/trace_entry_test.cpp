// The common trace-site handler with the capture open: hit bounds, the site
// filters, the responder-bell pair, the Info lines, capture lines that jq
// reads, a write failure; and the capture writers over fixture memory.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "runtime/thread/thread.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::GuestRegisterSnapshot;
using u64 = std::uint64_t;

// Reads the file anew on each call, while the capture may still be open. The counts in these tests
// therefore depend on an entry having reached the file by the time TraceEntry returns. A file that
// can't be opened gives an empty list.
std::vector<std::string> Lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each test gets its own game memory, world and capture file, but Coop::site_hits belongs to the
// process and isn't reset here. Tests that expect absolute hit numbers, such as those for sites 0,
// 4 and 62, need to run before EveryCaptureLineIsJson, which hits the sites in turn.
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
        // The world was built on *game, so it is destroyed first, and the capture is closed before
        // either goes away.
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
    // The first 64 hits are written. One more and then 234 bring the counter to 299 without a
    // line, so the next hit is number 300 and is written again. This works out because no earlier
    // test has touched site 0.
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
    // The word at 0x18 now differs from the one it is compared with. The object stays the same for
    // all 2048 hits and each is written, so the filter looks at the difference within the object,
    // not at a change since the previous hit. Hit 2049 is past the bound and no multiple of 300.
    world->Put<u64>(object + 0x18, 1);
    EXPECT_EQ(Hit(67, s, 2048), 2048u);
    EXPECT_EQ(Hit(67, s), 0u);

    EXPECT_EQ(Hit(149, s), 0u);
    // There is nothing to compare here: a call without registers just has to return.
    Coop::TraceEntry(0, nullptr);
}

TEST_F(TraceEntry, GoodsFiltersOfTheItemSites) {
    GuestRegisterSnapshot s{};
    for (const u64 site : {71, 72, 74, 75}) {
        s.rsi = 150;
        EXPECT_EQ(Hit(site, s), 0u) << site;
        // The upper half of the register is filled with ones to show that the goods id is taken
        // from the low 32 bits. The id 205 passes the filter and 150 doesn't.
        s.rsi = 0xFFFFFFFF00000000 | 205;
        EXPECT_EQ(Hit(site, s), 1u) << site;
    }
    // Site 73 reads the goods id in the game's frame, here this thread's stack.
    std::int32_t frame[64] = {};
    frame[0] = 150;
    // The handler finds the id at rbp - 0xD8, so rbp is set 0xD8 bytes above frame[0]. That is
    // byte 216 of a 256-byte array, still inside it.
    s.rbp = reinterpret_cast<u64>(&frame[0]) + 0xD8;
    EXPECT_EQ(Hit(73, s), 0u);
    frame[0] = 205;
    EXPECT_EQ(Hit(73, s), 1u);
    // Subtracting 0xD8 from 0x40 would wrap around to a huge address, so such a frame has to be
    // refused before anything is read.
    s.rbp = 0x40;
    EXPECT_EQ(Hit(73, s), 0u) << "a frame below 0xD8";

    // Site 112 leaves out the two callers of the warp floor step.
    u64 stack_top = game->base() + 0x18BEE67;
    // At a function's entry rsp points to the return address, which this local variable plays
    // here.
    s.rsp = reinterpret_cast<u64>(&stack_top);
    EXPECT_EQ(Hit(112, s), 0u);
    stack_top = game->base() + 0x18BEF34;
    EXPECT_EQ(Hit(112, s), 0u);
    // This address lies between the two excluded ones and is still written, so the filter compares
    // exact return addresses and not a range.
    stack_top = game->base() + 0x18BEF00;
    EXPECT_EQ(Hit(112, s), 1u);
}

TEST_F(TraceEntry, ResponderBellPairMatchesOneThreadAndFrame) {
    GuestRegisterSnapshot entry{};
    entry.r12 = 0xE1;
    entry.rbp = 0x7000;
    GuestRegisterSnapshot result{};
    result.rbp = 0x7000;

    // Site 78 remembers the frame pointer for the calling thread, and site 79 writes its line when
    // the same thread comes back with the same rbp.
    EXPECT_EQ(Hit(78, entry), 1u);
    // The thread is joined before the file is read, so its hit is over by then. The one line
    // counted below is the one from site 78.
    std::thread([&] {
        runtime_thread_attach_host("other");
        Coop::TraceEntry(79, &result);
    }).join();
    EXPECT_EQ(Lines(capture).size(), 1u) << "another thread has no remembered frame";
    GuestRegisterSnapshot elsewhere = result;
    elsewhere.rbp = 0x7100;
    // A result from a different frame leaves the remembered one in place; otherwise the matching
    // result that follows would find nothing.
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
    // Starting from a counter of 0, hits 1 to 8, 300 and 600 are logged, which makes the ten lines
    // expected below. Hits 9 to 64 go to the capture without a log line.
    Hit(4, s, 600);
    const std::string log = ::testing::internal::GetCapturedStderr();
    int lines = 0;
    // The first search names the site but the later ones don't, so an entry line of another site
    // would raise the count and fail the test.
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
    // Site 62 also runs the co-op tick. With the capture closed the hit still counts and the
    // tick's parts still show up in the report, so neither may depend on an open capture file.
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
    // Each frame holds the next frame's address and, 8 bytes on, its return address. frames[0]
    // leads to frames[4], whose own link is 0 and ends the chain, so the two return addresses in
    // frames[1] and frames[5] are what the walk finds.
    frames[0] = reinterpret_cast<u64>(&frames[4]);
    frames[1] = game->base() + 0x1000;
    frames[5] = game->base() + 0x2000;
    u64 back = game->base() + 0x1946000;

    GuestRegisterSnapshot s{};
    // The value 0x12345 serves as a mark: jq selects the lines by it, and it turns up below as
    // 74565 where a writer prints rax in decimal.
    s.rax = 0x12345;
    s.rbx = world->local();
    s.rdi = object;
    s.rsi = 205;
    s.rdx = world->global();
    s.rcx = object;
    s.r12 = 0xCD;
    s.r13 = world->local();
    s.r14 = object;
    s.r15 = 0xFFFFFFFE;
    s.rbp = reinterpret_cast<u64>(&frames[0]);
    s.rsp = reinterpret_cast<u64>(&back);
    // One snapshot goes through every site. A site whose filter or bound refuses the hit writes no
    // line, so the line count is compared with jq's count and not with kTraceSiteCount.
    for (u64 site = 0; site < Coop::kTraceSiteCount; ++site) {
        Coop::TraceEntry(site, &s);
    }
    const auto lines = Lines(capture);
    ASSERT_GT(lines.size(), 100u);
    // jq reads the lines one by one; each is an entry with the registers.
    const auto jq = QmTest::RunProcess(
        {"/usr/bin/jq", "-r", R"(select(.type == "entry" and .registers.rax == "0x12345") | .site)",
         capture.string()});
    // jq ends with an error at text it can't parse, and it prints one row per selected line. Equal
    // counts therefore mean that each line parsed, is an entry and carries the registers.
    EXPECT_EQ(jq.exit_code, 0) << jq.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(jq.out.begin(), jq.out.end(), '\n')), lines.size()) << jq.out;

    // The objects of a few groups, in their order at the line's top level.
    const std::string fixed = R"("type","seq","time_ms","site","offset","hit","registers",)";
    const std::pair<std::string, std::string> objects[] = {
        {"SosStatus.Update", R"("sos_status","pre_match_guest_warp","responder_resume","deferred_summon_reload")"},
        {"Warp.StageDescriptor.Finalize", R"("stage_warp_descriptor","stage_warp_state","summon_reload_state")"},
        {"CSMultiPlayerIns.CrossMapGuestHandoff", R"("cross_map_guest_handoff")"},
        {"IsValidSos.ValidityCode", R"("validity_code","condition_qwords")"},
        {"Matching2.LeaveRoom.Begin", R"("matching_leave_decision","matching_leave_object_400")"},
        {"SummonedPlacement.SelectedMap",
         R"("selected_map_id","global_qwords","sos_placement_qwords","summoned_placement_qwords","warp_qwords",)"
         R"("received_placement_qwords")"},
        {"ReceivedSummonPlacement.Set",
         R"("received_position","matching_key","received_map_id","received_map_id_parts",)"
         R"("global_qwords","sos_placement_qwords","summoned_placement_qwords","warp_qwords",)"
         R"("received_placement_qwords")"},
        {"Warp.RespawnPlacement.Apply", R"("stage_warp_task","resolved_position","resolved_facing")"},
        {"Warp.RespawnPoint.Resolve", R"("stage_warp_task")"},
        {"OnSummonResult.Empty", ""},
    };
    for (const auto& [site, keys] : objects) {
        // keys_unsorted keeps the order in which the line was written, while jq's keys would sort
        // the names and hide a change of order.
        const auto jq = QmTest::RunProcess({"/usr/bin/jq", "-r",
                                            "select(.site == \"" + site + "\") | keys_unsorted | map(@json) | join(\",\")",
                                            capture.string()});
        EXPECT_EQ(jq.out, (keys.empty() ? fixed.substr(0, fixed.size() - 1) : fixed + keys) + "\n") << site;
    }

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
    // The return address in `back` is printed relative to the game's base, whereas the frame chain
    // below holds absolute addresses.
    EXPECT_NE(stop.find(fmt::format("\"caller_offset\":\"{:#x}\"", 0x1946000)), std::string::npos) << stop;
    EXPECT_NE(stop.find(fmt::format("\"frame_chain\":[\"{:#x}\",\"{:#x}\"]", game->base() + 0x1000,
                                    game->base() + 0x2000)),
              std::string::npos)
        << stop;
    const std::string validity = find("IsValidSos.ValidityCode");
    // The previous code is r15, 0xFFFFFFFE, read as a signed 32-bit number and so -2. The current
    // one is rax, 0x12345, which is 74565.
    EXPECT_NE(validity.find("\"validity_code\":{\"previous\":-2,\"current\":74565,"),
              std::string::npos)
        << validity;
    EXPECT_NE(find("Network.Area.RegionResult").find("\"sos_area\":74565,"), std::string::npos)
        << "the area seen at site 2";
}


// ---- writing failures and sampling ------------------------------------------

TEST_F(TraceEntry, AFailedWriteClosesTheCaptureWithOneErrorLine) {
    // /dev/full can be opened, but writes to it fail for lack of space. Opening it also replaces
    // the capture that SetUp opened.
    ASSERT_TRUE(Coop::OpenCapture("/dev/full"));
    GuestRegisterSnapshot s{};
    const u64 before = Coop::site_hits[6];
    ::testing::internal::CaptureStderr();
    // Three hits bring one error line: once the failure has closed the capture, later hits find no
    // open file and stay silent, though they still count.
    for (int i = 0; i < 3; ++i) {
        Coop::TraceEntry(6, &s);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    int errors = 0;
    for (auto at = log.find("Could not write Quillmoor RE capture /dev/full; the capture is closed");
         at != std::string::npos; at = log.find("Could not write Quillmoor RE capture", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1) << log;
    EXPECT_EQ(log.find("Quillmoor RE entry"), std::string::npos) << "no entry was written: " << log;
    EXPECT_FALSE(Coop::capture_file.is_open());
    EXPECT_EQ(Coop::site_hits[6], before + 3) << "the hits still count";
}

/// The hits a site writes: the first `cap`, then every 300th. Each has a log line
/// when it is one of the first 8 or a multiple of 300.
bool SampledHit(u64 hit, u64 cap) {
    return hit <= cap || hit % 300 == 0;
}
bool LoggedHit(u64 hit) {
    return hit <= 8 || hit % 300 == 0;
}

TEST_F(TraceEntry, SamplingWritesTheFirstHitsThenEvery300th) {
    // The site counters live as long as the process: a row starts where the
    // site's counter stands (earlier cases hit site 67 up to 2049 times).
    const u64 flags = world->Allocate(0x20);
    // Gives site 67 two differing words, without which its hits would be neither counted nor
    // written.
    world->Put<u64>(flags + 0x18, 1);
    // The totals reach past the caps to test the sparse part as well: 300, 600 and 900 for site 5,
    // then 2100, 2400 and 2700 for site 67, and 2100 and 2400 for site 75.
    const struct {
        u64 site;
        u64 total;
        u64 cap;
    } cases[] = {{5, 900, 64}, {67, 2700, 2048}, {75, 2400, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        GuestRegisterSnapshot s{};
        // One snapshot serves all three rows: rdi meets the filter of site 67 and rsi that of site
        // 75.
        s.rdi = flags;
        s.rsi = 205;
        const u64 start = Coop::site_hits[c.site];
        const u64 lines_before = Lines(capture).size();
        ::testing::internal::CaptureStderr();
        // Begins at the site's present counter, so the last call is hit number c.total whatever
        // earlier tests have added.
        for (u64 i = start; i < c.total; ++i) {
            Coop::TraceEntry(c.site, &s);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::string name(Coop::Sites()[c.site].name);
        const auto jq = QmTest::RunProcess(
            {"/usr/bin/jq", "-r", "select(.site == \"" + name + "\") | .hit", capture.string()});
        ASSERT_EQ(jq.exit_code, 0) << jq.err;
        std::vector<u64> written;
        std::istringstream hits(jq.out);
        for (u64 hit; hits >> hit;) {
            written.push_back(hit);
        }
        std::vector<u64> want_written;
        std::vector<u64> want_logged;
        // Builds the expected numbers by the same two rules. If site 5 starts at 1, for example,
        // hits 2 to 64 and then 300, 600 and 900 are wanted, which makes 66 lines.
        for (u64 hit = start + 1; hit <= c.total; ++hit) {
            if (SampledHit(hit, c.cap)) {
                want_written.push_back(hit);
                if (LoggedHit(hit)) {
                    want_logged.push_back(hit);
                }
            }
        }
        EXPECT_EQ(written, want_written);
        EXPECT_EQ(Lines(capture).size() - lines_before, want_written.size());
        if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
            std::vector<u64> logged;
            const std::string mark = "Quillmoor RE entry " + name + " hit=";
            for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
                // stoull stops at the first character that is no digit, so the rest of the log
                // line does no harm.
                logged.push_back(std::stoull(log.substr(at + mark.size())));
            }
            EXPECT_EQ(logged, want_logged);
        }
    }
    // A goods id outside the traced ones neither writes nor counts.
    GuestRegisterSnapshot other{};
    other.rsi = 150;
    EXPECT_EQ(Hit(75, other), 0u);
    EXPECT_EQ(Coop::site_hits[75], 2400u);
    EXPECT_EQ(Hit(149, other), 0u);
    Coop::TraceEntry(5, nullptr);
    EXPECT_EQ(Coop::site_hits[5], 900u);
}

TEST_F(TraceEntry, AQueueNameWithQuotesAndBackslashesReadsBackThroughJq) {
    const u64 queue = world->Allocate(0x48);
    world->Put<std::uint32_t>(queue, 7);
    const std::string name = R"(say "hi" \ ok)";
    // The name is copied without a terminator, so it ends at the zero bytes that follow it. The
    // block of 0x48 bytes leaves 36 for the name after offset 0x24.
    std::memcpy(reinterpret_cast<void*>(queue + 0x24), name.data(), name.size());
    GuestRegisterSnapshot s{};
    s.rsi = queue;
    EXPECT_EQ(Hit(53, s), 1u);
    const auto jq = QmTest::RunProcess({"/usr/bin/jq", "-r", ".summon_selection | [.queue_key, .queue_name] | @tsv",
                                        capture.string()});
    EXPECT_EQ(jq.exit_code, 0) << jq.err;
    // @tsv escapes the backslash once more.
    EXPECT_EQ(jq.out, "7\tsay \"hi\" \\\\ ok\n");
    // With -j jq prints the decoded string with no escaping and no newline, so the output can be
    // compared with the stored name byte for byte.
    const auto raw = QmTest::RunProcess({"/usr/bin/jq", "-j", ".summon_selection.queue_name", capture.string()});
    EXPECT_EQ(raw.out, name);
}

// ---- the writers over fixture memory ----------------------------------------

template <typename Write>
std::string Written(Write&& write) {
    std::ostringstream out;
    write(out);
    return out.str();
}

/// Two guest pages, the second one unreadable: `edge()` is where readable memory ends.
class ReadableEdge {
public:
    ReadableEdge() {
        // A constructor can't use the ASSERT macros, so a failed mapping throws. The destructor
        // doesn't run in that case, and there is nothing to release.
        if (Runtime::Memory::map_flexible(&at_, 2 * Runtime::Memory::kPageSize, 0x03, 0) != 0) {
            throw std::runtime_error("no flexible memory");
        }
        std::memset(at_, 0, Runtime::Memory::kPageSize);
        // Protection 0 takes away all access to the second page, so it must come after the mapping
        // of both. The first page stays readable and zeroed.
        Runtime::Memory::kernel_mprotect(static_cast<char*>(at_) + Runtime::Memory::kPageSize,
                                         Runtime::Memory::kPageSize, 0);
    }
    ~ReadableEdge() { Runtime::Memory::release_flexible(at_, 2 * Runtime::Memory::kPageSize); }
    u64 edge() const { return reinterpret_cast<u64>(at_) + Runtime::Memory::kPageSize; }

private:
    void* at_ = nullptr;
};

std::string Hex(u64 value) {
    return fmt::format("\"{:#x}\"", value);
}

TEST_F(TraceEntry, ValueEncodings) {
    // Nine significant digits are enough to get the same float back, which is why 0.1f shows its
    // rounding. 123456792 just fits into nine digits, while 1e9 needs ten and switches to an
    // exponent. JSON has no infinity or NaN, so both become null.
    const std::pair<float, std::string> floats[] = {
        {1.5f, "1.5"},          {-0.25f, "-0.25"},         {0.1f, "0.100000001"},
        {1e-5f, "9.99999975e-06"}, {123456792.0f, "123456792"}, {1e9f, "1e+09"},
        {0.0f, "0"},            {std::numeric_limits<float>::infinity(), "null"},
        {std::nanf(""), "null"},
    };
    for (const auto& [value, text] : floats) {
        // A structured binding can't be captured by plain reference in a lambda before C++20,
        // hence the capture with an initializer.
        EXPECT_EQ(Written([&, &value = value](std::ostream& out) { Coop::WriteFloat(out, value); }), text) << text;
    }
    // Quotes and backslashes get a backslash, and control characters the four-digit form, the
    // newline included. The last text is given its length of 4: x, newline, y and the byte 1.
    const std::pair<std::string, std::string> texts[] = {
        {"SummonSelection.QueueInsert", R"("SummonSelection.QueueInsert")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {std::string("x\ny\x01", 4), R"("x\u000ay\u0001")"},
    };
    for (const auto& [value, text] : texts) {
        EXPECT_EQ(Written([&, &value = value](std::ostream& out) { Coop::WriteText(out, value); }), text) << text;
    }
    EXPECT_EQ(Written([](std::ostream& out) { Coop::WriteHex(out, 0); }), "\"0x0\"");
}

TEST_F(TraceEntry, SharedWritersOnFixtureMemory) {
    const u64 unreadable = CoopGame::GuestPage::Unmapped();
    const u64 words = world->Allocate(0x10);
    world->Put<u64>(words, 1);
    world->Put<u64>(words + 8, 0xABC);
    const u64 vector = world->Allocate(0x10);
    world->Put<float>(vector, 1.5f);
    world->Put<float>(vector + 4, -0.25f);
    world->Put<float>(vector + 8, std::numeric_limits<float>::infinity());
    world->Put<float>(vector + 12, std::nanf(""));
    const u64 map = world->Allocate(0x10);
    world->Put<std::uint32_t>(map, 0x0A0B0C0D);
    std::uint32_t last_mask = 0xBEEF;
    // The role masks lie 0x80 bytes apart, so this is the entry of role 33, the last one accepted
    // below. Roles -1 and 34 write nothing.
    std::memcpy(game->at(0x553D754 + 33 * 0x80), &last_mask, sizeof(last_mask));

    using Writer = std::function<void(std::ostream&)>;
    // Addresses below 0x10000 count as no object and leave the key out. From 0x10000 on the key is
    // written, and memory that can't be read shows as zeros, one for each word asked for. Map
    // parts go from the highest byte to the lowest, so 0x0A0B0C0D gives 10, 11, 12, 13.
    const std::pair<Writer, std::string> cases[] = {
        {[](std::ostream& o) { Coop::WriteQwords(o, "q", 0xFFFF, 2); }, ""},
        {[](std::ostream& o) { Coop::WriteQwords(o, "q", 0x10000, 3); }, R"(,"q":["0x0","0x0","0x0"])"},
        {[&](std::ostream& o) { Coop::WriteQwords(o, "q", unreadable, 2); }, R"(,"q":["0x0","0x0"])"},
        {[&](std::ostream& o) { Coop::WriteQwords(o, "q", words, 2); }, R"(,"q":["0x1","0xabc"])"},
        {[&](std::ostream& o) { Coop::WriteFloatVector(o, "v", vector); }, R"(,"v":[1.5,-0.25,null,null])"},
        {[&](std::ostream& o) { Coop::WriteFloatVector(o, "v", 0xFFFF); }, ""},
        {[&](std::ostream& o) { Coop::WriteMapId(o, "m", unreadable); }, R"(,"m":"0x0","m_parts":[0,0,0,0])"},
        {[&](std::ostream& o) { Coop::WriteMapId(o, "m", map); }, R"(,"m":"0xa0b0c0d","m_parts":[10,11,12,13])"},
        {[&](std::ostream& o) { Coop::WriteU32(o, "u", map); }, R"(,"u":"0xa0b0c0d")"},
        {[](std::ostream& o) { Coop::WriteRoleSelectionMask(o, "r", -1); }, ""},
        {[](std::ostream& o) { Coop::WriteRoleSelectionMask(o, "r", 34); }, ""},
        {[](std::ostream& o) { Coop::WriteRoleSelectionMask(o, "r", 33); }, R"(,"r":"0xbeef")"},
        {[](std::ostream& o) { Coop::WriteRoleSelectionMask(o, "r", 0); }, R"(,"r":"0x0")"},
        {[](std::ostream& o) { Coop::WritePlayerItemState(o, 0); }, R"("player":"0x0")"},
        {[](std::ostream& o) { Coop::WriteObjectState(o, 0xFFFF); }, ""},
        {[](std::ostream& o) { Coop::WriteStageWarpState(o, 0); }, ""},
        {[](std::ostream& o) { Coop::WritePlacementState(o, 0); }, ""},
    };
    for (const auto& [write, text] : cases) {
        EXPECT_EQ(Written(write), text);
    }
}

TEST_F(TraceEntry, EffectListsEndAtASelfLinkAndAfter512Nodes) {
    const u64 character = world->Allocate(0x200);
    const u64 manager = world->Allocate(0x40);
    world->Put<u64>(character + 0x1C8, manager);
    world->Put<std::uint32_t>(manager + 0x20, 5);
    const u64 descriptor = world->Allocate(0x160);
    const u64 special = world->Allocate(0x160);
    world->Put<std::uint16_t>(special + 0x156, 189);
    // Builds one list node: flags at 0x1C, effect id at 0x40, effect descriptor at 0x48. The link
    // to the next node is at 0x58 and is set by the caller. The special state comes from the
    // descriptor, at 0x156.
    const auto node = [&](std::int32_t id, u64 effect, std::uint32_t flags) {
        const u64 at = world->Allocate(0x60);
        world->Put<std::int32_t>(at + 0x40, id);
        world->Put<u64>(at + 0x48, effect);
        world->Put<std::uint32_t>(at + 0x1C, flags);
        return at;
    };
    // Skipped by its flags, listed by its id, listed by its special state and linked to itself.
    const u64 skipped = node(9004, descriptor, 0x2);
    const u64 listed = node(9003, descriptor, 0);
    const u64 last = node(42, special, 0);
    world->Put<u64>(manager + 8, skipped);
    world->Put<u64>(skipped + 0x58, listed);
    world->Put<u64>(listed + 0x58, last);
    // A node that links to itself ends the list. Without that stop the entry with id 42 would be
    // repeated up to the node limit.
    world->Put<u64>(last + 0x58, last);
    EXPECT_EQ(Written([&](std::ostream& o) { Coop::WriteMultiplayerEffects(o, character); }),
              R"(,"multiplayer_effects":{"manager":)" + Hex(manager) +
                  R"(,"mask":"0x5","entries":[{"effect_id":9003,"special_state":0},{"effect_id":42,"special_state":189}]})");

    u64 previous = 0;
    for (int i = 0; i < 600; ++i) {
        const u64 at = node(9003, descriptor, 0);
        // The first node replaces the head at manager + 8, which drops the short list from above.
        // Each later node is hung on the one before it.
        world->Put<u64>(previous == 0 ? manager + 8 : previous + 0x58, at);
        previous = at;
    }
    const std::string long_list = Written([&](std::ostream& o) { Coop::WriteMultiplayerEffects(o, character); });
    // The fragment starts with a comma, so a dummy key goes in front to make it an object. It is
    // passed as an argument of the shell, which therefore doesn't interpret its quotes.
    EXPECT_EQ(QmTest::RunProcess({"/bin/sh", "-c", "printf '%s' \"$1\" | /usr/bin/jq '.multiplayer_effects.entries | length'",
                                  "sh", "{\"x\":0" + long_list + "}"})
                  .out,
              "512\n");
    EXPECT_EQ(Written([](std::ostream& o) { Coop::WriteMultiplayerEffects(o, 0); }), "");
}

TEST_F(TraceEntry, MatchingLeaveViewsByReadableBytesAndFrameChains) {
    const ReadableEdge edge;
    GuestRegisterSnapshot s{};
    const auto decision = [&](u64 site) {
        return Written([&](std::ostream& o) { Coop::WriteMatchingLeaveDecision(o, Coop::Sites()[site], s); });
    };
    // The view at site 21 needs 648 readable bytes. Here they end exactly at the edge; at 647, one
    // byte short, the object's fields are left out but the map and the frame chain remain.
    s.rdi = edge.edge() - 648;
    const std::string whole = decision(21);
    EXPECT_NE(whole.find("\"multi_play_state\":0,"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("vtable"), std::string::npos) << whole;
    s.rdi = edge.edge() - 647;
    const std::string short_of_it = decision(21);
    const auto map_at = short_of_it.find("\"current_map\":");
    ASSERT_NE(map_at, std::string::npos);
    const auto chain_at = short_of_it.find(",\"frame_chain\":[]}");
    ASSERT_NE(chain_at, std::string::npos) << short_of_it;
    // The first comma after the map's value has to be the one before the chain, which proves that
    // no field was written in between.
    EXPECT_EQ(short_of_it.find(',', map_at), chain_at) << "nothing between the map and the chain: " << short_of_it;
    // Site 23 reads further into the object, and with 1120 readable bytes it adds the vtable, the
    // matching state and the room id.
    s.rdi = edge.edge() - 1120;
    const std::string leave = decision(23);
    EXPECT_NE(leave.find(R"(,"vtable":"0x0","matching_state":0,"room_id":"0x0","frame_chain":[]})"),
              std::string::npos)
        << leave;
    EXPECT_NE(leave.find(",\"matching_leave_object_400\":["), std::string::npos) << leave;

    // Frames: down, more than 1 MiB up, and ten good ones.
    const u64 frames = world->Allocate(0x400);
    const u64 first = frames + 0x100;
    world->Put<u64>(first + 8, 0x111);
    s.rdi = 0;
    s.rbp = first;
    // The walk goes on only to a higher frame at most 1 MiB away. A lower one, one at 0x100001
    // bytes and a link to itself each end it, after the return address of the current frame has
    // been listed.
    const std::pair<u64, std::string> chains[] = {
        {frames, R"("frame_chain":["0x111"])"},
        {first + 0x100001, R"("frame_chain":["0x111"])"},
        {first, R"("frame_chain":["0x111"])"},
    };
    for (const auto& [next, text] : chains) {
        world->Put<u64>(first, next);
        EXPECT_NE(decision(22).find(text), std::string::npos) << decision(22);
    }
    // Ten well-formed frames 0x20 bytes apart, with return addresses 1 to 10. The chain stops
    // after eight.
    for (u64 i = 0; i < 10; ++i) {
        world->Put<u64>(frames + i * 0x20, frames + (i + 1) * 0x20);
        world->Put<u64>(frames + i * 0x20 + 8, i + 1);
    }
    s.rbp = frames;
    EXPECT_NE(decision(22).find(R"("frame_chain":["0x1","0x2","0x3","0x4","0x5","0x6","0x7","0x8"]})"),
              std::string::npos)
        << decision(22);
    s.rbp = 0;
    EXPECT_NE(decision(22).find(R"("frame_chain":[]})"), std::string::npos);
}

TEST_F(TraceEntry, GetSosSummonTypes) {
    const u64 object = world->Allocate(0x130);
    const u64 types = world->Allocate(80);
    // Twenty values from -2 to 17. The writer lists at most 16 of them, so the expected list ends
    // at 13.
    for (std::int32_t k = 0; k < 20; ++k) {
        world->Put<std::int32_t>(types + 4 * k, k - 2);
    }
    const auto get_sos = [&](u64 begin, u64 current, u64 end) {
        world->Put<u64>(object + 0xD0, begin);
        world->Put<u64>(object + 0xD8, current);
        world->Put<u64>(object + 0xE0, end);
        return Written([&](std::ostream& o) { Coop::WriteGetSosState(o, object); });
    };
    const std::string tail = R"("request_active":0,"retry_count":0})";
    // This range covers 6 bytes, which is no whole number of 4-byte types. The three pointers are
    // still printed, but no list of types.
    EXPECT_EQ(get_sos(0x10000, 0x10006, 0x10010),
              R"(,"get_sos":{"begin":"0x10000","current":"0x10006","end":"0x10010",)" + tail);
    EXPECT_EQ(get_sos(types, types + 80, types + 80),
              R"(,"get_sos":{"begin":)" + Hex(types) + ",\"current\":" + Hex(types + 80) + ",\"end\":" +
                  Hex(types + 80) + R"(,"summon_types":[-2,-1,0,1,2,3,4,5,6,7,8,9,10,11,12,13],)" + tail);
    // Types are listed when begin, current and end are in ascending order. The pointers are
    // swapped here one way and then the other to break each half of that rule.
    EXPECT_EQ(get_sos(types, types + 8, types + 4).find("summon_types"), std::string::npos) << "current past end";
    EXPECT_EQ(get_sos(types + 8, types, types + 80).find("summon_types"), std::string::npos) << "current before begin";
    EXPECT_EQ(get_sos(0, 0, 0).find("summon_types"), std::string::npos);
    EXPECT_EQ(Written([](std::ostream& o) { Coop::WriteGetSosState(o, 0); }), "");
}

TEST_F(TraceEntry, StageWarpMapIdsAndTheAcknowledgeFrame) {
    GuestRegisterSnapshot s{};
    const auto warp = [&](u64 site) {
        return Written([&](std::ostream& o) { Coop::WriteStageWarp(o, Coop::Sites()[site], s); });
    };
    const std::pair<std::int64_t, std::string> bonfires[] = {
        {1234567, R"("warp_info_id":1234567,"derived_map_parts":[12,3,0,0])"},
        {-1234567, R"("warp_info_id":-1234567,"derived_map_parts":[-12,-3,0,0])"},
    };
    for (const auto& [w, text] : bonfires) {
        // The id arrives in the low 32 bits with zeros above, so the writer has to read it as
        // signed to get -1234567 back. The parts are decimal digits of the id, 12 and then 3 for
        // 1234567, and both keep its sign.
        s.rsi = static_cast<std::uint32_t>(w);
        EXPECT_NE(warp(114).find(R"({"source":"bonfire_event",)" + text), std::string::npos) << warp(114);
    }
    // Each of the four registers gives its low byte to the map id. 0x1234 therefore counts as
    // 0x34, which is 52, and the id becomes 0x34150102.
    s.rsi = 0x1234;
    s.rdx = 0x15;
    s.rcx = 0x01;
    s.r8 = 0x02;
    s.r9 = 0xFFFFFFFF;
    EXPECT_NE(warp(113).find(R"({"source":"event","map_id":"0x34150102","map_parts":[52,21,1,2],"warp_info_id":-1,)"),
              std::string::npos)
        << warp(113);

    s = {};
    const auto acknowledge = [&](u64 rbp) {
        s.rbp = rbp;
        return Written([&](std::ostream& o) { Coop::WriteStageWarpAcknowledge(o, s); });
    };
    // The flag is read at rbp - 0x198. This rbp gives 0xFFFF, just below the lowest address
    // accepted, so the key is missing. One higher gives 0x10000, where the key appears as false.
    EXPECT_EQ(acknowledge(0x10197), R"(,"stage_warp_acknowledge":{"state":"0x0"})");
    EXPECT_EQ(acknowledge(0x10198), R"(,"stage_warp_acknowledge":{"state":"0x0","will_clear_request":false})");
    const u64 frame = world->Allocate(0x200);
    world->Put<std::uint8_t>(frame, 1);
    EXPECT_EQ(acknowledge(frame + 0x198), R"(,"stage_warp_acknowledge":{"state":"0x0","will_clear_request":true})");
}

TEST_F(TraceEntry, BellEffectsPlacementAndTheManagerArea) {
    const u64 character = world->Allocate(0x200);
    const u64 manager = world->Allocate(0x40);
    world->Put<u64>(character + 0x1C8, manager);
    const std::string effects = R"("multiplayer_effects":{"manager":)" + Hex(manager) + R"(,"mask":"0x0","entries":[]})";
    GuestRegisterSnapshot s{};
    s.r14 = character;
    s.r12 = 205;
    const std::string responder = Written([&](std::ostream& o) {
        Coop::WriteResponderBellAvailability(o, Coop::Sites()[78], s, 205);
    });
    EXPECT_NE(responder.find(R"("resolved_goods_id":205},)" + effects), std::string::npos) << responder;
    // In the responder's fragment the effects follow the closed object as a key of their own. The
    // bell's fragment below has them inside its object, so a brace comes after them.
    EXPECT_EQ(responder.substr(responder.size() - effects.size()), effects);
    const std::string bell = Written([&](std::ostream& o) { Coop::WriteBellAvailability(o, Coop::Sites()[76], s); });
    EXPECT_NE(bell.find(R"("player":)" + Hex(character) + "," + effects + "}"), std::string::npos) << bell;
    EXPECT_EQ(bell.back(), '}');

    const auto validation = [&] {
        return Written([&](std::ostream& o) { Coop::WriteWorldStateValidation(o, Coop::Sites()[142], s); });
    };
    // The area shows three cases apart: -1 when the global pointer is null, 0 when it points to
    // memory that can't be read, and otherwise the number at 0xA80.
    CoopGame::SetGlobal(*game, 0x553B120, 0);
    EXPECT_NE(validation().find("\"manager_area\":-1,"), std::string::npos) << validation();
    CoopGame::SetGlobal(*game, 0x553B120, CoopGame::GuestPage::Unmapped());
    EXPECT_NE(validation().find("\"manager_area\":0,"), std::string::npos) << validation();
    const u64 root = world->Allocate(0xB00);
    world->Put<std::int32_t>(root + 0xA80, 17);
    CoopGame::SetGlobal(*game, 0x553B120, root);
    EXPECT_NE(validation().find("\"manager_area\":17,"), std::string::npos) << validation();
}

TEST_F(TraceEntry, SummonObjectsStopAtTheirBounds) {
    GuestRegisterSnapshot s{};
    const auto selection = [&](u64 site) {
        return Written([&](std::ostream& o) { Coop::WriteSummonSelection(o, Coop::Sites()[site], s); });
    };
    // A pending list whose first node is its header is empty.
    const u64 manager = world->Allocate(0x200);
    const u64 header = world->Allocate(0x20);
    world->Put<u64>(manager + 0x1A8, header);
    // The list is circular, so a header that links to itself means no items. Taking the header for
    // a first node would print a pending_item made of unrelated memory.
    world->Put<u64>(header, header);
    s.rax = manager;
    const std::string scan = selection(43);
    EXPECT_NE(scan.find(",\"request_handle\":\"0x0\",\"pending_first\":\"0x0\"}"), std::string::npos) << scan;
    EXPECT_EQ(scan.find("pending_item"), std::string::npos) << scan;

    // Queue names: printable characters up to the first other one, 36 at most.
    const u64 queue = world->Allocate(0x80);
    s.rsi = queue;
    // The literal is split after \x01 because the letters d, e and f would otherwise be read as
    // further hex digits. Its explicit length of 7 includes the control byte that cuts the name to
    // "abc".
    const std::pair<std::string, std::string> names[] = {
        {std::string("abc\x01" "def", 7), "abc"},
        {std::string(40, 'q'), std::string(36, 'q')},
        {"", ""},
    };
    for (const auto& [stored, shown] : names) {
        // Clears more than the longest name, so nothing of the 40 letters is left behind when the
        // empty name is tested.
        std::memset(reinterpret_cast<void*>(queue + 0x24), 0, 0x50);
        std::memcpy(reinterpret_cast<void*>(queue + 0x24), stored.data(), stored.size());
        EXPECT_NE(selection(53).find("\"queue_name\":\"" + shown + "\""), std::string::npos) << selection(53);
    }

    // Role codes past the role table write no role keys.
    const u64 prepared = world->Allocate(0x100);
    s.r15 = prepared;
    const auto build = [&](u64 site) {
        return Written([&](std::ostream& o) { Coop::WriteSummonBuild(o, Coop::Sites()[site], s); });
    };
    // The role code is the byte at 0x22. Code 34 is still printed as a number, but it has no entry
    // in the role table, so no mask is looked up for it.
    world->Put<std::uint8_t>(prepared + 0x22, 34);
    EXPECT_NE(build(50).find("\"role_code\":34,"), std::string::npos) << build(50);
    EXPECT_EQ(build(50).find("selection_mask"), std::string::npos) << build(50);
    world->Put<std::uint8_t>(prepared + 0x22, 33);
    EXPECT_NE(build(50).find("\"selection_mask\":"), std::string::npos) << build(50);

    // The host placement rewrite of another prepared record is not this one's.
    s.rsi = prepared;
    // The rewrite record is global and says which prepared record it belongs to. With the address
    // off by 0x10 it must be ignored; with the right address its placement is printed, where
    // everything but x is still zero.
    Coop::host_placement_rewrite.prepared = prepared + 0x10;
    EXPECT_EQ(build(45).find("host_placement_rewrite"), std::string::npos) << build(45);
    Coop::host_placement_rewrite.prepared = prepared;
    Coop::host_placement_rewrite.local.x = 1.5f;
    EXPECT_NE(build(45).find(R"("host":{"packed_region":"0x0","area":0,"x":1.5,"y":0,"z":0,"heading":0}})"),
              std::string::npos)
        << build(45);
    // Resets the global record, so the address of this test's memory isn't left in it.
    Coop::host_placement_rewrite = {};
}

} // namespace
