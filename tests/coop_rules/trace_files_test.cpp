// The trace queue under eight producers, and the writer's file rules in a
// temporary log folder: header, lost-line records, rotation at the byte limit,
// names and pruning.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "model/rules/trace_files.h"
#include "model/rules/trace_record.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Core::Quillmoor;
using namespace std::chrono_literals;

// Splits a trace file into lines and fails the test if the last one lacks its line feed, as a
// record cut off in the middle would.
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    const std::string text = QmTest::ReadFile(file);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "a line without its line feed in " << file;
        // The loop must end here: npos + 1 wraps round to 0, and the search would start over from
        // the beginning for ever. EXPECT is used above because ASSERT needs a function that
        // returns void.
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<fs::path> TraceFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && IsCoopTraceFileName(entry.path().filename().string())) {
            files.push_back(entry.path());
        }
    }
    // The directory gives its entries in no fixed order. Sorting by path puts files from different
    // seconds in order of time, but not files whose names differ just in the number at the end.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CoopTraceSwitch, OnlyOneAndOn) {
    EXPECT_TRUE(CoopTraceEnabled("1"));
    EXPECT_TRUE(CoopTraceEnabled("on"));
    // The match is exact: no other case, no spaces trimmed, no other words for yes.
    for (const char* text : {"0", "off", "yes", "true", "ON", "on ", " 1", "", "11"}) {
        EXPECT_FALSE(CoopTraceEnabled(text)) << text;
    }
    // std::getenv returns a null pointer for a variable that is not set, so null has to mean off.
    EXPECT_FALSE(CoopTraceEnabled(nullptr));
}

TEST(TraceQueue, DropsNewLinesWhenFull) {
    TraceQueue queue{2};
    EXPECT_TRUE(queue.Push("a"));
    EXPECT_TRUE(queue.Push("b"));
    // A full queue refuses the new line and keeps the older ones. The loss is counted and handed
    // out once: TakeDropped gives 1 and then 0.
    EXPECT_FALSE(queue.Push("c"));
    EXPECT_EQ(queue.TakeDropped(), 1u);
    EXPECT_EQ(queue.TakeDropped(), 0u);
    EXPECT_EQ(queue.Take(0ms), (std::vector<std::string>{"a", "b"}));
    const auto start = std::chrono::steady_clock::now();
    // On an empty queue Take waits out its whole time before it returns nothing.
    EXPECT_TRUE(queue.Take(250ms).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(TraceQueue, WaitingTakeWakesForALine) {
    TraceQueue queue;
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        queue.Push("late");
    });
    // Generous: the wake-up, not the deadline, must end the wait.
    EXPECT_EQ(queue.Take(60s), std::vector<std::string>{"late"});
    // The join must come before the end of the test, because destroying a thread that is still
    // joinable terminates the program.
    producer.join();
}

// Settings with fixed clocks, so that the header and the file name can be compared as whole text.
// The running check says no for every process, which leaves no file protected as belonging to
// another live process. Tests change single settings before they build the writer.
CoopTraceWriter::Settings WriterIn(const fs::path& folder, u32 process = 4242) {
    CoopTraceWriter::Settings settings;
    settings.folder = folder;
    settings.process = process;
    settings.role = "host";
    settings.now_ms = [] { return s64{1700000000123}; };
    settings.local_seconds = [] { return s64{1700000000}; };
    settings.running = [](u32) { return false; };
    return settings;
}

