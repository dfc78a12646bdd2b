// The scheduler on the installed driver: record chunks replayed by the
// recorder thread (and the same work recorded directly), submission against
// the master timeline, waits, deferred and priority operations, host copies
// and host-copy signals, and the fatal stops. The wrapped dispatcher counts
// submissions and plays failures.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/disabled_optimizations.h"
#include "common/qm_stats.h"
#include "common/thread.h"
#include "core/copy/copy_pool.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/recorded_calls.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "support/test_time.h"

namespace Vulkan {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using D = vk::DispatchLoaderDynamic;
using RecordedCalls::Hook;
namespace Bits = Common::DisabledOptimizations;

/// Polls until the flag is set; the limit only ends a test that would hang.
bool Eventually(const std::atomic<bool>& flag) {
    return QmTest::PollUntil([&flag] { return flag.load(); }, 1ms);
}

/// Replay order of recorded commands and host copies, written on any thread.
class Order {
public:
    void Add(int value) {
        std::scoped_lock lock{mutex};
        values.push_back(value);
    }
    std::vector<int> Values() {
        std::scoped_lock lock{mutex};
        return values;
    }

private:
    std::mutex mutex;
    std::vector<int> values;
};

class SchedulerTest : public DeviceTest::DeviceFixture {
protected:
    void TearDown() override {
        Bits::Store(0);
        unsetenv("QM_VK_RECORD_THREAD");
        if (device) {
            (void)device.waitIdle();
            TearDownTimelines();
        }
        DeviceFixture::TearDown();
    }

    /// A timeline semaphore of the test's own.
    vk::Semaphore MakeTimeline() {
        vk::SemaphoreTypeCreateInfo type{vk::SemaphoreType::eTimeline, 0};
        const vk::Semaphore semaphore = device.createSemaphore({{}, &type}).value;
        timelines.push_back(semaphore);
        return semaphore;
    }

    void TearDownTimelines() {
        for (vk::Semaphore semaphore : timelines) {
            device.destroySemaphore(semaphore);
        }
        timelines.clear();
    }

    std::vector<vk::Semaphore> timelines;
};

void TransferToTransfer(vk::CommandBuffer cmdbuf) {
    const vk::MemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                    vk::AccessFlagBits::eTransferRead};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                           vk::PipelineStageFlagBits::eTransfer, {}, barrier, {}, {});
}

void TransferToHost(vk::CommandBuffer cmdbuf) {
    const vk::MemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                    vk::AccessFlagBits::eHostRead};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eHost,
                           {}, barrier, {}, {});
}

// ---------------------------------------------------------------------------
// The whole road: thousands of fills and copies, with host copies between
// them that write the staging words the copies read, submitted and read back.

struct RecordingMode {
    const char* name;
    bool recorder_wanted;
    const char* record_thread;  ///< QM_VK_RECORD_THREAD, or null for unset
    bool replays_on_recorder;
};

class SchedulerRoad : public SchedulerTest,
                      public ::testing::WithParamInterface<RecordingMode> {};

