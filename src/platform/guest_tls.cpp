#include "platform/guest_tls.h"

#include <asm/prctl.h>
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

} // namespace

bool SetGsBase(std::uintptr_t base) {
    return ::syscall(SYS_arch_prctl, ARCH_SET_GS, base) == 0;
}

std::optional<std::uintptr_t> GetGsBase() {
    unsigned long base = 0;
    if (::syscall(SYS_arch_prctl, ARCH_GET_GS, &base) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uintptr_t>(base);
}

std::uint32_t AllocThreadSlot() {
    return next_slot.fetch_add(1, std::memory_order_relaxed);
}

bool SetThreadSlot(std::uint32_t slot, void* value) {
    if (slot >= kThreadSlotCount) {
        return false;
    }
    if (!gs_points_at_block) {
        if (!SetGsBase(reinterpret_cast<std::uintptr_t>(&slot_block))) {
            return false;
        }
        gs_points_at_block = true;
    }
    slot_block.slots[slot] = value;
    return true;
}

void* GetThreadSlot(std::uint32_t slot) {
    return slot < kThreadSlotCount ? slot_block.slots[slot] : nullptr;
}

} // namespace Platform
