// The reverse-engineering trace through the co-op install entry over the
// synthetic image with the complete site table: its switch, title, version
// and folder checks, one hook on every trace site, the capture file named by
// process and start time with its header, and capture lines of hits driven
// through the image's routines that jq reads.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/fs/path_util.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "qmcoop/guest_hooks.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;

// The value is read as a switch: unset, empty and exactly "0" leave the trace off without a log
// line, while "00" turns it on, as the parameterized cases below show.
constexpr const char* kTraceSwitch = "LARKSPUR_QUILLMOOR_RE_TRACE";

// The path is looked up on every call, and it may name nothing, a folder, or, in the
// blocked-folder case, a plain file.
std::filesystem::path CaptureFolder() {
    return Common::FS::GetUserPath(Common::FS::PathType::CapturesDir) / "quillmoor-re";
}

std::vector<std::filesystem::path> Captures() {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The overload with an error code does not throw when the path is missing. A plain file gives
    // false as well, so both states count as no captures, and the iterator below, which would
    // throw on them, is not reached.
    if (!std::filesystem::is_directory(CaptureFolder(), error)) {
        return files;
    }
    for (const auto& entry : std::filesystem::directory_iterator(CaptureFolder())) {
        files.push_back(entry.path());
    }
    return files;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

/// One install of a fresh image as start-up makes it.
struct TraceInstall {
    // An empty optional removes the variable from the environment, which is a different case from
    // a variable set to an empty string.
    std::optional<std::string> trace_switch = "1";
    // An empty optional is the case in which the install reports the version as Unknown.
    std::optional<std::string> version = "01.09";
    std::optional<u64> broken_site; ///< a trace site whose bytes the image does not hold
    bool blocked_folder = false;    ///< a file stands where the capture folder goes
};

class ReTraceInstall : public ::testing::Test {
protected:
    // gtest calls this once for each suite, and the parameterized suite inherits it. A process
    // that runs both suites therefore needs the fault handler install to return 0 the second time
    // too.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    // The environment belongs to the whole process, so a switch left set would reach the next
    // test. AnotherTitleIsIgnoredWithAWarning sets only the trace switch and relies on the co-op
    // one being gone.
    void TearDown() override {
        ::unsetenv(kTraceSwitch);
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    }

    /// Returns what the install logged.
    std::string Install(const TraceInstall& how) {
        runtime_thread_attach_host("game");
        // The co-op state sits in globals such as capture_path, which outlive a test, so it is
        // cleared before each install. The cases without a capture expect that path to be empty.
        CoopGame::ClearCoopState();
        ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
        if (how.trace_switch) {
            ::setenv(kTraceSwitch, how.trace_switch->c_str(), 1);
        } else {
            ::unsetenv(kTraceSwitch);
        }
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", how.version);
        std::vector<CoopGame::Site> sites = CoopGame::GameSites();
        if (how.broken_site) {
            // broken_site is an index into the trace's own table, while the image is built from a
            // separate list, so the row is found there by offset and name together.
            const Coop::TraceSite& row = Coop::Sites()[*how.broken_site];
            for (CoopGame::Site& site : sites) {
                if (site.offset == row.offset && site.name == row.name) {
                    // Inverting all bits guarantees a different byte whatever it was: 0x41 becomes
                    // 0xBE. This happens before the image is built, so the install meets the wrong
                    // byte from the start.
                    site.bytes.back() ^= 0xFF;
                }
            }
        }
        if (how.blocked_folder) {
            // Only the parent is created, because the last path component has to be free for the
            // plain file that makes creating the folder fail.
            std::filesystem::create_directories(CaptureFolder().parent_path());
            std::ofstream(CaptureFolder()) << "not a folder";
        }
        // The image is kept in the fixture because tests read its bytes and call its hooked
        // routines after Install has returned.
        game = std::make_unique<CoopGame::MappedGame>(sites);
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
};

/// The capture's lines as jq prints them one by one (-c); none when jq refuses the file.
std::optional<std::vector<std::string>> JqLines(const std::filesystem::path& file) {
    // With -c jq prints each JSON value on one line of its own, so the number of output lines is
    // the number of values in the file.
    const auto jq = QmTest::RunProcess({"/usr/bin/jq", "-c", ".", file.string()});
    // jq may already have printed good values when it meets a broken one, so a failing exit code
    // discards the whole output.
    if (jq.exit_code != 0) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::istringstream in(jq.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Counts raw lines without parsing them. Compared with the size of JqLines, it shows that each
// value takes exactly one line. A final newline adds nothing: "a\nb\n" and "a\nb" both give 2.
std::size_t FileLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
    }
    return n;
}

/// The site whose known bytes end inside an instruction (shl esi, imm8 without
/// its immediate): the hook's jump would cover a byte nobody checked.
constexpr u64 kSiteWithoutWholeInstructions = 113;
/// The sites that the co-op layer hooks with its own steps.
constexpr u64 kCoopHookSites[] = {21, 45, 62, 92, 101, 102, 103, 104, 116, 118};

TEST_F(ReTraceInstall, EverySiteWithWholeInstructionsIsHookedAndTheCaptureHasItsHeader) {
    const std::string log = Install({});
    const auto files = Captures();
    // This has to be an ASSERT, since files[0] is read in the rest of the test.
    ASSERT_EQ(files.size(), 1u) << log;
    const std::string name = files[0].filename().string();
    // The title is in lower case and version 01.09 becomes 109. For process 4242 the prefix is
    // "cusa99901-109-p4242-", 20 characters long.
    const std::string prefix = fmt::format("cusa99901-109-p{}-", ::getpid());
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - 6), ".jsonl") << name;
    // The 6 is the length of ".jsonl". In a name of 39 characters with a prefix of 20, the 13
    // characters between them are the start time.
    const std::string millis = name.substr(prefix.size(), name.size() - prefix.size() - 6);
    EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << name;
    // The bound tells milliseconds from seconds: a present-day count of seconds is near 1.7
    // billion and would fail. An empty number passes the digit check above, but std::stoll throws
    // on it.
    EXPECT_GT(std::stoll(millis), 1'600'000'000'000LL);

    const Coop::TraceSite& skipped = Coop::Sites()[kSiteWithoutWholeInstructions];
    // Exactly one such line means that no other site was skipped, which agrees with the 148 of 149
    // reported further down.
    EXPECT_EQ(Count(log, "Quillmoor RE hook "), 1u) << log;
    EXPECT_NE(log.find(fmt::format("Quillmoor RE hook {} at {:#x} skipped: its known bytes (6) hold no whole "
                                   "instructions for the hook's jump",
                                   skipped.name, game->base() + skipped.offset)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Quillmoor RE trace installed 148/149 hooks; capture=" + files[0].string()),
              std::string::npos)
        << log;
    // The answer is false even with 148 hooks in place and a capture file open, so it does not
    // tell whether tracing is running.
    EXPECT_FALSE(Coop::ReverseEngineeringTraceInstalled());
    EXPECT_EQ(Coop::capture_path, files[0].string());
    // Only the first count entries of expected are known bytes, so the comparison stops there. It
    // shows that a skipped site is left unwritten.
    EXPECT_EQ(game->Bytes(skipped.offset, skipped.count),
              std::vector<std::uint8_t>(skipped.expected.begin(), skipped.expected.begin() + skipped.count));
    // The site that ends in a relative branch is hooked over the run before it.
    const Coop::TraceSite& branch = Coop::Sites()[121];
    // 0xE9 is the x86 jump with a 32-bit displacement, five bytes in all. The six bytes after it
    // are still the original conditional jump, whose displacement 0x9D counts from its own address
    // and would be wrong if the instruction were moved as it is.
    EXPECT_EQ(*game->at(branch.offset), 0xE9);
    EXPECT_EQ(game->Bytes(branch.offset + 5, 6), std::vector<std::uint8_t>({0x0F, 0x84, 0x9D, 0x00, 0x00, 0x00}));

    const auto header = QmTest::RunProcess(
        {"/usr/bin/jq", "-c",
         "select(.type == \"header\") | [.title, .app_version, .image_base, .process_id, .site_count, "
         ".summon_build_host_placement_hook, .healing_fountain_host_availability_hook, (keys | length)]",
         files[0].string()});
    EXPECT_EQ(header.exit_code, 0) << header.err;
    // The whole output is compared, so a second header line would fail too. The last number fixes
    // the count of header fields at 24, so adding a field means changing it here. site_count stays
    // 149 although one site was skipped.
    EXPECT_EQ(header.out, fmt::format("[\"CUSA99901\",\"01.09\",\"{:#x}\",{},149,true,true,24]\n", game->base(),
                                      ::getpid()));

    // Hits through the image's routines: every hooked routine of the trace's
    // own sites, called with registers that point at zeroed game memory.
    CoopGame::SyntheticWorld world(*game, 2);
    // The registers of every call below point here, so that trace code following a pointer finds
    // mapped memory.
    const u64 scratch = world.Allocate(0x2000);
    const u64 queue = world.Allocate(0x48);
    world.Put<std::uint32_t>(queue, 7);
    const std::string queue_name = R"(say "hi" \ ok)";
    // The 13 characters go to + 0x24 of a 0x48-byte record, and the zeroes after them end the
    // name. Its quotes and backslash have to be escaped in the capture, or jq would refuse the
    // line.
    std::memcpy(reinterpret_cast<void*>(queue + 0x24), queue_name.data(), queue_name.size());
    std::size_t called = 0;
    for (u64 site = 0; site < Coop::kTraceSiteCount; ++site) {
        const Coop::TraceSite& row = Coop::Sites()[site];
        const bool coop_site = std::find(std::begin(kCoopHookSites), std::end(kCoopHookSites), site) !=
                               std::end(kCoopHookSites);
        // Left out are sites with the co-op layer's own steps, sites for which the image keeps no
        // call counter, and sites that do not start with a jump and so have no hook at their first
        // byte.
        if (coop_site || !game->layout().counters.contains(row.offset) || *game->at(row.offset) != 0xE9) {
            continue;
        }
        // The hit counts are globals, so the check below is on the difference made by this one
        // call.
        const u64 before = Coop::site_hits[site];
        CoopGame::CallSite(game->base() + row.offset, {.rax = scratch,
                                                       .rbx = scratch,
                                                       .r13 = scratch,
                                                       .r12 = 205,
                                                       .r14 = scratch,
                                                       .rdi = scratch,
                                                       .rsi = site == 53 ? queue : 205,
                                                       .r15 = scratch});
        // With these registers, calls at sites 73 and 79 are expected to leave the hit count as it
        // was.
        const bool filtered = site == 73 || site == 79;
        EXPECT_EQ(Coop::site_hits[site], before + (filtered ? 0 : 1)) << row.name;
        ++called;
    }
    // Guards against a loop that skips nearly everything and so checks nothing.
    EXPECT_GT(called, 60u);
    const auto lines = JqLines(files[0]);
    ASSERT_TRUE(lines) << "jq reads every line";
    EXPECT_EQ(lines->size(), FileLines(files[0]));
    // The bound leaves room for the two filtered sites: 70 calls need at least 68 lines, header
    // included.
    EXPECT_GT(lines->size(), called - 3);
    // With -j jq prints the decoded string without quotes or a newline, so the output must equal
    // the original name byte for byte. Site 53 is the only one that was given the queue record in
    // rsi.
    const auto name_back = QmTest::RunProcess(
        {"/usr/bin/jq", "-j", "select(.site == \"SummonSelection.QueueInsert\") | .summon_selection.queue_name",
         files[0].string()});
    EXPECT_EQ(name_back.out, queue_name);
}

struct InstallCase {
    std::string name;
    TraceInstall how;
    std::string logged;   ///< a line the install logs ("" for none of the trace's)
    bool capture = false; ///< a capture file is made
};

// gtest finds this overload by argument lookup and prints the case name in messages instead of the
// raw bytes of the struct.
void PrintTo(const InstallCase& c, std::ostream* out) {
    *out << c.name;
}

class ReTraceInstallCases : public ReTraceInstall, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(ReTraceInstallCases, InstallsOrStopsWithOneLine) {
    const InstallCase& c = GetParam();
    const std::string log = Install(c.how);
    if (c.logged.empty()) {
        // An empty expectation is strict: no line with the trace's prefix may appear at all, not
        // even a warning.
        EXPECT_EQ(log.find("Quillmoor RE"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(Captures().size(), c.capture ? 1u : 0u) << log;
    // The success line and the capture file must come together or not at all.
    EXPECT_EQ(log.find("Quillmoor RE trace installed") != std::string::npos, c.capture) << log;
    EXPECT_FALSE(Coop::ReverseEngineeringTraceInstalled());
    if (!c.capture) {
        // No trace hook went in: the trace's own function-entry sites hold their bytes.
        const Coop::TraceSite& row = Coop::Sites()[0];
        // Site 0 stands for the rest here: had hooks been placed before the failing check, its
        // first bytes would already be a jump.
        EXPECT_EQ(game->Bytes(row.offset, row.count),
                  std::vector<std::uint8_t>(row.expected.begin(), row.expected.begin() + row.count));
        EXPECT_TRUE(Coop::capture_path.empty());
    }
}

// The single wrong byte at site 7 and the blocked folder each stop the whole trace, unlike the
// site without whole instructions, which is only skipped. The names become part of the test names,
// so they must be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Switches, ReTraceInstallCases,
    ::testing::Values(
        InstallCase{"Unset", {.trace_switch = std::nullopt}, "", false},
        InstallCase{"Zero", {.trace_switch = "0"}, "", false},
        InstallCase{"Empty", {.trace_switch = ""}, "", false},
        InstallCase{"DoubleZero", {.trace_switch = "00"}, "Quillmoor RE trace installed 148/149 hooks", true},
        InstallCase{"Version0110",
                    {.version = "01.10"},
                    "Quillmoor RE trace requires CUSA99901 01.09; loaded version is 01.10",
                    false},
        InstallCase{"NoVersion",
                    {.version = std::nullopt},
                    "Quillmoor RE trace requires CUSA99901 01.09; loaded version is Unknown",
                    false},
        InstallCase{"OneSiteWithWrongBytes",
                    {.broken_site = 7},
                    "Quillmoor RE signature mismatch at OnEvent.CallSOS.Dispatch (0x1389a3b)",
                    false},
        InstallCase{"UncreatableFolder", {.blocked_folder = true}, "Could not create Quillmoor RE capture directory ",
                    false}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return info.param.name; });

TEST_F(ReTraceInstall, AnotherTitleIsIgnoredWithAWarning) {
    runtime_thread_attach_host("game");
    CoopGame::ClearCoopState();
    ::setenv(kTraceSwitch, "1", 1);
    // Install always writes the title CUSA99901, so this test repeats its steps with another
    // title. The co-op switch stays unset here, and the warning is still expected.
    CoopGame::WriteParamSfo(app0.path(), "CUSA00001", "01.09");
    game = std::make_unique<CoopGame::MappedGame>();
    ::testing::internal::CaptureStderr();
    qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                   app0.path().c_str());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor RE trace ignored for title CUSA00001"), std::string::npos) << log;
    EXPECT_TRUE(Captures().empty());
}

} // namespace
