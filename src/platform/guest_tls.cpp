#include "platform/guest_tls.h"

#include <asm/hwcap2.h>
#include <asm/prctl.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace Platform {

namespace {

struct alignas(64) SlotBlock {
    std::byte reserved[kThreadSlotBase];
    void* slots[kThreadSlotCount];
};
static_assert(offsetof(SlotBlock, slots) == kThreadSlotBase);

thread_local SlotBlock slot_block{};
thread_local bool gs_points_at_block = false;
std::atomic<std::uint32_t> next_slot{0};

// The lowest address the kernel refuses as a segment base (its TASK_SIZE_MAX).
constexpr std::uintptr_t kFirstRefusedBase = 0x7FFFFFFFF000;

} // namespace

bool UserGsBaseInstructions() {
    // The kernel says whether it lets user code run RDGSBASE and WRGSBASE.
    static const bool enabled = (::getauxval(AT_HWCAP2) & HWCAP2_FSGSBASE) != 0;
    return enabled;
}

bool SetGsBase(std::uintptr_t base) {
    if (UserGsBaseInstructions()) {
        // The same range arch_prctl accepts; WRGSBASE would trap on a
        // non-canonical base instead of refusing it.
        if (base >= kFirstRefusedBase) {
            return false;
        }
        asm volatile("wrgsbase %0" : : "r"(static_cast<std::uint64_t>(base)) : "memory");
        return true;
    }
    return ::syscall(SYS_arch_prctl, ARCH_SET_GS, base) == 0;
}

std::optional<std::uintptr_t> GetGsBase() {
    if (UserGsBaseInstructions()) {
        std::uint64_t base = 0;
        asm volatile("rdgsbase %0" : "=r"(base) : : "memory");
        return static_cast<std::uintptr_t>(base);
    }
    unsigned long base = 0;
    if (::syscall(SYS_arch_prctl, ARCH_GET_GS, &base) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uintptr_t>(base);
}

std::uint32_t AllocThreadSlot() {
    return next_slot.fetch_add(1, std::memory_order_relaxed);
}

bool PointGsAtThreadSlots() {
    if (!gs_points_at_block) {
        if (!SetGsBase(reinterpret_cast<std::uintptr_t>(&slot_block))) {
            return false;
        }
        gs_points_at_block = true;
    }
    return true;
}

bool SetThreadSlot(std::uint32_t slot, void* value) {
    if (slot >= kThreadSlotCount || !PointGsAtThreadSlots()) {
        return false;
    }
    slot_block.slots[slot] = value;
    return true;
}

void* GetThreadSlot(std::uint32_t slot) {
    return slot < kThreadSlotCount ? slot_block.slots[slot] : nullptr;
}

} // namespace Platform
