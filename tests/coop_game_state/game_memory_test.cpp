// The guarded game-memory accessors against the runtime's real memory map:
// the range rules, protections of neighbouring runs, the per-thread windows
// and their generation rule, host pages, thread stacks, the vtable checks with
// their refused-call log, and the copy that survives a page vanishing after
// its check.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "runtime/thread/thread.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::MemoryProt;
using u64 = std::uint64_t;

constexpr u64 kPage = Runtime::Memory::kPageSize;
constexpr MemoryProt kRead = MemoryProt::Read;
constexpr MemoryProt kWrite = MemoryProt::Write;

/// Flexible guest memory with one protection per page.
class GuestPages {
public:
    // Maps the whole block read-write in one call, then gives page i the i-th protection, so
    // neighbouring pages share a mapping but may differ in access. The checks are EXPECT because
    // gtest's ASSERT returns from the function and cannot be used in a constructor.
    explicit GuestPages(std::initializer_list<int32_t> protections) : count_(protections.size()) {
        void* at = nullptr;
        EXPECT_EQ(Runtime::Memory::map_flexible(&at, count_ * kPage, 0x03, 0), 0);
        base_ = reinterpret_cast<u64>(at);
        u64 i = 0;
        for (const int32_t protection : protections) {
            EXPECT_EQ(Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(base_ + i * kPage), kPage, protection),
                      0);
            ++i;
        }
    }
    ~GuestPages() { Runtime::Memory::release_flexible(reinterpret_cast<void*>(base_), count_ * kPage); }
    u64 page(u64 i) const { return base_ + i * kPage; }

private:
    u64 count_;
    u64 base_ = 0;
};

class GameMemory : public ::testing::Test {
protected:
    // Installed once for the suite: the copy test below touches a page that is no longer
    // accessible, and without the fault handler that access would end the process.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
};

TEST_F(GameMemory, RangeAndProtectionRules) {
    GuestPages pages({0x03, 0x01, 0x02, 0x03});
    struct Case {
        const char* name;
        u64 address;
        u64 length;
        MemoryProt wanted;
        bool passes;
    };
    // A range passes only if one run of equal protection grants all of it. The 16 bytes from page
    // 1 - 8 lie half in the read-write page and half in the read-only one, so they are refused
    // though each byte is readable. In the arithmetic cases, 2^64 - 4 plus 8 wraps to 4, and 2^40
    // - 4 plus 8 ends 4 bytes past the limit.
    const Case cases[] = {
        {"read inside a read-write page", pages.page(0) + 16, 64, kRead, true},
        {"write inside a read-write page", pages.page(0), kPage, kWrite, true},
        {"zero length", pages.page(0), 0, kRead, false},
        {"wraps past 2^64", ~u64{0} - 3, 8, kRead, false},
        {"address 0", 0, 8, kRead, false},
        {"at 2^40", u64{1} << 40, 8, kRead, false},
        {"ends past 2^40", (u64{1} << 40) - 4, 8, kRead, false},
        {"longer than 2^40", 1, (u64{1} << 40) + 1, kRead, false},
        {"read-write into read-only, both readable", pages.page(1) - 8, 16, kRead, false},
        {"inside the read-only page", pages.page(1) + 8, 16, kRead, true},
        {"write to the read-only page", pages.page(1) + 8, 16, kWrite, false},
        {"read of the write-only page", pages.page(2), 8, kRead, false},
        {"write of the write-only page", pages.page(2), 8, kWrite, true},
        {"read and write of the write-only page", pages.page(2), 8, kRead | kWrite, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Coop::HasMemoryAccess(c.address, c.length, c.wanted), c.passes) << c.name;
    }
}