TEST_P(SchedulerRoad, ChunksOfFillsCopiesAndHostCopiesReadBackExactly) {
    const RecordingMode& mode = GetParam();
    if (mode.record_thread != nullptr) {
        setenv("QM_VK_RECORD_THREAD", mode.record_thread, 1);
    }
    // 24000 words, a command each: far more than two 128 KiB chunks of commands.
    constexpr u32 WORDS = 24000;
    constexpr VkDeviceSize BYTES = WORDS * 4;
    DeviceTest::TestBuffer target{*allocator, BYTES,
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  DeviceTest::DeviceLocal()};
    DeviceTest::TestBuffer staging{*allocator, BYTES, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                   DeviceTest::HostMapped()};
    DeviceTest::TestBuffer read_back{*allocator, BYTES, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     DeviceTest::HostMapped()};
    auto* const staged = reinterpret_cast<u32*>(staging.Mapped());
    std::memset(staged, 0, BYTES);
    std::memset(read_back.Mapped(), 0xAB, BYTES);

    Scheduler scheduler{*instance, mode.recorder_wanted};
    EXPECT_EQ(scheduler.UsesRecorder(), mode.replays_on_recorder);
    std::vector<u32> expected(WORDS);
    std::atomic<u32> host_copies{0};
    std::atomic<bool> out_of_order{false};
    const vk::Buffer target_buffer = target.Handle();
    const vk::Buffer staging_buffer = staging.Handle();
    for (u32 word = 0; word < WORDS; ++word) {
        const u32 value = word * 2654435761u + 7;
        expected[word] = value;
        if (word % 3 != 0) {
            scheduler.Record([target_buffer, word, value](vk::CommandBuffer cmdbuf) {
                cmdbuf.fillBuffer(target_buffer, VkDeviceSize{word} * 4, 4, value);
            });
        } else {
            // The host writes the staging word in stream order; a copy of
            // record data takes it to the target.
            const u32 sequence = word / 3;
            scheduler.RecordHostCopy([staged, word, value, sequence, &host_copies, &out_of_order] {
                out_of_order = out_of_order || host_copies.load() != sequence;
                staged[word] = value;
                host_copies.fetch_add(1);
            });
            scheduler.ReserveRecordData(sizeof(vk::BufferCopy));
            vk::BufferCopy region{VkDeviceSize{word} * 4, VkDeviceSize{word} * 4, 4};
            auto* data = static_cast<vk::BufferCopy*>(scheduler.AllocateRecordData(sizeof(region)));
            EXPECT_EQ(data != nullptr, mode.replays_on_recorder);
            if (data != nullptr) {
                *data = region;
                scheduler.Record([staging_buffer, target_buffer, data](vk::CommandBuffer cmdbuf) {
                    cmdbuf.copyBuffer(staging_buffer, target_buffer, 1, data);
                });
            } else {
                scheduler.Record([staging_buffer, target_buffer, region](vk::CommandBuffer cmdbuf) {
                    cmdbuf.copyBuffer(staging_buffer, target_buffer, region);
                });
            }
        }
        if (word % 1000 == 999) {
            scheduler.KickRecording(false);
        }
    }
    scheduler.Record(TransferToTransfer);
    const vk::Buffer read_back_buffer = read_back.Handle();
    scheduler.Record([target_buffer, read_back_buffer](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyBuffer(target_buffer, read_back_buffer, vk::BufferCopy{0, 0, BYTES});
    });
    scheduler.Record(TransferToHost);
    scheduler.Finish();

    EXPECT_EQ(host_copies.load(), (WORDS + 2) / 3);
    EXPECT_FALSE(out_of_order);
    EXPECT_EQ(std::memcmp(read_back.Mapped(), expected.data(), BYTES), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SchedulerRoad,
    ::testing::Values(RecordingMode{"Recorder", true, nullptr, true},
                      RecordingMode{"RecordThreadSwitchedOff", true, "0", false},
                      RecordingMode{"NoRecorderAsked", false, nullptr, false}),
    [](const auto& info) { return std::string{info.param.name}; });

// ---------------------------------------------------------------------------
// Recording with the recorder thread.

class SchedulerRecording : public SchedulerTest {};

TEST_F(SchedulerRecording, ACommandThatDoesNotFitMovesToAFreshChunkInOrder) {
    Scheduler scheduler{*instance, true};
    Order order;
    struct Payload {
        std::array<u8, 40 * 1024> bytes{};
    };
    for (int i = 0; i < 8; ++i) {
        if (i % 2 == 0) {
            scheduler.Record([&order, i, payload = Payload{}](vk::CommandBuffer) {
                order.Add(i + payload.bytes[0]);
            });
        } else {
            scheduler.Record([&order, i](vk::CommandBuffer) { order.Add(i); });
        }
    }
    scheduler.SyncRecording();
    EXPECT_THAT(order.Values(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
}

TEST_F(SchedulerRecording, KicksHandOverOnlyFullChunksOrThirtyTwoKilobytes) {
    Scheduler scheduler{*instance, true};
    std::atomic<bool> small{false};
    scheduler.Record([&small](vk::CommandBuffer) { small = true; });
    scheduler.KickRecording(false);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(small);  // less than 32 KiB and nothing retired

    struct Payload {
        std::array<u8, Scheduler::KICK_THRESHOLD> bytes{};
    };
    std::atomic<bool> large{false};
    scheduler.Record([&large, payload = Payload{}](vk::CommandBuffer) { large = !payload.bytes[0]; });
    scheduler.KickRecording(false);
    EXPECT_TRUE(Eventually(large));
    EXPECT_TRUE(small);

    // A reservation retires the chunk and leaves an empty current one: a kick
    // hands over the retired chunk only.
    std::atomic<bool> retired{false};
    std::atomic<bool> later{false};
    scheduler.Record([&retired](vk::CommandBuffer) { retired = true; });
    scheduler.ReserveRecordData(RecordChunk::STORAGE_SIZE - Scheduler::RESERVE_SLACK);
    scheduler.KickRecording(false);
    EXPECT_TRUE(Eventually(retired));
    scheduler.Record([&later](vk::CommandBuffer) { later = true; });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(later);
    scheduler.SyncRecording();
    EXPECT_TRUE(later);
}

TEST_F(SchedulerRecording, SyncWaitsForTheChunkBeingReplayed) {
    Scheduler scheduler{*instance, true};
    std::atomic<bool> done{false};
    std::string replayed_on;
    scheduler.Record([&](vk::CommandBuffer) {
        replayed_on = Common::GetCurrentThreadName();
        std::this_thread::sleep_for(50ms);
        done = true;
    });
    scheduler.KickRecording(true);
    scheduler.SyncRecording();
    EXPECT_TRUE(done);
    EXPECT_EQ(replayed_on, "qm:VkRecorder");
}

TEST_F(SchedulerRecording, CommandBufferSwitchesToDirectRecordingUntilTheNextKick) {
    Scheduler scheduler{*instance, true};
    const u64 switches = Scheduler::direct_recordings.load();
    std::atomic<bool> deferred{false};
    scheduler.Record([&deferred](vk::CommandBuffer) { deferred = true; });
    EXPECT_TRUE(scheduler.CommandBuffer());
    EXPECT_TRUE(deferred);  // drained first
    bool direct = false;
    scheduler.Record([&direct](vk::CommandBuffer cmdbuf) { direct = static_cast<bool>(cmdbuf); });
    EXPECT_TRUE(direct);  // at once, on this thread
    scheduler.CommandBuffer();
    scheduler.CommandBuffer();
    EXPECT_EQ(Scheduler::direct_recordings.load(), switches + 1);

    scheduler.KickRecording(false);
    std::atomic<bool> after_kick{false};
    scheduler.Record([&after_kick](vk::CommandBuffer) { after_kick = true; });
    EXPECT_FALSE(after_kick);
    scheduler.SyncRecording();
    EXPECT_TRUE(after_kick);
}

// The binding epoch moves for everything that may bind behind the tracker's
// back: a command recorded outside a tracked scope, a direct use of the
// command buffer, a new command buffer (inside a scope too). Passes begun and
// ended, host copies and what a tracked scope records leave it.
TEST_F(SchedulerRecording, TheBindingEpochMovesForWhatMayBindBehindTheTracker) {
    for (const bool recorder : {false, true}) {
        SCOPED_TRACE(recorder ? "with the recorder" : "without the recorder");
        Scheduler scheduler{*instance, recorder};
        RenderState pass;
        pass.width = 4;
        pass.height = 4;
        const struct {
            const char* name;
            std::function<void()> step;
            bool moves;
        } steps[] = {
            {"a command", [&] { scheduler.Record([](vk::CommandBuffer) {}); }, true},
            {"a tracked command",
             [&] {
                 const Scheduler::TrackedBindings tracked{scheduler};
                 scheduler.Record([](vk::CommandBuffer) {});
             },
             false},
            {"a pass begun and ended",
             [&] {
                 scheduler.BeginRendering(pass);
                 scheduler.EndRendering();
             },
             false},
            {"a host copy", [&] { scheduler.RecordHostCopy([] {}); }, false},
            {"the command buffer", [&] { (void)scheduler.CommandBuffer(); }, true},
            {"the command buffer in a tracked scope",
             [&] {
                 const Scheduler::TrackedBindings tracked{scheduler};
                 (void)scheduler.CommandBuffer();
             },
             false},
            {"a submission in a tracked scope",
             [&] {
                 const Scheduler::TrackedBindings tracked{scheduler};
                 scheduler.Flush();
             },
             true},
            {"a command after a tracked scope", [&] { scheduler.Record([](vk::CommandBuffer) {}); },
             true},
        };
        for (const auto& s : steps) {
            const u64 before = scheduler.BindingEpoch();
            s.step();
            EXPECT_EQ(scheduler.BindingEpoch() != before, s.moves) << s.name;
        }
        scheduler.Finish();
    }
}

TEST_F(SchedulerRecording, WithoutTheRecorderEveryCommandRunsAtOnce) {
    for (const bool asked : {false, true}) {
        setenv("QM_VK_RECORD_THREAD", "0", 1);
        Scheduler scheduler{*instance, asked};
        const u64 switches = Scheduler::direct_recordings.load();
        bool ran = false;
        scheduler.Record([&ran](vk::CommandBuffer cmdbuf) { ran = static_cast<bool>(cmdbuf); });
        EXPECT_TRUE(ran);
        scheduler.KickRecording(true);
        scheduler.SyncRecording();
        EXPECT_TRUE(scheduler.CommandBuffer());
        EXPECT_EQ(Scheduler::direct_recordings.load(), switches);
        EXPECT_EQ(scheduler.AllocateRecordData(16), nullptr);
        bool copied = false;
        scheduler.RecordHostCopy([&copied] { copied = true; });
        EXPECT_TRUE(copied);
    }
}

TEST_F(SchedulerRecording, MaskBitFourRecordsDirectlyAfterDrainingTheRecorder) {
    Scheduler scheduler{*instance, true};
    Order order;
    scheduler.Record([&order](vk::CommandBuffer) { order.Add(1); });
    Bits::Set(Bits::DeferredRecording, true);
    scheduler.Record([&order](vk::CommandBuffer) { order.Add(2); });
    scheduler.RecordHostCopy([&order] { order.Add(3); });
    EXPECT_THAT(order.Values(), ElementsAre(1, 2, 3));  // without a sync
    Bits::Set(Bits::DeferredRecording, false);
    scheduler.KickRecording(false);
    scheduler.Record([&order](vk::CommandBuffer) { order.Add(4); });
    EXPECT_EQ(order.Values().size(), 3u);
    scheduler.SyncRecording();
    EXPECT_THAT(order.Values(), ElementsAre(1, 2, 3, 4));
}

// Reserving does nothing while recording directly, so record data would run
// out after one chunk: a full chunk is replaced instead.
TEST_F(SchedulerRecording, RecordDataKeepsComingWhileRecordingDirectly) {
    for (const bool bit_four : {false, true}) {
        Scheduler scheduler{*instance, true};
        Bits::Set(Bits::DeferredRecording, bit_four);
        if (!bit_four) {
            scheduler.CommandBuffer();
        }
        for (int i = 0; i < 64; ++i) {
            scheduler.ReserveRecordData(8 * 1024);
            auto* data = static_cast<u8*>(scheduler.AllocateRecordData(8 * 1024));
            ASSERT_NE(data, nullptr) << i << " bit 4: " << bit_four;
            std::memset(data, i, 8 * 1024);
            bool read = false;
            scheduler.Record([data, i, &read](vk::CommandBuffer) { read = data[8191] == i; });
            EXPECT_TRUE(read);
        }
        Bits::Set(Bits::DeferredRecording, false);
    }
}

// ---------------------------------------------------------------------------
// Submission and waits.

class SchedulerSubmission : public SchedulerTest {};

// The queue needs external synchronisation: submissions of two schedulers on
// two threads and device-wide waits on a third all hold the queue lock, so
// the validation layer's thread checks (in the child run below) stay silent.
TEST_F(SchedulerSubmission, SchedulersAndDeviceWaitsShareTheQueueLock) {
    Scheduler first{*instance, false};
    Scheduler second{*instance, false};
    const auto submit = [](Scheduler& scheduler) {
        for (int i = 0; i < 40; ++i) {
            scheduler.Record([](vk::CommandBuffer cmdbuf) { TransferToTransfer(cmdbuf); });
            scheduler.Flush();
        }
        scheduler.Finish();
    };
    std::thread a{submit, std::ref(first)};
    std::thread b{submit, std::ref(second)};
    std::thread waits{[this] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(Instance::WaitIdle(device), vk::Result::eSuccess);
        }
    }};
    a.join();
    b.join();
    waits.join();
    EXPECT_GE(first.GetMasterSemaphore()->KnownGpuTick(), 40u);
    EXPECT_GE(second.GetMasterSemaphore()->KnownGpuTick(), 40u);
}

TEST_F(SchedulerSubmission, WaitsSubmitTheOpenTickOnly) {
    Scheduler scheduler{*instance, true};
    RecordedCalls::Scope calls;
    Semaphore& timeline = *scheduler.GetMasterSemaphore();

    scheduler.WaitSubmitted();  // nothing submitted yet
    scheduler.SetExecutionQueue(scheduler.GetQueue());
    EXPECT_EQ(calls.Calls().size(), 0u);

    scheduler.Record(TransferToTransfer);
    scheduler.Wait(1);  // the open tick: submitted first
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 1u);
    EXPECT_GE(timeline.KnownGpuTick(), 1u);
    EXPECT_EQ(timeline.CurrentTick(), 2u);
    scheduler.Wait(1);  // an older tick
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 1u);

    scheduler.Record(TransferToTransfer);
    scheduler.Finish();
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 2u);
    EXPECT_EQ(timeline.KnownGpuTick(), 2u);
    scheduler.Record(TransferToTransfer);
    scheduler.Flush();
    scheduler.WaitSubmitted();
    EXPECT_EQ(timeline.KnownGpuTick(), 3u);
    // Every batch signals the master timeline and waits for nothing.
    for (const RecordedCalls::Call& submit : calls.Calls("vkQueueSubmit")) {
        EXPECT_EQ(submit.args[1], 1);    // one submission
        EXPECT_EQ(submit.args[2], 0);    // no waits
        EXPECT_EQ(submit.args[3], 1);    // one command buffer
        EXPECT_EQ(submit.args[4], 1);    // one signal
    }
    // Each submission began a fresh command buffer.
    EXPECT_EQ(calls.Count("vkBeginCommandBuffer"), 3u);
    EXPECT_EQ(calls.Count("vkEndCommandBuffer"), 3u);
}

