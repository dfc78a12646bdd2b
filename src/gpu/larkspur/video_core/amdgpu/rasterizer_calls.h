#pragma once

// What the command processor asks of the rasterizer: the draws and
// dispatches, the in-order work of the draw pipe, markers, GPU-side copies
// and fills, and the scheduler's waits; and of the rasterizer's draw
// preparation. The Vulkan rasterizer implements these and attaches itself
// with `Liverpool::SetRasterizer`; a command processor without one parses
// every packet and skips the draws, dispatches and GPU copies.

#include <memory>
#include <span>
#include <string_view>

#include "common/types.h"
#include "common/unique_function.h"

namespace Vulkan {
struct PreparedDraw;
struct PreparedSubmission;
} // namespace Vulkan

namespace AmdGpu {

class Liverpool;
struct Regs;

/// Draw preparation: predicts the pipelines of a submission's draws ahead of
/// the command processor.
class DrawPreparationCalls {
public:
    virtual ~DrawPreparationCalls() = default;
    /// Pre-scans a draw command buffer (before any lock is taken).
    virtual std::shared_ptr<Vulkan::PreparedSubmission> Build(std::span<const u32> dcb) = 0;
    /// Queues the pre-scan under its sequence number (graphics queue lock held).
    virtual void Enqueue(u64 seq, std::shared_ptr<Vulkan::PreparedSubmission> submission) = 0;
    /// The command processor starts the submission with this sequence number.
    virtual void BeginSubmission(u64 seq, const Regs& regs, u64 reg_hash) = 0;
    /// The prediction for the next direct draw of the running submission, or null.
    virtual const Vulkan::PreparedDraw* NextDraw() = 0;
    virtual void EndSubmission() = 0;
};

class RasterizerCalls {
public:
    /// In-order work: runs on the draw pipe's thread after every draw queued
    /// before it, or at once on the command processor's thread. The data is
    /// the copy of the bytes handed to RunInOrder.
    using InOrderCallback = void (*)(Liverpool& liverpool, RasterizerCalls& rasterizer,
                                     const void* data);

    virtual ~RasterizerCalls() = default;

    // Draws and dispatches.
    virtual void Draw(bool is_indexed, u32 index_offset, const Vulkan::PreparedDraw* prepared) = 0;
    virtual void DrawIndirect(bool is_indexed, VAddr address, u32 offset, u32 stride,
                              u32 max_count, VAddr count_address, u16 base_vertex_slot,
                              u16 start_instance_slot) = 0;
    virtual void DispatchDirect() = 0;
    virtual void DispatchIndirect(VAddr address, u32 offset, u32 size) = 0;

    // The draw pipe.
    /// Queues the callback with a copy of size bytes of data behind the queued
    /// draws and answers true; runs it at once and answers false when the
    /// pipe is off or bit mask_bit of the disabled-optimisations mask is set.
    virtual bool RunInOrder(InOrderCallback callback, const void* data, u32 size,
                            u64 mask) = 0;
    /// A GPU write into the range is queued and not yet done.
    virtual void NotePendingGpuWrite(VAddr address, u64 size) = 0;
    /// Whether a GPU write into the range was queued after the draw-pipe
    /// position and is not yet done.
    virtual bool PendingWriteAfter(VAddr address, u64 size, u64 position) {
        (void)address;
        (void)size;
        (void)position;
        return false;
    }
    /// Waits until the draw-record thread consumed every queued packet (only
    /// on the command processor's thread; elsewhere nothing).
    virtual void DrainDrawPipe(u32 reason, u32 line, const char* function) = 0;
    /// Whether a draw pipe exists, its enqueue position (just after the last
    /// record queued) and the position it executed up to.
    virtual bool HasDrawPipe() const = 0;
    virtual u64 DrawPipeEnqueued() const = 0;
    virtual u64 DrawPipeExecuted() const = 0;
    /// True on the draw pipe's recording thread.
    virtual bool OnDrawPipeThread() const = 0;

    // Markers.
    virtual bool HostMarkersEnabled() const = 0;
    virtual void ScopeMarkerBegin(std::string_view name, bool from_guest) = 0;
    virtual void ScopeMarkerEnd(bool from_guest) = 0;
    virtual void ScopedMarkerInsertColor(std::string_view name, u32 color, bool from_guest) = 0;

    // Submissions and frames.
    /// A prepared graphics submission finished.
    virtual void RetireSubmission() = 0;
    /// The game ended its frame.
    virtual void OnSubmit() = 0;
    /// The flip marker of a frame's last command buffer, in draw order: the
    /// frame's GPU work ends here.
    virtual void OnFlipMarker() {}
    virtual void Flush() = 0;
    /// Submits and waits until the GPU completed everything.
    virtual void Finish() = 0;
    /// Reports that a wait took the device as lost (the device's own report).
    virtual void ReportDeviceLost(const char* where) { (void)where; }
    /// Whether work handed to the device was not finished at the last look.
    virtual bool DeviceBusy() const { return false; }

    // GPU-side memory work.
    /// Writes the bytes into guest memory (past page protections) in order
    /// with the draws: host copies recorded before read the old bytes, a GPU
    /// copy of the range that holds newer data than guest memory gets the
    /// bytes too, and the caches learn that the range changed. False when
    /// the range lost its mapping (the bytes before the gap are written).
    virtual bool WriteGuestMemory(VAddr address, const void* data, u64 size) = 0;
    /// Whether only a GPU-side thread (the command processor's, the draw
    /// pipe's) may write the range in order: the GPU holds data of it newer
    /// than guest memory, or an image lies over it.
    virtual bool WritesOnGpuSide(VAddr address, u64 size) {
        (void)address;
        (void)size;
        return false;
    }
    /// Where the GPU's copy of the range holds data newer than guest memory
    /// (written by the GPU, not read back): reads that copy, once the work
    /// recorded before has run, and answers true. False, reading nothing,
    /// where guest memory holds the bytes.
    virtual bool ReadGpuMemory(VAddr address, void* out, u32 size) {
        (void)address;
        (void)out;
        (void)size;
        return false;
    }
    virtual void FillBuffer(VAddr address, u32 bytes, u32 value, bool is_gds) = 0;
    virtual void CopyBuffer(VAddr dst, VAddr src, u32 bytes, bool dst_is_gds,
                            bool src_is_gds) = 0;
    /// Writes the bytes into the GDS from the byte offset on (any offset), in
    /// order with the work recorded before.
    virtual void WriteGds(VAddr offset, const void* data, u32 size) = 0;
    /// The GDS dword at the byte offset, once the work recorded before has run.
    virtual u32 ReadDataFromGds(u32 gds_offset) = 0;
    virtual void ProcessDownloadImages() = 0;

    // The scheduler.
    virtual void WaitHostCopies() = 0;
    virtual void WaitDeferredSignals() = 0;
    /// Runs the callable after every host copy recorded so far.
    virtual void SignalAfterHostCopies(Common::UniqueFunction<void> callable) = 0;

    /// The draw preparation, or null without one.
    virtual DrawPreparationCalls* Preparation() = 0;
};

} // namespace AmdGpu
