#pragma once

// A rasterizer for tests of the command processor that does no GPU work. With
// pipe on, in-order work waits in a queue (the draw pipe) until RunPipe, and
// the pipe's positions count what was queued and run; otherwise it runs at
// once. Header only, so that the fuzz target (built by clang) shares it.

#include <cstdint>
#include <deque>
#include <vector>

#include "core/memory/memory_manager.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/rasterizer_calls.h"

namespace QmTest {

class QueueingRasterizer : public AmdGpu::RasterizerCalls {
public:
    using u32 = std::uint32_t;
    using u64 = std::uint64_t;

    explicit QueueingRasterizer(AmdGpu::Liverpool& lp) : lp(lp) {}

    /// Runs the queued in-order work, oldest first.
    void RunPipe() {
        while (!work.empty()) {
            Work next = std::move(work.front());
            work.pop_front();
            next.callback(lp, *this, next.data.data());
            ++executed;
        }
    }
    u64 Queued() const { return enqueued - executed; }

    bool pipe = false;
    bool host_markers = false;
    u32 gds_value = 0;

    void Draw(bool, u32, const Vulkan::PreparedDraw*) override {}
    void DrawIndirect(bool, u64, u32, u32, u32, u64, u16, u16) override {}
    void DispatchDirect() override {}
    void DispatchIndirect(u64, u32, u32) override {}
    bool RunInOrder(InOrderCallback callback, const void* data, u32 size, u64) override {
        if (!pipe) {
            callback(lp, *this, data);
            return false;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        work.push_back({callback, std::vector<std::uint8_t>(bytes, bytes + size)});
        ++enqueued;
        return true;
    }
    void NotePendingGpuWrite(u64, u64) override {}
    void DrainDrawPipe(u32, u32, const char*) override {}
    bool HasDrawPipe() const override { return pipe; }
    u64 DrawPipeEnqueued() const override { return enqueued; }
    u64 DrawPipeExecuted() const override { return executed; }
    bool OnDrawPipeThread() const override { return false; }
    bool HostMarkersEnabled() const override { return host_markers; }
    void ScopeMarkerBegin(std::string_view, bool) override {}
    void ScopeMarkerEnd(bool) override {}
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override {}
    void RetireSubmission() override {}
    void OnSubmit() override {}
    void Flush() override {}
    void Finish() override {}
    bool WriteGuestMemory(u64 address, const void* data, u64 size) override {
        return Core::MemoryManager::Instance().TryWriteBacking(address, data, size);
    }
    void FillBuffer(u64, u32, u32, bool) override {}
    void CopyBuffer(u64, u64, u32, bool, bool) override {}
    void WriteGds(u64, const void*, u32) override {}
    u32 ReadDataFromGds(u32) override { return gds_value; }
    void ProcessDownloadImages() override {}
    void WaitHostCopies() override {}
    void WaitDeferredSignals() override {}
    void SignalAfterHostCopies(Common::UniqueFunction<void> callable) override { callable(); }
    AmdGpu::DrawPreparationCalls* Preparation() override { return nullptr; }

protected:
    AmdGpu::Liverpool& lp;

private:
    struct Work {
        InOrderCallback callback;
        std::vector<std::uint8_t> data;
    };
    std::deque<Work> work;
    u64 enqueued = 0;
    u64 executed = 0;
};

} // namespace QmTest
