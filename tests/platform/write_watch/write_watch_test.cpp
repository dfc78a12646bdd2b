// The one-byte write watch. The probe's fallback runs everywhere (forced
// through the probe seam, and as the kernel answers); the cases of a working
// watch run where the probe passes and are skipped with its reason where it
// does not (a kernel whose debug registers do not fire).

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/write_watch.h"

namespace {
namespace write_watch_test {

using std::uint64_t;

int ThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

// What the observers saw.
std::atomic<int> first_calls{0};
std::atomic<int> second_calls{0};
std::atomic<uint64_t> last_rip{0};
std::atomic<uint64_t> last_rsp{0};
std::atomic<int> last_tid{0};

void FirstObserver(uint64_t rip, uint64_t rsp) {
    last_rip.store(rip);
    last_rsp.store(rsp);
    last_tid.store(ThreadId());
    first_calls.fetch_add(1);
}
void SecondObserver(uint64_t rip, uint64_t) {
    last_rip.store(rip);
    last_tid.store(ThreadId());
    second_calls.fetch_add(1);
}

void ResetSeen() {
    first_calls = 0;
    second_calls = 0;
    last_rip = 0;
    last_rsp = 0;
    last_tid = 0;
}

// The handler of the reserved signal that was there before the watch: it is
// installed before any case runs, so that the watch's handler finds it.
std::atomic<int> foreign_seen{0};
std::atomic<int> foreign_value{0};
void ForeignHandler(int, siginfo_t* info, void*) {
    foreign_value.store(info->si_value.sival_int);
    foreign_seen.fetch_add(1);
}
const bool previous_handler_installed = [] {
    struct sigaction action {};
    action.sa_sigaction = ForeignHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(Platform::WriteWatchSignal(), &action, nullptr) == 0;
}();

// Writes one byte with a known instruction; the address of the instruction
// after the write.
uint64_t WriteByte(volatile unsigned char* at, unsigned char value) {
    uint64_t after = 0;
    asm volatile("movb %b2, (%1)\n\t"
                 "1: leaq 1b(%%rip), %0"
                 : "=r"(after)
                 : "r"(at), "q"(value)
                 : "memory");
    return after;
}

// A thread that writes a byte each time it is asked, so that it exists when
// the watch is armed and writes after it.
class Writer {
public:
    Writer()
        : thread_([this] {
              tid_.store(ThreadId());
              for (;;) {
                  const int ask = ask_.load();
                  if (ask < 0) {
                      return;
                  }
                  if (ask > 0) {
                      after_.store(WriteByte(target_.load(), static_cast<unsigned char>(ask)));
                      ask_.store(0);
                  }
                  std::this_thread::yield();
              }
          }) {
        while (tid_.load() == 0) {
            std::this_thread::yield();
        }
    }
    ~Writer() {
        ask_.store(-1);
        thread_.join();
    }
    /// Writes the value and waits for the write; the address after it.
    uint64_t Write(volatile unsigned char* at, unsigned char value) {
        target_.store(at);
        ask_.store(value);
        while (ask_.load() != 0) {
            std::this_thread::yield();
        }
        // The watch's signal is handled on the writer before it goes on.
        return after_.load();
    }
    int tid() const { return tid_.load(); }

private:
    std::atomic<int> tid_{0};
    std::atomic<int> ask_{0};
    std::atomic<volatile unsigned char*> target_{nullptr};
    std::atomic<uint64_t> after_{0};
    std::thread thread_;
};

/// Arms from a one-shot thread of its own, as the users do.
bool ArmFromThread(volatile unsigned char* at, Platform::WriteObserver observer) {
    bool armed = false;
    std::thread([&] { armed = Platform::WatchByteWrites(reinterpret_cast<uint64_t>(at), observer); }).join();
    return armed;
}

volatile unsigned char watched[64];
volatile unsigned char parking = 0;

TEST(WriteWatchFallback, AForcedProbeFailureArmsNothingAndKeepsTheReason) {
    ASSERT_TRUE(previous_handler_installed);
    ResetSeen();
    Platform::FailWriteWatchProbe("probe failed by the test");
    Writer writer;
    EXPECT_FALSE(ArmFromThread(&watched[0], FirstObserver));
    EXPECT_EQ(Platform::WriteWatchUnavailableReason(), "probe failed by the test");
    // The answer is kept: the next arming does not probe again.
    EXPECT_FALSE(ArmFromThread(&watched[1], SecondObserver));
    EXPECT_EQ(Platform::WriteWatchUnavailableReason(), "probe failed by the test");
    writer.Write(&watched[0], 1);
    writer.Write(&watched[1], 2);
    EXPECT_EQ(first_calls.load() + second_calls.load(), 0);
    Platform::FailWriteWatchProbe(nullptr);
}

TEST(WriteWatchFallback, TheRealProbeArmsOrGivesItsReason) {
    Platform::FailWriteWatchProbe(nullptr);
    Writer writer;
    const bool armed = ArmFromThread(&parking, FirstObserver);
    const std::string reason = Platform::WriteWatchUnavailableReason();
    EXPECT_EQ(armed, reason.empty()) << reason;
}

TEST(WriteWatchFallback, ASignalOfTheReservedNumberFromElsewhereReachesThePreviousHandler) {
    ASSERT_TRUE(previous_handler_installed);
    // The watch's handler is in place from the first arming on.
    ArmFromThread(&parking, FirstObserver);
    ResetSeen();
    foreign_seen = 0;
    sigval value{};
    value.sival_int = 77;
    ASSERT_EQ(::pthread_sigqueue(::pthread_self(), Platform::WriteWatchSignal(), value), 0);
    EXPECT_EQ(foreign_seen.load(), 1);
    EXPECT_EQ(foreign_value.load(), 77);
    EXPECT_EQ(first_calls.load(), 0);
}

class WorkingWatch : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::FailWriteWatchProbe(nullptr);
        if (!ArmFromThread(&parking, FirstObserver)) {
            GTEST_SKIP() << "the write watch does not work here: " << Platform::WriteWatchUnavailableReason();
        }
        ResetSeen();
    }
    void TearDown() override { ArmFromThread(&parking, FirstObserver); }
};