TEST_F(SchedulerSubmission, CallerSemaphoresTheHookAndAnExternalWait) {
    Scheduler scheduler{*instance, false};
    const vk::Semaphore external = MakeTimeline();
    const vk::Semaphore caller_signal = MakeTimeline();
    // The hook sees the caller's info before the scheduler adds to it.
    std::vector<u32> hooked;
    scheduler.SetSubmitHook(
        [&hooked](SubmitInfo& info) { hooked.push_back(info.num_signal_semas); });
    RecordedCalls::Scope calls;
    scheduler.WaitExternal(external, 4);
    ASSERT_EQ(device.signalSemaphore({external, 4}), vk::Result::eSuccess);
    SubmitInfo info{};
    info.AddSignal(caller_signal, 7);
    scheduler.Flush(info);
    EXPECT_EQ(info.num_signal_semas, 2u);
    EXPECT_EQ(info.signal_semas[1], scheduler.GetMasterSemaphore()->Handle());
    EXPECT_EQ(info.signal_ticks[1], 1u);
    EXPECT_EQ(info.num_wait_semas, 1u);
    EXPECT_EQ(info.wait_semas[0], external);
    scheduler.WaitSubmitted();
    EXPECT_EQ(device.getSemaphoreCounterValue(caller_signal).value, 7u);

    // The external wait was for one submission only.
    scheduler.Record(TransferToTransfer);
    scheduler.Finish();
    EXPECT_THAT(hooked, ElementsAre(1u, 0u));
    const auto submits = calls.Calls("vkQueueSubmit");
    ASSERT_EQ(submits.size(), 2u);
    EXPECT_EQ(submits[0].args[2], 1);
    EXPECT_EQ(submits[1].args[2], 0);
}

