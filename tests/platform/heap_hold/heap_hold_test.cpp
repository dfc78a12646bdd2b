// A thread that frees a large block and takes one of the same size again,
// frame after frame, as the Vulkan driver's submission thread does: the
// pages it touches again are faulted in anew unless the heap keeps them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/memory.h"

namespace {

constexpr std::size_t kBlock = 8u << 20;
constexpr int kFrames = 8;

/// The minor faults of the frames after the first in a thread of its own
/// (its own heap), each frame taking a block, writing it whole and freeing
/// it, and freeing a second block below it last so the heap's top is free.
long RefaultsOfFrames() {
    long faults = 0;
    std::thread worker([&faults] {
        rusage before{};
        for (int frame = 0; frame < kFrames; ++frame) {
            if (frame == 1) {
                ::getrusage(RUSAGE_THREAD, &before);
            }
            void* const small = std::malloc(64 << 10);
            char* const block = static_cast<char*>(std::malloc(kBlock));
            if (small == nullptr || block == nullptr) {
                std::abort();
            }
            std::memset(block, frame + 1, kBlock);
            std::memset(small, frame + 1, 64 << 10);
            // Read back so the stores are not optimised away.
            if (block[kBlock / 2] != static_cast<char>(frame + 1)) {
                std::abort();
            }
            std::free(block);
            std::free(small);
        }
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        faults = after.ru_minflt - before.ru_minflt;
    });
    worker.join();
    return faults;
}

/// RefaultsOfFrames in a child process (the heap's settings are the
/// process's), with GLIBC_TUNABLES set to `tunables` unless null, after
/// HoldFreedHeapMemory where `hold` is set.
long RefaultsInChild(bool hold, const char* tunables) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (tunables != nullptr) {
            ::setenv("GLIBC_TUNABLES", tunables, 1);
        }
        if (hold) {
            Platform::HoldFreedHeapMemory();
        }
        const long faults = RefaultsOfFrames();
        const bool written = ::write(fds[1], &faults, sizeof(faults)) == sizeof(faults);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    long faults = -1;
    const bool read = ::read(fds[0], &faults, sizeof(faults)) == sizeof(faults);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return faults;
}

// Pages of one frame's block at 4 KiB each.
constexpr long kBlockPages = static_cast<long>(kBlock / 4096);

TEST(HeapHold, AFrameTakesBackWhatTheFrameBeforeFreedWithoutFaultingItIn) {
    const long held = RefaultsInChild(true, nullptr);
    // The frames after the first touch the pages the first faulted in.
    EXPECT_LT(held, kBlockPages / 8) << "faults over " << kFrames - 1 << " frames";

    const long plain = RefaultsInChild(false, nullptr);
    if (plain < kBlockPages) {
        GTEST_SKIP() << "this C library keeps freed blocks of its own accord (" << plain
                     << " faults over " << kFrames - 1 << " frames)";
    }
    // The user's own heap settings stand.
    const long users = RefaultsInChild(true, "glibc.malloc.trim_threshold=131072");
    EXPECT_GE(users, kBlockPages) << "faults over " << kFrames - 1 << " frames";
}

} // namespace
