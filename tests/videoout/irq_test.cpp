// GPU interrupts, the game's graphics events on them, and host calls on the
// command processor's thread.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform/irq_controller.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using Platform::InterruptId;
using Platform::IrqController;

// Both codes have the top bit set, so as s32 they are negative and compare equal to the int that
// the calls return.
constexpr s32 kBadQueue = static_cast<s32>(0x80020009);
constexpr s32 kTimedOut = static_cast<s32>(0x8002003C);

// Handlers come in two kinds: Register keeps one under a key until Unregister, RegisterOnce queues
// one for a single signal. The kept handler is registered last here and still runs first.
TEST(IrqController, EachSignalConsumesTheOldestOneShotHandlerAfterThePersistentOnes) {
    // The controller is one instance for the whole process, and the handlers below capture locals
    // by reference. None may stay behind when the test ends: the first two signals use up the
    // one-shots, and Unregister removes the kept one.
    IrqController& irq = IrqController::Instance();
    std::vector<std::string> calls;
    int key = 0;
    irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId) { calls.push_back("once 1"); });
    irq.RegisterOnce(InterruptId::GfxFlip, [&](InterruptId) { calls.push_back("once 2"); });
    irq.Register(
        InterruptId::GfxFlip,
        [&](InterruptId id) { calls.push_back("kept " + std::to_string(static_cast<u32>(id))); },
        &key);
    irq.Signal(InterruptId::GfxFlip);
    EXPECT_EQ(calls, (std::vector<std::string>{"kept 8", "once 1"}));
    irq.Signal(InterruptId::GfxFlip);
    irq.Signal(InterruptId::GfxFlip);
    // Three signals give 2 + 2 + 1 calls: the third finds no one-shot left and runs the kept
    // handler alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"kept 8", "once 1", "kept 8", "once 2", "kept 8"}));
    irq.Unregister(InterruptId::GfxFlip, &key);
    irq.Unregister(InterruptId::GfxFlip, &key);  // a second time changes nothing
    irq.Signal(InterruptId::GfxFlip);
    // Still the five calls from before, so the signal after Unregister reached no handler.
    EXPECT_EQ(calls.size(), 5u);
    irq.Signal(static_cast<InterruptId>(37));  // no handlers, no name
    irq.Signal(InterruptId::GfxEop);
}

TEST(IrqController, HandlersOfOtherIdsRunAtTheSameTime) {
    IrqController& irq = IrqController::Instance();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // The handler that enters second counts inside up to 2 and sets overlapped, which also ends
    // the wait of the first.
    const auto handler = [&](InterruptId) {
        if (++inside == 2) {
            overlapped = true;
        }
        // At most 200 waits of 5 ms, about a second. If the controller ran one id at a time, the
        // first handler would give up and bring inside back to 0 before the second began, so the
        // test would fail instead of hanging.
        for (int i = 0; i < 200 && !overlapped; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        --inside;
    };
    int a = 0;
    int b = 0;
    // Only the addresses of a and b matter: they are the keys that Unregister is given below.
    irq.Register(InterruptId::Compute1RelMem, handler, &a);
    irq.Register(InterruptId::Compute2RelMem, handler, &b);
    // Signal runs the handlers on the calling thread, so overlapping needs a second thread.
    std::thread other([&] { irq.Signal(InterruptId::Compute2RelMem); });
    irq.Signal(InterruptId::Compute1RelMem);
    other.join();
    EXPECT_TRUE(overlapped);
    irq.Unregister(InterruptId::Compute1RelMem, &a);
    irq.Unregister(InterruptId::Compute2RelMem, &b);
}

TEST(IrqController, OutOfRangeIdsAndDoubleKeysStop) {
    // In this style each death test runs the test program again in a child process instead of only
    // forking, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IrqController& irq = IrqController::Instance();
    const auto nothing = [](InterruptId) {};
    // 65 stops the process, while 37 in the first test was accepted without any handler: the range
    // is checked, not whether somebody listens.
    EXPECT_EXIT(irq.Signal(static_cast<InterruptId>(65)), testing::ExitedWithCode(23),
                "Unexpected IRQ signaled");
    EXPECT_EXIT(irq.Register(static_cast<InterruptId>(65), nothing, nullptr),
                testing::ExitedWithCode(23), "Invalid IRQ number");
    EXPECT_EXIT(irq.RegisterOnce(static_cast<InterruptId>(100), nothing),
                testing::ExitedWithCode(23), "Invalid IRQ number");
    EXPECT_EXIT(irq.Unregister(static_cast<InterruptId>(65), nullptr),
                testing::ExitedWithCode(23), "Invalid IRQ number");
    // The first Register succeeds and the second, with the same null key, stops. Both run in the
    // child process, so no GpuIdle handler remains here for later tests.
    EXPECT_EXIT(
        {
            irq.Register(InterruptId::GpuIdle, nothing, nullptr);
            irq.Register(InterruptId::GpuIdle, nothing, nullptr);
        },
        testing::ExitedWithCode(23), "The handler is already registered!");
}

// Gives each test a queue of its own, so events left by one test can't show up in the next.
class GnmEvents : public testing::Test {
protected:
    void SetUp() override { queue = Libraries::Kernel::CreateEqueue("gnm"); }
    void TearDown() override { Libraries::Kernel::DeleteEqueue(queue->Handle()); }
    // Takes the triggered events without blocking, because the timeout passed is zero. It also
    // checks that the result agrees with the count: 0 when something was delivered, kTimedOut when
    // nothing was.
    int Poll(Libraries::Kernel::OrbisKernelEvent* events, int capacity) {
        int count = 0;
        const u32 zero = 0;
        const int result = Libraries::Kernel::sceKernelWaitEqueue(queue->Handle(), events,
                                                                  capacity, &count, &zero);
        EXPECT_EQ(result, count != 0 ? 0 : kTimedOut);
        return count;
    }
    Libraries::Kernel::EqueueHandle queue;
};

// Two events are filed and each interrupt must trigger just its own: GfxEop the one with id 64,
// Compute3RelMem the one with id 3.
TEST_F(GnmEvents, AnEndOfPipeInterruptTriggersTheGameEvent) {
    using namespace Libraries::GnmDriver;
    int user = 0;
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &user), 0);
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 3, &user), 0);
    Libraries::Kernel::OrbisKernelEvent events[2]{};
    // Filing an event doesn't trigger it.
    EXPECT_EQ(Poll(events, 2), 0);
    IrqController::Instance().Signal(InterruptId::GfxEop);
    ASSERT_EQ(Poll(events, 2), 1);
    EXPECT_EQ(events[0].ident, 64u);
    EXPECT_EQ(events[0].filter, Libraries::Kernel::OrbisKernelEvent::GraphicsCore);
    EXPECT_EQ(events[0].udata, &user);
    EXPECT_EQ(sceGnmGetEqEventType(&events[0]), 64u);
    IrqController::Instance().Signal(InterruptId::Compute3RelMem);
    // One event and not two: the previous poll consumed the trigger of id 64, so only id 3 is
    // reported now.
    ASSERT_EQ(Poll(events, 2), 1);
    EXPECT_EQ(sceGnmGetEqEventType(&events[0]), 3u);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 64), 0);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 3), 0);
}

