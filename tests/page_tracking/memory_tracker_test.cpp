// The memory tracker's page states over real guest pages: upload scans and
// the protections they leave, write faults and invalidations, hot pages on
// an injected clock, read protection in read-back mode 2, the write window
// around GPU-written pages, and the lock a written scan hands its caller.

#include <chrono>
#include <future>
#include <thread>

#include "tracking_fixture.h"
#include "support/test_time.h"

namespace PageTrackingTest {
namespace {

using Range = std::pair<u64, u64>;
using Ranges = std::vector<Range>;

class Tracker : public TrackingFixture {};

TEST_F(Tracker, TheFirstScanUploadsEverythingAndTheSecondTakesNoLock) {
    EXPECT_EQ(Scan(0, 16 * kHostPage), (Ranges{{0, 16 * kHostPage}}));
    for (u64 page = 0; page < 17; ++page) {
        EXPECT_EQ(State(page * kHostPage), page < 16 ? 1 : 0) << page;
    }
    // With the region's lock held elsewhere, a scan with nothing to upload
    // still finishes.
    VideoCore::RegionManager* region = tracker->Region(base);
    ASSERT_NE(region, nullptr);
    region->Lock().lock();
    auto second = std::async(std::launch::async, [this] { return Scan(0, 16 * kHostPage); });
    const bool finished = second.wait_until(QmTest::GiveUpTime()) == std::future_status::ready;
    region->Lock().unlock();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(second.get().empty());
}

TEST_F(Tracker, AWriteFaultDirtiesOnePageAndTheNextScanUploadsIt) {
    rasterizer.window = 0;
    ASSERT_EQ(Scan(0, 8 * kHostPage).size(), 1u);
    const u64 faults0 = QmStats::tracker_faults.load();
    *Word(5 * kHostPage + 16) = 77;  // a real fault
    EXPECT_EQ(*Word(5 * kHostPage + 16), 77u);
    EXPECT_EQ(rasterizer.write_faults.load(), 1u);
    EXPECT_EQ(QmStats::tracker_faults.load() - faults0, 1u);
    EXPECT_EQ(State(5 * kHostPage), 0);
    EXPECT_EQ(State(4 * kHostPage), 1);
    EXPECT_EQ(Scan(0, 8 * kHostPage), (Ranges{{5 * kHostPage, kHostPage}}));
    EXPECT_EQ(State(5 * kHostPage), 1);
    // An invalidation of an unprotected, dirty page counts no fault.
    tracker->MarkRegionAsCpuModified(base + 5 * kHostPage, 8);
    const u64 faults1 = QmStats::tracker_faults.load();
    tracker->MarkRegionAsCpuModified(base + 5 * kHostPage, 8);
    EXPECT_EQ(QmStats::tracker_faults.load(), faults1);
}

// A clean scan passes over each region by its summary of the modified
// pages' words: a write to any page of either region, at the edges of those
// words, is still uploaded, and a region whose only modified page lies
// outside the scanned range uploads nothing.
TEST_F(Tracker, WritesAnywhereInACleanRangeOfTwoRegionsAreUploaded) {
    rasterizer.window = 0;
    ASSERT_EQ(Scan(0, kBlock).size(), 2u) << "one run per region";
    EXPECT_TRUE(Scan(0, kBlock).empty());
    constexpr u64 kRegionPages = 1024;
    for (const u64 page : {u64{0}, u64{63}, u64{64}, u64{1023}, u64{1024}, u64{1024 + 640},
                           2 * kRegionPages - 1}) {
        *Word(page * kHostPage) = static_cast<u32>(page);  // a real fault
        EXPECT_EQ(Scan(0, kBlock), (Ranges{{page * kHostPage, kHostPage}})) << page;
        EXPECT_TRUE(Scan(0, kBlock).empty()) << page;
    }
    *Word((kRegionPages + 5) * kHostPage) = 1;
    EXPECT_TRUE(Scan(kRegionPages * kHostPage + 6 * kHostPage, 4 * kHostPage).empty());
    EXPECT_TRUE(Scan(0, kRegionPages * kHostPage).empty());
    EXPECT_EQ(Scan(0, kBlock), (Ranges{{(kRegionPages + 5) * kHostPage, kHostPage}}));
}

TEST_F(Tracker, ScansSplitAtRegionBoundsAndNumberTheirStagingOffsets) {
    const u64 from = (4ull << 20) - 2 * kHostPage;
    std::vector<u64> staging;
    std::vector<Range> ranges;
    tracker->ForEachUploadRange(base + from, 4 * kHostPage, false,
                                [&](u64 at, VAddr address, u64 size) {
                                    staging.push_back(at);
                                    ranges.emplace_back(address - base, size);
                                });
    EXPECT_EQ(ranges, (Ranges{{from, 2 * kHostPage}, {4ull << 20, 2 * kHostPage}}));
    EXPECT_EQ(staging, (std::vector<u64>{0, 0})) << "each region part counts from 0";
    // Two runs in one region follow each other in the staging data.
    Scan(from - 4 * kHostPage, 4 * kHostPage);
    tracker->MarkRegionAsCpuModified(base + from, 1);
    tracker->MarkRegionAsCpuModified(base + from + kHostPage + 1, 1);
    staging.clear();
    ranges.clear();
    tracker->MarkRegionAsCpuModified(base + from - 2 * kHostPage, 1);
    tracker->ForEachUploadRange(base + from - 4 * kHostPage, 6 * kHostPage, false,
                                [&](u64 at, VAddr address, u64 size) {
                                    staging.push_back(at);
                                    ranges.emplace_back(address - base, size);
                                });
    EXPECT_EQ(staging, (std::vector<u64>{0, kHostPage}));
}

u64 g_now = 0;
u64 FakeNow() {
    return g_now;
}

TEST_F(Tracker, AThirdFaultMakesAPageHotForTwentySeconds) {
    Common::DisabledOptimizations::Store(saved_mask & ~kHotPagesOff);
    ASSERT_TRUE(VideoCore::RegionManager::HotPagesEnabled());
    g_now = 1'000'000;
    VideoCore::RegionManager::SetClock(&FakeNow);
    const u64 page = 3 * kHostPage;
    ASSERT_EQ(Scan(0, 8 * kHostPage).size(), 1u);
    const u64 hot0 = QmStats::hot_pages.load();
    for (int fault = 1; fault <= 3; ++fault) {
        tracker->MarkRegionAsCpuModified(base + page, 4);
        EXPECT_EQ(Scan(0, 8 * kHostPage), (Ranges{{page, kHostPage}})) << fault;
        EXPECT_EQ(State(page), fault < 3 ? 1 : 0) << "hot from the third fault: " << fault;
    }
    EXPECT_EQ(QmStats::hot_pages.load() - hot0, 1u);
    // Uploaded at every use, never protected again, for 20 seconds.
    g_now += VideoCore::RegionManager::kHotPeriodNs;
    EXPECT_EQ(Scan(0, 8 * kHostPage), (Ranges{{page, kHostPage}}));
    EXPECT_EQ(State(page), 0);
    // Past the period: the scan uploads it once more, ends the hot state and
    // protects the page again.
    g_now += 1;
    EXPECT_EQ(Scan(0, 8 * kHostPage), (Ranges{{page, kHostPage}}));
    EXPECT_EQ(State(page), 1);
    EXPECT_EQ(QmStats::hot_pages.load(), hot0);
    EXPECT_TRUE(Scan(0, 8 * kHostPage).empty());
    EXPECT_EQ(tracker->Region(base)->FaultCount(page / kHostPage), 0u);
}

TEST_F(Tracker, HotPagesStayOffWhileTheMaskSaysSo) {
    ASSERT_FALSE(VideoCore::RegionManager::HotPagesEnabled());
    ASSERT_EQ(Scan(0, kHostPage).size(), 1u);
    for (int fault = 0; fault < 4; ++fault) {
        tracker->MarkRegionAsCpuModified(base, 4);
        Scan(0, kHostPage);
        EXPECT_EQ(State(0), 1);
    }
    EXPECT_EQ(tracker->Region(base)->HotCount(), 0u);
}

TEST_F(Tracker, GpuWritesChangeNoProtectionInModeOne) {
    ASSERT_EQ(Scan(0, 4 * kHostPage).size(), 1u);
    const u64 calls0 = pages->ProtectCalls();
    tracker->MarkRegionAsGpuModified(base, 4 * kHostPage);
    EXPECT_EQ(pages->ProtectCalls(), calls0);
    EXPECT_TRUE(tracker->IsRegionGpuModified(base + kHostPage, 1));
    EXPECT_FALSE(tracker->IsRegionGpuModified(base + 4 * kHostPage, kHostPage));
    EXPECT_FALSE(tracker->IsRegionGpuModified(base + (64ull << 20), kHostPage))
        << "a region never touched";
}

TEST_F(Tracker, TheWriteWindowLeavesGpuWrittenPagesProtected) {
    ASSERT_EQ(Scan(0, 8 * kHostPage).size(), 1u);
    tracker->MarkRegionAsGpuModified(base + 3 * kHostPage, kHostPage);
    tracker->ExtendWriteFault(base, 8 * kHostPage);
    for (u64 page = 0; page < 8; ++page) {
        EXPECT_EQ(State(page * kHostPage), page == 3 ? 1 : 0) << page;
    }
    EXPECT_EQ(Scan(0, 8 * kHostPage), (Ranges{{0, 3 * kHostPage}, {4 * kHostPage, 4 * kHostPage}}));
}

TEST_F(Tracker, AWrittenScanWithNothingToUploadHandsTheLockOn) {
    ASSERT_EQ(Scan(0, 4 * kHostPage).size(), 1u);
    EXPECT_TRUE(Scan(0, 4 * kHostPage, true).empty());
    VideoCore::RegionManager* region = tracker->Region(base);
    EXPECT_FALSE(region->Lock().try_lock()) << "the caller holds it";
    tracker->MarkWrittenAndUnlock(base, 4 * kHostPage);
    EXPECT_TRUE(region->Lock().try_lock());
    region->Lock().unlock();
    EXPECT_TRUE(tracker->IsRegionGpuModified(base, 4 * kHostPage));
}

class TrackerModeTwo : public TrackingFixture {
protected:
    void SetUp() override { Start(2); }
};

TEST_F(TrackerModeTwo, GpuWrittenPagesFaultOnReadsUntilReadBack) {
    ASSERT_EQ(Scan(0, 4 * kHostPage).size(), 1u);
    *Word(kHostPage) = 0;  // opens the window: dirty
    ASSERT_EQ(Scan(0, 4 * kHostPage).size(), 1u);
    EXPECT_EQ(State(kHostPage), 1);
    tracker->MarkRegionAsGpuModified(base, 4 * kHostPage);
    EXPECT_EQ(State(kHostPage), 0x81) << "no access while the GPU copy is newer";
    const u64 reads0 = QmStats::read_faults.load();
    // A real read from another thread: fault, read-back, the read goes on.
    u32 seen = 1;
    std::thread reader([&] {
        runtime_fault_attach_thread();
        seen = *Word(kHostPage + 8);
    });
    reader.join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(QmStats::read_faults.load() - reads0, 1u);
    EXPECT_EQ(rasterizer.read_backs.load(), 1u);
    EXPECT_EQ(State(kHostPage), 0x01) << "readable again, still write-protected";
    EXPECT_EQ(State(0), 0x81) << "only the page read";
    tracker->UnmarkRegionAsGpuModified(base, 4 * kHostPage);
    EXPECT_EQ(State(0), 0x01);
}

} // namespace
} // namespace PageTrackingTest
