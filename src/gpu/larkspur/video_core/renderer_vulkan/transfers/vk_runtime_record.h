#pragma once

// How the transfer layer hands arrays (regions, barriers) to recorded
// commands: copied into the current record chunk, next to the command that
// reads them, in slices that each fit one chunk. Only the runtime's units
// include this.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace Vulkan {

/// Bytes one deferred command's array may take: a record chunk less the slack
/// for the command and the alignment of the data.
inline constexpr u64 MAX_RECORD_BYTES = RecordChunk::STORAGE_SIZE - Scheduler::RESERVE_SLACK - 8;

template <typename T>
Runtime::RecordArray<T> Runtime::StageArray(std::span<const T> items) {
    RecordArray<T> array{items.data(), static_cast<u32>(items.size()), nullptr};
    if (!scheduler.UsesRecorder() || items.empty()) {
        // Every command runs at once on the calling thread.
        return array;
    }
    const u64 bytes = items.size_bytes();
    scheduler.ReserveRecordData(bytes + 8);
    if (void* const at = scheduler.AllocateRecordData(bytes)) {
        std::memcpy(at, items.data(), bytes);
        array.data = static_cast<const T*>(at);
        return array;
    }
    array.owned = std::make_unique<T[]>(items.size());
    std::copy(items.begin(), items.end(), array.owned.get());
    array.data = array.owned.get();
    return array;
}

template <typename T, typename F>
void Runtime::RecordSliced(std::span<const T> items, F&& record) {
    constexpr size_t PER_COMMAND = MAX_RECORD_BYTES / sizeof(T);
    size_t first = 0;
    do {
        const size_t count = std::min(PER_COMMAND, items.size() - first);
        record(StageArray(items.subspan(first, count)));
        first += count;
    } while (first < items.size());
}

} // namespace Vulkan
