#pragma once

// Guest code hooks: the first bytes of an instruction in the game's code (a
// site) become a jump to a trampoline generated at run time. The trampoline
// saves the game thread's registers into a snapshot on the game's own stack,
// calls a handler with the hook's site id and the snapshot, puts the (possibly
// edited) registers back and then either runs the displaced instructions and
// jumps back behind them, or returns from the hooked function on the handler's
// behalf. Handlers are plain System V functions, the game's own convention.
//
// Hooks live in patch modules: an image range in which sites may lie and a
// code area near it (within a 32-bit jump) that the trampolines fill one after
// another. One mutex guards the modules; the trampolines take no lock.

#include <cstddef>
#include <optional>
#include <span>

#include "common/types.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Core {

/// The game thread's registers at a site; the trampoline writes and reads these
/// offsets.
struct GuestRegisterSnapshot {
    u64 rax;
    u64 rbx;
    u64 rcx;
    u64 rdx;
    u64 rsi;
    u64 rdi;
    u64 rbp;
    u64 rsp; ///< the stack pointer as it was at the site
    u64 r8;
    u64 r9;
    u64 r10;
    u64 r11;
    u64 r12;
    u64 r13;
    u64 r14;
    u64 r15;
    u64 rflags;
    u32 mxcsr;
    u32 unused; ///< never written
    u8 ymm[16][32];
};
static_assert(sizeof(GuestRegisterSnapshot) == 656);
static_assert(offsetof(GuestRegisterSnapshot, rsp) == 56);
static_assert(offsetof(GuestRegisterSnapshot, r11) == 88);
static_assert(offsetof(GuestRegisterSnapshot, rflags) == 128);
static_assert(offsetof(GuestRegisterSnapshot, mxcsr) == 136);
static_assert(offsetof(GuestRegisterSnapshot, ymm) == 144);

/// How the trampoline ends after the handler.
enum class GuestHookReturn : u8 {
    /// Run the displaced instructions with every register taken from the
    /// snapshot, then go on behind them.
    Continue = 0,
    /// A handler answering true returns from the hooked function at once with 0
    /// in rax; false continues as above.
    FunctionOverride = 1,
    /// A handler answering true returns from the hooked function at once with
    /// every register (rax included) as the handler left it in the snapshot.
    FunctionResult = 2,
};

/// Observing hook: sees the registers, changes nothing.
using GuestCodeHookHandler = void (*)(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Register-edit hook: its edits take effect when the site's code continues.
using GuestRegisterEditHandler = void (*)(u64 site_id, GuestRegisterSnapshot* snapshot);
/// Function override: true skips the function (it returns 0).
using GuestFunctionOverrideHandler = bool (*)(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Function result: true returns with the edited registers.
using GuestFunctionResultHandler = bool (*)(u64 site_id, GuestRegisterSnapshot* snapshot);

/// Creates the patch module of an image, or replaces the one registered for the
/// same base with a new range and a new code area (which the caller owns and
/// must keep executable). Refused (false, an Error line) when the area is null
/// or empty, or when the module of that base still holds hooks: their
/// trampolines live in its code area, so the old module is kept.
bool RegisterPatchModule(u64 image_base, u64 image_size, void* code_area, u64 code_area_size);

/// Modes 0, 0, 1 and 2 of GuestHookReturn. True when the hook is in place. Every
/// failure leaves the site's bytes and the code area's fill level as they were;
/// the reason is logged (class "Core") except for the silent ones: no module,
/// a null handler, fewer than 5 expected bytes, a site outside the module.
bool InstallGuestCodeHook(u64 site, std::span<const u8> expected, u64 site_id,
                          GuestCodeHookHandler handler);
bool InstallGuestRegisterEditHook(u64 site, std::span<const u8> expected, u64 site_id,
                                  GuestRegisterEditHandler handler);
bool InstallGuestFunctionOverride(u64 site, std::span<const u8> expected, u64 site_id,
                                  GuestFunctionOverrideHandler handler);
bool InstallGuestFunctionResult(u64 site, std::span<const u8> expected, u64 site_id,
                                GuestFunctionResultHandler handler);

/// Writes back the bytes that were at the site. True when a hook at exactly this
/// address was removed; a failed write keeps the hook so that it can be tried
/// again. The trampoline's code stays where it is.
bool RemoveGuestCodeHook(u64 site);

/// True when the bytes (those at the site) are whole instructions that mean the
/// same wherever they stand: no rip-relative operand, no relative jump or call.
/// An empty span is accepted. Logs the reason of a refusal.
bool CanCopyGuestHookInstructions(u64 site, std::span<const u8> bytes);

/// How many of the bytes a hook can move (as CanCopyGuestHookInstructions
/// accepts them, but without logging): all of them when they are whole
/// instructions without relative operands, else the shortest such run at their
/// start that holds the hook's 5-byte jump, else 0 (the bytes end inside an
/// instruction, or a relative operand comes before the fifth byte).
std::size_t CopyableGuestHookLength(std::span<const u8> bytes);

/// Appends one trampoline for the site to the generator. A generation error (the
/// area full, the way back out of reach) is thrown as the generator's error.
void EmitGuestHookTrampoline(Xbyak::CodeGenerator& code, u64 site, std::span<const u8> displaced,
                             u64 site_id, u64 handler, GuestHookReturn mode);

/// Copies bytes into code memory: the touched pages are made writable, written,
/// given back the protection the runtime's records hold for them, and the
/// instruction cache is flushed. False, nothing written, when a page's
/// protection is unknown or cannot be changed.
bool WriteCode(u64 destination, std::span<const u8> bytes);

/// The hooks and the code area of one patch module.
struct PatchModuleUse {
    u64 hooks = 0;
    u64 code_bytes = 0; ///< the code area's fill level
    u64 code_capacity = 0;
};
/// The module registered for exactly this base; none when there is none.
std::optional<PatchModuleUse> PatchModuleUsage(u64 image_base);

} // namespace Core