TEST_F(GameMemory, WindowsHoldUntilTheMapGenerationMoves) {
    GuestPages pages({0x03});
    const u64 address = pages.page(0) + 32;
    const u64 before = Coop::MemoryChecksOnThisThread();
    EXPECT_TRUE(Coop::HasMemoryAccess(address, 8, kRead));
    EXPECT_EQ(Coop::MemoryChecksOnThisThread(), before + 1) << "the first check asks the memory manager";
    // These reads start at 100 different addresses, the last covering bytes 131 to 138 of the
    // page. One window spans the whole run, so none of them needs another question.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(Coop::HasMemoryAccess(address + i, 8, kRead));
    }
    EXPECT_EQ(Coop::MemoryChecksOnThisThread(), before + 1) << "later checks of the run hit its window";

    {
        GuestPages other({0x03}); // the map changes: the generation moves by two
        EXPECT_TRUE(Coop::HasMemoryAccess(address, 8, kRead));
        EXPECT_EQ(Coop::MemoryChecksOnThisThread(), before + 2) << "one memory check after the change";
        EXPECT_TRUE(Coop::HasMemoryAccess(address, 8, kRead));
        EXPECT_EQ(Coop::MemoryChecksOnThisThread(), before + 2);
    }

    // Another thread has windows of its own.
    u64 other_checks = 0;
    // A new thread starts with no windows and a count of 0, so its single check gives exactly 1.
    // The join orders the write to other_checks before the read.
    std::thread([&] {
        Coop::HasMemoryAccess(address, 8, kRead);
        other_checks = Coop::MemoryChecksOnThisThread();
    }).join();
    EXPECT_EQ(other_checks, 1u);
}

TEST_F(GameMemory, WindowsAnswerOnlyForTheirEvenGeneration) {
    Core::Quillmoor::MemoryWindows windows;
    // The window is generation, first address, end address and protection, with the end exclusive:
    // 0x1000 + 0x2000 reaches exactly 0x3000 and passes, while 0x2FF9 + 8 is 0x3001 and does not.
    windows.Store({4, 0x1000, 0x3000, MemoryProt::Read});
    EXPECT_TRUE(windows.Covers(4, 0x1000, 0x2000, kRead));
    EXPECT_FALSE(windows.Covers(5, 0x1000, 8, kRead)) << "a change is under way";
    EXPECT_FALSE(windows.Covers(6, 0x1000, 8, kRead)) << "a later generation";
    EXPECT_FALSE(windows.Covers(4, 0x2FF9, 8, kRead)) << "past the end";
    EXPECT_FALSE(windows.Covers(4, 0x1000, 8, kWrite));
    EXPECT_FALSE(windows.Covers(4, 0x1000, 0, kRead));
    for (u64 i = 0; i < 8; ++i) {
        windows.Store({4, 0x10000 * (i + 1), 0x10000 * (i + 1) + 0x100, MemoryProt::Read});
    }
    EXPECT_FALSE(windows.Covers(4, 0x1000, 8, kRead)) << "eight later stores replace the oldest window";
}

