#pragma once

// Per-thread slot block reached through the GS segment base.
//
// Guest code finds its thread control block with a GS-relative load, which the
// loader rewrites to read one pointer slot of this block. Each host thread that
// runs guest code gets its own block: kThreadSlotCount pointer slots from byte
// kThreadSlotBase, so a slot's value is read by
// "mov rax, gs:[kThreadSlotBase + slot * 8]". GS is unused by glibc on x86-64
// (it keeps its own TLS on FS), so the base can be set freely per thread.

#include <cstdint>
#include <optional>

namespace Platform {

inline constexpr std::uint32_t kThreadSlotBase = 0x1480;
inline constexpr std::uint32_t kThreadSlotCount = 64;

/// Whether the kernel lets user code read and write its segment bases with
/// RDGSBASE and WRGSBASE; without them GS is set through arch_prctl.
bool UserGsBaseInstructions();

/// Sets the calling thread's GS base. False when the kernel refuses (the
/// instruction path refuses the same bases).
bool SetGsBase(std::uintptr_t base);
/// The calling thread's GS base, or nothing when it cannot be read.
std::optional<std::uintptr_t> GetGsBase();

/// Takes the next free slot number for the whole process (they are never
/// returned). The numbers count on past kThreadSlotCount, so that the caller
/// can report a slot that GS-relative loads cannot reach.
std::uint32_t AllocThreadSlot();

/// Points the calling thread's GS base at its own block without storing a
/// slot value, so that the thread's first SetThreadSlot needs no kernel call.
/// False when GS cannot be set.
bool PointGsAtThreadSlots();
/// Stores a value in one slot of the calling thread's block and points the
/// thread's GS base at that block. False for a slot number out of range or
/// when GS cannot be set.
bool SetThreadSlot(std::uint32_t slot, void* value);
/// The calling thread's value of a slot; null when unset or out of range.
void* GetThreadSlot(std::uint32_t slot);

} // namespace Platform
