// The texture cache's index of images alone at their address: records put
// in, taken out and found again against a plain map, through the growth of
// the table and the shifting back of the records after a removed one; and
// readers on other threads that only ever trust a record the table held.

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/texture_cache/sole_image_index.h"

namespace {

using VideoCore::SoleImageIndex;

/// A record whose every field derives from its address and id, so that a
/// reader can tell a whole record from a mix of two.
SoleImageIndex::Record RecordOf(u64 address, u32 id) {
    SoleImageIndex::Record r;
    r.address = address;
    r.size_depth = address * 3 + 1;
    r.extent = address ^ 0x5555;
    r.format = static_cast<u32>(address + 7);
    r.type = static_cast<u32>(address % 251);
    r.levels = static_cast<u32>((address >> 3) % 255);
    r.layers = static_cast<u32>((address + id) % 65535);
    r.id = id;
    return r;
}

bool Whole(const SoleImageIndex::Record& r, u32 id) {
    const SoleImageIndex::Record expected = RecordOf(r.address, id);
    return r.size_depth == expected.size_depth && r.extent == expected.extent &&
           r.format == expected.format && r.type == expected.type &&
           r.levels == expected.levels && r.layers == expected.layers && r.id == id;
}

/// Reads a record as a lookup does: trusted only when validated.
bool Read(const SoleImageIndex& index, u64 address, SoleImageIndex::Record& out) {
    const u64 begin = index.ReadBegin();
    return index.Probe(address, out) && index.Validate(begin);
}

TEST(SoleImageIndex, FindsWhatAMapHoldsThroughGrowthAndRemovals) {
    struct Case {
        const char* name;
        u64 stride;  // between the addresses used
        u64 count;   // addresses in play
        u32 ops;
    };
    // Image-like strides (neighbouring homes, runs of records) and one of a
    // single byte; enough addresses to grow the table from 2,048 slots to 8,192.
    for (const Case c : {Case{"64 KiB apart", 64 * 1024, 5000, 20000},
                         Case{"4 KiB apart", 4096, 2400, 8000},
                         Case{"1 byte apart", 1, 3500, 20000}}) {
        SCOPED_TRACE(c.name);
        SoleImageIndex index;
        std::map<u64, u32> reference;
        std::mt19937_64 random{c.stride};
        const auto address_of = [&](u64 i) { return 0x2'0000'0000ull + i * c.stride; };
        u32 next_id = 0;
        u64 most = 0;
        const auto check_all = [&] {
            for (u64 i = 0; i < c.count; ++i) {
                const u64 address = address_of(i);
                SoleImageIndex::Record r;
                const auto it = reference.find(address);
                ASSERT_EQ(Read(index, address, r), it != reference.end()) << address;
                if (it != reference.end()) {
                    ASSERT_EQ(r.address, address);
                    ASSERT_TRUE(Whole(r, it->second)) << address;
                }
            }
            ASSERT_EQ(index.Count(), reference.size());
            most = std::max<u64>(most, reference.size());
            ASSERT_LE(index.Count() * 4, index.Capacity() * 3);
        };
        // Fill most of it first (the table grows), then churn.
        for (u64 i = 0; i < c.count * 3 / 4; ++i) {
            index.Insert(RecordOf(address_of(i), next_id));
            reference[address_of(i)] = next_id++;
        }
        check_all();
        for (u32 op = 0; op < c.ops; ++op) {
            const u64 address = address_of(random() % c.count);
            if (reference.contains(address)) {
                EXPECT_TRUE(index.Contains(address));
                index.Erase(address);
                reference.erase(address);
            } else {
                EXPECT_FALSE(index.Contains(address));
                index.Erase(address);  // absent: nothing
                index.Insert(RecordOf(address, next_id));
                reference[address] = next_id++;
            }
            if (op % 2000 == 0) {
                check_all();
            }
        }
        check_all();
        // Everything out: every slot is free again.
        for (const auto& [address, id] : std::map<u64, u32>(reference)) {
            index.Erase(address);
            reference.erase(address);
        }
        check_all();
        EXPECT_GE(index.Capacity() * 3, 4 * most) << "grew and never shrank";
        EXPECT_GT(index.Capacity(), SoleImageIndex::kFirstSlots) << "grew";
    }
}

TEST(SoleImageIndex, ARecordWhoseValuesDoNotFitIsNotKept) {
    SoleImageIndex index;
    const u64 address = 0x2'0000'0000ull;
    index.Insert(RecordOf(address + 0x10000, 3));
    SoleImageIndex::Record r = RecordOf(address, 1);
    const auto kept = [&](SoleImageIndex::Record record) {
        index.Insert(record);
        SoleImageIndex::Record out;
        const bool found = Read(index, record.address, out);
        index.Erase(record.address);
        return found;
    };
    EXPECT_TRUE(kept(r));
    r.id = 1u << 24;
    EXPECT_FALSE(kept(r)) << "slot past 2^24";
    r = RecordOf(address, 1);
    r.layers = 65536;
    EXPECT_FALSE(kept(r)) << "65,536 layers";
    r = RecordOf(address, 1);
    r.levels = 256;
    EXPECT_FALSE(kept(r)) << "256 levels";
    r = RecordOf(u64{1} << 40, 1);
    EXPECT_FALSE(kept(r)) << "an address at 2^40";
    EXPECT_EQ(index.Count(), 1u);
    SoleImageIndex::Record out;
    EXPECT_TRUE(Read(index, address + 0x10000, out) && Whole(out, 3));
}

TEST(SoleImageIndex, AReaderOnlyTrustsWholeRecordsWhileAWriterChangesAndGrowsTheTable) {
    SoleImageIndex index;
    // Stable records the readers look for, among addresses the writer puts
    // in and takes out (so that records shift and the table grows).
    constexpr u64 kStable = 300;
    const auto stable = [](u64 i) { return 0x1000'0000ull + i * 65536; };
    const auto moving = [](u64 i) { return 0x1000'0000ull + i * 65536 + 4096; };
    for (u64 i = 0; i < kStable; ++i) {
        index.Insert(RecordOf(stable(i), static_cast<u32>(i)));
    }
    std::atomic<bool> stop{false};
    std::atomic<u64> wrong{0};
    std::atomic<u64> trusted{0};
    const auto read = [&] {
        u64 i = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const u64 k = i++ % kStable;
            SoleImageIndex::Record r;
            const u64 begin = index.ReadBegin();
            const bool found = index.Probe(stable(k), r);
            if (!index.Validate(begin)) {
                continue;
            }
            trusted.fetch_add(1, std::memory_order_relaxed);
            if (!found || !Whole(r, static_cast<u32>(k))) {
                wrong.fetch_add(1);
            }
            // A moving address is either absent or whole.
            const u64 begin2 = index.ReadBegin();
            const bool found2 = index.Probe(moving(k), r);
            if (index.Validate(begin2) && found2 && !Whole(r, static_cast<u32>(1000000 + k))) {
                wrong.fetch_add(1);
            }
        }
    };
    std::thread first{read};
    std::thread second{read};
    for (u32 round = 0; round < 6; ++round) {
        for (u64 i = 0; i < 2000; ++i) {
            index.Insert(RecordOf(moving(i), static_cast<u32>(1000000 + i)));
        }
        for (u64 i = 0; i < 2000; ++i) {
            index.Erase(moving(i));
        }
    }
    while (trusted.load() < 100000) {
        std::this_thread::yield();
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(index.Count(), kStable);
}

// Readers probe while the writer grows the table through five doublings
// (2,048 slots to 65,536), each committing slots the readers may reach as
// soon as they see the new mask: every record trusted is whole, and (in the
// program built with ThreadSanitizer) no access races.
TEST(SoleImageIndex, ProbesOnOtherThreadsWhileTheTableGrows) {
    SoleImageIndex index;
    constexpr u64 kStable = 64;
    constexpr u64 kGrown = 48000;  // past three quarters of 32,768 slots
    const auto stable = [](u64 i) { return 0x3000'0000ull + i * 4096; };
    const auto added = [](u64 i) { return 0x4000'0000ull + i * 65536; };
    for (u64 i = 0; i < kStable; ++i) {
        index.Insert(RecordOf(stable(i), static_cast<u32>(i)));
    }
    std::atomic<bool> stop{false};
    std::atomic<u64> wrong{0};
    std::atomic<u64> probes{0};
    std::atomic<u64> done{0};  // records the writer has put in
    const auto read = [&](u64 seed) {
        std::mt19937_64 random{seed};
        while (!stop.load(std::memory_order_relaxed)) {
            // A stable record, and one the writer may be putting in now
            // (present or absent, whole when trusted).
            const u64 k = random() % kStable;
            SoleImageIndex::Record r;
            const u64 begin = index.ReadBegin();
            const bool found = index.Probe(stable(k), r);
            if (index.Validate(begin) && (!found || !Whole(r, static_cast<u32>(k)))) {
                wrong.fetch_add(1);
            }
            const u64 limit = done.load(std::memory_order_relaxed) + 64;
            const u64 j = random() % limit;
            if (Read(index, added(j), r) && !Whole(r, static_cast<u32>(1000 + j))) {
                wrong.fetch_add(1);
            }
            probes.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread first{read, 1u};
    std::thread second{read, 2u};
    u64 capacity = index.Capacity();
    u32 doublings = 0;
    for (u64 i = 0; i < kGrown; ++i) {
        index.Insert(RecordOf(added(i), static_cast<u32>(1000 + i)));
        done.store(i + 1, std::memory_order_relaxed);
        if (index.Capacity() != capacity) {
            capacity = index.Capacity();
            ++doublings;
            // Let the readers meet the grown table before the next records.
            const u64 seen = probes.load();
            while (probes.load() < seen + 200) {
                std::this_thread::yield();
            }
        }
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(doublings, 5u);
    EXPECT_EQ(index.Capacity(), 65536u);
    EXPECT_EQ(wrong.load(), 0u);
    for (u64 i = 0; i < kGrown; i += 97) {
        SoleImageIndex::Record r;
        ASSERT_TRUE(Read(index, added(i), r) && Whole(r, static_cast<u32>(1000 + i))) << i;
    }
}

} // namespace
