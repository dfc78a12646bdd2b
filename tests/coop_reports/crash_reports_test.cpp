// Crash reports written as the fatal fault path, the terminate handler and a
// second fault would write them (in forked children, since the first report of
// a process is its only one), and freeze reports of a thread spinning in a
// known routine.

#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_crash_reports.h"
#include "platform/fault.h"
#include "support/temp_dir.h"

namespace {

namespace Quillmoor = Core::Quillmoor;

// Directory order is unspecified, so callers check the size before they take front(). The prefix
// keeps crash and freeze reports apart and leaves out the renamed first.txt. A missing folder
// throws, as no error_code is passed.
std::vector<std::filesystem::path> Reports(const std::filesystem::path& folder, std::string_view prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

/// An anonymous mapping with an inaccessible page on each side, so that it is
/// a region of its own.
class Region {
public:
    explicit Region(std::size_t pages, int protection = PROT_READ | PROT_WRITE) : size_(pages * 4096) {
        // The whole block starts inaccessible and the middle is opened afterwards: Region(4) maps
        // 0x6000 bytes and opens the 0x4000 that begin at block + 0x1000.
        void* block = ::mmap(nullptr, size_ + 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(block, MAP_FAILED);
        base_ = static_cast<std::uint8_t*>(block) + 4096;
        EXPECT_EQ(::mprotect(base_, size_, protection), 0);
    }
    // base_ is one page into the mapping, so the unmapping starts a page before it and covers both
    // outer pages.
    ~Region() { ::munmap(base_ - 4096, size_ + 2 * 4096); }
    std::uint8_t* data() const { return base_; }
    std::uint64_t address() const { return reinterpret_cast<std::uint64_t>(base_); }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
};

struct FaultCase {
    const char* name;
    std::uint64_t rip_offset;   ///< from the image base; beyond the image gives "emulator"
    Platform::FaultKind kind;
    Platform::FaultAccess access;
    bool has_address;
    const char* expected_tail; ///< after " thread <name>"
    // Used as a runtime fmt format string with rip_offset as its argument: "eboot+{:#x}" with
    // 0x1234 gives "eboot+0x1234", while "emulator" has no placeholder and ignores the argument.
    const char* expected_place;
};

class CrashReport : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CrashReport, FirstFaultWritesTheTextAndASecondWritesNothing) {
    const FaultCase& test = GetParam();
    const QmTest::TempDir dir;
    const Region image(4);
    const Region stack(1);
    auto* words = reinterpret_cast<std::uint64_t*>(stack.data());
    const std::size_t word_count = stack.size() / 8;
    // 50 game addresses among other words: only the first 48 are listed.
    std::string expected_stack = "stack:";
    for (std::size_t i = 0; i < word_count; ++i) {
        // Words 0, 3, ... 147 hold addresses inside the image, the rest small values outside it.
        // Word 3 holds image + 0x103 and is expected as " eboot+0x103"; the last one listed is
        // word 141 as " eboot+0x18d", which leaves out words 144 and 147.
        words[i] = i % 3 == 0 && i / 3 < 50 ? image.address() + 0x100 + i : 0x5000 + i;
        if (i % 3 == 0 && i / 3 < 48) {
            expected_stack += fmt::format(" eboot+{:#x}", 0x100 + i);
        }
    }
    const std::uint64_t rip = image.address() + test.rip_offset;

    // The child works on its own copy of the process state, so its one report does not use up the
    // parent's and the next parameter starts fresh. The folder is on disk, so the parent can read
    // what the child wrote.
    EXPECT_EXIT(
        {
            Quillmoor::SetCrashReportFolder(dir.path());
            Quillmoor::InstallCrashCatcher(image.address(), image.size());
            ucontext_t context{};
            for (int reg = 0; reg < NGREG; ++reg) {
                // Each register first gets 0x1000 plus its own index, so a value printed under the
                // wrong name shows. REG_RBX is 11, hence rbx=0x100b below.
                context.uc_mcontext.gregs[reg] = 0x1000 + reg;
            }
            context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
            context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(stack.address());
            context.uc_mcontext.gregs[REG_RAX] = 0xA1;
            context.uc_mcontext.gregs[REG_R15] = 0xF15;
            Platform::FaultContext fault;
            fault.kind = test.kind;
            fault.access = test.access;
            fault.has_address = test.has_address;
            fault.address = 0xDEAD0;
            fault.signal = SIGSEGV;
            fault.context = &context;
            Quillmoor::WriteCrashReport(&fault);
            const auto first = Reports(dir.path(), "crash-");
            if (first.size() != 1) {
                // A non-zero code fails the ExitedWithCode(0) check in the parent. _exit runs no
                // destructors, so the child leaves dir to the parent.
                _exit(1);
            }
            std::filesystem::rename(first.front(), dir / "first.txt");
            Quillmoor::WriteCrashReport(&fault);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    // The child renamed the first report, so a file with the crash- prefix could come only from
    // the second call.
    EXPECT_TRUE(Reports(dir.path(), "crash-").empty()) << "a second fault writes nothing";
    struct stat file {};
    ASSERT_EQ(::stat((dir / "first.txt").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    const std::vector<std::string> lines = Lines(dir / "first.txt");
    ASSERT_EQ(lines.size(), 4u);
    const std::string head = fmt::format("crash: exception {:#x} at {:#x} ({}) thread ",
                                         test.kind == Platform::FaultKind::Access ? 0xC0000005u : 0xC000001Du,
                                         rip, fmt::format(fmt::runtime(test.expected_place), test.rip_offset));
    ASSERT_TRUE(lines[0].starts_with(head)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(test.expected_tail)) << lines[0];
    EXPECT_EQ(lines[1], "rax=0xa1 rbx=0x100b rcx=0x100e rdx=0x100c rsi=0x1009 rdi=0x1008 rbp=0x100a rsp=" +
                            fmt::format("{:#x}", stack.address()));
    EXPECT_EQ(lines[2], "r8=0x1000 r9=0x1001 r10=0x1002 r11=0x1003 r12=0x1004 r13=0x1005 r14=0x1006 r15=0xf15");
    EXPECT_EQ(lines[3], expected_stack);
}

// The image is 0x4000 bytes, so offset 0x100000 lies past it and is reported as emulator. The
// address tail needs both an access fault and has_address: the third case has no address, the
// fourth has one but is an illegal instruction. The names become part of the test names, so they
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashReport,
    ::testing::Values(
        FaultCase{"Read", 0x1234, Platform::FaultKind::Access, Platform::FaultAccess::Read, true,
                  " (read from 0xdead0)", "eboot+{:#x}"},
        FaultCase{"Write", 0x10, Platform::FaultKind::Access, Platform::FaultAccess::Write, true,
                  " (write to 0xdead0)", "eboot+{:#x}"},
        FaultCase{"NoAddressInTheSystemsCode", 0x100000, Platform::FaultKind::Access, Platform::FaultAccess::Read,
                  false, "", "emulator"},
        FaultCase{"IllegalInstruction", 0x20, Platform::FaultKind::IllegalInstruction,
                  Platform::FaultAccess::Read, true, "", "eboot+{:#x}"}),
    [](const auto& info) { return std::string(info.param.name); });

// std::terminate brings no signal context, so the report has zeros for exception and address and
// ends after its first line. The process must still die by SIGABRT, and the pattern is matched
// against the child's stderr.
TEST(CrashReportOnTerminate, SaysSoAndHasNoRegisters) {
    const QmTest::TempDir dir;
    EXPECT_EXIT(
        {
            Quillmoor::SetCrashReportFolder(dir.path());
            Quillmoor::InstallCrashCatcher(0x400000, 0x1000);
            std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "Crash report written to .*/crash-[0-9]+\\.txt\n");
    const auto reports = Reports(dir.path(), "crash-");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports.front().filename().string(), std::regex(R"(crash-\d+\.txt)")));
    const std::vector<std::string> lines = Lines(reports.front());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(crash: exception 0x0 at 0x0 \(emulator\) thread \S.* \(abort or std::terminate\))")))
        << lines[0];
}

// mov rax, [rip + flag]; test rax, rax; jz back to the mov; ret
constexpr std::uint8_t kSpinRoutine[] = {0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00, // flag at +0x1000
                                         0x48, 0x85, 0xC0, 0x74, 0xF4, 0xC3};

// Keeps a real thread spinning in code inside the image, so that a freeze report has a live thread
// at a known place to describe. SetUp returns once that thread has noted its tick, which the tests
// read; TearDown lets it out of the loop.
class FreezeReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The routine must be in place before the thread starts. Its flag needs no setup, as
        // anonymous memory starts zeroed and zero keeps the loop going.
        std::memcpy(image_.data(), kSpinRoutine, sizeof(kSpinRoutine));
        Quillmoor::SetCrashReportFolder(dir_.path());
        Quillmoor::InstallCrashCatcher(image_.address(), image_.size());
        spinner_ = std::thread([this] {
            Quillmoor::NoteGameThreadTick();
            ticked_.store(true);
            reinterpret_cast<void (*)()>(image_.data())();
        });
        while (!ticked_.load()) {
            std::this_thread::yield();
        }
    }
    void TearDown() override {
        // The thread runs inside image_, so it has to be released and joined before that region is
        // unmapped. The store is atomic because the reader is machine code on another thread.
        __atomic_store_n(reinterpret_cast<std::uint64_t*>(image_.data() + 0x1000), 1, __ATOMIC_SEQ_CST);
        spinner_.join();
    }

    const QmTest::TempDir dir_;
    // Two pages: the routine is on the first, and its flag at +0x1000 starts the second.
    const Region image_{2, PROT_READ | PROT_WRITE | PROT_EXEC};
    std::atomic<bool> ticked_{false};
    std::thread spinner_;
};

TEST_F(FreezeReport, WrittenAtFiveSecondsWithTheSpinningRoutinesRip) {
    const Quillmoor::GameThreadTick tick = Quillmoor::LastGameThreadTick();
    ASSERT_NE(tick.at_ms, 0);
    // The time is passed in, so nothing waits: 4999 ms after the tick is too early, 5000 is
    // enough.
    Quillmoor::ReportFreezeOnClose(tick.at_ms + 4999);
    EXPECT_TRUE(Reports(dir_.path(), "freeze-").empty());

    Quillmoor::ReportFreezeOnClose(tick.at_ms + 5000);
    const auto reports = Reports(dir_.path(), "freeze-");
    ASSERT_EQ(reports.size(), 1u);
    struct stat file {};
    ASSERT_EQ(::stat(reports.front().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    const std::vector<std::string> lines = Lines(reports.front());
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], fmt::format("freeze: the game thread {} has not ticked for 5000 ms", tick.thread_id));
    std::smatch rip;
    ASSERT_TRUE(std::regex_match(lines[1], rip, std::regex(R"(rip=0x[0-9a-f]+ \(eboot\+0x([0-9a-f]+)\) rsp=0x[0-9a-f]+ rbp=0x[0-9a-f]+)")))
        << lines[1];
    // The thread may be caught at different instructions of the loop, so the offset is only
    // required to lie within the routine's bytes.
    EXPECT_LT(std::stoull(rip[1].str(), nullptr, 16), sizeof(kSpinRoutine));
    EXPECT_TRUE(lines[2].starts_with("rax=")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("r8=")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("stack:")) << lines[4];
}

TEST_F(FreezeReport, NoneForAThreadThatNeverTicked) {
    const Quillmoor::GameThreadTick tick = Quillmoor::LastGameThreadTick();
    // The spinner did tick in SetUp, so a tick with time 0 is passed explicitly. Zero stands for
    // no tick, however large the time since.
    Quillmoor::ReportFreezeOnClose(tick.at_ms + 100000, {tick.thread_id, 0});
    EXPECT_TRUE(Reports(dir_.path(), "freeze-").empty());
}

TEST_F(FreezeReport, AThreadThatIsGoneGivesTheFirstLineOnly) {
    // A thread id that no thread of this process has.
    ::testing::internal::CaptureStderr();
    // Called directly, so the 5000 ms threshold plays no part. With no thread to inspect, the
    // registers and stack are left out; 0x7FFFFFF0 is the 2147483632 of the first line.
    Quillmoor::WriteFreezeReport(0x7FFFFFF0, 6000);
    const std::string said = ::testing::internal::GetCapturedStderr();
    const auto reports = Reports(dir_.path(), "freeze-");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(said, "Freeze report written to " + reports.front().string() + "\n");
    EXPECT_EQ(Lines(reports.front()),
              std::vector<std::string>{"freeze: the game thread 2147483632 has not ticked for 6000 ms"});
}

} // namespace