TEST_F(GameMemory, HostPagesAreAskedEveryTimeAndNeverCached) {
    // Host memory below 2^40 outside the memory map and the image segments.
    void* at = ::mmap(reinterpret_cast<void*>(0x60000000), 0x4000, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    const u64 address = reinterpret_cast<u64>(at);
    const u64 before = Coop::MemoryChecksOnThisThread();
    EXPECT_TRUE(Coop::HasMemoryAccess(address, 16, kRead));
    EXPECT_TRUE(Coop::HasMemoryAccess(address, 16, kRead | kWrite));
    EXPECT_EQ(Coop::MemoryChecksOnThisThread(), before + 2);
    ASSERT_EQ(::mprotect(at, 0x4000, PROT_NONE), 0);
    // mprotect changes the host's view without moving the memory map's generation, so a window
    // kept for this range would still say readable.
    EXPECT_FALSE(Coop::HasMemoryAccess(address, 16, kRead)) << "the host's protection now";
    ::munmap(at, 0x4000);
    EXPECT_FALSE(Coop::HasMemoryAccess(address, 16, kRead));
}

TEST_F(GameMemory, StacksOfRuntimeThreadsCountAndHostHeapDoesNot) {
    runtime_thread_attach_host("test");
    volatile u64 local = 0x1234;
    const u64 address = reinterpret_cast<u64>(&local);
    // The local must lie above 2^40, where ordinary ranges are refused; otherwise the checks that
    // follow would not show that stacks of recorded threads are exempt from that limit. Volatile
    // keeps the value in memory, so the read finds 0x1234 there.
    ASSERT_GT(address, u64{1} << 40);
    EXPECT_TRUE(Coop::HasMemoryAccess(address, 8, kRead | kWrite));
    EXPECT_EQ(Coop::ReadGame<u64>(address), 0x1234u);
    EXPECT_EQ(Coop::HasMemoryAccess(address, 8, MemoryProt::Execute), false);

    auto heap = std::make_unique<u64>(7);
    EXPECT_FALSE(Coop::HasMemoryAccess(reinterpret_cast<u64>(heap.get()), 8, kRead));

    // A thread without a runtime record: its stack is not the game's.
    u64 stack_word = 0;
    std::thread([&] {
        volatile u64 other = 1;
        stack_word = reinterpret_cast<u64>(&other);
        // The record that counts is that of the stack's owner, not of the thread that asks: this
        // thread has none, yet it may read the first thread's word and not its own.
        EXPECT_TRUE(Coop::HasMemoryAccess(address, 8, kRead)) << "another record's stack";
        EXPECT_FALSE(Coop::HasMemoryAccess(stack_word, 8, kRead));
    }).join();
}

TEST_F(GameMemory, ACopyAfterThePageVanishedGivesUp) {
    GuestPages pages({0x03, 0x03});
    const u64 address = pages.page(1);
    *reinterpret_cast<u64*>(address) = 99;
    EXPECT_EQ(Coop::ReadGame<u64>(address), 99u); // the window now says readable
    // The pages go away behind the memory map's back: the window still answers.
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(pages.page(0)), 2 * kPage, PROT_NONE), 0);
    EXPECT_TRUE(Coop::HasMemoryAccess(address, 8, kRead));
    // The check passes and the copy itself faults. The recovery turns that fault into an empty
    // result here, false for the write and 0 from ReadValue, so callers must handle failure even
    // right after a successful check.
    EXPECT_EQ(Coop::ReadGame<u64>(address), std::nullopt);
    EXPECT_FALSE(Coop::WriteGame<u64>(address, 5));
    EXPECT_EQ(Coop::ReadValue<int>(address, 0), 0);
    // A recovery point that outlived its copy would send a later, unrelated fault back into a
    // function that has already returned.
    EXPECT_EQ(runtime_fault_recover, nullptr) << "no recovery point is left behind";
    ASSERT_EQ(::mprotect(reinterpret_cast<void*>(pages.page(0)), 2 * kPage, PROT_READ | PROT_WRITE), 0);
}

TEST_F(GameMemory, ReadValueNeverTouchesWhatItMayNotRead) {
    GuestPages pages({0x03});
    *reinterpret_cast<int*>(pages.page(0) + 12) = -5;
    *reinterpret_cast<unsigned char*>(pages.page(0) + kPage - 1) = 0xAB;
    EXPECT_EQ(Coop::ReadValue<int>(pages.page(0), 12), -5);
    EXPECT_EQ(Coop::ReadValue<unsigned int>(pages.page(0), 12), static_cast<unsigned>(-5));
    EXPECT_EQ(Coop::ReadValue<unsigned char>(pages.page(0), kPage - 1), 0xAB);
    // An int here needs bytes kPage - 2 to kPage + 1, and the last two are outside the mapping.
    // The result is 0 for the whole value, not a partly filled one.
    EXPECT_EQ(Coop::ReadValue<int>(pages.page(0), kPage - 2), 0) << "runs past the mapping";
    // 2^64 - 9 plus 16 wraps to 7; the next case starts at 2^64 - 3, so its fourth byte would be
    // at 2^64. The single byte at 2^64 - 1 wraps nowhere and still reads as 0, whether the address
    // comes from the base or from the offset.
    EXPECT_EQ(Coop::ReadValue<int>(~u64{0} - 8, 16), 0) << "the sum wraps";
    EXPECT_EQ(Coop::ReadValue<int>(~u64{0} - 2, 0), 0) << "the last byte passes 2^64 - 1";
    EXPECT_EQ(Coop::ReadValue<unsigned char>(~u64{0}, 0), 0);
    EXPECT_EQ(Coop::ReadValue<unsigned char>(0, ~u64{0}), 0);
}