// Ticks in which nothing was recorded are completed on the host, never
// before the ticks ahead of them, among ticks with work: each step records
// a fill of its own word (or nothing) and defers an operation, then ends its
// tick one way. Finish and a wait on the open tick submit nothing when
// nothing was recorded; a flush with a caller's semaphore always submits.
// After each finish the device's counter is the tick, every word filled so
// far reads back and the deferred operations of every earlier step have run,
// in order.
enum class End { Flush, Finish, WaitOpen, FlushSignal };
struct TickStep {
    bool work;
    End end;
};
struct EmptyTickCase {
    const char* name;
    bool recorder;
    std::vector<TickStep> steps;
};

class SchedulerEmptyTicks : public SchedulerTest,
                            public ::testing::WithParamInterface<EmptyTickCase> {};

TEST_P(SchedulerEmptyTicks, CompleteOnTheHostInOrderAmongTicksWithWork) {
    const EmptyTickCase& param = GetParam();
    const u32 words = static_cast<u32>(param.steps.size());
    DeviceTest::TestBuffer target{*allocator, words * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  DeviceTest::HostMapped()};
    auto* const mapped = reinterpret_cast<volatile u32*>(target.Mapped());
    for (u32 i = 0; i < words; ++i) {
        mapped[i] = 0;
    }
    const vk::Semaphore caller_signal = MakeTimeline();
    Scheduler scheduler{*instance, param.recorder};
    Semaphore& timeline = *scheduler.GetMasterSemaphore();
    RecordedCalls::Scope calls;
    Order ran;
    const vk::Buffer buffer = target.Handle();
    u64 caller_value = 0;
    for (u32 step = 0; step < words; ++step) {
        const TickStep& s = param.steps[step];
        SCOPED_TRACE(step);
        const u64 tick = timeline.CurrentTick();
        if (s.work) {
            scheduler.Record([buffer, step](vk::CommandBuffer cmdbuf) {
                cmdbuf.fillBuffer(buffer, VkDeviceSize{step} * 4, 4, step + 1);
                TransferToHost(cmdbuf);
            });
        }
        scheduler.DeferOperation([&ran, step] { ran.Add(static_cast<int>(step)); });
        const size_t submits = calls.Count("vkQueueSubmit");
        switch (s.end) {
        case End::Flush:
            scheduler.Flush();
            break;
        case End::Finish:
            scheduler.Finish();
            break;
        case End::WaitOpen:
            scheduler.Wait(tick);
            break;
        case End::FlushSignal: {
            SubmitInfo info{};
            info.AddSignal(caller_signal, ++caller_value);
            scheduler.Flush(info);
            break;
        }
        }
        EXPECT_EQ(timeline.CurrentTick(), tick + 1);
        const size_t submitted = calls.Count("vkQueueSubmit") - submits;
        if (s.work || s.end == End::FlushSignal) {
            EXPECT_EQ(submitted, 1u);
        } else if (s.end != End::Flush) {
            EXPECT_EQ(submitted, 0u);  // an empty flush submits only behind unfinished work
        }
        if (s.end == End::Finish || s.end == End::WaitOpen) {
            EXPECT_EQ(device.getSemaphoreCounterValue(timeline.Handle()).value, tick);
            EXPECT_GE(timeline.KnownGpuTick(), tick);
            for (u32 i = 0; i <= step; ++i) {
                EXPECT_EQ(mapped[i], param.steps[i].work ? i + 1 : 0u) << i;
            }
            // Operations of the ticks before run at a later submission or poll.
            scheduler.PopPendingOperations();
            const std::vector<int> values = ran.Values();
            ASSERT_EQ(values.size(), step + 1);
            for (size_t i = 0; i < values.size(); ++i) {
                EXPECT_EQ(values[i], static_cast<int>(i));
            }
        }
    }
    scheduler.Finish();
    EXPECT_EQ(device.getSemaphoreCounterValue(timeline.Handle()).value, words + 1);
    EXPECT_EQ(device.getSemaphoreCounterValue(caller_signal).value, caller_value);
    for (u32 i = 0; i < words; ++i) {
        EXPECT_EQ(mapped[i], param.steps[i].work ? i + 1 : 0u) << i;
    }
    scheduler.PopPendingOperations();
    EXPECT_EQ(ran.Values().size(), words);
}

std::vector<TickStep> Steps(const char* pattern) {
    // W work, - nothing; then F flush, X finish, O wait on the open tick, S flush with a signal.
    std::vector<TickStep> steps;
    for (const char* p = pattern; p[0] != '\0' && p[1] != '\0'; p += 2) {
        const End end = p[1] == 'F' ? End::Flush
                        : p[1] == 'X' ? End::Finish
                        : p[1] == 'O' ? End::WaitOpen
                                      : End::FlushSignal;
        steps.push_back({p[0] == 'W', end});
    }
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, SchedulerEmptyTicks,
    ::testing::Values(
        EmptyTickCase{"EmptyFinishesAlone", false, Steps("-X-X-X-O-X")},
        EmptyTickCase{"EmptyAfterWork", false, Steps("WF-X-FWF-O-FWX-F-X")},
        EmptyTickCase{"EmptyFlushesBehindWork", false, Steps("WFWF-F-F-FWF-F-X")},
        EmptyTickCase{"EmptyWithASignal", false, Steps("-S-XWS-S-X-F-O")},
        EmptyTickCase{"RecorderEmptyAfterWork", true, Steps("WF-X-FWF-O-FWX-F-X")},
        EmptyTickCase{"RecorderMixed", true, Steps("-X-FWF-F-S-OWXWF-X")}),
    [](const auto& info) { return std::string{info.param.name}; });

