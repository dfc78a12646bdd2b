/*
 * Keeps a mutex-guarded log of the map, unmap and invalidate hook calls, and ties a direct memory
 * allocation to the life of an object. After Install, the hook functions append to the log and
 * Calls hands out a copy of it. Clear empties the log but leaves a pending OnNextMap action in
 * place.
 */
#include "test_support.h"

#include <gtest/gtest.h>

namespace MemoryTest {

namespace {

std::mutex log_mutex;
std::vector<HookCall> log_calls;
void (*next_map_action)(uint64_t, uint64_t) = nullptr;

void Record(char kind, uint64_t address, uint64_t length) {
    std::lock_guard guard(log_mutex);
    log_calls.push_back({kind, address, length});
}

void OnMap(uint64_t address, uint64_t length) {
    Record('m', address, length);
    void (*action)(uint64_t, uint64_t);
    {
        // The pointer is taken and reset under the lock, so it runs once, but it is called after
        // the lock is dropped: an action that maps memory or reads the log would otherwise lock
        // the same non-recursive mutex twice.
        std::lock_guard guard(log_mutex);
        action = next_map_action;
        next_map_action = nullptr;
    }
    if (action != nullptr) {
        action(address, length);
    }
}

void OnUnmap(uint64_t address, uint64_t length) {
    Record('u', address, length);
}

void OnInvalidate(uint64_t address, uint64_t length) {
    Record('i', address, length);
}

} // namespace

DirectBlock::DirectBlock(uint64_t size, uint64_t alignment, int32_t type) : size_(size) {
    const int32_t rc = ::Runtime::Memory::direct_allocate(
        0, static_cast<int64_t>(::Runtime::Memory::direct_size()), size, alignment, type, &offset_);
    EXPECT_EQ(rc, 0);
}

DirectBlock::~DirectBlock() {
    // The offset starts at -1, so an allocation that set nothing is not released.
    if (offset_ >= 0) {
        EXPECT_EQ(::Runtime::Memory::direct_release(offset_, size_), 0);
    }
}

uint8_t* DirectBlock::Map(uint64_t from, uint64_t length, int32_t protection) {
    void* address = nullptr;
    if (::Runtime::Memory::direct_map(&address, length, protection, 0,
                                    offset_ + static_cast<int64_t>(from), 0) != 0) {
        return nullptr;
    }
    return static_cast<uint8_t*>(address);
}

void HookLog::Install() {
    runtime_memory_set_gpu_hooks(OnMap, OnUnmap, OnInvalidate);
}

void HookLog::Clear() {
    std::lock_guard guard(log_mutex);
    log_calls.clear();
}

std::vector<HookCall> HookLog::Calls() {
    std::lock_guard guard(log_mutex);
    return log_calls;
}

void HookLog::OnNextMap(void (*action)(uint64_t, uint64_t)) {
    std::lock_guard guard(log_mutex);
    next_map_action = action;
}

} // namespace MemoryTest
