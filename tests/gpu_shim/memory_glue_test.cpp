// The GPU side's view of guest memory: a recording stand-in for the
// rasterizer gets the replayed mappings and every notice; sparse copies keep
// holes zero, split large ranges over the copy pool and read pages the guest
// made unreadable from the backing; the page tracker's protection counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/copy/copy_pool.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"
#include "../runtime_memory/test_support.h"

namespace {

using MemoryTest::DirectBlock;
using MemoryTest::kPage;

// Checks how guest memory changes reach the GPU side and how the GPU side reads and writes that
// memory. RecordingRasterizer turns hook calls into Call records, and Take hands them over and
// empties the list, so each comparison covers only what happened since the previous Take. The
// SparseCopy fixture builds a mapped, empty, mapped span, and Expected works out the right bytes
// from the pattern alone, without reading guest memory. The memory manager and the protection
// counters are shared by the whole process, so tests search a replay for their own entries and
// compare counter differences instead of totals.
struct Call {
    char kind;  // 'r' register, 'm' map, 'u' unmap, 'i' invalidate
    u64 address;
    u64 length;
    bool operator==(const Call&) const = default;
};

// Only the four notices are recorded. The queries answer false, so this rasterizer claims no
// range, thread or fault as its own.
class RecordingRasterizer final : public Vulkan::RasterizerHooks {
public:
    bool InvalidateMemory(VAddr address, u64 length, bool from_guest) override {
        Note({'i', address, length});
        // The test calls the memory manager itself, so the notice must not be marked as coming
        // from the guest.
        EXPECT_FALSE(from_guest);
        return true;
    }
    void MapMemory(VAddr address, u64 length) override { Note({'m', address, length}); }
    void RegisterMemory(VAddr address, u64 length) override { Note({'r', address, length}); }
    void UnmapMemory(VAddr address, u64 length) override { Note({'u', address, length}); }
    bool IsMapped(VAddr, u64) override { return false; }
    bool IsGpuSideThread() override { return false; }
    bool OnWriteFault(VAddr, bool) override { return false; }
    bool ReadMemory(VAddr, u64, bool) override { return false; }