// An empty tick completed on the host keeps its open command buffer for the
// next one, which the pool must not hand out again while that tick's batch
// is in use: with the GPU held back by an external wait, the command buffers
// begun for the batches behind it are all different ones, and an empty
// flush behind an unfinished tick is submitted (the host cannot complete a
// tick past a pending one). A waiter on such a tick returns once the ticks
// before it are done, and every batch's fill reads back.
TEST_F(SchedulerSubmission, AKeptCommandBufferIsNeverTakenAgainWhileInUse) {
    constexpr u32 WORDS = 6;
    DeviceTest::TestBuffer target{*allocator, WORDS * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  DeviceTest::HostMapped()};
    auto* const mapped = reinterpret_cast<volatile u32*>(target.Mapped());
    for (u32 i = 0; i < WORDS; ++i) {
        mapped[i] = 0;
    }
    const vk::Semaphore gate = MakeTimeline();
    RecordedCalls::Scope calls;
    Scheduler scheduler{*instance, false};
    Semaphore& timeline = *scheduler.GetMasterSemaphore();
    const vk::Buffer buffer = target.Handle();
    const auto fill = [&](u32 word) {
        scheduler.Record([buffer, word](vk::CommandBuffer cmdbuf) {
            cmdbuf.fillBuffer(buffer, VkDeviceSize{word} * 4, 4, word + 100);
            TransferToHost(cmdbuf);
        });
    };

    scheduler.Finish();  // tick 1, on the host
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 0u);
    EXPECT_EQ(device.getSemaphoreCounterValue(timeline.Handle()).value, 1u);
    ASSERT_EQ(calls.Calls("vkBeginCommandBuffer").size(), 1u);
    const VkCommandBuffer kept = calls.Calls("vkBeginCommandBuffer")[0].cmdbuf;

    scheduler.WaitExternal(gate, 1);
    fill(0);
    scheduler.Flush();  // tick 2, held back by the gate, in the kept buffer
    scheduler.Flush();  // tick 3, empty: submitted behind tick 2
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 2u);
    std::atomic<bool> reached{false};
    std::thread waiter{[&] {
        timeline.Wait(3);
        reached = true;
    }};
    for (u32 word = 1; word < WORDS; ++word) {
        fill(word);
        scheduler.Flush();  // ticks 4 to 8, all behind the gate
    }
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 7u);
    EXPECT_LT(device.getSemaphoreCounterValue(timeline.Handle()).value, 2u);
    EXPECT_FALSE(reached.load());
    // Begun so far: the kept one, then one for each submitted batch; none of
    // them twice (all are in use behind the gate).
    const auto begins = calls.Calls("vkBeginCommandBuffer");
    ASSERT_EQ(begins.size(), 8u);
    for (size_t i = 0; i < begins.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(begins[i].cmdbuf, begins[j].cmdbuf) << i << " " << j;
        }
    }
    EXPECT_EQ(begins[0].cmdbuf, kept);

    ASSERT_EQ(device.signalSemaphore({gate, 1}), vk::Result::eSuccess);
    EXPECT_TRUE(Eventually(reached));
    waiter.join();
    // A wait on a tick that the host completes, begun before it is.
    std::atomic<bool> host_reached{false};
    std::thread host_waiter{[&] {
        timeline.Wait(9);
        host_reached = true;
    }};
    scheduler.Finish();  // tick 9, on the host once 8 is done
    EXPECT_TRUE(Eventually(host_reached));
    host_waiter.join();
    EXPECT_EQ(calls.Count("vkQueueSubmit"), 7u);
    EXPECT_EQ(device.getSemaphoreCounterValue(timeline.Handle()).value, 9u);
    for (u32 word = 0; word < WORDS; ++word) {
        EXPECT_EQ(mapped[word], word + 100) << word;
    }
}

// A scheduler destroyed right after a flush lets the GPU finish the batch
// before its command pool and semaphore go: the batch's results are all
// there afterwards (and the validation run sees no pool destroyed in use).
TEST_F(SchedulerSubmission, DestructionRightAfterAFlushLetsTheBatchFinish) {
    constexpr u32 WORDS = 16384;
    DeviceTest::TestBuffer target{*allocator, WORDS * 4,
                                  VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  DeviceTest::DeviceLocal()};
    DeviceTest::TestBuffer read_back{*allocator, WORDS * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     DeviceTest::HostMapped()};
    std::memset(read_back.Mapped(), 0, WORDS * 4);
    {
        Scheduler scheduler{*instance, true};
        const vk::Buffer buffer = target.Handle();
        const vk::Buffer back = read_back.Handle();
        for (u32 word = 0; word < WORDS; ++word) {
            scheduler.Record([buffer, word](vk::CommandBuffer cmdbuf) {
                cmdbuf.fillBuffer(buffer, VkDeviceSize{word} * 4, 4, word + 1);
            });
        }
        scheduler.Record(TransferToTransfer);
        scheduler.Record([buffer, back](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyBuffer(buffer, back, vk::BufferCopy{0, 0, WORDS * 4});
        });
        scheduler.Record(TransferToHost);
        scheduler.Flush();
    }
    const auto* words = reinterpret_cast<const u32*>(read_back.Mapped());
    for (u32 word = 0; word < WORDS; ++word) {
        ASSERT_EQ(words[word], word + 1) << word;
    }
}

// ---------------------------------------------------------------------------
// Deferred and priority operations.

class SchedulerDeferred : public SchedulerTest {};

TEST_F(SchedulerDeferred, OperationsRunInOrderNeverBeforeTheirTick) {
    Scheduler scheduler{*instance, true};
    std::vector<int> ran;
    scheduler.DeferOperation([&] {
        ran.push_back(1);
        // Deferred from inside another: the tick open now, a later poll.
        scheduler.DeferOperation([&] { ran.push_back(3); });
    });
    scheduler.DeferOperation([&] { ran.push_back(2); });
    for (int i = 0; i < 64; ++i) {
        scheduler.PopPendingOperations();  // refreshes at every 32nd: tick 1 was never submitted
    }
    EXPECT_TRUE(ran.empty());
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_THAT(ran, ElementsAre(1, 2));
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));
}

