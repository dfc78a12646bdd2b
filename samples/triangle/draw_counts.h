/* The draw and frame counts the many-draws samples read from the app0
 * folder. The including program defines TRIANGLE_DRAWS, kFlips and
 * kMaxDraws (at most 20000) first. */
#pragma once

extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long size);
extern int sceKernelClose(int fd);

/* The draw and frame counts of /app0/draws.txt, else TRIANGLE_DRAWS and
 * TRIANGLE_FLIPS. */
static void read_counts(u32* draws, u32* frames) {
    *draws = TRIANGLE_DRAWS;
    *frames = kFlips;
    char text[32];
    const int fd = sceKernelOpen("/app0/draws.txt", 0, 0);
    if (fd < 0) {
        return;
    }
    const long got = sceKernelRead(fd, text, sizeof(text) - 1);
    sceKernelClose(fd);
    u32 values[2] = {0, 0};
    int digits[2] = {0, 0};
    int count = 0;
    for (long i = 0; i < got && count < 2; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            if (++digits[count] <= 6) {
                values[count] = values[count] * 10 + (u32)(text[i] - '0');
            }
        } else if (digits[count] > 0) {
            ++count;
        }
    }
    if (digits[0] == 0 || digits[0] > 5 || values[0] == 0 || values[0] > kMaxDraws ||
        digits[1] > 6 || (digits[1] > 0 && values[1] == 0)) {
        fail("/app0/draws.txt does not hold a draw count from 1 to 20000 and a frame count", 12);
    }
    *draws = values[0];
    if (digits[1] > 0) {
        *frames = values[1];
    }
}
