// Compute rings: mapping and its refusals, doorbells and the spans they hand
// to the command processor, the refused unmaps and doorbells, the 57th ring,
// a remapped slot's fresh offset, and the workload answers.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "runtime/binding/hle_symbols.h"
#include "video_core/amdgpu/liverpool.h"
#include "support/test_time.h"

namespace {

using namespace Libraries::GnmDriver;
using AmdGpu::Liverpool;

// The value lies above the s32 range, so the cast makes it negative, and no valid vqueue number
// can equal it. A queue number out of range, a refused unmap and a full table share this code.
constexpr s32 kBadQueue = static_cast<s32>(0x80D17001);

// The alignment is what makes these bases mappable: RefusesBadMappings shifts ring_a by 0x80 and
// gets 0x80D17003.
alignas(256) u32 ring_a[1024];
alignas(256) u32 ring_b[256];

// A span handed to the command processor.
struct Span {
    u32 vqid;
    // Compared as an address, not by content, so a span matches only if it points into the ring
    // memory itself.
    const u32* begin;
    u32 dwords;
    bool operator==(const Span&) const = default;
};

void PrintTo(const Span& s, std::ostream* os) {
    *os << "vqueue " << s.vqid << " " << s.begin << " +" << s.dwords;
}

// Dwords [from, to) of a ring.
Span Of(u32 vqid, const u32* ring, u32 from, u32 to) {
    return {vqid, ring + from, to - from};
}

// Tests count vqueues from 1, so each one relies on starting with no ring mapped. rptr is a member
// because every successful mapping is given a read pointer to write to.
class Compute : public testing::Test {
protected:
    void SetUp() override {
        RegisterLib(&resolver);
        // Without this there would be nothing for TakeSubmissions to hand to Spans().
        liverpool->KeepSubmissions(true);
    }

    // Returns the vqueue number, counted from 1, or a negative code. The default pipe and queue
    // may be shared by several rings, as the tests map more than one with 0, 0.
    s32 Map(u32* ring, u32 size_dw, u32 pipe = 0, u32 queue = 0) {
        return sceGnmMapComputeQueue(pipe, queue, reinterpret_cast<VAddr>(ring), size_dw, &rptr);
    }

