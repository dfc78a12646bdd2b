/*
 * Defines the low-latency GPU watch and present marks as empty bodies.
 */
#include "gpu/shim/pending_present.h"

namespace Vulkan::LowLatency {

void WatchGpu(std::uint64_t, vk::Semaphore, std::uint64_t) {}
void PresentStart(std::uint64_t) {}
void PresentEnd(std::uint64_t) {}

} // namespace Vulkan::LowLatency
