// The trampoline of one guest code hook. Layout, for site S, displaced bytes B
// (n of them), site id I, handler H and mode m:
//
//   1. step 800 bytes below the game's stack (its 128-byte red zone stays untouched)
//   2. park r11 and the flags in two scratch words
//   3. align the snapshot to 16 bytes, keeping the old stack pointer in r11
//   4. store the registers, the parked pair, the site's rsp, mxcsr, ymm0..15
//   5. call H(I, snapshot) with the stack aligned; r12 keeps the snapshot
//   6. load the vector registers and mxcsr back
//   7. modes 1 and 2: a true answer goes to step 11
//   8. load the general registers and the flags, then rax and rsp last
//   9. the displaced bytes B
//  10. jump back to S + n
//  11. modes 1 and 2: load the registers, rax = 0 (mode 1) or the snapshot's
//      rax (mode 2), and return from the hooked function

#include <xbyak/xbyak.h>

#include "qmcoop/guest_hooks.h"

namespace Core {

namespace {

using namespace Xbyak::util;

constexpr int kFrameDrop = 800;
constexpr int kParkedR11 = 656;
constexpr int kParkedFlags = 664;
constexpr int kRsp = 56;
constexpr int kR11 = 88;
constexpr int kFlags = 128;
constexpr int kMxcsr = 136;
constexpr int kYmm = 144;
constexpr int kYmmCount = 16;
constexpr int kYmmWidth = 32;

struct SavedRegister {
    const Xbyak::Reg64& reg;
    int offset;
};

// Stored in step 4; rsp, r11 and the flags go their own ways.
const SavedRegister kStored[] = {
    {rax, 0},   {rbx, 8},   {rcx, 16},  {rdx, 24},  {rsi, 32},  {rdi, 40},  {rbp, 48},
    {r8, 64},   {r9, 72},   {r10, 80},  {r12, 96},  {r13, 104}, {r14, 112}, {r15, 120},
};

// Loaded in steps 8 and 11; rax and rsp come last.
const SavedRegister kLoaded[] = {
    {rbx, 8},   {rcx, 16},  {rdx, 24},  {rsi, 32},  {rdi, 40},  {rbp, 48},  {r8, 64},
    {r9, 72},   {r10, 80},  {r11, kR11}, {r12, 96}, {r13, 104}, {r14, 112}, {r15, 120},
};

void LoadGeneralRegisters(Xbyak::CodeGenerator& c) {
    for (const SavedRegister& saved : kLoaded) {
        c.mov(saved.reg, ptr[rsp + saved.offset]);
    }
    c.mov(rax, ptr[rsp + kFlags]);
    c.push(rax);
    c.popfq();
}

} // namespace

void EmitGuestHookTrampoline(Xbyak::CodeGenerator& c, u64 site, std::span<const u8> displaced,
                             u64 site_id, u64 handler, GuestHookReturn mode) {
    // 1, 2, 3
    c.lea(rsp, ptr[rsp - kFrameDrop]);
    c.mov(ptr[rsp + kParkedR11], r11);
    c.pushfq();
    c.pop(r11);
    c.mov(ptr[rsp + kParkedFlags], r11);
    c.mov(r11, rsp);
    c.and_(rsp, -16);

    // 4
    for (const SavedRegister& saved : kStored) {
        c.mov(ptr[rsp + saved.offset], saved.reg);
    }
    c.mov(rax, ptr[r11 + kParkedR11]);
    c.mov(ptr[rsp + kR11], rax);
    c.mov(rax, ptr[r11 + kParkedFlags]);
    c.mov(ptr[rsp + kFlags], rax);
    c.lea(rax, ptr[r11 + kFrameDrop]);
    c.mov(ptr[rsp + kRsp], rax);
    c.stmxcsr(ptr[rsp + kMxcsr]);
    for (int i = 0; i < kYmmCount; ++i) {
        c.vmovdqu(ptr[rsp + kYmm + kYmmWidth * i], Xbyak::Ymm(i));
    }

    // 5
    c.mov(r12, rsp);
    c.mov(rdi, site_id);
    c.lea(rsi, ptr[r12]);
    c.mov(rax, handler);
    c.call(rax);

    // 6
    c.mov(rsp, r12);
    for (int i = 0; i < kYmmCount; ++i) {
        c.vmovdqu(Xbyak::Ymm(i), ptr[rsp + kYmm + kYmmWidth * i]);
    }
    c.ldmxcsr(ptr[rsp + kMxcsr]);

    // 7
    Xbyak::Label leave;
    const bool may_leave = mode != GuestHookReturn::Continue;
    if (may_leave) {
        c.test(al, al);
        c.jnz(leave, Xbyak::CodeGenerator::T_NEAR);
    }

    // 8, 9, 10
    LoadGeneralRegisters(c);
    c.mov(rax, ptr[rsp]);
    c.mov(rsp, ptr[rsp + kRsp]);
    for (const u8 byte : displaced) {
        c.db(byte);
    }
    c.jmp(reinterpret_cast<const void*>(site + displaced.size()), Xbyak::CodeGenerator::T_NEAR);

    // 11
    if (may_leave) {
        c.L(leave);
        LoadGeneralRegisters(c);
        if (mode == GuestHookReturn::FunctionResult) {
            c.mov(rax, ptr[rsp]);
        } else {
            c.mov(rax, 0);
        }
        c.mov(rsp, ptr[rsp + kRsp]);
        c.ret();
    }
}

} // namespace Core