    // The spans taken since the last call.
    std::vector<Span> Spans() {
        // The deadline bounds the wait: if the processor never goes idle, the spans taken so far
        // are compared and the test fails instead of hanging.
        const auto deadline = QmTest::GiveUpTime();
        while (!liverpool->IsGpuIdle() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::vector<Span> spans;
        for (const Liverpool::Submission& s : liverpool->TakeSubmissions()) {
            EXPECT_TRUE(s.ccb.empty());
            spans.push_back({s.vqid, s.dcb.data(), static_cast<u32>(s.dcb.size())});
        }
        return spans;
    }

    // The result of the call must come out through a captured reference, since only the text is
    // returned. GoogleTest allows one stderr capture at a time, so calls can't be nested.
    std::string ErrorsOf(const std::function<void()>& call) {
        testing::internal::CaptureStderr();
        call();
        return testing::internal::GetCapturedStderr();
    }

    Core::Loader::SymbolsResolver resolver;
    // Starts nonzero so that the 0 written by a successful mapping can be seen.
    u32 rptr = 0xFFFF;
};

TEST_F(Compute, MapsLowestSlotFirstAndReusesFreedOnes) {
    EXPECT_EQ(Map(ring_a, 1024), 1);
    EXPECT_EQ(rptr, 0u);
    EXPECT_EQ(sceGnmMapComputeQueueWithPriority(3, 7, reinterpret_cast<VAddr>(ring_b), 256, &rptr,
                                                 9),
              2);
    // Vqueue numbers count from 1 and slots from 0, so vqueue 2 is SlotId 1.
    EXPECT_EQ(liverpool->asc_queues[Common::SlotId{1}].pipe_id, 3u);
    EXPECT_EQ(liverpool->asc_queues[Common::SlotId{1}].ring_size_dw, 256u);
    EXPECT_EQ(sceGnmUnmapComputeQueue(1), 0);
    EXPECT_EQ(Map(ring_a, 1024), 1);
    EXPECT_EQ(Map(ring_a, 1024), 3);
}

TEST_F(Compute, RefusesBadMappings) {
    // Each case spoils one argument of an otherwise valid mapping, which ties each code to its
    // cause. Adding one byte to words gives a misaligned read pointer.
    struct Case {
        u32 pipe;
        u32 queue;
        VAddr base;
        u32 size;
        u32* rptr;
        u32 code;
    };
    u32 words[2];
    const VAddr base = reinterpret_cast<VAddr>(ring_a);
    const Case cases[] = {
        {7, 0, base, 1024, &rptr, 0x80D17000},
        {0, 8, base, 1024, &rptr, 0x80D17001},
        {0, 0, base + 0x80, 1024, &rptr, 0x80D17003},
        {0, 0, base, 0, &rptr, 0x80D17002},
        {0, 0, base, 3, &rptr, 0x80D17002},
        {0, 0, base, 1024, reinterpret_cast<u32*>(reinterpret_cast<char*>(words) + 1), 0x80D17004},
        {0, 0, base, 1024, nullptr, 0x80D17004},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<u32>(sceGnmMapComputeQueue(c.pipe, c.queue, c.base, c.size, c.rptr)),
                  c.code);
    }
    EXPECT_EQ(liverpool->asc_queues.size(), 0u);
}

TEST_F(Compute, DoorbellsHandOverTheNewRingContents) {
    const u32 vqid = static_cast<u32>(Map(ring_a, 1024));
    // From offset 0, 100 hands over [0, 100), the repeated 100 nothing, and 1000 hands over [100,
    // 1000). Going back to 0 hands over just the tail [1000, 1024), and 50 then gives [0, 50).
    for (const u32 offset : {100u, 100u, 1000u, 0u, 50u}) {
        sceGnmDingDong(vqid, offset);
    }
    EXPECT_EQ(Spans(), (std::vector<Span>{Of(vqid, ring_a, 0, 100),
                                                Of(vqid, ring_a, 100, 1000),
                                                Of(vqid, ring_a, 1000, 1024),
                                                Of(vqid, ring_a, 0, 50)}));
    sceGnmDingDong(vqid, 1000);
    // 20 is below the last offset 1000, so one doorbell yields two spans, the tail and then the
    // new start. The workload argument leaves the spans unaffected.
    sceGnmDingDongForWorkload(vqid, 20, 5);
    EXPECT_EQ(Spans(), (std::vector<Span>{Of(vqid, ring_a, 50, 1000),
                                                Of(vqid, ring_a, 1000, 1024),
                                                Of(vqid, ring_a, 0, 20)}));
    EXPECT_EQ(asc_next_offs_dw[vqid - 1], 20u);
    sceGnmDingDong(0, 500);
    EXPECT_TRUE(Spans().empty());
}

TEST_F(Compute, RefusesBadUnmapsWithoutChange) {
    ASSERT_EQ(Map(ring_a, 1024), 1);
    ASSERT_EQ(Map(ring_b, 256), 2);
    ASSERT_EQ(sceGnmUnmapComputeQueue(2), 0);
    // In turn: the number below the first vqueue, a slot mapped and freed again, a slot not yet
    // used, and a number far past the table.
    for (const u32 vqid : {0u, 2u, 3u, 100000u}) {
        s32 result = 0;
        const std::string err = ErrorsOf([&] { result = sceGnmUnmapComputeQueue(vqid); });
        EXPECT_EQ(result, kBadQueue) << vqid;
        EXPECT_NE(err.find("which is not mapped"), std::string::npos) << err;
    }
    // The free list is as it was: slot 2 comes back, then slot 3.
    EXPECT_EQ(Map(ring_b, 256), 2);
    EXPECT_EQ(Map(ring_b, 256), 3);
    EXPECT_EQ(liverpool->asc_queues.size(), 3u);
}

TEST_F(Compute, RefusesBadDoorbellsWithoutChange) {
    const u32 vqid = static_cast<u32>(Map(ring_a, 1024));
    sceGnmDingDong(vqid, 100);
    // 57 is past the 56 slots, 2 is unmapped, and 1025 is one dword past the end of the 1024-dword
    // ring.
    for (const auto& [id, offset] : {std::pair{57u, 10u}, std::pair{2u, 10u}, std::pair{vqid, 1025u}}) {
        const std::string err = ErrorsOf([&, &id = id, &offset = offset] { sceGnmDingDong(id, offset); });
        EXPECT_NE(err.find("Doorbell of vqueue"), std::string::npos) << err;
    }
    EXPECT_EQ(asc_next_offs_dw[vqid - 1], 100u);
    // An offset equal to the ring size is accepted. The next doorbell at 8 then has no tail left
    // to hand over, so it gives one span, not two.
    sceGnmDingDong(vqid, 1024);
    sceGnmDingDong(vqid, 8);
    EXPECT_EQ(Spans(), (std::vector<Span>{Of(vqid, ring_a, 0, 100),
                                                Of(vqid, ring_a, 100, 1024),
                                                Of(vqid, ring_a, 0, 8)}));
}

TEST_F(Compute, RefusesA57thRing) {
    for (u32 i = 1; i <= 56; ++i) {
        // 7 and 8 share no factor, so the 56 steps visit every pair of pipe 0 to 6 and queue 0 to
        // 7 once.
        ASSERT_EQ(Map(ring_b, 256, i % 7, i % 8), static_cast<s32>(i));
    }
    s32 result = 0;
    const std::string err = ErrorsOf([&] { result = Map(ring_b, 256); });
    EXPECT_EQ(result, kBadQueue);
    EXPECT_NE(err.find("All 56 compute queues are mapped"), std::string::npos) << err;
    EXPECT_EQ(liverpool->asc_queues.size(), 56u);
    ASSERT_EQ(sceGnmUnmapComputeQueue(10), 0);
    EXPECT_EQ(Map(ring_b, 256), 10);
}

TEST_F(Compute, RemappedSlotStartsItsDoorbellsAtZero) {
    const u32 vqid = static_cast<u32>(Map(ring_a, 1024));
    sceGnmDingDong(vqid, 100);
    ASSERT_EQ(sceGnmUnmapComputeQueue(vqid), 0);
    ASSERT_EQ(static_cast<u32>(Map(ring_b, 256)), vqid);
    // If the old offset 100 survived the remap, 50 would count as a wrap and hand over [100, 256)
    // of ring_b first.
    sceGnmDingDong(vqid, 50);
    EXPECT_EQ(Spans(), (std::vector<Span>{Of(vqid, ring_a, 0, 100), Of(vqid, ring_b, 0, 50)}));
}

TEST_F(Compute, WorkloadAnswers) {
    u64 workload = 7;
    EXPECT_EQ(sceGnmBeginWorkload(15, &workload), 0);
    EXPECT_EQ(workload, 1u);
    EXPECT_EQ(sceGnmBeginWorkload(16, &workload), 1);
    EXPECT_EQ(workload, 0u);
    EXPECT_EQ(sceGnmBeginWorkload(0, nullptr), 3);
    EXPECT_EQ(sceGnmEndWorkload(0), 2);
    EXPECT_EQ(sceGnmEndWorkload(1), 0);
    // The highest accepted id: the top four bits must be clear, and zero is refused as well.
    EXPECT_EQ(sceGnmEndWorkload(0x0FFFFFFFFFFFFFFF), 0);
    EXPECT_EQ(sceGnmEndWorkload(0x1000000000000000), 2);
    u32 stream = 0;
    EXPECT_EQ(sceGnmCreateWorkloadStream(0x1234, &stream), 0);
    EXPECT_EQ(stream, 1u);
    EXPECT_EQ(sceGnmCreateWorkloadStream(0, &stream), 3);
    EXPECT_EQ(sceGnmCreateWorkloadStream(0x1234, nullptr), 3);
}

} // namespace
