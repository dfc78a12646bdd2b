/*
 * Connects guest memory, which the runtime host manages, with the rasterizer that caches it. Map,
 * unmap and invalidate notices from the host arrive in three free functions, which look up the
 * rasterizer in the one MemoryManager and drop the notice while none is attached. Sparse copies
 * read guest memory region by region, fill holes with zeros and turn to the host backing where a
 * plain read could fault; long copies are cut into pieces for the copy pool. AddressSpace passes
 * page protections on to the host, counting them and, with frame statistics on, timing them.
 */
#include "core/memory/memory_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/qm_stats.h"
#include "core/copy/copy_pool.h"
#include "core/memory/rasterizer_hooks.h"
#include "core/write_log/write_log.h"
#include "platform/environment.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"

namespace EmulatorSettingsImpl {
int GetReadbacksMode() {
    static const int mode = [] {
        // Only 2 reads GPU-written buffers back; 0 works as 1.
        const std::int64_t value =
            Platform::Environment::Whole("QM_READBACKS", 0, 2, "0, 1 or 2",
                                         "1 (no buffer the GPU writes is read back; 2 reads "
                                         "them back)")
                .value_or(1);
        // Both 0 and 1 end up as 1, so callers need only compare with 2.
        return value == 0 ? 1 : static_cast<int>(value);
    }();
    return mode;
}
} // namespace EmulatorSettingsImpl

namespace QmStats {
ProtectCounters& Protects() {
    static ProtectCounters counters;
    return counters;
}
} // namespace QmStats

