#pragma once

// The frame capture: on request, a text description of one frame of GPU
// work (every render pass with its targets, draw and index counts and
// shaders, every group of compute dispatches, the images each sampled or
// wrote, the buffers bound to the first draws, free notes). Creating the
// file that QM_CAPTURE_TRIGGER names arms it at the next flip (the file is
// removed); the frame from the first pass into a display buffer to the next
// one is written to QM_CAPTURE_DIR (default ".") as frame_<seconds>.txt.
//
// The display-buffer calls run on the video-out threads; everything else on
// the recording thread, which tests `state` first.

#include <atomic>
#include <cstdint>

namespace VideoCore {
struct ImageInfo;
}

namespace Vulkan::FrameCapture {

/// 0 idle, 1 armed (waiting for the first display pass), 2 capturing.
extern std::atomic<std::int32_t> state;
/// Guest address of the latest flip's display buffer (0: the flip had none).
extern std::atomic<std::uint64_t> last_presented;

void AddDisplayBuffer(std::uint64_t address);
bool IsDisplayBuffer(std::uint64_t address);
/// A flip of the display buffer at `address`: arms the capture when the
/// trigger file exists.
void OnFlip(std::uint64_t address);

/// A render pass begins; entries of `colors` and `depth` may be null.
void BeginPass(const VideoCore::ImageInfo* const* colors, std::uint32_t count,
               const VideoCore::ImageInfo* depth);
void Draw(std::uint64_t vs_hash, std::uint64_t ps_hash, std::uint32_t index_count,
          std::uint32_t instance_count);
/// x, y and z are the group counts.
void Dispatch(std::uint64_t cs_hash, std::uint32_t x, std::uint32_t y, std::uint32_t z);
/// A buffer bound for the next draw or dispatch; its first 1024 bytes are
/// shown as floats.
void Buffer(std::uint64_t stage_hash, std::uint32_t slot, std::uint64_t address,
            const void* data, std::uint64_t size);
/// An image bound for the next draw or dispatch, read or written.
void Sampled(const VideoCore::ImageInfo& image, bool writes);
/// Appends to the note of the last entry (callers start with a line break).
void Note(const char* text);
void Poll();

} // namespace Vulkan::FrameCapture
