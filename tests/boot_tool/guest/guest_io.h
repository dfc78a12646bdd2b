/* Freestanding helpers for guest programs: raw Linux system calls, since a
 * guest program links against nothing. */
#pragma once

typedef unsigned long guest_u64;

static inline long guest_syscall3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return result;
}

static inline guest_u64 guest_strlen(const char* text) {
    guest_u64 n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

static inline void guest_write(const char* text, guest_u64 length) {
    guest_syscall3(1 /* write */, 1, (long)text, (long)length);
}

static inline void guest_print(const char* text) {
    guest_write(text, guest_strlen(text));
}

static inline void guest_print_hex(guest_u64 value) {
    char digits[19];
    digits[0] = '0';
    digits[1] = 'x';
    for (int i = 0; i < 16; ++i) {
        digits[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 15];
    }
    digits[18] = '\n';
    guest_write(digits, sizeof(digits));
}

/* The thread control block, through the load that the loader redirects. */
static inline guest_u64* guest_tcb(void) {
    guest_u64* tcb;
    __asm__ volatile("movq %%gs:0, %0" : "=a"(tcb));
    return tcb;
}