namespace Core {

namespace {

constexpr u64 kParallelFrom = 0x200000;
constexpr u64 kPiece = 0x80000;
constexpr u64 kHostPage = 4096;
// The range runs from 64 GiB up to, but not including, 1008 GiB.
constexpr VAddr kUsableStart = 0x1000000000ull;
constexpr VAddr kUsableEnd = 0xFC00000000ull;

// Handed to the host as a plain function, so it has to find the rasterizer through the singleton.
void OnMap(u64 address, u64 length) {
    if (Vulkan::RasterizerHooks* r = MemoryManager::Instance().GetRasterizer()) {
        r->RegisterMemory(address, length);
        r->MapMemory(address, length);
    }
}

void OnUnmap(u64 address, u64 length) {
    if (Vulkan::RasterizerHooks* r = MemoryManager::Instance().GetRasterizer()) {
        r->UnmapMemory(address, length);
    }
}

// The hook's result is ignored, so a range that is not mapped is no error here.
void OnInvalidate(u64 address, u64 length) {
    if (Vulkan::RasterizerHooks* r = MemoryManager::Instance().GetRasterizer()) {
        r->InvalidateMemory(address, length, false);
    }
}

// True when the guest's own protection lets the host read the range's pages.
bool GuestReadable(VAddr address) {
    using namespace Runtime::Memory;
    u32 protection = 0;
    if (!runtime_memory_protection(address, nullptr, nullptr, &protection)) {
        return false;
    }
    // One bit of the five is enough: a range the guest made write-only or GPU-only counts as
    // readable too.
    return (protection & (kProtCpuRead | kProtCpuWrite | kProtCpuExec | kProtGpuRead |
                          kProtGpuWrite)) != 0;
}

} // namespace

// Rounds up so that the tail gets a piece of its own: 0x200000 bytes give 4 pieces, 0x200001 give
// 5, the last holding one byte.
u64 SparseCopyPieces(u64 length) {
    return length < kParallelFrom ? 0 : (length + kPiece - 1) / kPiece;
}

// Walks the range one region at a time, so that a copy can cross from mapped memory into a hole
// and back. Each turn takes the region's part from address on, capped by what is left: with a
// region ending at 0x5000, a copy of 0x3000 bytes from 0x4000 takes 0x1000 first and goes on at
// 0x5000.
void CopySparseSerial(VAddr address, u8* destination, u64 length) {
    // In this mode the GPU side may have read-protected pages, so a direct read could fault.
    if (EmulatorSettingsImpl::GetReadbacksMode() == 2) {
        runtime_memory_read_backing(address, destination, length);
        return;
    }
    while (length > 0) {
        u64 start = 0;
        u64 end = 0;
        bool mapped = false;
        u64 piece = length;
        if (runtime_memory_region(address, &start, &end, &mapped)) {
            piece = std::min(end - address, length);
        } else {
            // When no region answers for the address, the rest of the copy is treated as one hole
            // and zeroed in a single step.
            mapped = false;
        }
        if (!mapped) {
            std::memset(destination, 0, piece);
        } else if (GuestReadable(address)) {
            std::memcpy(destination, reinterpret_cast<const void*>(address), piece);
        } else {
            // The guest made these pages unreadable: the backing still holds
            // the bytes and reading it cannot fault.
            runtime_memory_read_backing(address, destination, piece);
        }
        address += piece;
        destination += piece;
        length -= piece;
    }
}

MemoryManager& MemoryManager::Instance() {
    static MemoryManager manager;
    return manager;
}

// The pointer must be stored before the hooks are registered: the host replays the existing
// mappings at that point, and OnMap would drop them if it still found null.
void MemoryManager::SetRasterizer(Vulkan::RasterizerHooks* r) {
    rasterizer.store(r);
    runtime_memory_set_gpu_hooks(OnMap, OnUnmap, OnInvalidate);
}

void MemoryManager::InvalidateMemory(VAddr address, u64 length) {
    if (Vulkan::RasterizerHooks* r = rasterizer.load()) {
        r->InvalidateMemory(address, length, false);
    }
}

u64 MemoryManager::ClampRangeSize(VAddr address, u64 length) const {
    return runtime_memory_clamp(address, length);
}

// Steps through protection ranges and gives up at the first address without an answer or without a
// readable bit. An empty range gives true, except in mode 2.
bool MemoryManager::IsReadableInPlace(VAddr address, u64 length) const {
    if (EmulatorSettingsImpl::GetReadbacksMode() == 2) {
        // Sparse copies read the backing in this mode.
        return false;
    }
    while (length > 0) {
        u64 end = 0;
        // An end at or below the address would stall the loop or wrap the subtraction below, so it
        // counts as unreadable.
        if (!runtime_memory_protection(address, nullptr, &end, nullptr) || end <= address ||
            !GuestReadable(address)) {
            return false;
        }
        const u64 piece = std::min(end - address, length);
        address += piece;
        length -= piece;
    }
    return true;
}

void MemoryManager::CopySparseMemory(VAddr address, u8* destination, u64 length) {
    const u64 pieces = SparseCopyPieces(length);
    if (pieces == 0 || !QmCopy::Enabled()) {
        CopySparseSerial(address, destination, length);
        return;
    }
    // The pieces fill disjoint parts of destination, so their order does not matter. For 0x200001
    // bytes, piece 4 starts at offset 0x200000 and std::min cuts it to one byte.
    QmCopy::ParallelFor(pieces, [=](u64 i) {
        const u64 offset = i * kPiece;
        CopySparseSerial(address + offset, destination + offset, std::min(kPiece, length - offset));
    });
}

bool MemoryManager::TryWriteBacking(VAddr address, const void* source, u64 length) {
    // Noted before the write is tried, so the log can also hold writes that the host then refuses.
    QmWriteLog::Note(address, source, length, QmWriteLog::Backing);
    return runtime_memory_write_backing(address, source, length);
}

bool MemoryManager::IsValidMapping(VAddr address, u64 size) const {
    return Runtime::Memory::IsValidMapping(address, size);
}

u64 MemoryManager::MappingGeneration() const {
    return Runtime::Memory::MappingGeneration();
}

std::optional<MemoryManager::Protection> MemoryManager::QueryProtection(VAddr address) const {
    Protection answer;
    // Zero from the runtime means success; with any other result the answer is discarded.
    if (Runtime::Memory::QueryProtection(address, &answer.start, &answer.end, &answer.bits, &answer.cacheable) != 0) {
        return std::nullopt;
    }
    return answer;
}

namespace {
// The injection is armed while this is nonzero; injected_after counts the Protect calls still let
// through.
std::atomic<int> injected_error{0};
std::atomic<u64> injected_after{0};
} // namespace

// The count goes in first because the error number is what arms the injection; a Protect call in
// between would otherwise work with the old count.
void AddressSpace::InjectProtectError(int error_number, u64 after) {
    injected_after.store(after);
    injected_error.store(error_number);
}

// An injected failure returns before the counters and the host call, so it does not show in the
// statistics. With after = 2, two calls pass and lower the count to 0; the third returns the
// error, and exchange disarms the injection.
int AddressSpace::Protect(VAddr address, u64 length, MemoryPermission permission) {
    if (injected_error.load(std::memory_order_relaxed) != 0) {
        if (injected_after.load() == 0) {
            return injected_error.exchange(0);
        }
        injected_after.fetch_sub(1);
    }
    const bool timed = QmStats::Enabled();
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    QmStats::ProtectCounters& c = QmStats::Protects();
    // Rounded up from the length alone: 1 byte counts as one page, 4097 bytes as two.
    const u64 pages = (length + kHostPage - 1) / kHostPage;
    const u32 bits = static_cast<u32>(permission);
    c.protect_calls.fetch_add(1, std::memory_order_relaxed);
    c.protect_pages.fetch_add(pages, std::memory_order_relaxed);
    // Any permission without the write bit counts as a revoke, Read as well as None.
    if ((bits & 2) == 0) {
        c.protect_revoke_calls.fetch_add(1, std::memory_order_relaxed);
        c.protect_revoke_pages.fetch_add(pages, std::memory_order_relaxed);
    }
    // The counters are already raised at this point, so they include calls that the host fails.
    const int error =
        runtime_memory_gpu_protect(address, length, (bits & 1) != 0, (bits & 2) != 0);
    if (timed) {
        const auto spent = std::chrono::steady_clock::now() - start;
        c.t_protect.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
            std::memory_order_relaxed);
    }
    return error;
}

std::vector<std::pair<VAddr, VAddr>> AddressSpace::GetUsableRegions() {
    return {{kUsableStart, kUsableEnd}};
}

} // namespace Core
