# A stand-in for the game's camera code: loads every register the game code
# may hold from a pattern block, runs the two loads the mouse camera hooks
# (with the camera object in r13), then stores every register into a dump
# block. camera_routine(camera, patterns, dump), System V.
#
# Pattern and dump block: rax rbx rcx rdx rsi rdi rbp r8 .. r15 (16 words,
# r13 is the camera), the red-zone word at 128, the flags at 136, ymm0 to
# ymm15 from 160.
    .text
    .globl camera_routine
camera_routine:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    push %rdx
    mov %rdi, %r13
    vmovdqu 224(%rsi), %ymm2
    vmovdqu 256(%rsi), %ymm3
    vmovdqu 288(%rsi), %ymm4
    vmovdqu 320(%rsi), %ymm5
    vmovdqu 352(%rsi), %ymm6
    vmovdqu 384(%rsi), %ymm7
    vmovdqu 416(%rsi), %ymm8
    vmovdqu 448(%rsi), %ymm9
    vmovdqu 480(%rsi), %ymm10
    vmovdqu 512(%rsi), %ymm11
    vmovdqu 544(%rsi), %ymm12
    vmovdqu 576(%rsi), %ymm13
    vmovdqu 608(%rsi), %ymm14
    vmovdqu 640(%rsi), %ymm15
    pushq 136(%rsi)
    popfq
    mov 128(%rsi), %rax
    mov %rax, -8(%rsp)
    mov 0(%rsi), %rax
    mov 8(%rsi), %rbx
    mov 16(%rsi), %rcx
    mov 24(%rsi), %rdx
    mov 40(%rsi), %rdi
    mov 48(%rsi), %rbp
    mov 56(%rsi), %r8
    mov 64(%rsi), %r9
    mov 72(%rsi), %r10
    mov 80(%rsi), %r11
    mov 88(%rsi), %r12
    mov 104(%rsi), %r14
    mov 112(%rsi), %r15
    mov 32(%rsi), %rsi
    vmovss 0x140(%r13), %xmm0
    vmovss 0x150(%r13), %xmm1
    lea -64(%rsp), %rsp
    pushfq
    push %rax
    mov 80(%rsp), %rax
    mov %rbx, 8(%rax)
    mov %rcx, 16(%rax)
    mov %rdx, 24(%rax)
    mov %rsi, 32(%rax)
    mov %rdi, 40(%rax)
    mov %rbp, 48(%rax)
    mov %r8, 56(%rax)
    mov %r9, 64(%rax)
    mov %r10, 72(%rax)
    mov %r11, 80(%rax)
    mov %r12, 88(%rax)
    mov %r13, 96(%rax)
    mov %r14, 104(%rax)
    mov %r15, 112(%rax)
    mov 72(%rsp), %rbx
    mov %rbx, 128(%rax)
    pop %rbx
    mov %rbx, 0(%rax)
    pop %rbx
    mov %rbx, 136(%rax)
    vmovdqu %ymm0, 160(%rax)
    vmovdqu %ymm1, 192(%rax)
    vmovdqu %ymm2, 224(%rax)
    vmovdqu %ymm3, 256(%rax)
    vmovdqu %ymm4, 288(%rax)
    vmovdqu %ymm5, 320(%rax)
    vmovdqu %ymm6, 352(%rax)
    vmovdqu %ymm7, 384(%rax)
    vmovdqu %ymm8, 416(%rax)
    vmovdqu %ymm9, 448(%rax)
    vmovdqu %ymm10, 480(%rax)
    vmovdqu %ymm11, 512(%rax)
    vmovdqu %ymm12, 544(%rax)
    vmovdqu %ymm13, 576(%rax)
    vmovdqu %ymm14, 608(%rax)
    vmovdqu %ymm15, 640(%rax)
    cld
    lea 64(%rsp), %rsp
    pop %rdx
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    vzeroupper
    ret
