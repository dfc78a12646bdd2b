#pragma once

// What the command processor's tests share: guest memory mapped through the
// runtime's memory services, a rasterizer that records the calls it gets
// (with a draw pipe that runs queued work when the test says so), and ways to
// run a task to its end on the test's thread or to wait for the command
// processor's thread to go idle.

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pm4_builder.h"
#include "support/queueing_rasterizer.h"
#include "video_core/amdgpu/liverpool.h"

namespace CpTest {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using AmdGpu::Liverpool;
namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;

inline constexpr u64 kNoSeq = ~u64{0};

/// Guest memory of one test: size bytes mapped read-write, zeroed.
class Guest {
public:
    explicit Guest(u64 size = 1 << 20);
    ~Guest();
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    u64 Addr(u64 offset) const { return reinterpret_cast<u64>(base) + offset; }
    template <typename T>
    T Get(u64 offset) const {
        T value;
        std::memcpy(&value, base + offset, sizeof(T));
        return value;
    }
    template <typename T>
    void Set(u64 offset, T value) {
        std::memcpy(base + offset, &value, sizeof(T));
    }
    /// Copies the dwords to offset; their guest address.
    u64 Put(u64 offset, const std::vector<u32>& dwords);
    const u32* Dwords(u64 offset) const { return reinterpret_cast<const u32*>(base + offset); }

private:
    struct Block;
    std::unique_ptr<Block> block;
    u8* base = nullptr;
    u64 size;
};

/// A rasterizer that records its calls as text. With pipe on, in-order work
/// is queued until RunPipe; otherwise it runs at once.
class FakeRasterizer : public QmTest::QueueingRasterizer {
public:
    using QueueingRasterizer::QueueingRasterizer;

    std::vector<std::string> Calls();
    void ClearCalls();
    /// The recorded calls whose text starts with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix);

    void Draw(bool is_indexed, u32 index_offset, const Vulkan::PreparedDraw* prepared) override;
    void DrawIndirect(bool is_indexed, u64 address, u32 offset, u32 stride, u32 max_count,
                      u64 count_address, u16 base_vertex_slot,
                      u16 start_instance_slot) override;
    void DispatchDirect() override;
    void DispatchIndirect(u64 address, u32 offset, u32 size) override;
    bool RunInOrder(InOrderCallback callback, const void* data, u32 size, u64 mask) override;
    void NotePendingGpuWrite(u64 address, u64 size) override;
    void DrainDrawPipe(u32 reason, u32 line, const char* function) override;
    void ScopeMarkerBegin(std::string_view name, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsertColor(std::string_view name, u32 color, bool from_guest) override;
    void RetireSubmission() override;
    void OnSubmit() override;
    void Flush() override;
    void Finish() override;
    void FillBuffer(u64 address, u32 bytes, u32 value, bool is_gds) override;
    void CopyBuffer(u64 dst, u64 src, u32 bytes, bool dst_is_gds, bool src_is_gds) override;
    /// Noted with the bytes in hexadecimal, first byte first.
    void WriteGds(u64 offset, const void* data, u32 bytes) override;
    u32 ReadDataFromGds(u32 gds_offset) override;
    /// With `pipe_thread`, the in-order work runs as on the draw-record
    /// thread: an end-of-pipe fence is deferred behind the host copies until
    /// WaitDeferredSignals runs it (noted "deferred fence").
    bool OnDrawPipeThread() const override { return pipe_thread; }
    /// What WritesOnGpuSide answers for every range.
    bool WritesOnGpuSide(u64, u64) override { return writes_on_gpu_side; }
    void SignalAfterHostCopies(Common::UniqueFunction<void> callable) override;
    void WaitDeferredSignals() override;

    bool pipe_thread = false;
    bool writes_on_gpu_side = false;

private:
    void Note(std::string text);

    std::vector<Common::UniqueFunction<void>> deferred;

    std::mutex mutex;
    std::vector<std::string> calls;
};

/// Attaches the rasterizer (or detaches with null) and returns once the
/// thread's pass that did it ended, with the rasterizer's record cleared.
void Attach(Liverpool& lp, FakeRasterizer* r);

/// Resumes the task on this thread until it finishes; false when it still
/// waits after that many turns.
bool Drive(Liverpool::Task& task, int turns = 1000);

/// Runs a draw command buffer as a task on this thread.
bool RunGraphics(Liverpool& lp, const std::vector<u32>& dcb, const std::vector<u32>& ccb = {});

/// Waits (real time, generous) until the command processor's thread is idle.
bool WaitIdle(Liverpool& lp);

/// A test with a command processor and guest memory; Attach gives it a
/// recording rasterizer.
class CpCase : public testing::Test {
protected:
    FakeRasterizer& Attach(bool pipe = false);
    void TearDown() override;

    Liverpool lp;
    Guest mem;
    std::unique_ptr<FakeRasterizer> raster;
};

/// Stderr while run runs.
std::string Captured(const std::function<void()>& run);
/// How often text occurs in the output.
std::size_t Occurrences(const std::string& output, const std::string& text);

/// Holds the command processor's thread inside a pass after its last task
/// finished: Start submits a stream whose flip interrupt sends a host call
/// that waits for Release.
class PassHold {
public:
    explicit PassHold(Liverpool& lp);
    ~PassHold();
    /// Returns once the thread waits in the host call.
    void Start();
    void Release();

private:
    Liverpool& lp;
    std::vector<u32> dcb;
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released;
};

/// Counts the signals of one interrupt id while it lives.
class IrqCounter {
public:
    explicit IrqCounter(u32 id);
    ~IrqCounter();
    u64 Count() const { return count.load(); }

private:
    u32 id;
    std::atomic<u64> count{0};
};

} // namespace CpTest
