#include "gpu/shim/pending_present.h"

#include <atomic>

namespace QmOverlay {

namespace {
std::atomic<std::uint64_t> presents_noted{0};
}

void Init(const Vulkan::Instance&, vk::Format, std::uint32_t) {}

void NotePresent() {
    presents_noted.fetch_add(1, std::memory_order_relaxed);
}

bool Visible() {
    return false;
}

void Render(vk::CommandBuffer, vk::ImageView, vk::Extent2D) {}

std::uint64_t PresentsNoted() {
    return presents_noted.load(std::memory_order_relaxed);
}

} // namespace QmOverlay

namespace Vulkan::LowLatency {

void WatchGpu(std::uint64_t, vk::Semaphore, std::uint64_t) {}
void PresentStart(std::uint64_t) {}
void PresentEnd(std::uint64_t) {}

} // namespace Vulkan::LowLatency
