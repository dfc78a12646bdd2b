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

/* A line put together from pieces and written with one write: the runner's
 * own threads print to the same stdout, and a line of theirs written between
 * two writes of a guest's line would split it. Text past the line's room is
 * dropped. Start one with `struct guest_line line = guest_line_start();`. */
struct guest_line {
    char text[240];
    guest_u64 length;
};

static inline struct guest_line guest_line_start(void) {
    struct guest_line line;
    line.length = 0;
    return line;
}

static inline void guest_line_put(struct guest_line* line, char c) {
    if (line->length < sizeof(line->text)) {
        line->text[line->length++] = c;
    }
}

static inline void guest_line_text(struct guest_line* line, const char* text) {
    while (*text != 0) {
        guest_line_put(line, *text++);
    }
}

static inline void guest_line_decimal(struct guest_line* line, guest_u64 value) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        guest_line_put(line, digits[--n]);
    }
}

/* The low `digits` hexadecimal digits of value, without a prefix. */
static inline void guest_line_hex(struct guest_line* line, guest_u64 value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        guest_line_put(line, "0123456789abcdef"[(value >> (4 * i)) & 15]);
    }
}

static inline void guest_line_write(struct guest_line* line) {
    guest_write(line->text, line->length);
    line->length = 0;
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
