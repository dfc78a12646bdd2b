// The write watch on one flag byte: the flag tracer handed its flag by the
// 3-second cycle (its arming fails here through the probe seam, or as the
// kernel answers), the recorder the watch's handler calls, and the per-frame
// log of the records.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "coop_flags/flags_test_base.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "platform/write_watch.h"
#include "support/test_time.h"

namespace FlagsTest {
namespace {
namespace write_watch_test {

constexpr u32 kPerBlock = 1000;
constexpr u32 kBytes = 128;
constexpr u32 kMapBlock = 12000;
// Bits count from the top of a byte: index 3 lies in byte 3 / 8 = 0 under the mask 0x80 >> 3 =
// 0x10.
constexpr s32 kTracedFlag = 12000003; // byte 0 of the block, bit 0x10

/// Waits until every arming thread started has ended (each ends after one
/// arming); false when they have not after a long while.
bool ArmingsEnded() {
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        // Equal counters mean that no arming thread is still running; both are also equal when
        // none was started.
        if (Coop::write_watch.armings_ended.load() == Coop::write_watch.armings_started.load()) {
            return true;
        }
        // Sleeps in real time, since the arming threads do not follow the fixture's fake clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The writer's stack as the recorder reads it: 256 words, 2048 bytes, in
// one region (the synthetic world's).
struct StackWords {
    // Points into the synthetic world and owns nothing; SetUp aims it at a fresh region for each
    // test. Indexes are not checked and must stay below 256.
    u64* words = nullptr;
    u64& operator[](std::size_t i) { return words[i]; }
    void fill(u64 value) { std::fill(words, words + 256, value); }
    u64* data() { return words; }
};
StackWords stack_words;

class WriteWatch : public FlagsTestBase {
protected:
    void SetUp() override {
        FlagsTestBase::SetUp();
        // Set before anything can arm, so that armings start, are counted and end, but fail with a
        // known reason on every machine.
        Platform::FailWriteWatchProbe("probe failed by the test");
        Coop::InstallWriteWatches();
        // The watch state is global; the tests expect the counts of writes and armings to start at
        // 0.
        Coop::ResetWriteWatch();
        stack_words.words = reinterpret_cast<u64*>(world->Allocate(2048));
        stack_words.fill(0);
        // Eight bytes, because a record also keeps the 32-bit word at the watched byte.
        byte = world->Allocate(8);
    }
    void TearDown() override {
        // The arming threads must have ended before the probe seam is lifted, or a late one would
        // ask the kernel instead.
        EXPECT_TRUE(ArmingsEnded());
        Coop::CoopOffMain().WaitIdle();
        Platform::FailWriteWatchProbe(nullptr);
        FlagsTestBase::TearDown();
    }
    // Fills in the watch state directly and starts no arming, so tests that use it begin with an
    // arming count of 0.
    void Watch(s32 flag, u8 mask) {
        Coop::write_watch.watched_flag_byte = byte;
        Coop::write_watch.watched_flag_mask = mask;
        Coop::write_watch.watched_flag = flag;
    }
    /// The watched byte is now `value`, written by the instruction before `rip`.
    void Hit(u8 value, u64 rip) {
        // The value is stored before the recorder runs, because the recorder is given only the
        // instruction and stack addresses and has to read the byte itself.
        world->Put(byte, value);
        Coop::RecordWatchedWrite(rip, reinterpret_cast<u64>(stack_words.data()));
    }
    std::string LogRecords() {
        ::testing::internal::CaptureStderr();
        Coop::LogWatchedWrites();
        // Logging may start an arming thread, so its end is awaited while the capture is still
        // open and its lines land in this text.
        EXPECT_TRUE(ArmingsEnded());
        return ::testing::internal::GetCapturedStderr();
    }
    u64 Game(u64 offset) const { return game->base() + offset; }

    u64 byte = 0;
};

TEST_F(WriteWatch, TheTracedFlagIsWatchedOnceThroughTheCycleAndItsArmingSaysWhyItFailed) {
    MakeFlags(kPerBlock, kBytes, {{kMapBlock, {{}, 2}}});
    BeHost();
    Coop::traced_flag = kTracedFlag;
    ::testing::internal::CaptureStderr();
    for (int cycle = 0; cycle < 3; ++cycle) {
        Coop::LogFlagChangesInSession(true);
        // One cycle takes three steps in this order: the call may queue work, the worker finishes
        // it, and OffMainApply brings the results back on this thread.
        Coop::CoopOffMain().WaitIdle();
        Coop::OffMainApply();
        clock->Advance(3000);
    }
    // Comes before the capture is closed, since the line about the failed arming may come from the
    // arming thread.
    ASSERT_TRUE(ArmingsEnded());
    const std::string log = ::testing::internal::GetCapturedStderr();
    const u64 address = flags->block_address(kMapBlock);
    // Index 3 is in byte 0, so the watched address is the start of the block itself.
    EXPECT_EQ(Coop::write_watch.watched_flag_byte.load(), address);
    EXPECT_EQ(Coop::write_watch.watched_flag_mask.load(), 0x10);
    // Three cycles saw the same flag, but only the first may start an arming.
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 1u);
    EXPECT_EQ(CountLines(log, fmt::format("Quillmoor flag tracer: watching flag {} at {:#x} (armed=false)",
                                          kTracedFlag, address)),
              1)
        << log;
    EXPECT_EQ(CountLines(log, "write watch unavailable: probe failed by the test"), 1) << log;
}

TEST_F(WriteWatch, TheArmingAsTheKernelAnswersLogsWhetherItArmedAndWhyNot) {
    // Lifts the failure SetUp put in place, so this arming gets the machine's real answer.
    Platform::FailWriteWatchProbe(nullptr);
    MakeFlags(kPerBlock, kBytes, {{kMapBlock, {{}, 2}}});
    Coop::WatchFlagWrites(kTracedFlag, Coop::ReadFlagStore());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ArmingsEnded());
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string reason = Platform::WriteWatchUnavailableReason();
    // Whether a watch can be had depends on the machine, so both outcomes pass as long as the log
    // agrees with the platform's own reason.
    if (reason.empty()) {
        EXPECT_EQ(CountLines(log, "(armed=true)"), 1) << log;
    } else {
        EXPECT_EQ(CountLines(log, "(armed=false)"), 1) << log;
        EXPECT_EQ(CountLines(log, "write watch unavailable: " + reason), 1) << log;
    }
}

TEST_F(WriteWatch, AFlagOutsideItsBlockOrTheStoreIsNotWatched) {
    // Four bytes hold indexes 0 to 31, while 1000 per block still admits index 32, so the check
    // against the block's size has to turn it away.
    MakeFlags(kPerBlock, 4, {{kMapBlock, {{}, 2}}});
    const Coop::FlagStore store = Coop::ReadFlagStore();
    // Byte 4 of a 4-byte block, and a block the store does not hold.
    for (const s32 flag : {s32{12000032}, s32{13000000}}) {
        Coop::WatchFlagWrites(flag, store);
    }
    EXPECT_EQ(Coop::write_watch.watched_flag_byte.load(), 0u);
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 0u);
}

TEST_F(WriteWatch, OneInstructionWritingTheSameValueAgainIsRecordedOnce) {
    Watch(77, 0x01);
    const u64 a = Game(0x500);
    const u64 b = Game(0x600);
    struct Step {
        u8 value;
        u64 rip;
        u64 count_after;
    };
    // A write is dropped only when instruction and value both repeat; a change in either one makes
    // a new record.
    const Step steps[] = {
        {1, a, 1}, // the first write
        {1, a, 1}, // the same instruction, the same value
        {1, b, 2}, // the same value from another instruction
        {0, b, 3}, // the same instruction, another value
        {0, b, 3},
    };
    for (const Step& step : steps) {
        Hit(step.value, step.rip);
        EXPECT_EQ(Coop::write_watch.watched_write_count.load(), step.count_after);
    }
    EXPECT_EQ(Coop::write_watch.watched_writes[0].writer, a);
    EXPECT_TRUE(Coop::write_watch.watched_writes[0].on);
    EXPECT_EQ(Coop::write_watch.watched_writes[1].writer, b);
    // The third record holds value 0, and 0 & 0x01 leaves the flag off.
    EXPECT_FALSE(Coop::write_watch.watched_writes[2].on);
}

TEST_F(WriteWatch, ARecordKeepsTheWordAndOnlyTheStackValuesInsideTheImage) {
    Watch(77, 0x04);
    // The watched byte is the lowest of this little-endian word, so writing 0x04 to it gives
    // 0xAABBCC04.
    world->Put<u32>(byte, 0xAABBCC00);
    const u64 size = MemoryPatcher::g_eboot_image_size;
    // Values strictly between the image base and its end are kept, in stack order: 0x10, size - 1
    // and 0x20. The base, the end and 0x1234 are left out, and word 200 shows that the scan goes
    // deep.
    stack_words[0] = 0;
    stack_words[1] = Game(0);        // the image base itself
    stack_words[2] = Game(0x10);
    stack_words[3] = Game(size);     // just past the image
    stack_words[4] = Game(size - 1);
    stack_words[5] = 0x1234;
    stack_words[200] = Game(0x20);
    Hit(0x04, Game(0x500));
    const Coop::WatchedWrite& record = Coop::write_watch.watched_writes[0];
    EXPECT_TRUE(record.on);
    EXPECT_EQ(record.dword, 0xAABBCC04u);
    EXPECT_EQ(record.stack, (std::array<u64, 8>{Game(0x10), Game(size - 1), Game(0x20), 0, 0, 0, 0, 0}));
    // A writer below the image is logged as it is; no stack values give "stack" alone.
    stack_words.fill(0);
    Hit(0x00, 0x1000);
    const std::string log = LogRecords();
    // The writer and the stack values are printed as offsets from the image base, while the word
    // is printed in decimal: 0xAABBCC04 appears as 2864434180.
    EXPECT_EQ(CountLines(log, fmt::format("Quillmoor flag tracer: write to flag 77 (on, dword {}) at 0x500, stack "
                                          "0x10 {:#x} 0x20\n",
                                          0xAABBCC04u, size - 1)),
              1)
        << log;
    EXPECT_EQ(CountLines(log, fmt::format("Quillmoor flag tracer: write to flag 77 (off, dword {}) at 0x1000, "
                                          "stack\n",
                                          0xAABBCC00u)),
              1)
        << log;
}

TEST_F(WriteWatch, SixtyFourRecordsAreKeptWhileTheCountGoesOnAndEachIsLoggedOnce) {
    Watch(5, 0xFF);
    stack_words[7] = Game(0x40);
    // Each write has its own value and instruction, so none is dropped as a repeat: 64 are stored
    // and the other 6 only counted.
    for (u64 i = 0; i < 70; ++i) {
        Hit(static_cast<u8>(i), Game(0x1000 + i));
    }
    EXPECT_EQ(Coop::write_watch.watched_write_count.load(), 70u);
    // The last slot still holds the 64th write, so later ones do not wrap round over earlier ones.
    EXPECT_EQ(Coop::write_watch.watched_writes[63].writer, Game(0x1000 + 63));
    const std::string first = LogRecords();
    EXPECT_EQ(CountLines(first, "Quillmoor flag tracer: write to flag 5 "), 64) << first;
    EXPECT_EQ(CountLines(first, fmt::format("at {:#x}, stack 0x40\n", 0x1000 + 63)), 1) << first;
    EXPECT_EQ(CountLines(first, fmt::format("at {:#x},", 0x1000 + 64)), 0) << first;
    // With the records full this write has no slot, and the second log must neither show it nor
    // repeat the first 64.
    Hit(0xAA, Game(0x2000));
    clock->Advance(1000);
    const std::string second = LogRecords();
    EXPECT_EQ(CountLines(second, "Quillmoor flag tracer: write to flag"), 0) << second;
}

TEST_F(WriteWatch, TheWatchedByteIsArmedAgainEveryTenSeconds) {
    Watch(5, 0xFF);
    // The first log call arms at time 0, the one at 10000 ms does not, and the one at 10001 ms
    // does.
    LogRecords();
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 1u);
    clock->Advance(10'000);
    LogRecords();
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 1u) << "10 s are not more than 10 s";
    clock->Advance(1);
    LogRecords();
    EXPECT_EQ(Coop::write_watch.armings_started.load(), 2u);
}

