// Code rewritten under a running thread: a guest thread loops through nine
// bytes that flip between nine one-byte NOPs and one nine-byte NOP. Resuming
// inside the long NOP's bytes would run "test [rax], al" on garbage and crash
// the process; the writer waits until the thread stands clear.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <sys/mman.h>

#include "gpu/shim/code_switch.h"
#include "runtime/thread/thread.h"

namespace {

TEST(CodeSwitch, AThreadRunningTheBytesNeverResumesInsideATornInstruction) {
    auto* code = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(code, MAP_FAILED);
    const std::uint8_t short_nops[9] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    const std::uint8_t long_nop[9] = {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00};
    // loop: nine bytes; inc qword [rdi]; cmp byte [rdi + 8], 0; je loop; ret
    const std::uint8_t tail[] = {0x48, 0xFF, 0x07, 0x80, 0x7F, 0x08, 0x00, 0x74, 0xEE, 0xC3};
    std::memcpy(code, short_nops, 9);
    std::memcpy(code + 9, tail, sizeof(tail));
    ASSERT_EQ(::mprotect(code, 4096, PROT_READ | PROT_EXEC), 0);

    alignas(8) static volatile std::uint64_t state[2] = {0, 0};  // counter, stop flag
    RuntimeThread* thread = nullptr;
    ASSERT_EQ(runtime_thread_spawn(&thread, reinterpret_cast<std::uint64_t (*)(std::uint64_t)>(code),
                                   reinterpret_cast<std::uint64_t>(&state[0]), 0, "spinner"),
              0);
    while (state[0] == 0) {
    }
    for (int i = 0; i < 200; ++i) {
        QmGpu::CodeWrite write{reinterpret_cast<std::uint64_t>(code), i % 2 == 0 ? long_nop : short_nops, 9};
        ASSERT_TRUE(QmGpu::WriteCodeStopped({&write, 1})) << i;
        EXPECT_TRUE(write.written);
        EXPECT_EQ(QmGpu::LastStoppedThreads(), 1u);
    }
    const std::uint64_t seen = state[0];
    while (state[0] == seen) {
    }
    reinterpret_cast<volatile std::uint8_t*>(&state[1])[0] = 1;
    EXPECT_EQ(runtime_thread_join_spawned(thread, nullptr), 0);
    EXPECT_EQ(std::memcmp(code, short_nops, 9), 0);
    ::munmap(code, 4096);
}

} // namespace
