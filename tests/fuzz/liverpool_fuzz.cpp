// libFuzzer entry for the command processor's stream parsers: a graphics
// task (draw and constant command buffers) or a compute ring task runs over
// the input, with or without a rasterizer whose draw pipe queues the in-order
// work. The guest memory the packets may address is one arena at a fixed
// address (0x40000000, 1 MiB) holding a copy of the input, so that indirect
// buffers and memory packets find something there.
//
// The process's documented stops (assertions and unreachable code, exit code
// 23) become an exception here (see liverpool_fuzz_support.cpp): such an input
// ends its run, anything else that goes wrong is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "liverpool_fuzz_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/rasterizer_calls.h"

namespace {

using AmdGpu::Liverpool;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// A rasterizer that does no GPU work: in-order work waits on a draw pipe
// until the input's run ends.
class PipeRasterizer final : public AmdGpu::RasterizerCalls {
public:
    explicit PipeRasterizer(Liverpool& lp) : lp(lp) {}

    void RunPipe() {
        while (!work.empty()) {
            Work next = std::move(work.front());
            work.pop_front();
            next.callback(lp, *this, next.data.data());
            ++executed;
        }
    }

    void Draw(bool, u32, const Vulkan::PreparedDraw*) override {}
    void DrawIndirect(bool, u64, u32, u32, u32, u64, u16, u16) override {}
    void DispatchDirect() override {}
    void DispatchIndirect(u64, u32, u32) override {}
    bool RunInOrder(InOrderCallback callback, const void* data, u32 size, u64) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        work.push_back({callback, std::vector<std::uint8_t>(bytes, bytes + size)});
        ++enqueued;
        return true;
    }
    void NotePendingGpuWrite(u64, u64) override {}
    void DrainDrawPipe(u32, u32, const char*) override {}
    bool HasDrawPipe() const override { return true; }
    u64 DrawPipeEnqueued() const override { return enqueued; }
    u64 DrawPipeExecuted() const override { return executed; }
    bool OnDrawPipeThread() const override { return false; }
    bool HostMarkersEnabled() const override { return true; }
    void ScopeMarkerBegin(std::string_view, bool) override {}
    void ScopeMarkerEnd(bool) override {}
    void ScopedMarkerInsertColor(std::string_view, u32, bool) override {}
    void RetireSubmission() override {}
    void OnSubmit() override {}
    void Flush() override {}
    void Finish() override {}
    void FillBuffer(u64, u32, u32, bool) override {}
    void CopyBuffer(u64, u64, u32, bool, bool) override {}
    u32 ReadDataFromGds(u32) override { return 0; }
    void ProcessDownloadImages() override {}
    void WaitHostCopies() override {}
    void WaitDeferredSignals() override {}
    void SignalAfterHostCopies(Common::UniqueFunction<void> callable) override { callable(); }
    AmdGpu::DrawPreparationCalls* Preparation() override { return nullptr; }

private:
    struct Work {
        InOrderCallback callback;
        std::vector<std::uint8_t> data;
    };
    Liverpool& lp;
    std::deque<Work> work;
    u64 enqueued = 0;
    u64 executed = 0;
};

// Resumes the task until it ends or has waited for a while.
void Drive(Liverpool::Task& task) {
    for (int i = 0; i < 64 && !task.Done(); ++i) {
        task.Resume();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QM_GPU_LOG", "critical", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // Byte 0: bit 0 compute, bit 1 a constant command buffer (the second
    // half), bit 2 a rasterizer. The rest: the dwords.
    const std::uint8_t mode = data[0];
    std::vector<u32> dwords((size - 1) / 4);
    if (!dwords.empty()) {
        std::memcpy(dwords.data(), data + 1, dwords.size() * 4);
    }
    LiverpoolFuzz::FillArena(data + 1, size - 1);

    Liverpool lp;
    PipeRasterizer raster(lp);
    if (mode & 4) {
        lp.SetRasterizer(&raster);
    }
    const std::span<const u32> all(dwords);
    try {
        if (mode & 1) {
            auto ring = std::make_unique<Liverpool::AscQueueInfo>();
            u32 read_ptr = 0;
            ring->ring_base_addr = LiverpoolFuzz::kArenaBase;
            ring->read_ptr_addr = &read_ptr;
            ring->ring_size_dw = 1024;
            ring->pipe_id = mode >> 5;
            // Two spans of one ring, so that a packet may be carried over.
            const std::size_t cut = all.size() / 2;
            for (const std::span<const u32> span : {all.first(cut), all.subspan(cut)}) {
                Liverpool::Task task = lp.ProcessCompute<false>(span, (mode >> 3) & 3, ring.get());
                Drive(task);
            }
        } else {
            const std::size_t cut = (mode & 2) ? all.size() / 2 : all.size();
            Liverpool::Task task =
                lp.ProcessGraphics(all.first(cut), all.subspan(cut), ~u64{0}, nullptr);
            Drive(task);
        }
        raster.RunPipe();
    } catch (const LiverpoolFuzz::Stop&) {
        // One of the process's documented stops.
    }
    if (mode & 4) {
        lp.SetRasterizer(nullptr);
    }
    return 0;
}