// The GPU's progress reaches the pending operations through the known tick,
// which a poll refreshes only every 32nd time it finds the oldest not ready,
// or every time with bit 3 of the mask.
TEST_F(SchedulerDeferred, PollsRefreshTheTickEveryThirtySecondTimeOrAlwaysWithBitThree) {
    for (const bool bit_three : {false, true}) {
        Bits::Set(Bits::RefreshTickEveryPoll, bit_three);
        Scheduler scheduler{*instance, false};
        Semaphore& timeline = *scheduler.GetMasterSemaphore();
        const vk::Semaphore gate = MakeTimeline();
        bool ran = false;
        scheduler.DeferOperation([&ran] { ran = true; });
        // The batch waits for the gate, so the submission's own poll finds tick 1 open.
        SubmitInfo info{};
        info.AddWait(gate, 1);
        scheduler.Flush(info);
        ASSERT_FALSE(ran);
        ASSERT_EQ(device.signalSemaphore({gate, 1}), vk::Result::eSuccess);
        const vk::Semaphore master = timeline.Handle();
        const u64 one = 1;
        ASSERT_EQ(device.waitSemaphores({{}, 1, &master, &one}, UINT64_MAX), vk::Result::eSuccess);
        ASSERT_EQ(timeline.KnownGpuTick(), 0u);  // not refreshed yet
        int polls = 0;
        while (!ran && polls < 100) {
            scheduler.PopPendingOperations();
            ++polls;
        }
        // The submission's poll was the first; the 32nd refreshes.
        EXPECT_EQ(polls, bit_three ? 1 : 31) << "bit 3: " << bit_three;
        TearDownTimelines();
    }
}