    // Copying and clearing happen under one lock, so a notice that arrives meanwhile lands in
    // either this result or the next one and is not lost.
    std::vector<Call> Take() {
        std::scoped_lock lock(mutex);
        return std::exchange(calls, {});
    }

private:
    void Note(Call call) {
        std::scoped_lock lock(mutex);
        calls.push_back(call);
    }
    std::mutex mutex;
    std::vector<Call> calls;
};

TEST(MemoryGlue, TheRasterizerGetsTheReplayedMappingsAndEveryNotice) {
    // Mapped before a rasterizer is set, so it can be reported only through the replay.
    DirectBlock before(4 * kPage);
    std::uint8_t* const old = before.Map(0, 4 * kPage);
    ASSERT_NE(old, nullptr);
    RecordingRasterizer rasterizer;
    Core::MemoryManager& memory = Core::MemoryManager::Instance();
    memory.SetRasterizer(&rasterizer);
    const auto replayed = rasterizer.Take();
    const auto old_address = reinterpret_cast<u64>(old);
    // The replay may also hold mappings that other code in the process made, so the two entries
    // are searched for instead of comparing the whole list.
    EXPECT_NE(std::find(replayed.begin(), replayed.end(), Call{'r', old_address, 4 * kPage}),
              replayed.end());
    EXPECT_NE(std::find(replayed.begin(), replayed.end(), Call{'m', old_address, 4 * kPage}),
              replayed.end());

    DirectBlock block(2 * kPage);
    std::uint8_t* const fresh = block.Map(0, 2 * kPage);
    ASSERT_NE(fresh, nullptr);
    const auto fresh_address = reinterpret_cast<u64>(fresh);
    // The list was emptied above, so this compares it in full: registering comes before mapping,
    // and nothing else is reported.
    EXPECT_EQ(rasterizer.Take(), (std::vector<Call>{{'r', fresh_address, 2 * kPage},
                                                    {'m', fresh_address, 2 * kPage}}));
    // The 64 bytes must arrive as given, not rounded up to a page.
    memory.InvalidateMemory(fresh_address, 64);
    EXPECT_EQ(rasterizer.Take(), (std::vector<Call>{{'i', fresh_address, 64}}));
    ASSERT_EQ(Runtime::Memory::direct_unmap(fresh, 2 * kPage), 0);
    EXPECT_EQ(rasterizer.Take(), (std::vector<Call>{{'u', fresh_address, 2 * kPage}}));
    Runtime::Memory::direct_unmap(old, 4 * kPage);
}

// A mapped range with a hole in the middle, filled with a pattern.
class SparseCopy : public testing::Test {
protected:
    void SetUp() override {
        // Three pieces of one reservation: mapped, hole, mapped.
        void* area = nullptr;
        // Reserves the whole span first, so the hole belongs to the fixture and no other mapping
        // can land in it.
        ASSERT_EQ(Runtime::Memory::reserve_range(&area, kSpan, 0, 0x200000), 0);
        base = reinterpret_cast<u64>(area);
        // The pieces start at 0 and at 0x600000 - 0x200000 = 0x400000, which leaves a hole from
        // 0x180000 to 0x400000.
        for (const u64 offset : {u64{0}, kSpan - kTail}) {
            void* at = reinterpret_cast<void*>(base + offset);
            const u64 length = offset == 0 ? kHead : kTail;
            ASSERT_EQ(Runtime::Memory::direct_map(&at, length, MemoryTest::kReadWrite,
                                                  Runtime::Memory::kMapFixed,
                                                  offset == 0 ? head.offset() : tail.offset(), 0),
                      0);
            for (u64 i = 0; i < length; i += 8) {
                // The pattern depends on the offset in the span, not in the block, so bytes taken
                // from the wrong piece do not match.
                const u64 value = Pattern(offset + i);
                std::memcpy(reinterpret_cast<void*>(base + offset + i), &value, 8);
            }
        }
    }
    void TearDown() override {
        // One call covers both mapped pieces and the hole between them.
        Runtime::Memory::direct_unmap(reinterpret_cast<void*>(base), kSpan);
    }
    // Multiplication binds tighter than |, so only bit 0 is forced on. No word is 0, which tells
    // mapped words from the hole, and as the factor is odd, each offset that is a multiple of 8
    // gets a different word.
    static u64 Pattern(u64 offset) { return offset * 0x9E3779B97F4A7C15ull | 1; }
    // What a copy of [from, from + length) must hold.
    std::vector<u8> Expected(u64 from, u64 length) const {
        std::vector<u8> out(length, 0);
        for (u64 i = 0; i < length; ++i) {
            const u64 at = from + i;
            const bool mapped = at < kHead || at >= kSpan - kTail;
            if (mapped) {
                // Rebuilds one byte of a little-endian word: for at = 13 the word starts at 8 and
                // the byte is number 5, so the shift is 40.
                const u64 value = Pattern(at & ~u64{7});
                out[i] = static_cast<u8>(value >> (8 * (at & 7)));
            }
        }
        return out;
    }