TEST_F(WriteWatch, AnEnemyByteIsArmedOncePerAddressAndParkedOnlyWithTheTracerSwitch) {
    ::unsetenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP");
    // The switch is read from the environment during this call, so the variable is cleared first
    // in case the test run had it set.
    Coop::InstallWriteWatches();
    world->Put<u8>(byte, 42);
    const auto armings = [] { return Coop::write_watch.armings_started.load(); };
    const auto watched = [] { return Coop::write_watch.watched_flag_byte.load(); };

    Coop::ParkEnemyWatch();
    EXPECT_EQ(armings(), 0u) << "nothing watched";
    Coop::WatchEnemyHp(byte, 9);
    Coop::WatchEnemyHp(byte, 9);
    EXPECT_EQ(armings(), 1u) << "the same address twice";
    // The starting value is taken from memory when the watch is set, before any write is seen.
    EXPECT_EQ(Coop::write_watch.watched_last_value.load(), 42);
    EXPECT_EQ(Coop::write_watch.watched_flag.load(), 9);
    Coop::ParkEnemyWatch();
    EXPECT_EQ(armings(), 1u) << "no switch";
    EXPECT_EQ(watched(), byte);

    ::setenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP", "1", 1);
    Coop::InstallWriteWatches();
    ::unsetenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP");
    // Parking moves the watch to a byte of Coop's own and counts as an arming, 2 in all. The
    // variable is already unset again, so the switch was remembered at install.
    Coop::ParkEnemyWatch();
    Coop::ParkEnemyWatch();
    EXPECT_EQ(armings(), 2u) << "parked once";
    EXPECT_EQ(watched(), reinterpret_cast<u64>(&Coop::parked_watch_byte));

    // An address of all ones reads as 0.
    Coop::WatchEnemyHp(~u64{0}, 3);
    // No byte can be read there, so the start value falls back to 0, yet the address is new and a
    // third arming starts.
    EXPECT_EQ(Coop::write_watch.watched_last_value.load(), 0);
    EXPECT_EQ(armings(), 3u);
}

} // namespace write_watch_test
} // namespace
} // namespace FlagsTest
