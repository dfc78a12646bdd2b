// The command processor's thread: task rotation across queues, passes and
// the idle rules, host calls while a stream waits, the compute queue count,
// stopping with a stream that never finishes, and escaping exceptions.

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/irq_controller.h"
#include "cp_fixture.h"

namespace CpTest {
namespace {

using Platform::InterruptId;
using Platform::IrqController;

// Records, at each signal of the interrupts, the value at an address.
class Trace {
public:
    Trace(Guest& mem, u64 offset, std::initializer_list<InterruptId> ids) : mem(mem), offset(offset) {
        for (const InterruptId id : ids) {
            keys.push_back(id);
            IrqController::Instance().Register(
                id,
                [this](InterruptId) {
                    std::scoped_lock lock(mutex);
                    values.push_back(this->mem.Get<u32>(this->offset));
                },
                this);
        }
    }
    ~Trace() {
        for (const InterruptId id : keys) {
            IrqController::Instance().Unregister(id, this);
        }
    }
    std::vector<u32> Values() {
        std::scoped_lock lock(mutex);
        return values;
    }

private:
    Guest& mem;
    u64 offset;
    std::vector<InterruptId> keys;
    std::mutex mutex;
    std::vector<u32> values;
};

Pm4::Stream Release(u64 address, u32 value) {
    return std::move(Pm4::Stream().Packet(
        Op::ReleaseMem, {Pm4::EventIndex(5), Pm4::DataSel(1) | Pm4::IntSel(2),
                         static_cast<u32>(address), static_cast<u32>(address >> 32), value, 0}));
}

TEST(Scheduler, GraphicsTasksRunInOrderAndComputeInterleavesAtTheirWaits) {
    Liverpool lp;
    Guest mem;
    const u64 log = mem.Addr(0x100);
    const u64 flag = mem.Addr(0x200);
    Trace trace(mem, 0x100, {InterruptId::GfxEop, InterruptId::Compute0RelMem});
    const auto g1 = Pm4::Stream().Eop(log, 1, 2, 1).WaitMemory(flag, 3, 1).Eop(log, 1, 2, 3).Dwords();
    const auto g2 = Pm4::Stream().Eop(log, 1, 2, 4).Dwords();
    auto c = Release(log, 2).WriteData(flag, {1}).Dwords();
    u32 read_ptr = 0;
    lp.asc_queues.insert(Liverpool::AscQueueInfo{VAddr{0}, &read_ptr, 256u, 0u});  // vqid 1 on pipe 0
    lp.SubmitGfx(g1, {});
    lp.SubmitGfx(g2, {});
    lp.SubmitAsc(1, c);
    ASSERT_TRUE(WaitIdle(lp));
    EXPECT_EQ(trace.Values(), (std::vector<u32>{1, 2, 3, 4}));
}

TEST(Scheduler, ASubmissionDuringAPassJoinsThatPass) {
    Liverpool lp;
    Guest mem;
    IrqCounter idle(9);
    const auto first = Pm4::Stream().WaitMemory(mem.Addr(0x200), 3, 1).Dwords();
    const auto second = Pm4::Stream().WriteData(mem.Addr(0x100), {1}).Dwords();
    lp.SubmitGfx(first, {});
    EXPECT_FALSE(lp.IsGpuIdle());
    const u64 before = idle.Count();
    lp.SubmitGfx(second, {});  // the first one waits, so its pass is still running
    mem.Set<u32>(0x200, 1);
    ASSERT_TRUE(WaitIdle(lp));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    // At most the pass that was running when the first one was submitted.
    EXPECT_LE(idle.Count() - before, 1u);
}

TEST(Scheduler, IdleOnlyOnceThePassEnded) {
    Liverpool lp;
    // The task is done, the pass is not: with QM_WORK_RETIRED unset, not idle.
    PassHold hold(lp);
    hold.Start();
    EXPECT_FALSE(lp.IsGpuIdle());
    hold.Release();
    EXPECT_TRUE(WaitIdle(lp));
}

TEST(Scheduler, AWaitingHostCallIsServedWhileAStreamWaits) {
    Liverpool lp;
    Guest mem;
    const auto dcb = Pm4::Stream().WaitMemory(mem.Addr(0x200), 3, 1).Dwords();
    lp.SubmitGfx(dcb, {});
    bool ran = false;
    lp.SendCommand<true>([&] { ran = lp.IsCommandProcessorThread(); });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(lp.IsGpuIdle());
    mem.Set<u32>(0x200, 1);
    EXPECT_TRUE(WaitIdle(lp));
}

TEST(Scheduler, AWaitingHostCallWakesASleepingThread) {
    Liverpool lp;
    ASSERT_TRUE(WaitIdle(lp));
    std::thread::id where;
    lp.SendCommand<true>([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, lp.cp_thread_id.load());
    EXPECT_NE(lp.cp_native_thread_id.load(), 0u);
}

TEST(Scheduler, SemaphoresAcrossQueues) {
    Liverpool lp;
    Guest mem;
    const u64 sem = mem.Addr(0x300);
    const auto wait = Pm4::Stream()
                          .Semaphore(sem, Pm4::kSemSelWait)
                          .WriteData(mem.Addr(0x100), {1})
                          .Dwords();
    const auto signal = Pm4::Stream()
                            .Semaphore(sem, Pm4::kSemSelSignal)
                            .Dwords();
    lp.SubmitGfx(wait, {});
    lp.SubmitAsc(7, signal);
    ASSERT_TRUE(WaitIdle(lp));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
    EXPECT_EQ(mem.Get<u64>(0x300), 0u);
}

// A stream whose wait the guest's work never satisfies, or that spins in a
// chain of indirect buffers calling themselves (without ever suspending), is
// dropped once it has made no progress for the stall limit (0 here, so the
// second look that finds it stuck drops it): the queue goes idle, so the
// submitter's wait and
// the guest's own time-outs run, the packets behind the wait never do, and
// the next stream on that queue runs as usual.
TEST(Scheduler, AStreamThatMakesNoProgressIsDropped) {
    enum class Hang { Memory, Semaphore, Loop };
    struct Case {
        const char* what;
        u32 vqid;  ///< 0: the graphics queue
        Hang hang;
    };
    const Case cases[] = {
        {"graphics, a memory wait", 0, Hang::Memory},
        {"graphics, a semaphore nobody signals", 0, Hang::Semaphore},
        {"graphics, an indirect buffer of calls of itself", 0, Hang::Loop},
        {"compute, a memory wait", 5, Hang::Memory},
        {"compute, a semaphore nobody signals", 5, Hang::Semaphore},
        {"compute, an indirect buffer of calls of itself", 5, Hang::Loop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Liverpool lp;
        Guest mem;
        lp.SetStallLimit(std::chrono::nanoseconds{0});
        Pm4::Stream wait;
        if (c.hang == Hang::Semaphore) {
            wait.Semaphore(mem.Addr(0x300), Pm4::kSemSelWait);
        } else if (c.hang == Hang::Memory) {
            wait.WaitMemory(mem.Addr(0x200), 3, 1);
        } else {
            // 256 calls of itself: 256^4 calls before the depth limit, which
            // never suspend; the packets below the first level are no progress.
            Pm4::Stream loop;
            for (int i = 0; i < 256; ++i) {
                loop.IndirectBuffer(mem.Addr(0x4000), 1024);
            }
            ASSERT_EQ(loop.Dwords().size(), 1024u);
            mem.Put(0x4000, loop.Dwords());
            wait.IndirectBuffer(mem.Addr(0x4000), 1024);
        }
        const auto hostile = wait.WriteData(mem.Addr(0x100), {1}).Dwords();
        const auto next = Pm4::Stream().WriteData(mem.Addr(0x104), {2}).Dwords();
        const std::string err = Captured([&] {
            if (c.vqid == 0) {
                lp.SubmitGfx(hostile, {});
            } else {
                lp.SubmitAsc(c.vqid, hostile);
            }
            ASSERT_TRUE(WaitIdle(lp));
        });
        EXPECT_EQ(lp.DroppedTasks(), 1u);
        EXPECT_EQ(mem.Get<u32>(0x100), 0u) << "the packet behind the wait ran";
        EXPECT_EQ(Occurrences(err, "made no progress for"), 1u) << err;
        EXPECT_EQ(Occurrences(err, "the rest of it is dropped"), 1u) << err;
        if (c.vqid == 0) {
            lp.SubmitGfx(next, {});
        } else {
            lp.SubmitAsc(c.vqid, next);
        }
        ASSERT_TRUE(WaitIdle(lp));
        EXPECT_EQ(mem.Get<u32>(0x104), 2u) << "the next stream on the queue did not run";
        EXPECT_EQ(lp.DroppedTasks(), 1u);
    }
}

TEST(Scheduler, TheHighestComputeQueueSetsTheQueueCount) {
    Liverpool lp;
    EXPECT_EQ(lp.QueueCount(), 1u);
    const std::vector<u32> nop = Pm4::Stream().Packet(Op::Nop, {0}).Dwords();
    lp.SubmitAsc(3, nop);
    lp.SubmitAsc(56, nop);
    ASSERT_TRUE(WaitIdle(lp));
    EXPECT_EQ(lp.QueueCount(), 57u);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(lp.SubmitAsc(0, nop), testing::ExitedWithCode(23),
                "Invalid virtual ASC queue index");
    EXPECT_EXIT(lp.SubmitAsc(57, nop), testing::ExitedWithCode(23),
                "Invalid virtual ASC queue index");
}

TEST(Scheduler, TheEndOfAFrameReachesTheRasterizer) {
    Liverpool lp;
    FakeRasterizer r(lp);
    Attach(lp, &r);
    IrqCounter idle(9);
    lp.SubmitDone();
    while (idle.Count() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(r.Calls(), (std::vector<std::string>{"OnSubmit", "Flush", "Drain(259)"}));
    EXPECT_EQ(lp.FramesDone(), 1u);
    Attach(lp, nullptr);
}

TEST(Scheduler, StoppingLeavesAWaitingStreamBehind) {
    Guest mem;
    const auto dcb = Pm4::Stream().WaitMemory(mem.Addr(0x200), 3, 1).Dwords();
    {
        Liverpool lp;
        lp.SubmitGfx(dcb, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }  // returns although the stream never finishes
    SUCCEED();
}

Liverpool::Task Throwing() {
    throw std::runtime_error("the stream broke");
    co_return;
}

struct NotAStandardException {};

Liverpool::Task ThrowingOther() {
    throw NotAStandardException{};
    co_return;
}

TEST(Scheduler, ExceptionsThatEscapeATask) {
    Liverpool::Task other = ThrowingOther();
    EXPECT_THROW(other.Resume(), NotAStandardException);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Liverpool::Task task = Throwing();
            task.Resume();
        },
        testing::ExitedWithCode(23), "Unreachable code!\nUnhandled exception: the stream broke");
}

} // namespace
} // namespace CpTest