TEST_F(SchedulerDeferred, APriorityOperationWaitsForALaterSubmission) {
    Scheduler scheduler{*instance, true};
    std::atomic<bool> ran{false};
    std::string thread_name;
    scheduler.DeferPriorityOperation([&] {
        thread_name = Common::GetCurrentThreadName();
        ran = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran);  // tick 1 is not submitted
    scheduler.Flush();
    EXPECT_TRUE(Eventually(ran));
    // The host keeps a part of the thread's name.
    const std::string full = "Larkspur:GpuSchedPriorityPendingOpsRunner";
    EXPECT_FALSE(thread_name.empty());
    EXPECT_EQ(full.rfind(thread_name, 0), 0u) << thread_name;
}

TEST_F(SchedulerDeferred, DestructionWithPendingOperationsReturnsWithoutRunningThem) {
    std::atomic<bool> priority_ran{false};
    bool deferred_ran = false;
    {
        Scheduler scheduler{*instance, true};
        scheduler.DeferPriorityOperation([&priority_ran] { priority_ran = true; });
        scheduler.DeferOperation([&deferred_ran] { deferred_ran = true; });
        std::this_thread::sleep_for(10ms);  // the priority thread waits on tick 1 now
    }
    EXPECT_FALSE(priority_ran);
    EXPECT_FALSE(deferred_ran);
}

// A priority operation whose tick was submitted runs once even when the
// scheduler goes right after the submission: whether the runner takes it or
// the destructor does, what it releases (a dump's buffer) is released.
TEST_F(SchedulerDeferred, DestructionRunsThePriorityOperationsOfSubmittedTicks) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> runs{0};
        {
            Scheduler scheduler{*instance, true};
            scheduler.DeferPriorityOperation([&runs] { runs.fetch_add(1); });
            scheduler.Finish();
        }
        EXPECT_EQ(runs.load(), 1) << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Host copies and host-copy signals.

class SchedulerHostCopies : public SchedulerTest {};

void SetFlag(const QmCopy::Item& item) {
    reinterpret_cast<std::atomic<bool>*>(item.context)->store(true);
}

TEST_F(SchedulerHostCopies, SignalsRunAfterTheCommandsAndCopiesBeforeThem) {
    Scheduler scheduler{*instance, true};
    Order order;
    std::atomic<bool> pool_copy{false};
    std::atomic<bool> copy_seen{false};
    scheduler.Record([&order](vk::CommandBuffer) { order.Add(1); });
    scheduler.RecordHostCopy([&order] {
        std::this_thread::sleep_for(10ms);
        order.Add(2);
    });
    QmCopy::QueueCopy(QmCopy::Item{&SetFlag, reinterpret_cast<std::uint64_t>(&pool_copy)});
    scheduler.SignalAfterHostCopies([&] {
        copy_seen = pool_copy.load();
        order.Add(3);
    });
    scheduler.WaitDeferredSignals();
    EXPECT_THAT(order.Values(), ElementsAre(1, 2, 3));
    EXPECT_TRUE(copy_seen);

    const u64 waits = QmStats::host_copy_waits.load();
    std::atomic<bool> copied{false};
    scheduler.RecordHostCopy([&copied] {
        std::this_thread::sleep_for(20ms);
        copied = true;
    });
    scheduler.WaitHostCopies();
    EXPECT_TRUE(copied);
    EXPECT_EQ(QmStats::host_copy_waits.load(), waits + 1);
}

TEST_F(SchedulerHostCopies, WithoutTheRecorderASignalRunsBeforeReturning) {
    Scheduler scheduler{*instance, false};
    bool ran = false;
    scheduler.SignalAfterHostCopies([&ran] { ran = true; });
    EXPECT_TRUE(ran);
    scheduler.WaitDeferredSignals();
    EXPECT_THROW(scheduler.SignalAfterHostCopies({}), std::bad_function_call);
}

TEST_F(SchedulerHostCopies, MaskBitFortyNineLetsSignalWaitsReturnAtOnce) {
    Scheduler scheduler{*instance, true};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    scheduler.SignalAfterHostCopies([&] {
        while (!release) {
            std::this_thread::yield();
        }
        done = true;
    });
    Bits::Set(Bits::HostSignalWaits, true);
    scheduler.WaitDeferredSignals();
    EXPECT_FALSE(done);
    Bits::Set(Bits::HostSignalWaits, false);
    release = true;
    scheduler.WaitDeferredSignals();
    EXPECT_TRUE(done);
}

// A signal that waits for the signals and host copies, as a write of the
// command processor's does on the GPU side: it runs on a copy-pool thread
// or on a thread that waits for the pool, and neither wait may count the
// signal itself or the pool's work it is part of. The signal and a wait for
// it from the recording side both end (in a child, so that a wait that
// never ends fails the case rather than hanging the program).
TEST_F(SchedulerHostCopies, ASignalThatWaitsForSignalsAndCopiesDoesNotWaitForItself) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
        Scheduler scheduler{*instance, true};
        std::atomic<bool> inner{false};
        std::atomic<bool> outer{false};
        for (int round = 0; round < 20; ++round) {
            inner = false;
            scheduler.RecordHostCopy([] { std::this_thread::sleep_for(1ms); });
            scheduler.SignalAfterHostCopies([&] {
                scheduler.WaitHostCopies();
                scheduler.WaitDeferredSignals();
                QmCopy::WaitAsync();
                inner = true;
            });
            outer = false;
            std::thread waiter{[&] {
                scheduler.WaitDeferredSignals();
                outer = true;
            }};
            const bool ended = Eventually(inner) && Eventually(outer);
            if (!ended) {
                std::fprintf(stderr, "round %d: the signal %s, its waiter %s\n", round,
                             inner ? "ran" : "never ended", outer ? "returned" : "never returned");
                std::fflush(stderr);
                std::_Exit(4);
            }
            waiter.join();
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Fatal stops, each with exit code 23 and its line.

struct FatalCase {
    const char* name;
    std::function<void(Scheduler&, vk::Device)> run;
    std::vector<std::string> lines;
};

class SchedulerFatal : public SchedulerTest {};

TEST_F(SchedulerFatal, EachStopNamesItsCause) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Huge {
        std::array<u8, RecordChunk::STORAGE_SIZE> bytes{};
    };
    const FatalCase cases[] = {
        {"Check of a time-out", [](Scheduler&, vk::Device) { Check(vk::Result::eTimeout); },
         {"Check: Assertion Failed!\nvk::Result=Timeout"}},
        {"Check of a suboptimal result",
         [](Scheduler&, vk::Device) { Check(vk::Result::eSuboptimalKHR); },
         {"Check: Assertion Failed!\nvk::Result=SuboptimalKHR"}},
        {"Check of a value without a name",
         [](Scheduler&, vk::Device) { Check(static_cast<vk::Result>(0x7777)); },
         {"vk::Result=invalid ( 7777 )"}},
        {"a second external wait",
         [](Scheduler& s, vk::Device) {
             s.WaitExternal(s.GetMasterSemaphore()->Handle(), 1);
             s.WaitExternal(s.GetMasterSemaphore()->Handle(), 2);
         },
         {"WaitExternal: Assertion Failed!"}},
        {"a command larger than a chunk",
         [](Scheduler& s, vk::Device) {
             auto huge = std::make_unique<Huge>();
             s.Record([huge = *huge](vk::CommandBuffer) { (void)huge; });
         },
         {"Record: Assertion Failed!"}},
        {"a reservation larger than a chunk",
         [](Scheduler& s, vk::Device) { s.ReserveRecordData(RecordChunk::STORAGE_SIZE); },
         {"ReserveRecordData: Assertion Failed!"}},
        {"an external wait beside four waits",
         [](Scheduler& s, vk::Device) {
             SubmitInfo info{};
             for (int i = 0; i < 4; ++i) {
                 info.AddWait(s.GetMasterSemaphore()->Handle(), 0);
             }
             s.WaitExternal(s.GetMasterSemaphore()->Handle(), 0);
             s.Flush(info);
         },
         {"SubmitExecution: Assertion Failed!"}},
        {"four caller signals beside the scheduler's own",
         [](Scheduler& s, vk::Device) {
             SubmitInfo info{};
             for (int i = 0; i < 4; ++i) {
                 info.AddSignal(s.GetMasterSemaphore()->Handle(), 0);
             }
             s.Flush(info);
         },
         {"SubmitExecution: Assertion Failed!"}},
        {"a failed submission",
         [](Scheduler& s, vk::Device) {
             Hook<&D::vkQueueSubmit>::replacement = [](VkQueue, uint32_t, const VkSubmitInfo*,
                                                       VkFence) {
                 return VK_ERROR_OUT_OF_HOST_MEMORY;
             };
             s.Record(TransferToTransfer);  // an empty tick is not submitted
             s.Flush();
         },
         {"SubmitExecution: Assertion Failed!\nFailed to submit to the queue: ErrorOutOfHostMemory"}},
        {"a lost device at submission",
         [](Scheduler& s, vk::Device) {
             Hook<&D::vkQueueSubmit>::replacement = [](VkQueue, uint32_t, const VkSubmitInfo*,
                                                       VkFence) { return VK_ERROR_DEVICE_LOST; };
             s.Record(TransferToTransfer);  // an empty tick is not submitted
             s.Flush();
         },
         {"GPU: device lost (submit)", "Assertion Failed!\nDevice lost during submit"}},
        {"a failed command buffer begin",
         [](Scheduler& s, vk::Device) {
             Hook<&D::vkBeginCommandBuffer>::replacement =
                 [](VkCommandBuffer, const VkCommandBufferBeginInfo*) {
                     return VK_ERROR_OUT_OF_DEVICE_MEMORY;
                 };
             s.Record(TransferToTransfer);  // an empty tick is not submitted
             s.Flush();
         },
         {"Check: Assertion Failed!\nvk::Result=ErrorOutOfDeviceMemory"}},
    };
    for (const FatalCase& fatal : cases) {
        const auto in_order = [&fatal](const std::string& err) {
            size_t at = 0;
            for (const std::string& line : fatal.lines) {
                at = err.find(line, at);
                if (at == std::string::npos) {
                    return false;
                }
            }
            return err.find("STOP: GPU library assertion failed") != std::string::npos;
        };
        const auto run = [&] {
            DeviceTest::StdoutToStderr();
            Scheduler scheduler{*instance, true};
            RecordedCalls::Scope calls;
            fatal.run(scheduler, device);
        };
        EXPECT_EXIT(run(), ExitedWithCode(23), ::testing::Truly(in_order)) << fatal.name;
    }
}

// ---------------------------------------------------------------------------
// The watch of the master timeline, in children whose QM_GPU_DEVICE_SECONDS is
// three seconds. lavapipe holds back a submission that waits for a timeline
// value nobody signals for ever, as it runs a garbled program for ever.

class SchedulerWatch : public SchedulerTest {
protected:
    static constexpr auto LIMIT = 3s;

    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Read once per process: the children below read it afresh.
        setenv("QM_GPU_DEVICE_SECONDS", "3", 1);
        SchedulerTest::SetUp();
    }
    void TearDown() override {
        unsetenv("QM_GPU_DEVICE_SECONDS");
        SchedulerTest::TearDown();
    }
};

