/*
 * Lets the co-op layer touch game memory only after a range check, and copies under a fault
 * recovery point. HasMemoryAccess tries the thread's cached windows first and asks the memory
 * manager on a miss; the byte readers and writers go through it, and the pointer and vtable tests
 * build on those reads. Objects that fail a vtable test end in LogRefusedCall, whose log is shared
 * by all threads under a mutex.
 */
#include "emulator/core/install/quillmoor_game_memory.h"

#include <array>

#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "model/rules/object_checks.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor {

namespace {

// Unsigned overflow shows as a sum below the start: 2^64 - 4 plus 8 gives 4. A range that ends
// exactly at 2^64 sums to 0 and counts as wrapping too.
bool RangeWraps(u64 address, u64 length) {
    return address + length < address;
}

} // namespace

// One window has to hold the whole range; two neighbouring windows are not joined. With a window
// [0x1000, 0x3000), 8 bytes at 0x2FF8 are covered and 9 are not. An odd generation never matches.
bool MemoryWindows::Covers(u64 generation, u64 address, u64 length, MemoryProt wanted) const {
    if ((generation & 1) != 0 || length == 0 || RangeWraps(address, length)) {
        return false;
    }
    const u64 end = address + length;
    for (const Window& w : windows) {
        if (w.generation == generation && w.end != 0 && w.end >= end && w.start <= address &&
            HasAllOf(w.protection, wanted)) {
            return true;
        }
    }
    return false;
}

