// libFuzzer entry for the command processor's stream parsers: a graphics
// task (draw and constant command buffers) or a compute ring task runs over
// the input, with or without a rasterizer whose draw pipe queues the in-order
// work. The guest memory the packets may address is one arena at a fixed
// address (0x40000000, 1 MiB) holding a copy of the input, so that indirect
// buffers and memory packets find something there.
//
// Every stop of the command processor (assertions and unreachable code, exit
// code 23) becomes an exception here. One that its rules prescribe for a
// guest's packets (the registry in support/command_processor_stops.h) ends the
// input's run; any other is a finding: reported with its place and message,
// the input kept, and the fuzzing goes on (the process exits with code 1 at
// the end). A crash, like anything else that goes wrong, is a finding too.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "liverpool_fuzz_support.h"
#include "video_core/amdgpu/liverpool.h"
#include "support/queueing_rasterizer.h"

namespace {

using AmdGpu::Liverpool;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Resumes the task until it ends or has waited for a while.
void Drive(Liverpool::Task& task) {
    for (int i = 0; i < 64 && !task.Done(); ++i) {
        task.Resume();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    LiverpoolFuzz::ReadOptions(*argc, *argv);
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
    QmTest::QueueingRasterizer raster(lp);
    raster.pipe = true;
    raster.host_markers = true;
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
        // One of the prescribed stops.
    } catch (const LiverpoolFuzz::Finding& finding) {
        LiverpoolFuzz::ReportFinding(finding, data, size);
    }
    if (mode & 4) {
        lp.SetRasterizer(nullptr);
    }
    return 0;
}
