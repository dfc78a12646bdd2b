// The co-op trace through its producers and a real writer thread in temporary
// log folders; the start-up switch in child runs of this program.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {

namespace fs = std::filesystem;
using namespace Core::Quillmoor;
using namespace Core::Quillmoor::Coop;
using namespace std::chrono_literals;

// Runs the trace log with a real writer thread and judges it by reading back the files it leaves
// in a temporary folder. Because writing happens on another thread, a test traces first, then
// polls through WaitForLines or a loop of its own until the files or counters show enough, and
// only then compares text. SetupIn fixes the role and process, which makes the header line
// predictable, and Written strips the time stamps, which are not. The switch is read at start-up,
// so it is tested by running this same program again as a child with a changed environment.
std::vector<fs::path> TraceFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (IsCoopTraceFileName(entry.path().filename().string())) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Returns complete lines only: text after the last newline is left out, so a line the writer is
// still in the middle of is not compared half done. "one\ntw" gives just "one".
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    const std::string text = QmTest::ReadFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// The lines after the time stamp, all files in order.
std::vector<std::string> Written(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& file : TraceFiles(folder)) {
        for (const auto& line : Lines(file)) {
            // The stamp ends at the first space. A line without a space is kept whole, since npos
            // + 1 wraps to 0.
            out.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return out;
}

/// Waits until `count` lines (headers included) are in the folder's files.
bool WaitForLines(const fs::path& folder, std::size_t count) {
    // Each poll reads the files again from the start, so the count may span several files after a
    // rotation. Running out of time gives false instead of hanging the test.
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        if (Written(folder).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// kHeader repeats the role and process set here, so the two must change together.
CoopTraceLog::WriterSetup SetupIn(const fs::path& folder) {
    CoopTraceLog::WriterSetup setup;
    setup.folder = folder;
    setup.process = 4242;
    setup.role = "host";
    setup.wait = 20ms;
    return setup;
}

const std::string kHeader = "trace version=3 role=host process=4242";

TEST(CoopTraceLog, OffTracesNothing) {
    CoopTraceLog log;
    EXPECT_FALSE(log.On());
    log.Trace("x", {});
    const std::vector<u8> frame{'L', 'A', 'R', 'K', 0x31};
    log.TraceFrame("p2p-in", frame, 1, 2, true);
}

TEST(CoopTraceLog, ValuesEscapedFramesAndBoards) {
    QmTest::TempDir dir;
    const fs::path folder = dir / "log";
    CoopTraceLog log;
    ASSERT_TRUE(log.Start(SetupIn(folder)));
    // In a value a space becomes \s, a newline \n and the lone byte 0xc3 \xc3, which keeps the
    // entry on one line. The key is written as given: "k ey" keeps its space.
    log.Trace("note", {{"text", "a b"}, {"k ey", "line\nfeed"}, {"byte", "\xc3"}});
    const std::vector<u8> five{'L', 'A', 'R', 'K', 0x31};
    // This frame ends before the type byte and the next one has type 0x40; neither gives a line in
    // the expected text.
    const std::vector<u8> four{'L', 'A', 'R', 'K'};
    const std::vector<u8> outside{'L', 'A', 'R', 'K', 0x40, 1};
    const std::vector<u8> with_payload{'L', 'A', 'R', 'K', 0x3e, 0x00, 0xab};
    log.TraceFrame("p2p-in", five, 0x0100007f, 3658, true);
    log.TraceFrame("p2p-out", four, 1, 2, std::nullopt);
    log.TraceFrame("p2p-out", outside, 1, 2, std::nullopt);
    log.TraceFrame("p2p-out", with_payload, 0xc0a80001, 7, std::nullopt);
    // The last body is remembered per endpoint: the second /vitals call writes same=1 in place of
    // size and body, while /rests, new to the log, gets the same text in full. An absent status
    // leaves its field out.
    log.TraceBoard("board", "/vitals", 200, "same body");
    log.TraceBoard("board", "/vitals", 200, "same body");
    log.TraceBoard("board", "/rests", std::nullopt, "same body");
    // The body is cut at 8192 characters, but size still reports the full 10000.
    const std::string big(10000, 'z');
    log.TraceBoard("board", "/big", std::nullopt, big);
    ASSERT_TRUE(WaitForLines(folder, 8));

    const std::vector<std::string> expected{
        kHeader,
        "note text=a\\sb k ey=line\\nfeed byte=\\xc3",
        "p2p-in type=31 peer=0100007f:3658 from-peer=1 payload=",
        "p2p-out type=3e peer=c0a80001:7 payload=00ab",
        "board endpoint=/vitals status=200 size=9 body=same\\sbody",
        "board endpoint=/vitals status=200 same=1",
        "board endpoint=/rests size=9 body=same\\sbody",
        "board endpoint=/big size=10000 body=" + std::string(8192, 'z'),
    };
    EXPECT_EQ(Written(folder), expected);
    const auto files = TraceFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CoopTraceLog, FullQueueCountsWhatItDrops) {
    QmTest::TempDir dir;
    const fs::path folder = dir / "log";
    // The gate is declared before the log and so outlives it; before_take uses it by reference
    // from the writer thread.
    std::mutex mutex;
    std::condition_variable released;
    bool held = true;
    std::atomic<int> takes{0};
    CoopTraceLog log;
    CoopTraceLog::WriterSetup setup = SetupIn(folder);
    // Stops the writer before it takes anything, so the queue fills with nobody emptying it.
    // Otherwise the number of dropped entries would depend on thread timing.
    setup.before_take = [&] {
        std::unique_lock lock{mutex};
        released.wait(lock, [&] { return !held; });
        ++takes;
    };
    ASSERT_TRUE(log.Start(setup));
    for (int i = 0; i < 25000; ++i) {
        log.Trace("n", {{"i", std::to_string(i)}});
    }
    {
        std::lock_guard lock{mutex};
        held = false;
    }
    released.notify_all();
    // One header, 20000 kept entries and one drop line make 20002. The oldest entries stay, and
    // the 25000 - 20000 = 5000 that came later are reported by a single count.
    ASSERT_TRUE(WaitForLines(folder, 20002));
    const auto lines = Written(folder);
    ASSERT_EQ(lines.size(), 20002u);
    EXPECT_EQ(lines[1], "n i=0");
    EXPECT_EQ(lines[20000], "n i=19999");
    EXPECT_EQ(lines[20001], "trace-dropped count=5000");
}

TEST(CoopTraceLog, EightProducersWrittenPlusDroppedIsPushed) {
    QmTest::TempDir dir;
    const fs::path folder = dir / "log";
    CoopTraceLog log{300};
    ASSERT_TRUE(log.Start(SetupIn(folder)));
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p) {
        producers.emplace_back([&log, p] {
            for (int i = 0; i < 5000; ++i) {
                log.Trace("p", {{"p", std::to_string(p)}, {"i", std::to_string(i)}});
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    u64 total = 0;
    for (const auto give_up = QmTest::GiveUpTime(); total < 40000 && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(10ms);
        // Counting starts again from zero because Written returns the whole content each time;
        // adding to the old total would count lines twice.
        total = 0;
        for (const auto& line : Written(folder)) {
            if (line.starts_with("p ")) {
                ++total;
            } else if (line.starts_with("trace-dropped count=")) {
                // The number starts at index 20, the length of "trace-dropped count=". There may
                // be several such lines, so their counts are summed.
                total += std::stoull(line.substr(20));
            }
        }
    }
    EXPECT_EQ(total, 40000u);
}

TEST(CoopTraceLog, RotationRestartsBoardsAndKeepsFiveFiles) {
    QmTest::TempDir dir;
    const fs::path folder = dir / "log";
    fs::create_directories(folder);
    // The name shares the trace files' prefix, yet it must neither be counted as one of them nor
    // be deleted with the old ones.
    QmTest::WriteFile(folder / "coop-trace-notes.txt", "mine\n");
    CoopTraceLog log;
    CoopTraceLog::WriterSetup setup = SetupIn(folder);
    // The header and two short board lines fit in 300 bytes, while the 400-character fill line
    // passes the limit on its own.
    setup.file_bytes = 300;
    ASSERT_TRUE(log.Start(setup));
    log.TraceBoard("board", "/b", std::nullopt, "body");
    log.TraceBoard("board", "/b", std::nullopt, "body");
    ASSERT_TRUE(WaitForLines(folder, 3));
    const fs::path first = TraceFiles(folder).at(0);
    // Past the limit: the next batch goes to a new file, whose boards start whole.
    log.Trace("fill", {{"x", std::string(400, 'x')}});
    for (const auto give_up = QmTest::GiveUpTime(); log.FilesOpened() < 2 && QmTest::TestClock::now() < give_up;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(log.FilesOpened(), 2u);
    log.TraceBoard("board", "/b", std::nullopt, "body");
    // Four lines in the first file (header, two boards, fill) and two in the second (header,
    // board).
    ASSERT_TRUE(WaitForLines(folder, 6));
    auto files = TraceFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    auto second = Lines(files[0] == first ? files[1] : files[0]);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(second[1].ends_with("board endpoint=/b size=4 body=body")) << second[1];

    // Five more files, all within a few seconds: every opened file has its own
    // name, the newest five stay and the notes stay too.
    for (int i = 0; i < 5; ++i) {
        // Read before tracing, so a file opened at once is still noticed. Waiting for each file
        // keeps two fill lines out of one batch, which could open fewer than the 2 + 5 = 7 files
        // expected.
        const u32 before = log.FilesOpened();
        log.Trace("fill", {{"x", std::string(400, 'x')}});
        for (const auto give_up = QmTest::GiveUpTime(); log.FilesOpened() == before && QmTest::TestClock::now() < give_up;) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(log.FilesOpened(), 7u);
    files = TraceFiles(folder);
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(QmTest::ReadFile(folder / "coop-trace-notes.txt"), "mine\n");
}

// Start-up reads the switch: child runs of this program with a user folder of
// their own.
TEST(CoopTraceChild, DISABLED_Start) {
    StartCoopTrace();
    Trace("child", {{"on", CoopTraceOn() ? "1" : "0"}});
    // Gives the writer thread time to put the line in the file before the process ends.
    std::this_thread::sleep_for(600ms);
}

// A null value means the variable is absent. It is removed explicitly so that a setting around the
// test run cannot leak into that case.
QmTest::ProcessResult RunChild(const fs::path& user, const char* value) {
    QmTest::ProcessOptions options;
    options.set_env["QM_GPU_USER_DIR"] = user.string();
    options.unset_env.push_back("LARKSPUR_QUILLMOOR_PARTY_ROLE");
    if (value != nullptr) {
        options.set_env["QM_COOP_TRACE"] = value;
    } else {
        options.unset_env.push_back("QM_COOP_TRACE");
    }
    // The link is resolved in the parent, so the path names this test program. The filter picks
    // the child test and the second flag lets a DISABLED_ test run.
    return QmTest::RunProcess({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=CoopTraceChild.DISABLED_Start",
                               "--gtest_also_run_disabled_tests"},
                              options);
}

TEST(CoopTraceStart, OnlyOneAndOnSwitchItOn) {
    // The cast gives the list one element type, which a bare nullptr beside string literals would
    // not. "ON" and "true" show that the match is exact.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "true", "ON"}) {
        QmTest::TempDir user;
        const auto result = RunChild(user.path(), value);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.err.find("Quillmoor co-op trace is off (QM_COOP_TRACE=1 turns it on)"),
                  std::string::npos)
            << (value ? value : "unset") << ": " << result.err;
        EXPECT_TRUE(TraceFiles(user / "log").empty()) << (value ? value : "unset");
    }
    QmTest::TempDir user;
    const auto result = RunChild(user.path(), "on");
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("Quillmoor co-op trace: " + (user / "log" / "").string() +
                              "coop-trace-*.txt (the newest 5 kept)"),
              std::string::npos)
        << result.err;
    const auto files = TraceFiles(user / "log");
    ASSERT_EQ(files.size(), 1u);
    const auto lines = Lines(files[0]);
    ASSERT_EQ(lines.size(), 2u);
    // The role is empty because RunChild removes the party role variable; the header still keeps
    // the field.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+ trace version=3 role= process=[0-9]+")))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" child on=1")) << lines[1];
}

} // namespace
