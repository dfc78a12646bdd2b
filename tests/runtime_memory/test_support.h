#pragma once

// Helpers shared by the guest memory tests.

#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/console_errno.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"

namespace MemoryTest {

namespace Errno = Runtime::ConsoleErrno;
inline const int32_t kEINVAL = Errno::KernelError(Errno::kEINVAL);
inline const int32_t kENOMEM = Errno::KernelError(Errno::kENOMEM);
inline const int32_t kEACCES = Errno::KernelError(Errno::kEACCES);
inline const int32_t kEAGAIN = Errno::KernelError(Errno::kEAGAIN);

inline constexpr uint64_t kPage = Runtime::Memory::kPageSize;
inline constexpr int32_t kReadWrite = 0x03;

inline void* At(uint64_t address) {
    return reinterpret_cast<void*>(address);
}

/// Direct memory allocated for one test and released when it goes away.
class DirectBlock {
public:
    explicit DirectBlock(uint64_t size, uint64_t alignment = 0, int32_t type = 0);
    ~DirectBlock();
    DirectBlock(const DirectBlock&) = delete;
    DirectBlock& operator=(const DirectBlock&) = delete;

    int64_t offset() const { return offset_; }
    uint64_t size() const { return size_; }

    /// Maps [offset + from, offset + from + length) somewhere; null on failure.
    uint8_t* Map(uint64_t from, uint64_t length, int32_t protection = kReadWrite);

private:
    int64_t offset_ = -1;
    uint64_t size_;
};

struct HookCall {
    char kind;  ///< 'm' map, 'u' unmap, 'i' invalidate
    uint64_t address;
    uint64_t length;
    bool operator==(const HookCall&) const = default;
};

/// Installs recording hooks (which replays the current mappings) and gives
/// what they saw.
class HookLog {
public:
    static void Install();
    static void Clear();
    static std::vector<HookCall> Calls();
    /// Runs once, from inside the next map hook call.
    static void OnNextMap(void (*action)(uint64_t address, uint64_t length));
};

} // namespace MemoryTest