// Counts occurrences, not lines: two matches on one line give 2. The search resumes one character
// after each match, so overlapping matches count too.
int CountLines(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(GameMemory, IsCharacterLogsEachRefusalOnceAndAtMost32) {
    CoopGame::MappedGame game;
    CoopGame::SyntheticWorld world(game, 1);
    for (const u64 offset : Core::Quillmoor::CharacterVtables) {
        const u64 object = world.Allocate(16);
        world.Put(object, game.base() + offset);
        EXPECT_TRUE(Coop::IsCharacter(object, "test"));
    }
    const u64 enemy = world.Allocate(16);
    world.Put(enemy, game.base() + 0x5390000);
    const u64 outside = world.Allocate(16);
    world.Put(outside, u64{0x77770000});

    ::testing::internal::CaptureStderr();
    // Five refusals give three lines: CallerA with enemy, CallerB with enemy and CallerA with
    // outside. The repeat is silent, and so is the object at 0x100.
    EXPECT_FALSE(Coop::IsCharacter(enemy, "CallerA"));
    EXPECT_FALSE(Coop::IsCharacter(enemy, "CallerA"));
    EXPECT_FALSE(Coop::IsCharacter(enemy, "CallerB"));
    EXPECT_FALSE(Coop::IsCharacter(outside, "CallerA"));
    EXPECT_FALSE(Coop::IsCharacter(0x100, "CallerA")) << "a low object is refused without a line";
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(log, "Quillmoor refused a game call: "), 3) << log;
    EXPECT_NE(log.find(fmt::format("Quillmoor refused a game call: CallerA got an object ({:#x}) with vtable "
                                   "eboot+0x5390000",
                                   enemy)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("with vtable 0x77770000"), std::string::npos) << log;

    // 29 more pairs fill the log; the 33rd distinct pair is never reported.
    ::testing::internal::CaptureStderr();
    // The three lines above count toward the limit: 3 + 29 makes 32, so the last two of these 31
    // objects are still refused but print nothing.
    for (int i = 0; i < 31; ++i) {
        const u64 object = world.Allocate(16);
        world.Put(object, game.base() + 0x5391000 + 8 * i);
        EXPECT_FALSE(Coop::IsCharacter(object, "Filler"));
    }
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(log, "Quillmoor refused a game call: "), 29) << log;
}

TEST_F(GameMemory, VirtualSlotAndVouchedCopies) {
    CoopGame::MappedGame game;
    CoopGame::SyntheticWorld world(game, 1);
    const u64 vtable = world.Allocate(0x100);
    world.Put(vtable + 0x28, game.base() + 0x1234560);
    const u64 object = world.Allocate(16);
    world.Put(object, vtable);
    EXPECT_TRUE(Coop::HasVirtual(object, 0x28, 0x1234560, "test"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Coop::HasVirtual(object, 0x30, 0x1234560, "test"));
    // This slot offset makes the slot's address wrap to one byte below the vtable; it is refused
    // like the wrong slot 0x30.
    EXPECT_FALSE(Coop::HasVirtual(object, ~u64{0}, 0x1234560, "test"));
    EXPECT_FALSE(Coop::HasVtable(object, 0x538E2D0, "test"));
    ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(Coop::CopyVouchedFor(0x5000)) << "before the first list every copy counts";
    {
        // The flag and the list change under one lock, so a reader that takes it sees both or
        // neither. Once the flag is set, a copy absent from the list is no longer vouched for.
        const std::lock_guard lock(Coop::vouched_mutex);
        Coop::vouched_known = true;
        Coop::vouched_characters = {0x6000};
    }
    EXPECT_FALSE(Coop::CopyVouchedFor(0x5000));
    EXPECT_TRUE(Coop::CopyVouchedFor(0x6000));
}

} // namespace
