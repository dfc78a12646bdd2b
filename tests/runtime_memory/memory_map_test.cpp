/*
 * Checks the runtime's guest memory calls by their return codes, their counters and queries, and
 * the mappings the host ends up with. Direct memory takes two steps, an offset range from the pool
 * and then a view of it at a guest address; flexible memory and reservations take one. Refusals
 * are tables of cases run through one parameterised test per call, while longer sequences have
 * tests of their own. Pool, budget and address space are shared by the process, so blocks, budget
 * and fixed addresses are given back before the next test needs them.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "platform/address_space.h"
#include "runtime/memory/address_range.h"
#include "test_support.h"

namespace {

using namespace MemoryTest;
namespace M = Runtime::Memory;

// The longer sequences take their own offsets from here, 0x100000 apart (0x100000, 0x500000,
// 0x700000), so their fixed mappings do not meet.
constexpr uint64_t kFixedArea = 0x8000000000;  // fixed mappings of these tests live here

// ---------------------------------------------------------------------------
// Views of one section

TEST(GuestMemoryViews, ByteWrittenAtOneViewIsReadAtAnotherAndThroughTheBacking) {
    // Both views cover the same four pages from block offset 0, so the same index names the same
    // byte in each.
    DirectBlock block(4 * kPage);
    uint8_t* first = block.Map(0, 4 * kPage);
    uint8_t* second = block.Map(0, 4 * kPage);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);

    first[0x1234] = 0x5A;
    EXPECT_EQ(second[0x1234], 0x5A);
    uint8_t via_backing = 0;
    runtime_memory_read_backing(reinterpret_cast<uint64_t>(second) + 0x1234, &via_backing, 1);
    EXPECT_EQ(via_backing, 0x5A);

    // And the other way: a backing write shows at both views.
    const uint8_t value = 0xC3;
    ASSERT_TRUE(runtime_memory_write_backing(reinterpret_cast<uint64_t>(second) + 8, &value, 1));
    EXPECT_EQ(first[8], 0xC3);

    // The host sees two shared views of one file.
    const auto a = Platform::FindHostMapping(reinterpret_cast<uintptr_t>(first));
    const auto b = Platform::FindHostMapping(reinterpret_cast<uintptr_t>(second));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->shared && b->shared);
    EXPECT_EQ(a->inode, b->inode);
}

TEST(GuestMemoryViews, ReleasedMemoryComesBackZeroed) {
    int64_t offset = 0;
    {
        // The inner scope matters: its end destroys the block and so releases the dirty page.
        DirectBlock block(kPage);
        uint8_t* view = block.Map(0, kPage);
        ASSERT_NE(view, nullptr);
        std::memset(view, 0xEE, kPage);
        offset = block.offset();
    }
    DirectBlock again(kPage);
    // Without the same offset the zeros below would say nothing, as the page might never have been
    // written.
    ASSERT_EQ(again.offset(), offset);
    uint8_t* view = again.Map(0, kPage);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[0], 0);
    EXPECT_EQ(view[kPage - 1], 0);
}

// ---------------------------------------------------------------------------
// Pool size setting

struct PoolCase {
    const char* value;
    uint64_t mib;
};

class PoolSize : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolSize, FromSetting) {
    EXPECT_EQ(M::PoolSizeFromSetting(GetParam().value), GetParam().mib << 20);
}

// 5056 MiB is both the default and the least size. Values up to 16384 are taken as they are; 16385
// is not clamped but falls back to 5056, as do a trailing letter, a minus sign and a number too
// large for 64 bits.
INSTANTIATE_TEST_SUITE_P(Values, PoolSize,
                         ::testing::Values(PoolCase{nullptr, 5056}, PoolCase{"", 5056},
                                           PoolCase{"5000", 5056}, PoolCase{"5056", 5056},
                                           PoolCase{"8192", 8192}, PoolCase{"16384", 16384},
                                           PoolCase{"16385", 5056}, PoolCase{"20000", 5056},
                                           PoolCase{"8192x", 5056}, PoolCase{"-8192", 5056},
                                           PoolCase{"99999999999999999999", 5056}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Direct allocation

struct AllocateCase {
    const char* name;
    int64_t start;
    int64_t end;  // -2: the pool size; -3: pool size + 1 GiB
    uint64_t length;
    uint64_t alignment;
    int32_t type;
    bool null_out;
    int32_t expected;
};

class DirectAllocate : public ::testing::TestWithParam<AllocateCase> {};

TEST_P(DirectAllocate, Refused) {
    const auto& c = GetParam();
    const int64_t pool = static_cast<int64_t>(M::direct_size());
    const int64_t end = c.end == -2 ? pool : c.end == -3 ? pool + (1ll << 30) : c.end;
    // A start of -2 means the pool's last page. The markers are resolved here because the pool
    // size comes from a setting and is not known to the table.
    const int64_t start = c.start == -2 ? pool - static_cast<int64_t>(kPage) : c.start;
    int64_t out = -1;
    EXPECT_EQ(M::direct_allocate(start, end, c.length, c.alignment, c.type,
                                 c.null_out ? nullptr : &out),
              c.expected);
    // A refused call must not write its result: the -1 from above has to survive.
    EXPECT_EQ(out, -1);
}

// Bad arguments give kEINVAL; good ones without room in the window give kEAGAIN. Alignment 0 asks
// for nothing special, while 0x6000 is above a page but no power of two. In end_clipped_to_pool
// the window starts one page before the pool's end and ends 1 GiB past it: two pages would fit
// unclipped, but the pool has just one left there.
INSTANTIATE_TEST_SUITE_P(
    Errors, DirectAllocate,
    ::testing::Values(
        AllocateCase{"alignment_below_page", 0, -2, kPage, 0x1000, 0, false, kEINVAL},
        AllocateCase{"length_zero", 0, -2, 0, 0, 0, false, kEINVAL},
        AllocateCase{"length_not_page_multiple", 0, -2, kPage + 0x1000, 0, 0, false, kEINVAL},
        AllocateCase{"negative_start", -1, -2, kPage, 0, 0, false, kEINVAL},
        AllocateCase{"negative_end", 0, -1, kPage, 0, 0, false, kEINVAL},
        AllocateCase{"null_out", 0, -2, kPage, 0, 0, true, kEINVAL},
        AllocateCase{"alignment_not_power_of_two", 0, -2, kPage, 0x6000, 0, false, kEINVAL},
        AllocateCase{"alignment_above_pool", 0, -2, kPage, 1ull << 40, 0, false, kEINVAL},
        AllocateCase{"memory_type_above_10", 0, -2, kPage, 0, 11, false, kEINVAL},
        AllocateCase{"empty_window", 0x8000, 0x8000, kPage, 0, 0, false, kEAGAIN},
        AllocateCase{"window_shorter_than_length", 0, 0x4000, 2 * kPage, 0, 0, false, kEAGAIN},
        AllocateCase{"end_clipped_to_pool", -2, -3, 2 * kPage, 0, 0, false, kEAGAIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectAllocate, AlignedCandidateInEmptyPool) {
    int64_t offset = -1;
    // The search starts at 0x4000, and the next multiple of 0x10000 is 0x10000 itself, provided
    // that no earlier test left a block there.
    ASSERT_EQ(M::direct_allocate(0x4000, static_cast<int64_t>(M::direct_size()), kPage, 0x10000,
                                 3, &offset),
              0);
    EXPECT_EQ(offset, 0x10000);
    int32_t type = -1;
    int64_t start = -1;
    int64_t end = -1;
    // An offset inside the block finds it, and the reported end is exclusive: the offset one page
    // on belongs to no block.
    EXPECT_EQ(M::direct_memory_type(offset + 0x100, &type, &start, &end), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(start, 0x10000);
    EXPECT_EQ(end, 0x10000 + static_cast<int64_t>(kPage));
    EXPECT_EQ(M::direct_memory_type(offset + static_cast<int64_t>(kPage), &type, &start, &end),
              kEACCES);
    EXPECT_EQ(M::direct_release(offset, kPage), 0);
}

// The window holds four pages. a takes the first and b, aligned to 0x8000, the third; the second
// and fourth stay free but are not adjacent, so the two-page request fails with kEAGAIN.
TEST(DirectAllocate, FirstFitSkipsUsedBlocksAndFailsWhenTheWindowIsFull) {
    const int64_t window = 0x40000000;  // 1 GiB into the pool
    int64_t a = -1;
    int64_t b = -1;
    ASSERT_EQ(M::direct_allocate(window, window + 0x10000, kPage, 0, 0, &a), 0);
    ASSERT_EQ(M::direct_allocate(window, window + 0x10000, kPage, 0x8000, 0, &b), 0);
    EXPECT_EQ(a, window);
    EXPECT_EQ(b, window + 0x8000);  // past a, rounded up to the alignment
    int64_t c = -1;
    EXPECT_EQ(M::direct_allocate(window, window + 0x10000, 2 * kPage, 0, 0, &c), kEAGAIN);
    EXPECT_EQ(M::direct_release(a, kPage), 0);
    EXPECT_EQ(M::direct_release(b, kPage), 0);
}

// Shows that the table of blocks can run out before memory does: 1 GiB holds 65536 pages of 16
// KiB, yet the fill must stop below 5000 blocks. With the table full, a release that would split
// one block into two is refused as a whole, while one that shortens a block works.
TEST(DirectAllocate, FullBlockTableRefusesAllocationsAndSplittingReleases) {
    const int64_t window = 0x80000000;
    std::vector<int64_t> offsets;
    int64_t offset = -1;
    ASSERT_EQ(M::direct_allocate(window, window + (1ll << 30), 4 * kPage, 0, 0, &offset), 0);
    const int64_t big = offset;
    // Fill the rest of the table.
    for (;;) {
        int64_t o = -1;
        const int32_t rc = M::direct_allocate(window, window + (1ll << 30), kPage, 0, 0, &o);
        if (rc != 0) {
            EXPECT_EQ(rc, kEAGAIN);
            break;
        }
        offsets.push_back(o);
        ASSERT_LT(offsets.size(), 5000u);
    }
    // Cutting the big block in the middle needs a slot for its tail: refused,
    // and the whole block stays allocated.
    EXPECT_EQ(M::direct_release(big + static_cast<int64_t>(kPage), kPage), kENOMEM);
    int64_t start = -1;
    int64_t end = -1;
    EXPECT_EQ(M::direct_memory_type(big + static_cast<int64_t>(3 * kPage), nullptr, &start, &end),
              0);
    EXPECT_EQ(start, big);
    EXPECT_EQ(end, big + static_cast<int64_t>(4 * kPage));
    // Cutting off the head needs no slot.
    EXPECT_EQ(M::direct_release(big, kPage), 0);
    for (const int64_t o : offsets) {
        EXPECT_EQ(M::direct_release(o, kPage), 0);
    }
    EXPECT_EQ(M::direct_release(big + static_cast<int64_t>(kPage), 3 * kPage), 0);
}

// ---------------------------------------------------------------------------
// Direct mapping

struct MapCase {
    const char* name;
    bool null_address;
    // Address passed in: the target with kMapFixed, otherwise where the search begins, with 0
    // leaving the choice to the runtime.
    uint64_t address;
    int64_t offset_delta;  // added to the block's offset; INT64_MIN: a negative offset
    uint64_t length;
    int32_t protection;
    int32_t flags;
    uint64_t alignment;
    int32_t expected;
};

class DirectMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(DirectMap, Refused) {
    const auto& c = GetParam();
    DirectBlock block(4 * kPage);
    // A second block after a gap: a range running past the first block is
    // still refused.
    int64_t after = -1;
    // Layout in pages from the block's start: 0 to 3 the block, 4 free, 5 the second block. Offset
    // 4 thus lies in no block, and a four-page range from 2 crosses the gap and ends in the second
    // block.
    ASSERT_EQ(M::direct_allocate(block.offset() + static_cast<int64_t>(5 * kPage),
                                 static_cast<int64_t>(M::direct_size()), kPage, 0, 0, &after),
              0);
    void* fixed_target = At(kFixedArea);
    ASSERT_EQ(M::direct_map(&fixed_target, kPage, kReadWrite, M::kMapFixed, block.offset(), 0),
              0);

    void* address = At(c.address);
    const int64_t offset =
        c.offset_delta == INT64_MIN ? -static_cast<int64_t>(kPage) : block.offset() + c.offset_delta;
    const auto before = M::ReadCounters();
    EXPECT_EQ(M::direct_map(c.null_address ? nullptr : &address, c.length, c.protection, c.flags,
                            offset, c.alignment),
              c.expected);
    EXPECT_EQ(address, At(c.address));
    EXPECT_EQ(M::ReadCounters().maps, before.maps);
    EXPECT_EQ(M::direct_unmap(At(kFixedArea), kPage), 0);
    EXPECT_EQ(M::direct_release(after, kPage), 0);
}

// kEINVAL marks malformed requests, kENOMEM well-formed ones that find no place: an occupied
// target under kMapNoOverwrite, or a search from the end of the range. 0x41 fails through bit
// 0x40, which is not in 0x37, and 0xC000 is three pages, so a page multiple but no power of two.
INSTANTIATE_TEST_SUITE_P(
    Errors, DirectMap,
    ::testing::Values(
        MapCase{"null_address", true, 0, 0, kPage, kReadWrite, 0, 0, kEINVAL},
        MapCase{"negative_offset", false, 0, INT64_MIN, kPage, kReadWrite, 0, 0, kEINVAL},
        MapCase{"offset_not_page_multiple", false, 0, 0x1000, kPage, kReadWrite, 0, 0, kEINVAL},
        MapCase{"length_not_page_multiple", false, 0, 0, 0x1000, kReadWrite, 0, 0, kEINVAL},
        MapCase{"length_zero", false, 0, 0, 0, kReadWrite, 0, 0, kEINVAL},
        MapCase{"alignment_below_page", false, 0, 0, kPage, kReadWrite, 0, 0x1000, kEINVAL},
        MapCase{"alignment_not_power_of_two", false, 0, 0, kPage, kReadWrite, 0, 0xC000, kEINVAL},
        MapCase{"alignment_above_pool", false, 0, 0, kPage, kReadWrite, 0, 1ull << 40, kEINVAL},
        MapCase{"protection_bits_outside_0x37", false, 0, 0, kPage, 0x41, 0, 0, kEINVAL},
        MapCase{"range_runs_past_its_block", false, 0, 2 * kPage, 4 * kPage, kReadWrite, 0, 0,
                kEINVAL},
        MapCase{"offset_in_no_block", false, 0, 4 * kPage, kPage, kReadWrite, 0, 0, kEINVAL},
        MapCase{"fixed_at_zero", false, 0, 0, kPage, kReadWrite, M::kMapFixed, 0, kEINVAL},
        MapCase{"fixed_unaligned", false, kFixedArea + 0x1000, 0, kPage, kReadWrite,
                M::kMapFixed, 0, kEINVAL},
        MapCase{"fixed_outside_console_range", false, 0x800000000, 0, kPage, kReadWrite,
                M::kMapFixed, 0, kEINVAL},
        MapCase{"fixed_no_overwrite_over_a_mapping", false, kFixedArea, 0, kPage, kReadWrite,
                M::kMapFixed | M::kMapNoOverwrite, 0, kENOMEM},
        MapCase{"hint_at_the_range_end", false, M::kRangeEnd, 0, kPage, kReadWrite, 0, 0,
                kENOMEM}),
    [](const auto& info) { return std::string(info.param.name); });

// Depends on nothing else being mapped at the start of the range, so tests that run earlier must
// have unmapped their non-fixed views.
TEST(DirectMap, NonFixedMappingsFillTheFirstGapFromTheRangeStart) {
    DirectBlock block(4 * kPage);
    uint8_t* a = block.Map(0, 2 * kPage);
    uint8_t* b = block.Map(0, 2 * kPage);
    EXPECT_EQ(reinterpret_cast<uint64_t>(a), M::kRangeStart);
    EXPECT_EQ(b, a + 2 * kPage);
    ASSERT_EQ(M::direct_unmap(a, 2 * kPage), 0);
    uint8_t* c = block.Map(0, kPage);
    EXPECT_EQ(c, a);  // the hole left by a
    uint8_t* d = block.Map(0, 2 * kPage);
    EXPECT_EQ(d, b + 2 * kPage);  // two pages do not fit in the rest of the hole
}

TEST(DirectMap, ReleasingMappedMemoryUnmapsIt) {
    // The threadsafe style runs the binary again for the death test, so the child builds the views
    // anew and does not depend on a fork of a process with several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DirectBlock block(2 * kPage);
    uint8_t* view = block.Map(0, 2 * kPage);
    ASSERT_NE(view, nullptr);
    view[0] = 1;
    ASSERT_EQ(M::direct_release(block.offset(), kPage), 0);
    EXPECT_FALSE(runtime_memory_is_mapped(reinterpret_cast<uint64_t>(view), 1));
    EXPECT_TRUE(runtime_memory_is_mapped(reinterpret_cast<uint64_t>(view) + kPage, kPage));
    EXPECT_EXIT({ [[maybe_unused]] volatile uint8_t v = *static_cast<volatile uint8_t*>(view); },
                ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EQ(M::direct_release(block.offset() + static_cast<int64_t>(kPage), kPage), 0);
    // The destructor's release of the already released range is refused.
    EXPECT_EQ(M::direct_release(block.offset(), 2 * kPage), kEINVAL);
    int64_t again = -1;
    // The window is as long as the request, so the block can only land at its old offset, and the
    // destructor finds an allocated range to release.
    ASSERT_EQ(M::direct_allocate(block.offset(), block.offset() + 2 * kPage, 2 * kPage, 0, 0,
                                 &again),
              0);
}

// ---------------------------------------------------------------------------
// Flexible memory

struct FlexCase {
    const char* name;
    bool null_address;
    uint64_t address;
    uint64_t length;
    int32_t protection;
    int32_t flags;
    int32_t expected;
};

class FlexibleMap : public ::testing::TestWithParam<FlexCase> {};

// Compares the counters before and after a refusal, then maps the full 448 MiB to prove that no
// page was lost.
TEST_P(FlexibleMap, Refused) {
    const auto& c = GetParam();
    const auto before = M::ReadCounters();
    void* address = At(c.address);
    EXPECT_EQ(M::map_flexible(c.null_address ? nullptr : &address, c.length, c.protection,
                              c.flags),
              c.expected);
    const auto after = M::ReadCounters();
    EXPECT_EQ(after.flexible_bytes, before.flexible_bytes);
    EXPECT_EQ(after.flexible_maps, before.flexible_maps);
    // No page stays taken: the whole budget can still be mapped.
    if (before.flexible_bytes == 0) {
        // The proof needs an unused budget: with flexible memory already held, 448 MiB would be
        // refused for that reason alone.
        void* all = nullptr;
        ASSERT_EQ(M::map_flexible(&all, 448ull << 20, kReadWrite, 0), 0);
        EXPECT_EQ(M::release_flexible(all, 448ull << 20), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FlexibleMap,
    ::testing::Values(
        FlexCase{"null_address", true, 0, kPage, kReadWrite, 0, kEINVAL},
        FlexCase{"protection_bits_outside_0x37", false, 0, kPage, 0x08, 0, kEINVAL},
        FlexCase{"length_zero", false, 0, 0, kReadWrite, 0, kEINVAL},
        FlexCase{"length_not_page_multiple", false, 0, 0x2000, kReadWrite, 0, kEINVAL},
        FlexCase{"over_the_budget", false, 0, (448ull << 20) + kPage, kReadWrite, 0, kENOMEM},
        FlexCase{"fixed_at_zero", false, 0, kPage, kReadWrite, M::kMapFixed, kEINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// 400 + 64 = 464 MiB is over the budget of 448 and refused; 400 + 48 meets it exactly and is
// allowed, which also shows that the refused request took nothing.
TEST(FlexibleMap, BudgetCountsMappedBytes) {
    void* a = nullptr;
    ASSERT_EQ(M::map_flexible(&a, 400ull << 20, kReadWrite, 0), 0);
    void* b = nullptr;
    EXPECT_EQ(M::map_flexible(&b, 64ull << 20, kReadWrite, 0), kENOMEM);
    ASSERT_EQ(M::map_flexible(&b, 48ull << 20, kReadWrite, 0), 0);
    EXPECT_EQ(M::ReadCounters().flexible_bytes, 448ull << 20);
    EXPECT_EQ(M::release_flexible(a, 400ull << 20), 0);
    EXPECT_EQ(M::release_flexible(b, 48ull << 20), 0);
    EXPECT_EQ(M::ReadCounters().flexible_bytes, 0u);
}

TEST(FlexibleMap, FixedDirectMappingOverPartOfItFreesThosePages) {
    const uint64_t base = kFixedArea + 0x100000;
    void* flex = At(base);
    ASSERT_EQ(M::map_flexible(&flex, 4 * kPage, kReadWrite, M::kMapFixed), 0);
    auto* bytes = static_cast<uint8_t*>(flex);
    bytes[2 * kPage] = 0x77;  // in the part after the direct mapping
    const uint64_t flexible_before = M::ReadCounters().flexible_bytes;

    DirectBlock block(kPage);
    void* direct = At(base + kPage);
    // kMapFixed without kMapNoOverwrite replaces what is there: page 1 of the four becomes direct
    // memory, its flexible page returns to the budget, and the flexible mapping is left as two
    // parts, page 0 and pages 2 to 3.
    ASSERT_EQ(M::direct_map(&direct, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    EXPECT_EQ(M::ReadCounters().flexible_bytes, flexible_before - kPage);

    M::VirtualQueryInfo info{};
    ASSERT_EQ(M::virtual_query(At(base), 0, &info, sizeof(info)), 0);
    EXPECT_STREQ(info.name, "flexible");
    EXPECT_EQ(info.end, base + kPage);
    ASSERT_EQ(M::virtual_query(At(base + kPage), 0, &info, sizeof(info)), 0);
    EXPECT_STREQ(info.name, "direct");
    ASSERT_EQ(M::virtual_query(At(base + 2 * kPage), 0, &info, sizeof(info)), 0);
    EXPECT_STREQ(info.name, "flexible");
    EXPECT_EQ(info.start, base + 2 * kPage);

    // The tail keeps its own bytes, through its view and through the backing.
    EXPECT_EQ(bytes[2 * kPage], 0x77);
    uint8_t via_backing = 0;
    // The part behind the cut must still point to its own pages; if it restarted at the beginning
    // of the old backing, this read would not find 0x77.
    runtime_memory_read_backing(base + 2 * kPage, &via_backing, 1);
    EXPECT_EQ(via_backing, 0x77);

    // The range covers the direct page too. The count falls by the three flexible pages still
    // there, which with the one freed above makes four.
    EXPECT_EQ(M::release_flexible(flex, 4 * kPage), 0);
    EXPECT_EQ(M::ReadCounters().flexible_bytes, flexible_before - 4 * kPage);
}

// ---------------------------------------------------------------------------
// Reservations, unmapping, protection

struct ReserveCase {
    const char* name;
    bool null_address;
    uint64_t address;
    uint64_t length;
    int32_t flags;
    uint64_t alignment;
    int32_t expected;
};

class ReserveRange : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(ReserveRange, Refused) {
    const auto& c = GetParam();
    DirectBlock block(kPage);
    void* existing = At(kFixedArea + 0x200000);
    ASSERT_EQ(M::direct_map(&existing, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    void* address = At(c.address);
    EXPECT_EQ(M::reserve_range(c.null_address ? nullptr : &address, c.length, c.flags,
                               c.alignment),
              c.expected);
    EXPECT_TRUE(runtime_memory_is_mapped(kFixedArea + 0x200000, kPage));
    EXPECT_EQ(M::direct_unmap(existing, kPage), 0);
}

// The reservation from 0x1FC000 is free in its first page and meets the existing mapping at
// 0x200000 in its second. Unlike a fixed direct mapping, a fixed reservation does not replace what
// it meets, so the answer is kENOMEM. 0x14000 is five pages, again no power of two.
INSTANTIATE_TEST_SUITE_P(
    Errors, ReserveRange,
    ::testing::Values(
        ReserveCase{"null_address", true, 0, kPage, 0, 0, kEINVAL},
        ReserveCase{"length_zero", false, 0, 0, 0, 0, kEINVAL},
        ReserveCase{"length_not_page_multiple", false, 0, 0x1000, 0, 0, kEINVAL},
        ReserveCase{"alignment_below_page", false, 0, kPage, 0, 0x2000, kEINVAL},
        ReserveCase{"alignment_not_power_of_two", false, 0, kPage, 0, 0x14000, kEINVAL},
        ReserveCase{"alignment_above_pool", false, 0, kPage, 0, 1ull << 40, kEINVAL},
        ReserveCase{"fixed_over_a_mapping", false, kFixedArea + 0x1FC000, 2 * kPage,
                    M::kMapFixed, 0, kENOMEM}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unmap, Errors) {
    EXPECT_EQ(M::direct_unmap(At(kFixedArea + 0x1000), kPage), kEINVAL);
    EXPECT_EQ(M::direct_unmap(At(kFixedArea), 0), kEINVAL);
    // 0xFFFFFFFFFFFFC000 plus two pages of 0x4000 wraps past 2^64 to 0x4000, so the end would lie
    // below the start.
    EXPECT_EQ(M::direct_unmap(At(0xFFFFFFFFFFFFC000ull), 2 * kPage), kEINVAL);
    EXPECT_EQ(M::direct_unmap(At(kFixedArea + 0x300000), 16 * kPage), 0);  // nothing there
    EXPECT_EQ(M::release_flexible(At(kFixedArea + 0x1000), kPage), kEINVAL);
}

TEST(Unmap, PartOfAMappingLeavesTheRestWithItsBytes) {
    DirectBlock block(3 * kPage);
    uint8_t* view = block.Map(0, 3 * kPage);
    ASSERT_NE(view, nullptr);
    view[0] = 1;
    view[2 * kPage] = 3;
    ASSERT_EQ(M::direct_unmap(view + kPage, kPage), 0);
    EXPECT_EQ(view[0], 1);
    EXPECT_EQ(view[2 * kPage], 3);
    const uint64_t base = reinterpret_cast<uint64_t>(view);
    EXPECT_FALSE(runtime_memory_is_mapped(base + kPage, 1));
    const auto host = Platform::FindHostMapping(base + kPage);
    ASSERT_TRUE(host);
    // The host range is not given up: a page without access holds the place, so that no other host
    // mapping settles inside the guest's range.
    EXPECT_EQ(host->access, Platform::kAccessNone);
    EXPECT_EQ(host->inode, 0u);  // back to plain reservation
    EXPECT_EQ(M::direct_unmap(view, 3 * kPage), 0);
}

TEST(Protect, Errors) {
    DirectBlock block(2 * kPage);
    const uint64_t base = kFixedArea + 0x400000;
    void* view = At(base);
    ASSERT_EQ(M::direct_map(&view, 2 * kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    // Pages from base: 0 and 1 mapped, 2 empty, 3 reserved. Neither an empty nor a reserved page
    // can take a protection.
    void* reserved = At(base + 3 * kPage);
    ASSERT_EQ(M::reserve_range(&reserved, kPage, M::kMapFixed, 0), 0);

    EXPECT_EQ(M::kernel_mprotect(view, kPage, 0x08), kEINVAL);
    // One unmapped page in the range: refused, nothing changed.
    EXPECT_EQ(M::kernel_mprotect(view, 3 * kPage, 0x01), kEINVAL);
    EXPECT_EQ(M::kernel_mprotect(reserved, kPage, 0x01), kEINVAL);
    uint32_t protection = 0;
    void* start = nullptr;
    void* end = nullptr;
    // The three-page call began at mapped pages, so this checks that it did not protect those
    // before it met the empty one.
    ASSERT_EQ(M::query_protection(view, &start, &end, &protection), 0);
    EXPECT_EQ(protection, static_cast<uint32_t>(kReadWrite));
    EXPECT_EQ(start, view);
    EXPECT_EQ(end, At(base + 2 * kPage));
    EXPECT_EQ(Platform::FindHostMapping(base)->access,
              Platform::kAccessRead | Platform::kAccessWrite);

    // A protection of part of the mapping, unaligned, covers whole pages.
    ASSERT_EQ(M::kernel_mprotect(At(base + kPage + 10), 100, 0x01), 0);
    ASSERT_EQ(M::query_protection(At(base + kPage), &start, &end, &protection), 0);
    EXPECT_EQ(protection, 0x01u);
    EXPECT_EQ(start, At(base + kPage));
    EXPECT_EQ(end, At(base + 2 * kPage));
    EXPECT_EQ(Platform::FindHostMapping(base + kPage)->access, Platform::kAccessRead);
    EXPECT_EQ(Platform::FindHostMapping(base)->access,
              Platform::kAccessRead | Platform::kAccessWrite);

    EXPECT_EQ(M::direct_unmap(view, 4 * kPage), 0);
}

// Each row is tested twice, as the protection given at mapping time and as one set later, since
// the two go through separate calls.
TEST(Protect, HostProtectionOfConsoleBits) {
    struct Case {
        int32_t protection;
        unsigned host;
    };
    // 0x02 and 0x20 allow writing and bring reading along, 0x04 brings reading with execution, and
    // 0x33 shows that combined bits add up without granting more.
    const Case cases[] = {
        {0x00, Platform::kAccessNone},
        {0x01, Platform::kAccessRead},
        {0x10, Platform::kAccessRead},
        {0x02, Platform::kAccessRead | Platform::kAccessWrite},
        {0x20, Platform::kAccessRead | Platform::kAccessWrite},
        {0x04, Platform::kAccessRead | Platform::kAccessExecute},
        {0x05, Platform::kAccessRead | Platform::kAccessExecute},
        {0x07, Platform::kAccessRead | Platform::kAccessWrite | Platform::kAccessExecute},
        {0x33, Platform::kAccessRead | Platform::kAccessWrite},
    };
    DirectBlock block(kPage);
    for (const Case& c : cases) {
        void* view = nullptr;
        ASSERT_EQ(M::direct_map(&view, kPage, c.protection, 0, block.offset(), 0), 0);
        EXPECT_EQ(Platform::FindHostMapping(reinterpret_cast<uintptr_t>(view))->access, c.host)
            << "mapped with 0x" << std::hex << c.protection;
        ASSERT_EQ(M::kernel_mprotect(view, kPage, 0x01), 0);
        ASSERT_EQ(M::kernel_mprotect(view, kPage, c.protection), 0);
        EXPECT_EQ(Platform::FindHostMapping(reinterpret_cast<uintptr_t>(view))->access, c.host)
            << "protected to 0x" << std::hex << c.protection;
        ASSERT_EQ(M::direct_unmap(view, kPage), 0);
    }
}

// ---------------------------------------------------------------------------
// Queries

TEST(Query, ProtectionErrorsAndMergedNeighbours) {
    // Two neighbours with equal protection and consecutive offsets, then a reservation as the
    // boundary. query_protection joins the neighbours into one range from a to r, whereas
    // virtual_query below reports b alone.
    DirectBlock block(2 * kPage);
    const uint64_t base = kFixedArea + 0x500000;
    void* a = At(base);
    void* b = At(base + kPage);
    ASSERT_EQ(M::direct_map(&a, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    ASSERT_EQ(M::direct_map(&b, kPage, kReadWrite, M::kMapFixed,
                            block.offset() + static_cast<int64_t>(kPage), 0),
              0);
    void* r = At(base + 2 * kPage);
    ASSERT_EQ(M::reserve_range(&r, kPage, M::kMapFixed, 0), 0);

    void* start = nullptr;
    void* end = nullptr;
    uint32_t protection = 0;
    ASSERT_EQ(M::query_protection(b, &start, &end, &protection), 0);
    EXPECT_EQ(start, a);
    EXPECT_EQ(end, r);
    EXPECT_EQ(M::query_protection(r, &start, &end, &protection), kEACCES);
    EXPECT_EQ(M::query_protection(At(base + 3 * kPage), &start, &end, &protection), kEACCES);
    EXPECT_EQ(M::query_protection(a, nullptr, nullptr, nullptr), 0);

    M::VirtualQueryInfo info{};
    EXPECT_EQ(M::virtual_query(a, 0, nullptr, sizeof(info)), kEINVAL);
    EXPECT_EQ(M::virtual_query(a, 0, &info, 64), kEINVAL);
    EXPECT_EQ(M::virtual_query(At(base + 3 * kPage), 0, &info, sizeof(info)), kEACCES);
    // Flag 1 asks for the next mapping, but from the last page of the range on there is none to
    // report.
    EXPECT_EQ(M::virtual_query(At(M::kRangeEnd - kPage), 1, &info, sizeof(info)), kEACCES);

    ASSERT_EQ(M::virtual_query(b, 0, &info, sizeof(info)), 0);
    EXPECT_EQ(info.start, base + kPage);
    EXPECT_EQ(info.end, base + 2 * kPage);
    // The offset is counted from the start of the pool, hence the block's offset plus the page by
    // which b lies inside it.
    EXPECT_EQ(info.offset, static_cast<uint64_t>(block.offset()) + kPage);
    EXPECT_EQ(info.protection, static_cast<uint32_t>(kReadWrite));
    EXPECT_EQ(info.flags, 0x12u);
    EXPECT_STREQ(info.name, "direct");

    ASSERT_EQ(M::direct_unmap(a, 2 * kPage), 0);
    // In the gap now left at a: refused without flag 1, the next mapping with it.
    EXPECT_EQ(M::virtual_query(a, 0, &info, sizeof(info)), kEACCES);
    // Flag 1 skips the two-page gap and lands on the reservation, which has no offset and no
    // flags.
    ASSERT_EQ(M::virtual_query(a, 1, &info, sizeof(info)), 0);
    EXPECT_EQ(info.start, base + 2 * kPage);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.offset, 0u);
    EXPECT_STREQ(info.name, "reserved");
    ASSERT_EQ(M::direct_unmap(r, kPage), 0);
}

// The pool's last page is free because blocks are given out from the lowest fit. A negative offset
// is treated as one in no block (kEACCES), not as a bad argument, and type keeps its -1.
TEST(Query, DirectMemoryTypeOfUnallocatedOffset) {
    int32_t type = -1;
    EXPECT_EQ(M::direct_memory_type(static_cast<int64_t>(M::direct_size() - kPage), &type,
                                    nullptr, nullptr),
              kEACCES);
    EXPECT_EQ(M::direct_memory_type(-1, &type, nullptr, nullptr), kEACCES);
    EXPECT_EQ(type, -1);
}

// ---------------------------------------------------------------------------
// Batch mapping

M::BatchMapEntry Entry(uint32_t operation, uint64_t address, uint64_t offset, uint64_t length,
                       uint8_t protection = kReadWrite, int8_t type = 0) {
    M::BatchMapEntry e{};
    e.operation = operation;
    e.address = address;
    e.offset = offset;
    e.length = length;
    e.protection = protection;
    e.memory_type = type;
    return e;
}

// Separates refusals of the call from failures of an entry: a null table or a negative count
// leaves processed alone, while an unknown operation reports 0 entries done. With a count of 0 the
// same bad entry does no harm.
TEST(BatchMap, Errors) {
    int32_t processed = -1;
    EXPECT_EQ(M::batch_map(nullptr, 1, &processed), kEINVAL);
    M::BatchMapEntry e = Entry(9, kFixedArea, 0, kPage);
    EXPECT_EQ(M::batch_map(&e, -1, &processed), kEINVAL);
    EXPECT_EQ(processed, -1);
    EXPECT_EQ(M::batch_map(&e, 1, &processed), kEINVAL);  // unknown operation
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(M::batch_map(&e, 0, &processed), 0);
    EXPECT_EQ(processed, 0);
}

// The second entry fails because its offset is 0x1000 past a page boundary. Nothing is rolled
// back: the first mapping stays, the third is not made, and processed, 1, is also the index of the
// entry that failed.
TEST(BatchMap, StopsAtTheFirstFailureKeepingWhatWasDone) {
    DirectBlock block(kPage);
    const uint64_t base = kFixedArea + 0x600000;
    M::BatchMapEntry entries[3] = {
        Entry(0, base, static_cast<uint64_t>(block.offset()), kPage),
        Entry(0, base + kPage, static_cast<uint64_t>(block.offset()) + 0x1000, kPage),
        Entry(0, base + 2 * kPage, static_cast<uint64_t>(block.offset()), kPage),
    };
    int32_t processed = -1;
    EXPECT_EQ(M::batch_map(entries, 3, &processed), kEINVAL);
    EXPECT_EQ(processed, 1);
    EXPECT_TRUE(runtime_memory_is_mapped(base, kPage));
    EXPECT_FALSE(runtime_memory_is_mapped(base + kPage, 1));
    EXPECT_FALSE(runtime_memory_is_mapped(base + 2 * kPage, 1));
    EXPECT_EQ(M::direct_unmap(At(base), kPage), 0);
}

TEST(BatchMap, AllOperationsAndAddressesWrittenBack) {
    DirectBlock block(2 * kPage, 0, 1);
    const uint64_t base = kFixedArea + 0x700000;
    // The entries run in order on two pages: 0 maps both, 2 protects the first, 4 sets protection
    // and memory type of the second, 3 maps a flexible page where there is room, and 1 unmaps the
    // first. The unmapping must come after operation 2, which needs that page mapped.
    M::BatchMapEntry entries[5] = {
        Entry(0, base, static_cast<uint64_t>(block.offset()), 2 * kPage),
        Entry(2, base, 0, kPage, 0x01),
        Entry(4, base + kPage, 0, kPage, 0x01, 7),
        Entry(3, 0, 0, kPage),
        Entry(1, base, 0, kPage),
    };
    int32_t processed = -1;
    ASSERT_EQ(M::batch_map2(entries, 5, &processed, 0), 0);
    EXPECT_EQ(processed, 5);
    // The non-fixed mappings report where they went.
    EXPECT_NE(entries[3].address, 0u);
    EXPECT_TRUE(runtime_memory_is_mapped(entries[3].address, kPage));
    EXPECT_FALSE(runtime_memory_is_mapped(base, 1));
    M::VirtualQueryInfo info{};
    ASSERT_EQ(M::virtual_query(At(base + kPage), 0, &info, sizeof(info)), 0);
    EXPECT_EQ(info.protection, 0x01u);
    EXPECT_EQ(info.memory_type, 7);
    EXPECT_EQ(M::direct_unmap(At(base + kPage), kPage), 0);
    EXPECT_EQ(M::release_flexible(At(entries[3].address), kPage), 0);
}

// ---------------------------------------------------------------------------
// Low mapping area

TEST(LowMap, BlocksLieInTheLowAreaWithGapsBetweenThem) {
    // The second argument is a protection: 3 comes out as read and write, 5 as read and execute. A
    // size of 1 still yields a whole page, which the write to its last byte below relies on.
    auto* a = static_cast<uint8_t*>(runtime_low_map(1, 3));
    auto* b = static_cast<uint8_t*>(runtime_low_map(kPage, 5));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint64_t low = 0x800000000;
    const uint64_t high = 0x1000000000;
    EXPECT_GE(reinterpret_cast<uint64_t>(a), low);
    EXPECT_LT(reinterpret_cast<uint64_t>(b) + kPage, high);
    // At least 64 KiB stay free between the blocks, counted from the end of a's page.
    EXPECT_GE(b, a + kPage + 0x10000);
    a[kPage - 1] = 1;
    EXPECT_EQ(Platform::FindHostMapping(reinterpret_cast<uintptr_t>(a))->access,
              Platform::kAccessRead | Platform::kAccessWrite);
    EXPECT_EQ(Platform::FindHostMapping(reinterpret_cast<uintptr_t>(b))->access,
              Platform::kAccessRead | Platform::kAccessExecute);
    // A size of 0 is refused, and so is 64 GiB, since the area from low to high spans just 32 GiB.
    EXPECT_EQ(runtime_low_map(0, 3), nullptr);
    EXPECT_EQ(runtime_low_map(64ull << 30, 3), nullptr);
}

} // namespace