TEST_F(WorkingWatch, AnotherThreadsWriteIsReportedOnceOnThatThreadJustAfterTheWrite) {
    Writer writer;
    ASSERT_TRUE(ArmFromThread(&watched[2], FirstObserver));
    const uint64_t after = writer.Write(&watched[2], 5);
    EXPECT_EQ(first_calls.load(), 1);
    EXPECT_EQ(last_tid.load(), writer.tid());
    EXPECT_EQ(last_rip.load(), after);
    EXPECT_NE(last_rsp.load(), 0u);
    // A write of the neighbouring byte is not the watched one.
    writer.Write(&watched[3], 5);
    EXPECT_EQ(first_calls.load(), 1);
}

TEST_F(WorkingWatch, TheArmingThreadsOwnWriteIsNotReported) {
    std::thread([] {
        ASSERT_TRUE(Platform::WatchByteWrites(reinterpret_cast<uint64_t>(&watched[4]), FirstObserver));
        WriteByte(&watched[4], 9);
    }).join();
    EXPECT_EQ(first_calls.load(), 0);
}

TEST_F(WorkingWatch, ASecondArmingFromAnotherThreadRetargetsEveryThread) {
    Writer writer;
    ASSERT_TRUE(ArmFromThread(&watched[5], FirstObserver));
    writer.Write(&watched[5], 1);
    EXPECT_EQ(first_calls.load(), 1);
    ASSERT_TRUE(ArmFromThread(&watched[6], SecondObserver));
    writer.Write(&watched[5], 2);
    const uint64_t after = writer.Write(&watched[6], 3);
    EXPECT_EQ(first_calls.load(), 1);
    EXPECT_EQ(second_calls.load(), 1);
    EXPECT_EQ(last_rip.load(), after);
    // This thread was armed by both threads' calls.
    WriteByte(&watched[6], 4);
    EXPECT_EQ(second_calls.load(), 2);
}

// ---- ReadableBytesAt ---------------------------------------------------------

