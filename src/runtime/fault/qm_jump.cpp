/*
 * Saves and restores a call context in hand-written assembly. qm_setjmp stores the vector
 * registers and control words, marks the buffer 0 and jumps into the tail of qm_setjmp_host, which
 * marks it 1 and shares the general-register part. The saved stack pointer is RSP + 8, its value
 * after the return, so qm_longjmp can jump to the saved address as if the setjmp had returned.
 * qm_longjmp loads RDI last, because the other loads are addressed through it.
 */
#include "runtime/fault/qm_jump.h"

#include <cstddef>

// The marker written at byte 248 is eight bytes wide and ends at byte 255; a smaller buffer would
// be overrun.
static_assert(sizeof(qm_jmp_buf) >= 256);
// The assembly uses fixed offsets from the buffer's address, so no member may come before words.
static_assert(offsetof(qm_jmp_buf, words) == 0);

// Written in assembly: the compiler must not touch the stack between saving
// and restoring. qm_longjmp needs no stack of its own, so the fault handler
// may start it on a stack pointer it chose.
__asm__(R"(
    .text
    .globl qm_setjmp
    .type qm_setjmp, @function
qm_setjmp:
    movdqu %xmm6, 80(%rdi)
    movdqu %xmm7, 96(%rdi)
    movdqu %xmm8, 112(%rdi)
    movdqu %xmm9, 128(%rdi)
    movdqu %xmm10, 144(%rdi)
    movdqu %xmm11, 160(%rdi)
    movdqu %xmm12, 176(%rdi)
    movdqu %xmm13, 192(%rdi)
    movdqu %xmm14, 208(%rdi)
    movdqu %xmm15, 224(%rdi)
    stmxcsr 240(%rdi)
    fnstcw 244(%rdi)
    movq $0, 248(%rdi)
    jmp .Lsave_general
    .size qm_setjmp, .-qm_setjmp

    .globl qm_setjmp_host
    .type qm_setjmp_host, @function
qm_setjmp_host:
    movq $1, 248(%rdi)
# Both setjmps end here, the caller's return address still at the top of the
# stack.
.Lsave_general:
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %rdi, 16(%rdi)
    movq %rsi, 24(%rdi)
    movq %r12, 32(%rdi)
    movq %r13, 40(%rdi)
    movq %r14, 48(%rdi)
    movq %r15, 56(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 64(%rdi)
    movq (%rsp), %rax
    movq %rax, 72(%rdi)
    xorl %eax, %eax
    ret
    .size qm_setjmp_host, .-qm_setjmp_host

    .globl qm_longjmp
    .type qm_longjmp, @function
qm_longjmp:
    movl %esi, %eax
    testl %eax, %eax
    jnz 1f
    movl $1, %eax
1:
    movq 0(%rdi), %rbx
    movq 8(%rdi), %rbp
    movq 32(%rdi), %r12
    movq 40(%rdi), %r13
    movq 48(%rdi), %r14
    movq 56(%rdi), %r15
    cmpq $0, 248(%rdi)
    jne 2f
    movdqu 80(%rdi), %xmm6
    movdqu 96(%rdi), %xmm7
    movdqu 112(%rdi), %xmm8
    movdqu 128(%rdi), %xmm9
    movdqu 144(%rdi), %xmm10
    movdqu 160(%rdi), %xmm11
    movdqu 176(%rdi), %xmm12
    movdqu 192(%rdi), %xmm13
    movdqu 208(%rdi), %xmm14
    movdqu 224(%rdi), %xmm15
    ldmxcsr 240(%rdi)
    fldcw 244(%rdi)
2:
    movq 64(%rdi), %rsp
    movq 72(%rdi), %rdx
    movq 24(%rdi), %rsi
    movq 16(%rdi), %rdi
    jmp *%rdx
    .size qm_longjmp, .-qm_longjmp
)");
