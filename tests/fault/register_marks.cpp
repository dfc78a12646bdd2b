/*
 * Loads known values into the registers a call must keep, runs a jump or a function, and reports
 * what came back. The assembly gathers six registers and the stack pointer's distance in .Lfound,
 * returns to the expected stack and copies the seven words to the caller's array, which
 * WrongRegisters then turns into text. The expected stack is restored before the output pointer is
 * read from it, so the report works even when the stack pointer came back wrong. .Lexpected_rsp
 * and .Lfound exist once per process, so two threads must not run these callers at the same time.
 */
#include "register_marks.h"

#include <cstdio>

// Compares by position, so the order of the names, of the marks and of the assembly's stores has
// to stay the same. A register left as QM_OVERWRITE_MARKED made it shows up inverted: "rbx is
// 0xe4f4e4f4e4f4e4f4, not 0x1b0b1b0b1b0b1b0b; ".
std::string QmTest::WrongRegisters(const FoundRegisters& found) {
    static constexpr const char* kNames[] = {"rbx", "rbp", "r12", "r13", "r14", "r15"};
    std::string wrong;
    // Holds one entry at a time. The longest register entry, with two 16-digit values, takes 51
    // characters.
    char line[96];
    for (std::size_t i = 0; i < kRegisterMarks.size(); ++i) {
        if (found[i] != kRegisterMarks[i]) {
            std::snprintf(line, sizeof(line), "%s is 0x%llx, not 0x%llx; ", kNames[i],
                          static_cast<unsigned long long>(found[i]),
                          static_cast<unsigned long long>(kRegisterMarks[i]));
            wrong += line;
        }
    }
    // The seventh word is a difference, not a register value, so 0 is the right result. It is
    // stored unsigned and printed signed: a stack pointer 8 bytes too low is 0xfffffffffffffff8
    // here and reads as -8.
    if (found[6] != 0) {
        std::snprintf(line, sizeof(line), "rsp is %lld bytes off; ",
                      static_cast<long long>(found[6]));
        wrong += line;
    }
    return wrong;
}

// The marks as the assembly below reads them.
extern "C" {
// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// before. This declaration gives the array external linkage, and the extern "C" block keeps its
// name unmangled for the assembly.
extern const std::uint64_t qm_test_register_mark_words[6];
// The attribute keeps the array in the object file although no C++ code refers to it. Its words
// are read at byte offsets 0 to 40 in steps of 8, so a change of element type or order has to be
// matched in QM_LOAD_MARKS.
__attribute__((used)) const std::uint64_t qm_test_register_mark_words[6] = {
    QmTest::kRegisterMarks[0], QmTest::kRegisterMarks[1], QmTest::kRegisterMarks[2],
    QmTest::kRegisterMarks[3], QmTest::kRegisterMarks[4], QmTest::kRegisterMarks[5]};
}

// Both callers save the registers they mark (the C++ caller keeps its own
// there), keep the stack pointer the callee must give back in a static word
// and, once back, write what they find through `found` (kept on the stack)
// before they restore the caller's registers. Entry with the stack 8 below a
// 16-byte boundary: six saves and 24 bytes leave it aligned for the calls.
__asm__(R"(
    .pushsection .text

.macro QM_PUSH_KEPT
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
.endm

.macro QM_POP_KEPT
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
.endm

.macro QM_SAVE_AND_MARK
    QM_PUSH_KEPT
    subq $24, %rsp
.endm

.macro QM_LOAD_MARKS
    movq %rsp, .Lexpected_rsp(%rip)
    movq qm_test_register_mark_words+0(%rip), %rbx
    movq qm_test_register_mark_words+8(%rip), %rbp
    movq qm_test_register_mark_words+16(%rip), %r12
    movq qm_test_register_mark_words+24(%rip), %r13
    movq qm_test_register_mark_words+32(%rip), %r14
    movq qm_test_register_mark_words+40(%rip), %r15
.endm

# What the registers hold now into .Lfound, the stack pointer as its
# distance from the expected one; then the expected stack back, .Lfound
# copied out to the pointer at 0(%rsp) and the caller's registers restored.
.macro QM_REPORT_AND_RETURN
    movq %rbx, .Lfound+0(%rip)
    movq %rbp, .Lfound+8(%rip)
    movq %r12, .Lfound+16(%rip)
    movq %r13, .Lfound+24(%rip)
    movq %r14, .Lfound+32(%rip)
    movq %r15, .Lfound+40(%rip)
    movq %rsp, %rcx
    subq .Lexpected_rsp(%rip), %rcx
    movq %rcx, .Lfound+48(%rip)
    movq .Lexpected_rsp(%rip), %rsp
    movq 0(%rsp), %rdx
    leaq .Lfound(%rip), %rsi
    movl $7, %ecx
1:
    movq (%rsi), %r8
    movq %r8, (%rdx)
    addq $8, %rsi
    addq $8, %rdx
    decl %ecx
    jnz 1b
    addq $24, %rsp
    QM_POP_KEPT
    ret
.endm

.macro QM_OVERWRITE_MARKED
    notq %rbx
    notq %rbp
    notq %r12
    notq %r13
    notq %r14
    notq %r15
.endm

# int qm_test_jump_with_marks(qm_jmp_buf* buffer, int host, int value, uint64_t* found)
    .globl qm_test_jump_with_marks
    .type qm_test_jump_with_marks, @function
qm_test_jump_with_marks:
    QM_SAVE_AND_MARK
    movq %rcx, 0(%rsp)
    movq %rdi, 8(%rsp)
    movl %edx, 16(%rsp)
    QM_LOAD_MARKS
    testl %esi, %esi
    jz 2f
    call qm_setjmp_host@PLT
    jmp 3f
2:
    call qm_setjmp@PLT
3:
    testl %eax, %eax
    jnz 4f
    movq 8(%rsp), %rdi
    movl 16(%rsp), %esi
    QM_OVERWRITE_MARKED
    subq $4096, %rsp
    call qm_longjmp@PLT
4:
    QM_REPORT_AND_RETURN
    .size qm_test_jump_with_marks, .-qm_test_jump_with_marks

# void qm_test_call_with_marks(void (*body)(void*), void* argument, uint64_t* found)
    .globl qm_test_call_with_marks
    .type qm_test_call_with_marks, @function
qm_test_call_with_marks:
    QM_SAVE_AND_MARK
    movq %rdx, 0(%rsp)
    movq %rdi, %rax
    movq %rsi, %rdi
    QM_LOAD_MARKS
    call *%rax
    QM_REPORT_AND_RETURN
    .size qm_test_call_with_marks, .-qm_test_call_with_marks

# void qm_test_clobber_and_write(volatile int* address)
    .globl qm_test_clobber_and_write
    .type qm_test_clobber_and_write, @function
qm_test_clobber_and_write:
    QM_PUSH_KEPT
    QM_OVERWRITE_MARKED
    subq $4096, %rsp
    movl $1, (%rdi)
    addq $4096, %rsp
    QM_POP_KEPT
    ret
    .size qm_test_clobber_and_write, .-qm_test_clobber_and_write

    .pushsection .bss
    .p2align 3
.Lexpected_rsp:
    .zero 8
.Lfound:
    .zero 56
    .popsection
    .popsection
)");