    static constexpr u64 kSpan = 0x600000;  // 6 MiB
    static constexpr u64 kHead = 0x180000;
    static constexpr u64 kTail = 0x200000;
    // The two blocks hold the direct memory behind the pieces. SetUp maps them by their offsets.
    DirectBlock head{kHead};
    DirectBlock tail{kTail};
    u64 base = 0;
};

TEST_F(SparseCopy, HolesReadAsZerosAcrossThePieceSplits) {
    const struct {
        u64 from;
        u64 length;
    } cases[] = {
        {0, 0x200000},                     // 2 MiB: four pieces on the pool
        {0x100000, 0x200000 - 1},          // 2 MiB - 1: serial
        {0x100000, 0x240000},              // 2.25 MiB: five pieces, the last 256 KiB
        {0, kSpan},                        // all of it
        {0x170000, 0x20000},               // across the first edge only
        {kSpan - kTail - 0x1000, 0x3000},  // across the second edge
    };
    for (const auto& c : cases) {
        // Filled with 0xCD, so a hole that the copy skips instead of zeroing shows up as a
        // mismatch.
        std::vector<u8> out(c.length, 0xCD);
        Core::MemoryManager::Instance().CopySparseMemory(base + c.from, out.data(), c.length);
        EXPECT_TRUE(out == Expected(c.from, c.length)) << std::hex << c.from << " +" << c.length;
    }
}

TEST(MemoryGlue, LargeCopiesAreCutIntoHalfMegabytePieces) {
    // Pieces are 0x80000 bytes: 0x200000 gives exactly 4, and 0x240000 gives 4 full ones and a
    // rest of 0x40000. A result of 0 means that the copy is not split, as for one byte less than 2
    // MiB.
    EXPECT_EQ(Core::SparseCopyPieces(0x200000), 4u);
    EXPECT_EQ(Core::SparseCopyPieces(0x200000 - 1), 0u);  // serial
    EXPECT_EQ(Core::SparseCopyPieces(0x240000), 5u);      // the last one 256 KiB
    EXPECT_EQ(Core::SparseCopyPieces(0), 0u);
}

TEST_F(SparseCopy, PagesTheGuestMadeUnreadableAreReadFromTheBacking) {
    // Protection 0 takes away all access, so reading through the guest addresses would fault.
    ASSERT_EQ(Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(base), kHead, 0), 0);
    // 1 MiB stays inside the head and below the limit for splitting. 4 MiB is split and runs
    // through the head and the whole hole, ending where the tail begins.
    for (const u64 length : {u64{0x100000}, u64{0x400000}}) {
        std::vector<u8> out(length, 0xCD);
        Core::MemoryManager::Instance().CopySparseMemory(base, out.data(), length);
        EXPECT_TRUE(out == Expected(0, length)) << length;
    }
}

TEST_F(SparseCopy, WritesPastTheGuestsProtectionReachTheBacking) {
    // Protection 1 still allows reading, which the memcpy below needs, but not writing.
    ASSERT_EQ(Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(base), kHead, 1), 0);
    const u64 value = 0x1122334455667788ull;
    EXPECT_TRUE(Core::MemoryManager::Instance().TryWriteBacking(base + 8, &value, 8));
    u64 read = 0;
    // Reads through the guest address, which shows that the guest's mapping and the backing are
    // the same memory.
    std::memcpy(&read, reinterpret_cast<void*>(base + 8), 8);
    EXPECT_EQ(read, value);
    // Only 4 of the 8 bytes lie in the head. The rest would fall into the hole, so the write is
    // refused.
    EXPECT_FALSE(Core::MemoryManager::Instance().TryWriteBacking(base + kHead - 4, &value, 8));
    // 16 bytes remain before the hole, so a range of 64 is cut to 16.
    EXPECT_EQ(Core::MemoryManager::Instance().ClampRangeSize(base + kHead - 16, 64), 16u);
}

TEST(MemoryGlue, ProtectCountsCallsAndPages) {
    auto& c = QmStats::Protects();
    // The counters run for the whole process, so the values from before the calls are kept and
    // subtracted.
    const u64 calls = c.protect_calls.load();
    const u64 pages = c.protect_pages.load();
    const u64 revoke_calls = c.protect_revoke_calls.load();
    const u64 revoke_pages = c.protect_revoke_pages.load();
    // 8193 bytes are two pages of 4096 and one byte more, so 3 pages are counted. Read takes
    // writing away, so the call counts as a revocation too.
    Core::AddressSpace::Protect(0x1000000000ull, 8193, Core::MemoryPermission::Read);
    EXPECT_EQ(c.protect_calls.load() - calls, 1u);
    EXPECT_EQ(c.protect_pages.load() - pages, 3u);
    EXPECT_EQ(c.protect_revoke_calls.load() - revoke_calls, 1u);
    EXPECT_EQ(c.protect_revoke_pages.load() - revoke_pages, 3u);
    Core::AddressSpace::Protect(0x1000000000ull, 4096, Core::MemoryPermission::ReadWrite);
    // Still 1: giving back ReadWrite takes nothing away and is not counted as a revocation.
    EXPECT_EQ(c.protect_revoke_calls.load() - revoke_calls, 1u);
    EXPECT_EQ(Core::AddressSpace::GetUsableRegions(),
              (std::vector<std::pair<VAddr, VAddr>>{{0x1000000000ull, 0xFC00000000ull}}));
}

} // namespace
