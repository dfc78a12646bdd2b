/*
 * Exercises the guest memory map through its public calls: delivery of GPU hooks, range queries
 * with their per-thread region cache, protection queries and the counter report. The tests place
 * views of DirectBlock pages at fixed addresses above kArea or where the block puts them, then
 * compare return codes, the calls recorded by HookLog or the cache hit counter with exact values.
 * Hook tests that compare the whole log clear it after installing the hooks, because installing
 * replays mappings that already exist. The cache tests need bit 0 of
 * runtime_disabled_optimizations clear, so the test that sets it puts the old value back. The last
 * test runs reader threads against a thread that keeps changing the map.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "platform/address_space.h"
#include "runtime/memory/address_range.h"
#include "test_support.h"

namespace {

using namespace MemoryTest;
namespace M = Runtime::Memory;

// Tests take different offsets from here, such as 0x1000000 for the batch map and 0x4000000 for
// the RangeQueries fixture. A new test with fixed mappings needs an offset whose span meets none
// of these.
constexpr uint64_t kArea = 0x9000000000;  // fixed mappings of these tests live here

// Keeps the order of the log, which the release test relies on when it matches the unmap calls to
// its views by index.
std::vector<HookCall> CallsOf(char kind) {
    std::vector<HookCall> out;
    for (const HookCall& c : HookLog::Calls()) {
        if (c.kind == kind) {
            out.push_back(c);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// GPU hooks

TEST(GpuHooks, RegistrationReplaysExistingMappings) {
    DirectBlock block(3 * kPage);
    std::vector<uint64_t> bases;
    for (uint64_t i = 0; i < 3; ++i) {
        // A stride of four pages leaves three free pages after each view, so the replay has three
        // separate mappings to report; view 1 starts at kArea + 4 pages.
        void* view = At(kArea + i * 4 * kPage);
        ASSERT_EQ(M::direct_map(&view, kPage, kReadWrite, M::kMapFixed,
                                block.offset() + static_cast<int64_t>(i * kPage), 0),
                  0);
        bases.push_back(reinterpret_cast<uint64_t>(view));
    }
    void* reserved = At(kArea + 16 * kPage);
    ASSERT_EQ(M::reserve_range(&reserved, kPage, M::kMapFixed, 0), 0);
    // Drops the calls made during setup, so that what the log holds from here on comes from the
    // two registrations below.
    HookLog::Clear();
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);  // no map hook: nothing replayed
    EXPECT_TRUE(HookLog::Calls().empty());
    HookLog::Install();
    std::vector<HookCall> ours;
    for (const HookCall& c : HookLog::Calls()) {
        // The replay covers the whole process, so mappings made elsewhere may be reported too. The
        // window of 32 pages takes in the views at pages 0, 4 and 8 and the reservation at page
        // 16; a call for the reservation would therefore show up as a fourth entry.
        if (c.address >= kArea && c.address < kArea + 32 * kPage) {
            ours.push_back(c);
        }
    }
    // Three map calls for the three views, none for the reservation.
    ASSERT_EQ(ours.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ours[i], (HookCall{'m', bases[i], kPage}));
    }
    // One unmap may span gaps and a reservation along with the views and still returns 0.
    EXPECT_EQ(M::direct_unmap(At(kArea), 32 * kPage), 0);
}

TEST(GpuHooks, BatchOf200MapsDelivers200CallsInOrder) {
    HookLog::Install();
    DirectBlock block(kPage);
    std::vector<M::BatchMapEntry> entries(200);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = M::BatchMapEntry{};
        entries[i].operation = 0;
        // All 200 entries map the same physical page, at every second page of the address range:
        // entry 3 lands 6 pages above the start. The free page between two entries keeps the
        // mappings apart.
        entries[i].address = kArea + 0x1000000 + i * 2 * kPage;
        entries[i].offset = static_cast<uint64_t>(block.offset());
        entries[i].length = kPage;
        entries[i].protection = kReadWrite;
    }
    HookLog::Clear();
    int32_t processed = 0;
    ASSERT_EQ(M::batch_map(entries.data(), 200, &processed), 0);
    EXPECT_EQ(processed, 200);
    const auto calls = HookLog::Calls();
    ASSERT_EQ(calls.size(), 200u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], (HookCall{'m', entries[i].address, kPage})) << i;
    }

    // Unmapping all 200 at once: one direct unmap call for the whole range,
    // nothing queued besides.
    HookLog::Clear();
    // 400 pages are the 200 strides of 2 pages each, including the free page after the last
    // mapping. The hook gets the range as it was asked for, gaps included, not the pieces that
    // were mapped.
    ASSERT_EQ(M::direct_unmap(At(kArea + 0x1000000), 400 * kPage), 0);
    EXPECT_EQ(HookLog::Calls(), (std::vector<HookCall>{{'u', kArea + 0x1000000, 400 * kPage}}));
}

// Releasing the physical page has to take down the views that still show it. Unlike a direct unmap
// of a range, this reports each view by itself, in the order in which the views were made.
TEST(GpuHooks, ReleaseThroughUnmapOfManyMappingsDeliversEveryUnmap) {
    HookLog::Install();
    DirectBlock block(kPage);
    std::vector<uint64_t> views;
    for (int i = 0; i < 100; ++i) {
        uint8_t* v = block.Map(0, kPage);
        ASSERT_NE(v, nullptr);
        views.push_back(reinterpret_cast<uint64_t>(v));
    }
    HookLog::Clear();
    // The release unmaps all 100 views under one lock: 100 queued entries.
    ASSERT_EQ(M::direct_release(block.offset(), kPage), 0);
    const auto unmaps = CallsOf('u');
    ASSERT_EQ(unmaps.size(), 100u);
    for (size_t i = 0; i < unmaps.size(); ++i) {
        EXPECT_EQ(unmaps[i], (HookCall{'u', views[i], kPage}));
    }
    int64_t again = -1;
    // The search bounds hold just the released page, so success shows that the release really
    // freed it. It also leaves the page allocated again at the offset that block still names.
    ASSERT_EQ(M::direct_allocate(block.offset(), block.offset() + static_cast<int64_t>(kPage),
                                 kPage, 0, 0, &again),
              0);
}

// One unmap entry over 80 adjacent views yields 80 calls, lowest address first, where direct_unmap
// reports a whole range in a single call. Code that changes either path has to keep this
// difference.
TEST(GpuHooks, BatchUnmapOverManyMappingsIsQueuedInOrder) {
    HookLog::Install();
    DirectBlock block(kPage);
    const uint64_t base = kArea + 0x2000000;
    for (uint64_t i = 0; i < 80; ++i) {
        void* v = At(base + i * kPage);
        ASSERT_EQ(M::direct_map(&v, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    }
    // Value initialization leaves offset and protection at zero; the unmap operation is given just
    // an address and a length here.
    M::BatchMapEntry unmap{};
    unmap.operation = 1;
    unmap.address = base;
    unmap.length = 80 * kPage;
    HookLog::Clear();
    int32_t processed = 0;
    ASSERT_EQ(M::batch_map(&unmap, 1, &processed), 0);
    const auto calls = HookLog::Calls();
    ASSERT_EQ(calls.size(), 80u);
    for (uint64_t i = 0; i < 80; ++i) {
        EXPECT_EQ(calls[i], (HookCall{'u', base + i * kPage, kPage}));
    }
}

// The map hook calls back into the memory API on the same thread. This can work only if hooks run
// at a point where kernel_mprotect may be entered again, and if the flush picks up calls that were
// queued while it was delivering others.
TEST(GpuHooks, ProtectionChangeFromInsideAHookIsDeliveredInTheSameFlush) {
    HookLog::Install();
    DirectBlock block(kPage);
    HookLog::Clear();
    // Set after the hooks are installed and the log is cleared, so that it meets the map call
    // below. Going from read and write to 0x01 takes write access away, which is what produces the
    // 'i' entry after the 'm'.
    HookLog::OnNextMap([](uint64_t address, uint64_t length) {
        EXPECT_EQ(M::kernel_mprotect(At(address), length, 0x01), 0);
    });
    void* view = At(kArea + 0x3000000);
    ASSERT_EQ(M::direct_map(&view, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    // Both calls arrived before direct_map returned.
    EXPECT_EQ(HookLog::Calls(), (std::vector<HookCall>{{'m', kArea + 0x3000000, kPage},
                                                       {'i', kArea + 0x3000000, kPage}}));
    EXPECT_EQ(M::direct_unmap(view, kPage), 0);
}

// By the time the map hook runs, the new mapping has to be visible to queries, and a query from
// inside the hook must not block on the thread that is delivering it.
TEST(GpuHooks, HooksMayQueryTheMapWhileBeingCalled) {
    HookLog::Install();
    DirectBlock block(kPage);
    HookLog::OnNextMap([](uint64_t address, uint64_t length) {
        EXPECT_TRUE(runtime_memory_is_mapped(address, length));
    });
    uint8_t* view = block.Map(0, kPage);
    ASSERT_NE(view, nullptr);
}

// ---------------------------------------------------------------------------
// Range queries and the region cache

class RangeQueries : public ::testing::Test {
protected:
    // [a, a+2p) and [a+2p, a+4p) touch; gap [a+4p, a+6p); reservation [a+6p, a+7p).
    static constexpr uint64_t a = kArea + 0x4000000;

    void SetUp() override {
        void* first = At(a);
        void* second = At(a + 2 * kPage);
        void* reserved = At(a + 6 * kPage);
        ASSERT_EQ(M::direct_map(&first, 2 * kPage, kReadWrite, M::kMapFixed, block.offset(), 0),
                  0);
        // Protection 0x01 lets the guest read but not write. The backing write and GPU protection
        // tests depend on this half being read-only.
        ASSERT_EQ(M::direct_map(&second, 2 * kPage, 0x01, M::kMapFixed,
                                block.offset() + static_cast<int64_t>(2 * kPage), 0),
                  0);
        ASSERT_EQ(M::reserve_range(&reserved, kPage, M::kMapFixed, 0), 0);
    }
    // Eight pages cover both mappings, the gap and the reservation, and also the page at a+4p that
    // the read-lock test maps into the gap.
    void TearDown() override { EXPECT_EQ(M::direct_unmap(At(a), 8 * kPage), 0); }

    // As a member it exists before SetUp runs and is destroyed after TearDown, so the fixture's
    // views are unmapped while the block is still alive.
    DirectBlock block{4 * kPage};
};

// clamp is the number of bytes mapped without a break from the start, cut to length; mapped says
// whether the whole length is covered, so it holds exactly when clamp equals length. Starting at
// page 3 with a length of 8 pages, the run ends at page 4: clamp is 1 page and mapped is false.
struct ClampCase {
    uint64_t from;  // relative to a
    uint64_t length;
    uint64_t clamp;
    bool mapped;
};

TEST_F(RangeQueries, ClampAndIsMapped) {
    const ClampCase cases[] = {
        {0, 4 * kPage, 4 * kPage, true},        // across two touching mappings
        {0, 4 * kPage + 1, 4 * kPage, false},   // one byte into the gap
        {kPage + 5, 100, 100, true},            // inside one mapping
        {3 * kPage, 8 * kPage, kPage, false},   // the rest of the run
        {4 * kPage, kPage, 0, false},           // in the gap
        {6 * kPage, kPage, 0, false},           // in the reservation
        {0, 0, 0, true},                        // nothing asked
    };
    for (const ClampCase& c : cases) {
        EXPECT_EQ(runtime_memory_clamp(a + c.from, c.length), c.clamp)
            << "from +" << c.from << " length " << c.length;
        EXPECT_EQ(runtime_memory_is_mapped(a + c.from, c.length), c.mapped)
            << "from +" << c.from << " length " << c.length;
    }
}

// A region ends at the edge of its own record, so touching mappings are reported one by one
// although clamp runs across them. For a free address the answer is the whole gap between its
// neighbours: page 5 gives pages 4 to 6. A reservation is a region of its own that does not count
// as mapped.
TEST_F(RangeQueries, Region) {
    struct Case {
        uint64_t address;
        bool found;
        uint64_t start;
        uint64_t end;
        bool mapped;
    };
    const Case cases[] = {
        {a + kPage, true, a, a + 2 * kPage, true},
        {a + 2 * kPage, true, a + 2 * kPage, a + 4 * kPage, true},
        {a + 5 * kPage, true, a + 4 * kPage, a + 6 * kPage, false},
        {a + 6 * kPage, true, a + 6 * kPage, a + 7 * kPage, false},
        {M::kRangeEnd - 1, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Seeded with 1, which no expected region uses, so that the failing lookup can be shown to
        // leave both bounds untouched.
        uint64_t start = 1;
        uint64_t end = 1;
        bool mapped = true;
        ASSERT_EQ(runtime_memory_region(c.address, &start, &end, &mapped), c.found)
            << std::hex << c.address;
        if (c.found) {
            EXPECT_EQ(start, c.start) << std::hex << c.address;
            EXPECT_EQ(end, c.end) << std::hex << c.address;
            EXPECT_EQ(mapped, c.mapped) << std::hex << c.address;
        } else {
            EXPECT_EQ(start, 1u);
            EXPECT_EQ(end, 1u);
        }
    }
}

TEST_F(RangeQueries, CacheAnswersUntilTheMapChanges) {
    // Bit 0 switches the region cache off; with it set, the hit counts below would mean nothing.
    ASSERT_EQ(runtime_disabled_optimizations & 1, 0u);
    // The counter belongs to the calling thread and keeps running from test to test, so only
    // differences from this value are compared.
    const uint64_t hits = M::ThisThreadCacheHits();
    EXPECT_EQ(runtime_memory_clamp(a + 16, 64), 64u);  // fills the cache
    EXPECT_EQ(runtime_memory_clamp(a + 32, 64), 64u);
    // Covers exactly the cached mapping, from its first byte to its last. Together with the clamp
    // before it this makes two hits; the first query was a miss.
    EXPECT_TRUE(runtime_memory_is_mapped(a, 2 * kPage));
    EXPECT_EQ(M::ThisThreadCacheHits(), hits + 2);

    const uint64_t generation = *runtime_memory_generation();
    // The generation is even whenever no change is in progress, and every check here is made at
    // such a moment. A finished change leaves it even again but larger.
    EXPECT_EQ(generation % 2, 0u);
    // Removes the first of the mapping's two pages. The cached entry for [a, a+2p) now claims a
    // page that is gone, while [a+p, a+2p) stays mapped.
    ASSERT_EQ(M::direct_unmap(At(a), kPage), 0);
    EXPECT_EQ(*runtime_memory_generation() % 2, 0u);
    EXPECT_GT(*runtime_memory_generation(), generation);
    EXPECT_EQ(M::MappingGeneration(), *runtime_memory_generation());
    // The stale entry is not used.
    EXPECT_EQ(runtime_memory_clamp(a + 16, 64), 0u);
    EXPECT_FALSE(runtime_memory_is_mapped(a, 1));
    // The count has not moved, so both queries after the unmap went to the table instead of the
    // cache.
    EXPECT_EQ(M::ThisThreadCacheHits(), hits + 2);
}

TEST_F(RangeQueries, AFillUnderANewGenerationBringsNoOlderEntryBack) {
    ASSERT_EQ(runtime_disabled_optimizations & 1, 0u);
    EXPECT_EQ(runtime_memory_clamp(a + 16, 64), 64u);  // caches [a, a+2p)
    ASSERT_EQ(M::direct_unmap(At(a), kPage), 0);
    // A miss under the new generation caches [a+2p, a+4p); the entry of
    // [a, a+2p) is of the older one and must not come back with it.
    EXPECT_EQ(runtime_memory_clamp(a + 2 * kPage + 16, 64), 64u);
    // Taken after the fill, so that the next query is the one expected hit: it shows that the
    // cache works again under the new generation.
    const uint64_t hits = M::ThisThreadCacheHits();
    EXPECT_EQ(runtime_memory_clamp(a + 2 * kPage + 32, 64), 64u);
    EXPECT_EQ(M::ThisThreadCacheHits(), hits + 1);

    EXPECT_EQ(runtime_memory_clamp(a + 16, 64), 0u);
    EXPECT_FALSE(runtime_memory_is_mapped(a + 16, 64));
    uint64_t start = 0;
    uint64_t end = 0;
    bool mapped = true;
    ASSERT_TRUE(runtime_memory_region(a + 16, &start, &end, &mapped));
    EXPECT_FALSE(mapped);
    // The gap now ends where the remaining page of the first mapping begins. Its start is not
    // checked, since that depends on what lies below the fixture.
    EXPECT_EQ(end, a + kPage);
    EXPECT_EQ(M::ThisThreadCacheHits(), hits + 1);
}

// With [a, a+2p) in the cache, every query still gets the answer of the table:
// at the mapping's edges and for addresses far above the console range.
TEST_F(RangeQueries, CachedMappingsAnswerOnlyForTheirOwnBytes) {
    ASSERT_EQ(runtime_disabled_optimizations & 1, 0u);
    const ClampCase cases[] = {
        {0, 1, 1, true},
        {2 * kPage - 1, 1, 1, true},
        {2 * kPage - 1, 2, 2, true},             // on into the touching mapping
        {2 * kPage, 2 * kPage, 2 * kPage, true},  // the touching mapping alone
        {4 * kPage - 1, 2, 1, false},
    };
    for (const ClampCase& c : cases) {
        // Primed again before each query, because the query before it may have put another mapping
        // into the cache.
        ASSERT_EQ(runtime_memory_clamp(a + 16, 64), 64u);  // [a, a+2p) cached
        EXPECT_EQ(runtime_memory_clamp(a + c.from, c.length), c.clamp) << "from +" << c.from;
        ASSERT_EQ(runtime_memory_clamp(a + 16, 64), 64u);
        EXPECT_EQ(runtime_memory_is_mapped(a + c.from, c.length), c.mapped) << "from +" << c.from;
    }
    // Apart from a - 1 and the last value, these differ from addresses in the cached mapping in
    // high bits alone. A cache comparison that dropped or shifted out those bits would take them
    // for a and report them as mapped.
    const uint64_t far[] = {
        a - 1,
        a + (uint64_t{1} << 53),
        a + (uint64_t{1} << 53) + 16,
        a + (uint64_t{1} << 54),
        a | (uint64_t{1} << 63),
        a + 16 + (uint64_t{1} << 63),
        ~uint64_t{0} - 2 * kPage,
    };
    for (const uint64_t address : far) {
        ASSERT_EQ(runtime_memory_clamp(a + 16, 64), 64u);
        EXPECT_EQ(runtime_memory_clamp(address, 1), 0u) << std::hex << address;
        EXPECT_FALSE(runtime_memory_is_mapped(address, 1)) << std::hex << address;
        uint64_t start = 0;
        uint64_t end = 0;
        bool mapped = true;
        // Either result is allowed: an address such as a - 1 lies in a gap that can be reported as
        // a region, while others may have none. A region that is found must not be mapped.
        if (runtime_memory_region(address, &start, &end, &mapped)) {
            EXPECT_FALSE(mapped) << std::hex << address;
        }
    }
}

// Eight mappings, apart from each other, fill the eight entries of the cache;
// each further one takes the place of the oldest.
TEST(RegionCache, HoldsTheLastEightMappingsAnswered) {
    ASSERT_EQ(runtime_disabled_optimizations & 1, 0u);
    constexpr uint64_t base = kArea + 0x6000000;
    constexpr int kMappings = 10;
    DirectBlock block(kPage);
    // All mappings are made before the first query. Each change of the map starts a new generation
    // and makes older entries useless, so mapping inside the step loop would turn expected hits
    // into misses.
    for (int i = 0; i < kMappings; ++i) {
        void* where = At(base + static_cast<uint64_t>(i) * 2 * kPage);
        ASSERT_EQ(M::direct_map(&where, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    }
    struct Step {
        int mapping;
        bool hit;
    };
    // Entries leave in the order they came in, and a hit does not renew them. Mapping 8 pushes out
    // 0 although 0 was hit meanwhile; then 0 pushes out 1, 9 pushes out 2, 2 pushes out 3 and 3
    // pushes out 4, which is why 1 and 4 miss at the end. With least-recently-used replacement, 8
    // would push out 7 and the later hit on 7 would not happen.
    const Step steps[] = {
        {0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false},
        {7, false}, {7, true},  {0, true},  {3, true},  {1, true},  {6, true},  {2, true},
        {5, true},  {4, true},  {8, false}, {1, true},  {7, true},  {8, true},  {0, false},
        {9, false}, {2, false}, {9, true},  {3, false}, {0, true},  {1, false}, {4, false},
    };
    for (const Step& step : steps) {
        const uint64_t first = base + static_cast<uint64_t>(step.mapping) * 2 * kPage;
        const uint64_t hits = M::ThisThreadCacheHits();
        uint64_t start = 0;
        uint64_t end = 0;
        bool mapped = false;
        ASSERT_TRUE(runtime_memory_region(first + 100, &start, &end, &mapped));
        EXPECT_EQ(start, first) << "mapping " << step.mapping;
        EXPECT_EQ(end, first + kPage) << "mapping " << step.mapping;
        EXPECT_TRUE(mapped) << "mapping " << step.mapping;
        EXPECT_EQ(M::ThisThreadCacheHits() - hits, step.hit ? 1u : 0u)
            << "mapping " << step.mapping;
    }
    EXPECT_EQ(M::direct_unmap(At(base), 2 * kPage * kMappings), 0);
}

// The table search of the queries, over tables of several sizes: every
// mapping and the gap before each is found, from the table's first record to
// its last.
TEST(RegionCache, MissesFindEveryRecordOfTablesOfManySizes) {
    constexpr uint64_t base = kArea + 0x7000000;
    DirectBlock block(kPage);
    // Several counts lie on or next to 16 and 32, where a search that halves the table or walks it
    // in blocks is most easily off by one record.
    for (const int count : {1, 15, 16, 17, 31, 33, 64, 101}) {
        for (int i = 0; i < count; ++i) {
            void* where = At(base + static_cast<uint64_t>(i) * 2 * kPage);
            ASSERT_EQ(M::direct_map(&where, kPage, kReadWrite, M::kMapFixed, block.offset(), 0),
                      0);
        }
        for (int i = 0; i < count; ++i) {
            const uint64_t first = base + static_cast<uint64_t>(i) * 2 * kPage;
            // Asks for more than the mapping holds: one page less the 8 bytes skipped is left
            // before the gap, so the answer shows that the right record was found and where it
            // ends.
            EXPECT_EQ(runtime_memory_clamp(first + 8, 2 * kPage), kPage - 8)
                << count << " mappings, mapping " << i;
            uint64_t start = 0;
            uint64_t end = 0;
            bool mapped = true;
            ASSERT_TRUE(runtime_memory_region(first - 8, &start, &end, &mapped));
            EXPECT_FALSE(mapped) << count << " mappings, gap before " << i;
            EXPECT_EQ(end, first) << count << " mappings, gap before " << i;
            // The gap before mapping 0 starts wherever the nearest lower record ends, which this
            // test does not control. For the others it starts at the end of the mapping before,
            // one page below first.
            if (i > 0) {
                EXPECT_EQ(start, first - kPage) << count << " mappings, gap before " << i;
            }
        }
        ASSERT_EQ(M::direct_unmap(At(base), 2 * kPage * static_cast<uint64_t>(count)), 0);
    }
}

TEST_F(RangeQueries, BackingWritesIgnoreProtectionButNotGaps) {
    // [a+2p, a+4p) is read-only for the guest.
    const char text[] = "backing";
    ASSERT_TRUE(runtime_memory_write_backing(a + 2 * kPage + 8, text, sizeof(text)));
    // Read through the guest address, which shows that the write reached the memory the guest sees
    // and not a separate copy.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(a + 2 * kPage + 8), text, sizeof(text)),
              0);
    // Across the touching mappings.
    std::vector<uint8_t> across(64, 0xAB);
    // Of the 64 bytes, 32 go to the end of the first mapping and 32 to the start of the read-only
    // one.
    ASSERT_TRUE(runtime_memory_write_backing(a + 2 * kPage - 32, across.data(), across.size()));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(a)[2 * kPage - 1], 0xAB);
    // Into the reservation: false, the bytes before it written.
    std::vector<uint8_t> into(16, 0xCD);
    // The first 8 bytes fit below a+4p and the other 8 have nowhere to go. A false result
    // therefore does not mean that nothing was written.
    EXPECT_FALSE(runtime_memory_write_backing(a + 4 * kPage - 8, into.data(), into.size()));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(a)[4 * kPage - 1], 0xCD);
    EXPECT_FALSE(runtime_memory_write_backing(a + 6 * kPage, into.data(), 1));
    // A length of zero succeeds even where nothing is mapped, in line with the range queries.
    EXPECT_TRUE(runtime_memory_write_backing(a + 6 * kPage, into.data(), 0));

    // Reading across the gap: its bytes read as zeros.
    std::vector<uint8_t> out(2 * kPage + 16, 0xFF);
    runtime_memory_read_backing(a + 4 * kPage - 8, out.data(), out.size());
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], 0xCD) << i;
    }
    for (size_t i = 8; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
}

// Inside a read-locked section the queries, reads and writes answer without
// taking the lock again (the region cache off, so they reach the locked
// path), and a writer that changes the map waits until the section ends.
TEST_F(RangeQueries, AReadLockedSectionHoldsTheMapStill) {
    // Carries everything the callback needs, since a lambda without captures gets just a context
    // pointer. The results start out as the opposite of what is expected, so a step that never ran
    // cannot pass.
    struct Section {
        DirectBlock* block;
        std::atomic<bool> mapped{false};
        std::thread writer;
        bool is_mapped = false;
        bool gap = true;
        bool written = false;
        uint8_t read[4] = {};
        bool mapped_meanwhile = true;
    };
    DirectBlock extra{kPage};
    Section section{&extra};
    // Saved to be restored below: with bit 0 left set, the cache tests would stop at their first
    // assertion.
    const uint64_t saved = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    __atomic_store_n(&runtime_disabled_optimizations, saved | 1, __ATOMIC_RELAXED);
    runtime_memory_read_locked(
        [](void* context) {
            auto& s = *static_cast<Section*>(context);
            s.is_mapped = runtime_memory_is_mapped(a, 4 * kPage);
            s.gap = runtime_memory_is_mapped(a + 4 * kPage, kPage);
            const uint8_t bytes[4] = {1, 2, 3, 4};
            s.written = runtime_memory_write_backing(a + 2 * kPage + 4, bytes, 4);
            runtime_memory_read_backing(a + 2 * kPage + 4, s.read, 4);
            // Started inside the section but joined after it. The writer waits for the section to
            // end, so a join in here would never return.
            s.writer = std::thread([&s] {
                void* gap = At(a + 4 * kPage);
                EXPECT_EQ(M::direct_map(&gap, kPage, kReadWrite, M::kMapFixed, s.block->offset(), 0),
                          0);
                s.mapped.store(true);
            });
            // Gives the writer time to reach the lock. On a slow machine it might not get there,
            // which weakens the check but cannot make it fail, as mapped is still false then.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s.mapped_meanwhile = s.mapped.load();
        },
        &section);
    section.writer.join();
    __atomic_store_n(&runtime_disabled_optimizations, saved, __ATOMIC_RELAXED);
    EXPECT_TRUE(section.is_mapped);
    EXPECT_FALSE(section.gap);
    EXPECT_TRUE(section.written);
    EXPECT_EQ(section.read[3], 4);
    EXPECT_FALSE(section.mapped_meanwhile) << "the writer waited for the section";
    EXPECT_TRUE(section.mapped.load());
    EXPECT_TRUE(runtime_memory_is_mapped(a + 4 * kPage, kPage));
}

// The access the GPU side asks for is cut down to what the guest protection allows, so asking for
// read and write leaves the 0x01 half at read. A later call can give back what an earlier one took
// away, up to that limit.
TEST_F(RangeQueries, GpuProtectKeepsWithinTheGuestProtection) {
    // Dereferences the lookup result at once, so it is for addresses that have a host mapping; the
    // reserved page is one of them.
    auto access = [](uint64_t address) { return Platform::FindHostMapping(address)->access; };
    const unsigned rw = Platform::kAccessRead | Platform::kAccessWrite;
    runtime_memory_gpu_protect(a, 4 * kPage, true, false);
    EXPECT_EQ(access(a), Platform::kAccessRead);
    EXPECT_EQ(access(a + 2 * kPage), Platform::kAccessRead);
    runtime_memory_gpu_protect(a, 4 * kPage, false, false);
    EXPECT_EQ(access(a), Platform::kAccessNone);
    runtime_memory_gpu_protect(a, 4 * kPage, true, true);
    EXPECT_EQ(access(a), rw);
    EXPECT_EQ(access(a + 2 * kPage), Platform::kAccessRead);  // the guest's own read-only
    // Only the pages of the range change; the reservation stays as it is.
    runtime_memory_gpu_protect(a + kPage, 0x1000, false, false);
    EXPECT_EQ(access(a), rw);
    EXPECT_EQ(access(a + kPage), Platform::kAccessNone);
    EXPECT_EQ(access(a + kPage + 0x1000), rw);
    // Spans the gap and the reservation as well. The mapped pages get their access back, while the
    // reserved page stays without any.
    runtime_memory_gpu_protect(a, 8 * kPage, true, true);
    EXPECT_EQ(access(a + 6 * kPage), Platform::kAccessNone);
    EXPECT_EQ(access(a + kPage), rw);
}

TEST_F(RangeQueries, ProtectionRunsAndTheLayeredQuery) {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t protection = 0;
    ASSERT_TRUE(runtime_memory_protection(a + kPage, &start, &end, &protection));
    EXPECT_EQ(start, a);
    EXPECT_EQ(end, a + 2 * kPage);  // the neighbour has another protection
    EXPECT_EQ(protection, static_cast<uint32_t>(kReadWrite));
    EXPECT_FALSE(runtime_memory_protection(a + 6 * kPage, &start, &end, &protection));

    bool known = false;
    // Starts in the second mapping and reports its 0x01. known is true because a guest mapping
    // gave the answer, in contrast to the host pages queried in the next test.
    ASSERT_EQ(M::QueryProtection(a + 3 * kPage, &start, &end, &protection, &known), 0);
    EXPECT_TRUE(known);
    EXPECT_EQ(protection, 0x01u);
}

// ---------------------------------------------------------------------------
// Protection queries outside guest memory

void HostCodeMarker() {}

TEST(QueryProtection, NotedSegmentsThenTheHostsOwnPages) {
    static const uint64_t host_code = reinterpret_cast<uint64_t>(&HostCodeMarker);
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t protection = 0;
    bool known = true;
    ASSERT_EQ(M::QueryProtection(host_code, &start, &end, &protection, &known), 0);
    // The call succeeds but the answer comes from the host's page tables, with read and execute
    // (0x05) for a code page; known tells this apart from memory the runtime keeps track of.
    EXPECT_FALSE(known);
    EXPECT_EQ(protection, 0x05u);
    EXPECT_LE(start, host_code);
    EXPECT_GT(end, host_code);

    // A noted segment answers first: flags 4|2 (read, write).
    auto* segment = static_cast<uint8_t*>(runtime_low_map(kPage, 1));
    ASSERT_NE(segment, nullptr);
    // Segment flags and protections order their bits differently: 4 is read and 2 is write here,
    // while the query answers with 1 for read and 2 for write, so 6 becomes 0x03.
    Core::NoteImageSegment(reinterpret_cast<uint64_t>(segment), kPage, 6);
    ASSERT_EQ(M::QueryProtection(reinterpret_cast<uint64_t>(segment) + 4, &start, &end,
                                 &protection, &known),
              0);
    EXPECT_TRUE(known);
    EXPECT_EQ(protection, 0x03u);
    EXPECT_EQ(start, reinterpret_cast<uint64_t>(segment));
    EXPECT_EQ(end, reinterpret_cast<uint64_t>(segment) + kPage);

    // No-access host pages give no answer.
    auto* closed = static_cast<uint8_t*>(runtime_low_map(kPage, 0));
    ASSERT_NE(closed, nullptr);
    // The three result pointers may be null. known still holds true from the query before, so
    // finding it false shows that it is written even when the call returns -1.
    EXPECT_EQ(M::QueryProtection(reinterpret_cast<uint64_t>(closed), nullptr, nullptr, nullptr,
                                 &known),
              -1);
    EXPECT_FALSE(known);
}

TEST(QueryProtection, ValidMappingBounds) {
    struct Case {
        uint64_t address;
        uint64_t size;
        bool valid;
    };
    // A range may end exactly at 2^40 but not beyond, and address 0 is refused. For the last case
    // the sum wraps around to 1, which looks small enough, so the check must not depend on a plain
    // addition.
    const Case cases[] = {
        {0, 16, false},
        {0x1000, 16, true},
        {(1ull << 40) - 16, 16, true},
        {(1ull << 40) - 16, 17, false},
        {1, 1ull << 40, false},
        {1, (1ull << 40) - 1, true},
        {~0ull, 2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(M::IsValidMapping(c.address, c.size), c.valid)
            << std::hex << c.address << " +" << c.size;
    }
}

// ---------------------------------------------------------------------------
// Report

TEST(Report, CountsMappings) {
    DirectBlock block(kPage);
    void* view = At(kArea + 0x5000000);
    ASSERT_EQ(M::direct_map(&view, kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);
    // Read directly before the report. The text is compared exactly, so nothing may map, protect
    // or query between the two.
    const auto c = M::ReadCounters();
    // Pushes out text buffered earlier, which could otherwise end up in the captured output.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    runtime_memory_report();
    const std::string out = ::testing::internal::GetCapturedStdout();
    char expected[512];
    std::snprintf(expected, sizeof(expected),
                  "Runtime: direct memory allocations=%llu, maps=%llu, live=%llu, budget=%llu\n"
                  "Runtime: flexible maps=%llu, in use=%llu, protects=%llu, queries=%llu, "
                  "regions=%llu\n",
                  (unsigned long long)c.allocations, (unsigned long long)c.maps,
                  (unsigned long long)c.live_bytes, (unsigned long long)M::direct_size(),
                  (unsigned long long)c.flexible_maps, (unsigned long long)c.flexible_bytes,
                  (unsigned long long)c.protects, (unsigned long long)c.queries,
                  (unsigned long long)c.mappings);
    EXPECT_EQ(out, expected);
    // Lower bounds only, as the counters cover the whole process and not just this test's view.
    EXPECT_GE(c.mappings, 1u);
    EXPECT_GE(c.live_bytes, kPage);
    EXPECT_EQ(M::direct_unmap(view, kPage), 0);
}


// Queries from other threads while one thread maps and unmaps, and the table
// grows past several storages: a mapping that stays is always answered whole,
// one that comes and goes is answered as either, never in part.
TEST(RangeQueriesWhileMapping, AnswersComeFromWholeTables) {
    // The steady mapping lies above the many, so that every insertion and
    // removal moves its record in the table.
    constexpr int kManyMappings = 600;
    constexpr uint64_t kMany = kArea + 0x8000000;
    constexpr uint64_t kSteady = kMany + 2 * kPage * kManyMappings + 64 * kPage;
    // Two free pages separate it from the steady mapping, so a clamp on the steady one ends at its
    // own edge whether or not this page is mapped.
    constexpr uint64_t kToggled = kSteady + 4 * kPage;
    DirectBlock block{2 * kPage};
    void* steady = At(kSteady);
    ASSERT_EQ(M::direct_map(&steady, 2 * kPage, kReadWrite, M::kMapFixed, block.offset(), 0), 0);

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    const auto reader = [&] {
        uint64_t rounds = 0;
        // At least 100 rounds run even if the writer finishes before the reader has properly
        // started.
        while (!done.load(std::memory_order_acquire) || rounds < 100) {
            ++rounds;
            if (runtime_memory_clamp(kSteady + 16, 2 * kPage) != 2 * kPage - 16) {
                wrong.fetch_add(1);
            }
            uint64_t start = 0;
            uint64_t end = 0;
            bool mapped = false;
            if (!runtime_memory_region(kSteady + kPage, &start, &end, &mapped) ||
                start != kSteady || end != kSteady + 2 * kPage || !mapped) {
                wrong.fetch_add(1);
            }
            const uint64_t toggled = runtime_memory_clamp(kToggled + 16, kPage);
            // Either the page is absent or it is there in full after the 16 skipped bytes. Any
            // other number would mix two states of the table.
            if (toggled != 0 && toggled != kPage - 16) {
                wrong.fetch_add(1);
            }
            const uint64_t many =
                runtime_memory_clamp(kMany + 2 * kPage * (rounds % kManyMappings) + 8, kPage);
            if (many != 0 && many != kPage - 8) {
                wrong.fetch_add(1);
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // Failures are counted instead of asserted while the threads run: an ASSERT would return from
    // the test, and destroying a thread that has not been joined ends the process. Only this
    // thread touches the counter, so it need not be atomic.
    int failed_calls = 0;
    for (int round = 0; round < 3; ++round) {
        void* toggled = At(kToggled);
        failed_calls +=
            M::direct_map(&toggled, kPage, kReadWrite, M::kMapFixed, block.offset(), 0) != 0;
        for (int i = 0; i < kManyMappings; ++i) {
            void* where = At(kMany + 2 * kPage * static_cast<uint64_t>(i));
            failed_calls +=
                M::direct_map(&where, kPage, kReadWrite, M::kMapFixed, block.offset(), 0) != 0;
        }
        failed_calls += M::direct_unmap(At(kToggled), kPage) != 0;
        // Removes all 600 mappings in one call, so that the next round has to grow the table from
        // a small size again.
        failed_calls += M::direct_unmap(At(kMany), 2 * kPage * kManyMappings) != 0;
    }
    done.store(true, std::memory_order_release);
    first.join();
    second.join();
    EXPECT_EQ(failed_calls, 0);
    EXPECT_EQ(wrong.load(), 0);
    // The steady mapping goes last, after both readers have been joined, since they count any
    // moment without it as wrong.
    EXPECT_EQ(M::direct_unmap(At(kSteady), 2 * kPage), 0);
}

} // namespace