TEST_F(GnmEvents, OtherInterruptsFileTheEventButNeverTriggerIt) {
    using namespace Libraries::GnmDriver;
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 9, nullptr), 0);
    // The add is not refused: the event sits in the queue under id 9, but the GpuIdle signal below
    // leaves it untriggered.
    EXPECT_TRUE(queue->EventExists(9, Libraries::Kernel::OrbisKernelEvent::GraphicsCore));
    IrqController::Instance().Signal(InterruptId::GpuIdle);
    Libraries::Kernel::OrbisKernelEvent event{};
    EXPECT_EQ(Poll(&event, 1), 0);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 9), 0);
}

TEST_F(GnmEvents, AddingTwiceReplacesTheConnection) {
    using namespace Libraries::GnmDriver;
    int first = 0;
    int second = 0;
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &first), 0);
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, &second), 0);
    IrqController::Instance().Signal(InterruptId::GfxEop);
    Libraries::Kernel::OrbisKernelEvent events[2]{};
    ASSERT_EQ(Poll(events, 2), 1);
    // The udata of the second add shows which connection is live; the count of 1 alone would not
    // tell them apart.
    EXPECT_EQ(events[0].udata, &second);
    EXPECT_EQ(events[0].data, 64);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 64), 0);
}

// Deleting must remove both the queue's event and the interrupt's connection, and the connection
// must be possible to make again afterwards.
TEST_F(GnmEvents, DeletingDisconnectsAndBadQueuesAreRefused) {
    using namespace Libraries::GnmDriver;
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, nullptr), 0);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 64), 0);
    EXPECT_FALSE(queue->EventExists(64, Libraries::Kernel::OrbisKernelEvent::GraphicsCore));
    IrqController::Instance().Signal(InterruptId::GfxEop);
    Libraries::Kernel::OrbisKernelEvent event{};
    EXPECT_EQ(Poll(&event, 1), 0);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 5), 0);  // never added
    // The queue is checked for both calls, even though deleting an unknown id from a good queue
    // counts as success.
    EXPECT_EQ(sceGnmAddEqEvent(12345, 64, nullptr), kBadQueue);
    EXPECT_EQ(sceGnmDeleteEqEvent(12345, 64), kBadQueue);
    // Added again after the delete: connected again.
    ASSERT_EQ(sceGnmAddEqEvent(queue->Handle(), 64, nullptr), 0);
    IrqController::Instance().Signal(InterruptId::GfxEop);
    EXPECT_EQ(Poll(&event, 1), 1);
    EXPECT_EQ(sceGnmDeleteEqEvent(queue->Handle(), 64), 0);
}

// order and on_thread need no lock: the commands run one after another on a single thread, and the
// test reads the vectors only after the blocking send below.
TEST(Liverpool, HostCallsRunInOrderOnTheCommandProcessorThread) {
    AmdGpu::Liverpool gpu;
    std::vector<int> order;
    std::vector<bool> on_thread;
    for (int i = 0; i < 100; ++i) {
        // i is captured by value because the command may run after the loop has moved on; the
        // vectors and gpu outlive the commands.
        gpu.SendCommand([&, i] {
            order.push_back(i);
            on_thread.push_back(gpu.IsCommandProcessorThread());
        });
    }
    // An empty command sent in the blocking form acts as a barrier: commands run in order, so once
    // it is done the 100 before it are done too.
    gpu.SendCommand<true>([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(on_thread, std::vector<bool>(100, true));
    // The same question asked from the test's own thread must be answered with no, otherwise the
    // check above would prove nothing.
    EXPECT_FALSE(gpu.IsCommandProcessorThread());
}

} // namespace
