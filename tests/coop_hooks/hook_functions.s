# Functions for the hook tests, at fixed offsets (the tests copy the .text
# section into guest-like memory and know each function by its offset).
        .intel_syntax noprefix
        .text

# (a, b) -> rax = a + b, rdx = a - b. Its entry (6 bytes) is the hooked site.
        .org 0x000
sum:
        push rbp
        mov rbp, rsp
        push r15
        lea rax, [rdi + rsi]
        mov rdx, rdi
        sub rdx, rsi
        pop r15
        pop rbp
        ret

# () -> the stack pointer the site's instructions saw, less the real one.
# The site is at +3 (6 bytes).
        .org 0x100
stack_probe:
        mov rcx, rsp
        mov rax, rsp
        nop dword ptr [rax]
        sub rax, rcx
        mov rsp, rcx
        ret

# (a, b, x) -> rax = (a < b) | mxcsr << 32, rdx = the bits of x, all read
# after the site at +3 (5 bytes), which keeps the flags of the compare.
        .org 0x200
state_probe:
        cmp rdi, rsi
        mov eax, 0
        setb al
        stmxcsr dword ptr [rsp - 8]
        mov ecx, dword ptr [rsp - 8]
        shl rcx, 32
        or rax, rcx
        movq rdx, xmm0
        ret

# 32 one-byte instructions: sites of any length at any byte.
        .org 0x300
nops:
        .fill 32, 1, 0x90
        ret

# A rip-relative load in the site.
        .org 0x400
rip_load:
        mov rax, qword ptr [rip + 0x10]
        ret

# A relative call at +4 of a 9-byte site.
        .org 0x500
call_inside:
        push rbp
        mov rbp, rsp
        call call_target
        pop rbp
        ret
call_target:
        ret

# A relative jump at +2 of a 5-byte site.
        .org 0x600
jump_inside:
        xor eax, eax
        jmp jump_target
jump_target:
        nop
        ret
