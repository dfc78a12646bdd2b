#pragma once

// Guest memory as the GPU caches, the command processor and the media
// libraries see it: change notices to the rasterizer, sparse copies out of
// guest memory, writes past the guest's protection and the page tracker's
// protections, all over the runtime host's memory services.

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Vulkan {
class RasterizerHooks;
}

namespace EmulatorSettingsImpl {
/// QM_READBACKS as a decimal number, read once; unset or 0 gives 1. Mode 2
/// makes sparse copies read the host backing.
int GetReadbacksMode();
} // namespace EmulatorSettingsImpl

namespace QmStats {
struct ProtectCounters {
    std::atomic<u64> protect_calls{0};
    std::atomic<u64> protect_pages{0};
    std::atomic<u64> protect_revoke_calls{0};
    std::atomic<u64> protect_revoke_pages{0};
    std::atomic<u64> t_protect{0};  ///< nanoseconds, while frame statistics are on
};
ProtectCounters& Protects();
} // namespace QmStats

namespace Core {

enum class MemoryPermission : u32 {
    None = 0,
    Read = 1,
    Write = 2,
    ReadWrite = 3,
};

/// Copies [address, address + length) into destination on the calling
/// thread: mapped bytes as they are, holes as zeros.
void CopySparseSerial(VAddr address, u8* destination, u64 length);

/// The 512 KiB pieces a sparse copy of this length is cut into on the copy
/// pool; 0 when it runs serially (below 2 MiB).
u64 SparseCopyPieces(u64 length);

class MemoryManager {
public:
    static MemoryManager& Instance();

    /// Attaches the rasterizer and registers the map, unmap and invalidate
    /// notices; every existing mapping is replayed to it at once.
    void SetRasterizer(Vulkan::RasterizerHooks* rasterizer);
    Vulkan::RasterizerHooks* GetRasterizer() const { return rasterizer.load(); }

    /// Tells the rasterizer the CPU side wrote the range.
    void InvalidateMemory(VAddr address, u64 length);
    /// Mapped bytes from the address, at most length.
    u64 ClampRangeSize(VAddr address, u64 length) const;
    /// True when every byte of the range lies in mapped memory whose guest
    /// protection lets the host read it in place, as CopySparseSerial reads
    /// it. Always false in read-back mode 2, where the GPU side may
    /// read-protect pages and sparse copies read the backing instead.
    bool IsReadableInPlace(VAddr address, u64 length) const;
    /// CopySparseSerial, spread over the copy pool from 2 MiB up.
    void CopySparseMemory(VAddr address, u8* destination, u64 length);
    /// Writes past the guest's protection; false when part of the range is
    /// not mapped (bytes before it are written).
    bool TryWriteBacking(VAddr address, const void* source, u64 length);

    bool IsValidMapping(VAddr address, u64 size) const;
    u64 MappingGeneration() const;

    /// The range holding an address, with its protection in console bits.
    struct Protection {
        VAddr start = 0;
        VAddr end = 0;  ///< exclusive
        u32 bits = 0;
        /// From the memory map or the game image's segments: stable until the
        /// map generation moves. The host's own pages may change at any time.
        bool cacheable = false;
    };
    /// None when nothing answers for the address.
    std::optional<Protection> QueryProtection(VAddr address) const;

private:
    std::atomic<Vulkan::RasterizerHooks*> rasterizer{nullptr};
};

class AddressSpace {
public:
    /// Applies the page tracker's protection to guest pages: 0, or the
    /// host's error number (ENOMEM once the process has as many mappings as
    /// vm.max_map_count allows).
    static int Protect(VAddr address, u64 length, MemoryPermission permission);
    /// Makes the call `after` calls from now (0: the next) fail with the
    /// error number, once, without changing any protection. For tests of
    /// the failure path.
    static void InjectProtectError(int error_number, u64 after = 0);
    /// Right-open intervals in which GPU-visible memory can lie.
    static std::vector<std::pair<VAddr, VAddr>> GetUsableRegions();
};

} // namespace Core