void MemoryWindows::Store(const Window& window) {
    // The ninth store has next = 8, which is slot 0 again, so the oldest window is replaced.
    windows[next % windows.size()] = window;
    ++next;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

namespace {

// Last start at which an eight-byte read passes the wrap test: the sum is 2^64 - 1, while one byte
// later it would be 0.
constexpr u64 kLastWordStart = ~u64{0} - 8; // 2^64 - 9

// Per thread, so lookups and stores need no lock.
thread_local MemoryWindows memory_windows;
thread_local u64 memory_checks = 0;

struct RefusedCalls {
    std::mutex mutex;
    RefusedCallLog log;
};

RefusedCalls& Refused() {
    static RefusedCalls refused;
    return refused;
}

// The copy runs under a recovery point of its own; the point that was set
// before (a caller's) is put back whichever way the copy ends.
bool CopyUnderRecovery(void* destination, const void* source, u64 length) {
    auto* to = static_cast<volatile u8*>(destination);
    const auto* from = static_cast<const volatile u8*>(source);
    return ::Runtime::Fault::RunUnderRecovery([&] {
        for (u64 i = 0; i < length; ++i) {
            to[i] = from[i];
        }
    });
}

/// The vtable of an object that may hold one, else none.
std::optional<u64> VtableOf(u64 object) {
    if (object < kPointerFloor || object > kLastWordStart) {
        return std::nullopt;
    }
    return ReadGame<u64>(object);
}

} // namespace

u64 MemoryChecksOnThisThread() {
    return memory_checks;
}

bool HasMemoryAccess(u64 address, u64 length, MemoryProt wanted) {
    if (length == 0 || address + length < address) {
        return false;
    }
    const MemoryManager& manager = MemoryManager::Instance();
    // Read before the query below. If the map changes in between, the window is stored under the
    // old generation and no longer matches.
    const u64 generation = manager.MappingGeneration();
    if (memory_windows.Covers(generation, address, length, wanted)) {
        return true;
    }
    ++memory_checks;
    if (!manager.IsValidMapping(address, length)) {
        // The game's stack variables live on the host stacks of its threads.
        return runtime_thread_stack_holds(address, length) != 0 &&
               HasAllOf(MemoryProt::Read | MemoryProt::Write, wanted);
    }
    const auto answer = manager.QueryProtection(address);
    if (!answer) {
        return false;
    }
    // Keeps the read, write and execute bits: 0x33 becomes 3, read and write.
    const auto protection = static_cast<MemoryProt>(answer->bits & 7);
    if ((generation & 1) == 0 && answer->cacheable) {
        memory_windows.Store({generation, answer->start, answer->end, protection});
    }
    // The window above is stored even if this fails, as it describes the run and not the request:
    // 8 bytes at 0x1FFC fail in a run ending at 0x2000, while 4 pass.
    return HasAllOf(protection, wanted) && address >= answer->start && answer->end >= address + length;
}

bool ReadGameBytes(u64 address, void* out, u64 length) {
    return HasMemoryAccess(address, length, MemoryProt::Read) &&
           CopyUnderRecovery(out, reinterpret_cast<const void*>(address), length);
}

u64 RoutineWithFramePrologue(u64 base, u64 offset) {
    static constexpr std::array<u8, 4> kFramePrologue{0x55, 0x48, 0x89, 0xE5};
    if (base == 0 || MemoryPatcher::g_eboot_image_size < offset + kFramePrologue.size()) {
        return 0;
    }
    std::array<u8, kFramePrologue.size()> start{};
    if (!ReadGameBytes(base + offset, start.data(), start.size()) || start != kFramePrologue) {
        return 0;
    }
    return base + offset;
}

bool WriteGameBytes(u64 address, const void* bytes, u64 length) {
    return HasMemoryAccess(address, length, MemoryProt::Write) &&
           CopyUnderRecovery(reinterpret_cast<void*>(address), bytes, length);
}

u64 ReadPointer(u64 address) {
    // Unreadable memory and a small stored value both end as 0: 0xFFFF gives 0, 0x10000 is
    // returned.
    const u64 value = ReadGame<u64>(address).value_or(0);
    return value < kPointerFloor ? 0 : value;
}

bool HasVtable(u64 object, std::span<const u64> offsets, std::string_view caller) {
    const auto vtable = VtableOf(object);
    if (vtable && IsGameVtable(*vtable, image_base, offsets)) {
        return true;
    }
    LogRefusedCall(caller, object);
    return false;
}

bool HasVtable(u64 object, u64 offset, std::string_view caller) {
    return HasVtable(object, std::span<const u64>(&offset, 1), caller);
}

bool IsCharacter(u64 object, std::string_view caller) {
    return HasVtable(object, CharacterVtables, caller);
}

bool HasVirtual(u64 object, u64 slot_offset, u64 function_offset, std::string_view caller) {
    const auto vtable = VtableOf(object);
    // Without an image base the function offset would be compared as if it were an address.
    if (vtable && *vtable >= kPointerFloor && image_base != 0) {
        const u64 slot = *vtable + slot_offset;
        // The first test catches a slot offset that wraps past 2^64, the second a slot too close
        // to the end for an eight-byte read.
        if (slot >= *vtable && slot <= kLastWordStart) {
            const auto function = ReadGame<u64>(slot);
            if (function && *function == image_base + function_offset) {
                return true;
            }
        }
    }
    LogRefusedCall(caller, object);
    return false;
}

void LogRefusedCall(std::string_view caller, u64 object) {
    if (object < kPointerFloor) {
        return;
    }
    // Objects whose vtable cannot be read share the value 0, so one caller reports them once.
    const u64 vtable = VtableOf(object).value_or(0);
    RefusedCalls& refused = Refused();
    bool first;
    {
        // The lock covers the lookup alone; the message is written after it is released.
        const std::lock_guard lock(refused.mutex);
        first = refused.log.FirstTime(caller, vtable);
    }
    if (first) {
        LOG_WARNING("Debug", "Quillmoor refused a game call: {} got an object ({:#x}) with vtable {}", caller,
                    object, DescribeVtable(vtable, image_base, MemoryPatcher::g_eboot_image_size));
    }
}

std::mutex vouched_mutex;
bool vouched_known = false;
std::unordered_set<u64> vouched_characters;

bool CopyVouchedFor(u64 character) {
    // Flag and set are read under one lock, so a list being published is not seen half done.
    const std::lock_guard lock(vouched_mutex);
    return !vouched_known || vouched_characters.count(character) != 0;
}

} // namespace Core::Quillmoor::Coop