class Pages {
public:
    explicit Pages(std::size_t count) : size_(count * Page()) {
        base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~Pages() {
        if (base_ != MAP_FAILED) {
            ::munmap(base_, size_);
        }
    }
    static std::size_t Page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
    uint64_t At(std::size_t page, std::size_t offset = 0) const {
        return reinterpret_cast<uint64_t>(base_) + page * Page() + offset;
    }
    bool Protect(std::size_t page, int protection) {
        return ::mprotect(reinterpret_cast<void*>(At(page)), Page(), protection) == 0;
    }
    bool Unmap(std::size_t page) { return ::munmap(reinterpret_cast<void*>(At(page)), Page()) == 0; }
    bool ok() const { return base_ != MAP_FAILED; }

private:
    void* base_ = MAP_FAILED;
    std::size_t size_ = 0;
};

TEST(ReadableBytesAt, AnswersFromTheOneMappingThatHoldsTheAddress) {
    Platform::SetReadableRegionQuery(nullptr);
    Pages pages(5);
    ASSERT_TRUE(pages.ok());
    // Readable, no access, gone, read-write, no access: each page a mapping
    // of its own.
    ASSERT_TRUE(pages.Protect(0, PROT_READ));
    ASSERT_TRUE(pages.Protect(1, PROT_NONE));
    ASSERT_TRUE(pages.Unmap(2));
    ASSERT_TRUE(pages.Protect(4, PROT_NONE));
    const std::size_t page = Pages::Page();
    struct Case {
        const char* what;
        uint64_t address;
        uint64_t wanted;
        uint64_t expected;
    };
    const Case cases[] = {
        {"16 bytes before the end of a readable mapping", pages.At(0, page - 16), 2048, 16},
        {"a short ask inside it", pages.At(0, 8), 32, 32},
        {"its last byte", pages.At(0, page - 1), 2048, 1},
        {"a no-access page", pages.At(1, 16), 2048, 0},
        {"an unmapped page", pages.At(2, 16), 2048, 0},
        {"a read-write page after a hole", pages.At(3), 2 * page, page},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::ReadableBytesAt(c.address, c.wanted), c.expected) << c.what;
    }
}

constexpr uint64_t kGuestBase = 0x1000000000;
constexpr uint64_t kGuestEnd = kGuestBase + 0x10000;

// A memory map that knows the guest range: readable below +0x8000, no access
// above; nothing mapped in a hole at +0x4000..+0x5000.
bool FakeGuestMap(uint64_t address, Platform::ReadableRegion& region) {
    if (address < kGuestBase || address >= kGuestEnd) {
        return false;
    }
    if (address >= kGuestBase + 0x4000 && address < kGuestBase + 0x5000) {
        region = {kGuestBase + 0x4000, kGuestBase + 0x5000, false};
    } else if (address < kGuestBase + 0x4000) {
        region = {kGuestBase, kGuestBase + 0x4000, true};
    } else if (address < kGuestBase + 0x8000) {
        region = {kGuestBase + 0x5000, kGuestBase + 0x8000, true};
    } else {
        region = {kGuestBase + 0x8000, kGuestEnd, false};
    }
    return true;
}

TEST(ReadableBytesAt, AskTheMemoryMapFirstAndTheMappingsForTheRest) {
    Pages pages(1);
    ASSERT_TRUE(pages.ok());
    Platform::SetReadableRegionQuery(FakeGuestMap);
    struct Case {
        const char* what;
        uint64_t address;
        uint64_t wanted;
        uint64_t expected;
    };
    const Case cases[] = {
        {"16 bytes before a guest region's end", kGuestBase + 0x4000 - 16, 2048, 16},
        {"the next region is readable too, but not counted", kGuestBase + 0x3FF0, 0x2000, 16},
        {"an unmapped guest page", kGuestBase + 0x4800, 2048, 0},
        {"a no-access guest page", kGuestBase + 0x9000, 2048, 0},
        {"a host page the map does not know", pages.At(0), 64, 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::ReadableBytesAt(c.address, c.wanted), c.expected) << c.what;
    }
    Platform::SetReadableRegionQuery(nullptr);
}

} // namespace write_watch_test
} // namespace