TEST(CoopTraceWriter, EightProducersLoseNothingUncounted) {
    QmTest::TempDir log;
    CoopTraceWriter::Settings settings = WriterIn(log.path(), ::getpid());
    settings.role = "guest of the host";
    CoopTraceWriter writer{settings};
    writer.Open();
    EXPECT_EQ(writer.Generation(), 1u);

    // The queue is kept small against 160000 lines so that producers can outrun the writer. How
    // many lines are dropped varies from run to run, so the test checks the sum and not the
    // number.
    TraceQueue queue{500};
    constexpr int kProducers = 8;
    constexpr int kLines = 20000;
    std::atomic<int> running{kProducers};
    std::atomic<u64> pushed{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop changes it while the threads run; the shared
        // counters and the queue are captured by reference and outlive the threads.
        producers.emplace_back([&, p] {
            for (int i = 0; i < kLines; ++i) {
                // The result of Push is ignored on purpose: a refused line must turn up in the
                // drop count, which is what the test adds up.
                queue.Push(EncodeTraceRecord({i, "test", {{"p", std::to_string(p)}, {"i", std::to_string(i)}}}));
                pushed.fetch_add(1);
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) {
        writer.Step(queue, 5ms);
    }
    // A producer lowers running after its last push, so once it reads 0 nothing more can arrive
    // and this step can take the rest. The step after the join picks up whatever might still be
    // open.
    writer.Step(queue, 0ms);
    for (auto& producer : producers) {
        producer.join();
    }
    writer.Step(queue, 0ms);

    const auto files = TraceFiles(log.path());
    ASSERT_EQ(files.size(), 1u);
    const auto lines = Lines(files[0]);
    ASSERT_FALSE(lines.empty());
    // The spaces in the role are written as \s, since a plain space separates the fields of a
    // record.
    EXPECT_EQ(lines[0], "1700000000123 trace version=3 role=guest\\sof\\sthe\\shost process=" +
                            std::to_string(::getpid()));
    u64 written = 0;
    u64 dropped = 0;
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto record = ParseTraceRecord(lines[i]);
        ASSERT_TRUE(record) << lines[i];
        if (record->kind == "trace-dropped") {
            // There can be several drop records, each counting the lines lost since the one
            // before, so they are added up.
            dropped += std::stoull(*record->Field("count"));
            continue;
        }
        ASSERT_EQ(record->kind, "test");
        // The pair of producer and line number is unique, so a line written twice fails here.
        // Otherwise a repeat could hide a lost line in the sum below.
        EXPECT_TRUE(seen.insert({*record->Field("p"), *record->Field("i")}).second) << "twice: " << lines[i];
        ++written;
    }
    std::cout << written << " written, " << dropped << " dropped of " << pushed.load() << "\n";
    EXPECT_EQ(written + dropped, u64{kProducers} * kLines);
    // The writer's own count has to match the file, header and line feeds included, because the
    // size limit is judged by it.
    EXPECT_EQ(writer.Bytes(), fs::file_size(files[0]));
}

TEST(CoopTraceWriter, DroppedRecordCarriesTheExactCount) {
    QmTest::TempDir log;
    CoopTraceWriter writer{WriterIn(log.path())};
    writer.Open();
    TraceQueue queue{3};
    for (int i = 0; i < 5; ++i) {
        queue.Push("1 x n=" + std::to_string(i));
    }
    writer.Step(queue, 0ms);
    writer.Step(queue, 0ms); // nothing new: no record
    queue.Push("1 x n=9");
    writer.Step(queue, 0ms);
    EXPECT_EQ(Lines(writer.Path()),
              (std::vector<std::string>{"1700000000123 trace version=3 role=host process=4242", "1 x n=0",
                                        "1 x n=1", "1 x n=2", "1700000000123 trace-dropped count=2",
                                        "1 x n=9"}));
    EXPECT_EQ(writer.Path().filename(), "coop-trace-20231114-221320-4242.txt");
}

TEST(CoopTraceWriter, NewFileBeginsPastTheLimit) {
    QmTest::TempDir log;
    // Declared before the writer because the settings hold a reference to it. Each reading moves
    // it on by a second, so a new file gets a new time in its name.
    s64 clock = 1700000000;
    CoopTraceWriter::Settings settings = WriterIn(log.path());
    settings.local_seconds = [&] { return clock++; };
    CoopTraceWriter writer{settings};
    writer.Open();
    // After Open the file holds just its header, so this is the header's size with its line feed.
    const u64 header = writer.Bytes();
    const fs::path first = writer.Path();

    // A batch that brings the file to the limit exactly: the file goes on.
    writer.Write({std::string(kTraceFileMostBytes - header - 1, 'x')}, 0);
    // Header, the x characters and one line feed make up the limit exactly, which is why the text
    // above is shorter by header + 1.
    EXPECT_EQ(writer.Bytes(), kTraceFileMostBytes);
    EXPECT_EQ(writer.Path(), first);
    EXPECT_EQ(writer.Generation(), 1u);
    // One byte more (and its line feed): the next batch goes to a new file.
    writer.Write({"y"}, 0);
    // The size is checked after a batch has been written. So y still lands in the first file,
    // bringing it to the limit + 2, and the new file is already open when Write returns.
    EXPECT_NE(writer.Path(), first);
    EXPECT_EQ(writer.Generation(), 2u);
    EXPECT_EQ(fs::file_size(first), kTraceFileMostBytes + 2);
    writer.Write({"z"}, 0);
    EXPECT_EQ(Lines(writer.Path()),
              (std::vector<std::string>{"1700000000123 trace version=3 role=host process=4242", "z"}));
}

TEST(CoopTraceWriter, KeepsTheNewestFiveFiles) {
    QmTest::TempDir log;
    s64 clock = 1700000000;
    CoopTraceWriter::Settings settings = WriterIn(log.path());
    settings.local_seconds = [&] { return clock++; };
    settings.most_bytes = 200;
    CoopTraceWriter writer{settings};
    writer.Open();
    std::vector<fs::path> opened{writer.Path()};
    for (int i = 0; i < 8; ++i) {
        // 200 characters and a line feed pass the limit of 200 every time, so each of the 8 writes
        // opens another file. With the one from Open that makes 9.
        writer.Write({std::string(200, 'a')}, 0);
        opened.push_back(writer.Path());
    }
    EXPECT_EQ(writer.Generation(), 9u);
    // The file just opened, which holds no more than its header, counts among the five.
    EXPECT_EQ(TraceFiles(log.path()), std::vector<fs::path>(opened.end() - 5, opened.end()));
}

TEST(CoopTraceWriter, RotationsWithinOneSecondKeepEveryFile) {
    QmTest::TempDir log;
    CoopTraceWriter::Settings settings = WriterIn(log.path()); // the clock stands still
    settings.most_bytes = 100;
    settings.keep = 3;
    CoopTraceWriter writer{settings};
    writer.Open();
    std::vector<fs::path> opened{writer.Path()};
    for (int i = 0; i < 11; ++i) {
        // Write number i goes into opened[i] and leaves opened[i + 1] as the current file, so
        // after 11 writes there are 12 entries.
        writer.Write({"line " + std::to_string(i) + std::string(100, 'a')}, 0);
        opened.push_back(writer.Path());
    }
    EXPECT_EQ(opened[0].filename(), "coop-trace-20231114-221320-4242.txt");
    EXPECT_EQ(opened[1].filename(), "coop-trace-20231114-221320-4242-2.txt");
    // By name, -11 sorts before -2, and the first file, which has no number, sorts last. Pruning
    // by name within one second would therefore remove new files and keep the oldest.
    EXPECT_EQ(opened[10].filename(), "coop-trace-20231114-221320-4242-11.txt");
    // Nothing written was truncated, and pruning went by opening order: the
    // newest three are left, the one being written among them.
    const std::set<fs::path> left(opened.end() - 3, opened.end());
    const auto files = TraceFiles(log.path());
    // Compared as sets, because TraceFiles sorts by name and that is not the opening order here.
    EXPECT_EQ(std::set<fs::path>(files.begin(), files.end()), left);
    const auto lines = Lines(opened[10]);
    // The header and the one line written to it: a name used a second time would have lost or
    // mixed these.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(0, 8), "line 10a");
    // Peer payloads and board bodies: for the owner only.
    EXPECT_EQ(fs::status(writer.Path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CoopTraceWriter, NeverWritesThroughAPlantedName) {
    QmTest::TempDir log;
    QmTest::TempDir elsewhere;
    const fs::path target = elsewhere / "victim";
    QmTest::WriteFile(target, "keep\n");
    // The link bears exactly the name that the fixed clock and process 4242 produce, so the writer
    // meets it on its first try. Opening it for writing would follow the link and change the
    // target in the other folder; the writer has to treat the name as taken and go on to -2.
    fs::create_symlink(target, log / "coop-trace-20231114-221320-4242.txt");
    CoopTraceWriter writer{WriterIn(log.path())};
    writer.Open();
    EXPECT_EQ(writer.Path().filename(), "coop-trace-20231114-221320-4242-2.txt");
    EXPECT_EQ(QmTest::ReadFile(target), "keep\n");
}

TEST(CoopTraceFiles, NamesAndPruning) {
    EXPECT_EQ(CoopTraceFileName(1700000000, 4242), "coop-trace-20231114-221320-4242.txt");
    EXPECT_EQ(CoopTraceProcessOf("coop-trace-20231114-221320-4242.txt"), 4242u);
    // The number for a repeated second comes after the process, so the process must not simply be
    // read from the last part, which is 2 here.
    EXPECT_EQ(CoopTraceProcessOf("coop-trace-20231114-221320-4242-2.txt"), 4242u);
    // Such a name has no process to look up, but it still counts as a trace file, as the last name
    // check shows.
    EXPECT_EQ(CoopTraceProcessOf("coop-trace-20231114-221320.txt"), std::nullopt);
    EXPECT_FALSE(IsCoopTraceFileName("coop-trace-x.txt"));
    EXPECT_FALSE(IsCoopTraceFileName("coop-trace-20231114-221320.log"));
    EXPECT_FALSE(IsCoopTraceFileName("coop-trace-20231114-221320"));
    EXPECT_TRUE(IsCoopTraceFileName("coop-trace-20231114-221320.txt")); // 30 characters

    QmTest::TempDir log;
    const auto make = [&](const std::string& name) { QmTest::WriteFile(log / name, "x\n"); };
    for (int i = 0; i < 7; ++i) {
        make(CoopTraceFileName(1700000000 + i, 100 + i));
    }
    make("coop-trace-x.txt");
    make("coop-trace-20231114-221320.log");
    // A directory with the oldest valid name: if pruning counted it, it would be the first to go.
    fs::create_directory(log / CoopTraceFileName(1600000000, 1));
    const auto dead = [](u32) { return false; };
    // Seven files match and 5 are kept, so the two oldest go. The two files with other names and
    // the directory are neither counted nor removed.
    EXPECT_EQ(PruneCoopTraces(log.path(), 5, 1, dead), 2u);
    EXPECT_FALSE(fs::exists(log / CoopTraceFileName(1700000000, 100)));
    EXPECT_FALSE(fs::exists(log / CoopTraceFileName(1700000001, 101)));
    EXPECT_TRUE(fs::exists(log / CoopTraceFileName(1700000002, 102)));
    EXPECT_TRUE(fs::exists(log / "coop-trace-x.txt"));
    EXPECT_TRUE(fs::exists(log / "coop-trace-20231114-221320.log"));
    EXPECT_TRUE(fs::is_directory(log / CoopTraceFileName(1600000000, 1)));
    EXPECT_EQ(PruneCoopTraces(log.path(), 5, 1, dead), 0u);
}

TEST(CoopTraceFiles, PruningLeavesTheFilesOfRunningProcesses) {
    QmTest::TempDir log;
    const auto make = [&](s64 when, u32 process) {
        QmTest::WriteFile(log / CoopTraceFileName(when, process), "x\n");
        return log / CoopTraceFileName(when, process);
    };
    // Another instance (process 900) writes its oldest-named file; this process
    // (700) rotated twice.
    const fs::path other = make(1700000000, 900);
    // This older file of process 700 is not protected, although the process is the one pruning;
    // just its newest file is.
    make(1700000001, 700);
    make(1700000002, 800);
    make(1700000003, 800);
    const fs::path own_current = make(1700000004, 700);
    // Says no for 700 itself, so the file this process is writing has to be kept by the process
    // number passed in.
    const auto running = [](u32 process) { return process == 900; };
    // The file of 900 is the oldest and would go first by age, but its process is running. The
    // three in the middle go instead, which leaves the 2 asked for.
    EXPECT_EQ(PruneCoopTraces(log.path(), 2, 700, running), 3u);
    EXPECT_EQ(TraceFiles(log.path()), (std::vector<fs::path>{other, own_current}));
    // Two files are left although 1 was asked for: protection comes before the number to keep.
    EXPECT_EQ(PruneCoopTraces(log.path(), 1, 700, running), 0u);
}

TEST(CoopTraceFiles, PlatformLivenessKeepsThisProcessesFile) {
    QmTest::TempDir log;
    // Above the kernel's largest process id: no process has it.
    const u32 nobody = 4194400;
    const fs::path gone = log / CoopTraceFileName(1700000000, nobody);
    const fs::path mine = log / CoopTraceFileName(1700000001, ::getpid());
    QmTest::WriteFile(gone, "x\n");
    QmTest::WriteFile(mine, "x\n");
    // Called without a process or a running check, so the defaults have to find out which
    // processes live. Keeping 0 would remove both files, and what saves the second is that this
    // test's own process is alive.
    EXPECT_EQ(PruneCoopTraces(log.path(), 0), 1u);
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(mine));
}

} // namespace