// The shape of a storm's hang: the submission never finishes, a thread waits
// for the queue inside the driver under the queue lock (as the presenter
// does), and the recording thread waits for that lock in its next flush. The
// watch says the wait once at 2 s, then ends the process as a lost device
// within the limit and a few seconds (the child's device set-up included),
// with its line, the device-loss report and the failed wait's stop in that
// order.
TEST_F(SchedulerWatch, ASubmissionTheDeviceNeverFinishesEndsAsDeviceLoss) {
    const auto hang = [&] {
        DeviceTest::StdoutToStderr();
        // A watch that never fires ends the child all the same.
        std::thread{[] {
            std::this_thread::sleep_for(LIMIT + 30s);
            _exit(4);
        }}.detach();
        Scheduler scheduler{*instance, true};
        const vk::Semaphore never = MakeTimeline();
        scheduler.WaitExternal(never, 1);
        scheduler.Record(TransferToTransfer);
        scheduler.Flush();
        const vk::Queue queue = scheduler.GetQueue();
        std::thread in_driver{[queue] {
            std::scoped_lock lock{Instance::QueueLock()};
            (void)queue.waitIdle();
        }};
        std::this_thread::sleep_for(200ms);
        scheduler.Record(TransferToTransfer);
        scheduler.Flush();
        std::fputs("the flush came back\n", stdout);
        _exit(0);
    };
    const auto in_order = [](const std::string& err) {
        size_t at = 0;
        for (const char* line : {"GPU: waiting 2 s for the device to finish tick ",
                                 "GPU: the device has not finished a submission for 3 s",
                                 "GPU: device lost (waiting for the GPU)\n",
                                 "vk_semaphore.cpp:",
                                 " Watch: Assertion Failed!\nFailed to wait for the GPU: "
                                 "ErrorDeviceLost\n",
                                 "STOP: GPU library assertion failed"}) {
            at = err.find(line, at);
            if (at == std::string::npos) {
                return false;
            }
        }
        const auto once = [&err](const char* line) {
            return err.find(line, err.find(line) + 1) == std::string::npos;
        };
        return once("GPU: device lost") && once("GPU: waiting 2 s for the device");
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(hang(), ExitedWithCode(23), ::testing::Truly(in_order));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, LIMIT);
    EXPECT_LT(took, LIMIT + 8s);
}

// Work that keeps finishing does not trip the watch, however long it is
// outstanding in all: four submissions each held back a second by a gate
// the host opens (four seconds of outstanding work, above the limit and the
// 2 s of the wait's line), then an idle device for longer than the limit.
TEST_F(SchedulerWatch, WorkThatFinishesInTimeNeverTripsIt) {
    const auto finishing = [&] {
        DeviceTest::StdoutToStderr();
        Scheduler scheduler{*instance, false};
        const vk::Semaphore gate = MakeTimeline();
        for (u64 value = 1; value <= 4; ++value) {
            scheduler.WaitExternal(gate, value);
            scheduler.Record(TransferToTransfer);
            scheduler.Flush();
        }
        for (u64 value = 1; value <= 4; ++value) {
            std::this_thread::sleep_for(1s);
            if (device.signalSemaphore({gate, value}) != vk::Result::eSuccess) {
                _exit(1);
            }
        }
        scheduler.Finish();
        std::this_thread::sleep_for(LIMIT + 1s);
        std::fputs("the work finished\n", stdout);
        std::fflush(stdout);
        _exit(scheduler.GetMasterSemaphore()->KnownGpuTick() == 5 ? 0 : 2);
    };
    EXPECT_EXIT(finishing(), ExitedWithCode(0),
                AllOf(HasSubstr("the work finished"),
                      ::testing::Not(HasSubstr("has not finished a submission")),
                      ::testing::Not(HasSubstr("GPU: waiting")),
                      ::testing::Not(HasSubstr("device lost"))));
}

// ---------------------------------------------------------------------------
// The tally of direct-recording callers, in a child run with the switch on.

TEST_F(SchedulerRecording, TraceChildTalliesDirectRecordingCallers) {
    if (std::getenv("QM_RECORDER_TRACE") == nullptr) {
        GTEST_SKIP() << "run by RecorderTrace with QM_RECORDER_TRACE=1";
    }
    Scheduler scheduler{*instance, true};
    for (int i = 0; i < 2000; ++i) {
        scheduler.CommandBuffer();  // first caller
        scheduler.KickRecording(false);
        scheduler.CommandBuffer();  // second caller
        scheduler.KickRecording(false);
    }
}

TEST(RecorderTrace, EveryTwoThousandthSwitchPrintsTheTopCallersAndStartsAfresh) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_RECORDER_TRACE", "1"}};
    options.unset_env = {"QM_VK_VALIDATION"};
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=SchedulerRecording.TraceChildTalliesDirectRecordingCallers"},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // 4000 switches: two reports, each of the two callers at 1000 (the
    // second report counts afresh).
    std::vector<std::string> lines;
    std::istringstream out{result.out};
    for (std::string line; std::getline(out, line);) {
        if (line.starts_with("Recorder sync caller: ")) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 4u) << result.out;
    for (const std::string& line : lines) {
        EXPECT_THAT(line, ::testing::MatchesRegex("Recorder sync caller: 1000 x \\?\\+0x[0-9a-f]+"));
    }
    EXPECT_NE(lines[0], lines[1]);
}

// The work of these tests with the validation layer on, in a child run.
TEST(SchedulerValidation, SchedulerWorkShowsNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    DeviceTest::ExpectCleanValidationRun(
        "Modes/SchedulerRoad.*:SchedulerRecording.*:SchedulerSubmission.*:SchedulerDeferred.*:"
        "Sequences/SchedulerEmptyTicks.*:"
        "SchedulerHostCopies.*:Timeline.*:Pools.*:Heap.*:RenderingScope.*:DynamicStateCommit.*"
        "-*Child*:*Fatal*:*Failures*",
        47);
}

} // namespace
} // namespace Vulkan
