// The C runtime shims called directly: exit handlers by owner, static
// guards, module TLS and the time of day.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "runtime/libc/libc_runtime.h"

namespace {

// Each handler appends its letter here, so the string shows both which handlers ran and in what
// order.
std::string order;
void Record(void* letter) {
    order += static_cast<char>(reinterpret_cast<std::uintptr_t>(letter));
}
// The character travels as the pointer's number and is never dereferenced; Record turns it back.
void* Letter(char c) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(c));
}

TEST(ExitHandlers, FinalizeByOwnerRunsOnlyThatOwnersNewestFirst) {
    int owner_one = 0;
    int owner_two = 0;
    order.clear();
    EXPECT_EQ(guest_atexit(nullptr), -1);
    EXPECT_EQ(guest_cxa_atexit(nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(guest_cxa_atexit(Record, Letter('a'), &owner_one), 0);
    ASSERT_EQ(guest_cxa_atexit(Record, Letter('b'), &owner_two), 0);
    ASSERT_EQ(guest_cxa_atexit(Record, Letter('c'), &owner_one), 0);
    guest_finalize(&owner_one);
    // Owner one registered a and then c, so c runs first; b belongs to owner two and stays.
    EXPECT_EQ(order, "ca");
    // Handlers that ran are gone, so a second call adds nothing.
    guest_finalize(&owner_one);
    EXPECT_EQ(order, "ca");
    // Runs what is left whoever owns it, here b.
    runtime_finalize(0);
    EXPECT_EQ(order, "cab");
}

TEST(StaticGuards, AcquireReleaseAndAbort) {
    std::uint64_t guard = 0;
    // A result of 1 obliges the caller to initialise and then release or abort; 0 means the work
    // is done.
    EXPECT_EQ(guard_acquire(&guard), 1);
    // The upper half is nonzero while initialisation is under way; release leaves exactly 1.
    EXPECT_NE(guard >> 32, 0u);
    guard_abort(&guard);
    EXPECT_EQ(guard, 0u);
    // After an abort another thread may initialise.
    int other = -1;
    std::thread([&] { other = guard_acquire(&guard); }).join();
    EXPECT_EQ(other, 1);
    guard_release(&guard);
    EXPECT_EQ(guard, 1u);
    EXPECT_EQ(guard_acquire(&guard), 0);
}

TEST(StaticGuards, ManyThreadsInitialiseOnce) {
    std::uint64_t guard = 0;
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Only the thread that got 1 may release the guard.
            if (guard_acquire(&guard) == 1) {
                ++winners;
                guard_release(&guard);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(winners.load(), 1);
}

TEST(ModuleTls, BlocksAreCopiedPerThreadAndBoundsChecked) {
    static const char tls_template[4] = {'q', 'm', 'r', 0};
    // Module 3 gets 16-byte blocks: 3 bytes copied from the template and the rest zero.
    runtime_set_module_tls(3, tls_template, 3, 16);
    // The pairs are module id and offset, so 15 is the last valid offset and 16 the first refused.
    const std::uint64_t first[2] = {3, 0};
    const std::uint64_t last[2] = {3, 15};
    auto* block = static_cast<char*>(guest_tls_get_addr(first));
    EXPECT_EQ(std::string(block, 3), "qmr");
    EXPECT_EQ(block[3], 0);
    EXPECT_EQ(static_cast<char*>(guest_tls_get_addr(last)), block + 15);
    // Changed before the other thread asks, so its 'q' shows a copy of the template and not of
    // this block.
    block[0] = 'X';
    char* other = nullptr;
    std::thread([&] { other = static_cast<char*>(guest_tls_get_addr(first)); }).join();
    EXPECT_NE(other, block);
    EXPECT_EQ(other[0], 'q');
    const std::uint64_t past[2] = {3, 16};
    EXPECT_EXIT(guest_tls_get_addr(past), testing::ExitedWithCode(21), "STOP: unsupported TLS module/offset");
    EXPECT_EXIT(runtime_set_module_tls(8, tls_template, 0, 1), testing::ExitedWithCode(21),
                "STOP: unsupported TLS module id");
}

TEST(TimeOfDay, FillsOnlyTheRecordsGiven) {
    EXPECT_EQ(guest_gettimeofday(nullptr, nullptr), 0);
    // Starting at -1 makes an unwritten field fail the checks below.
    std::int64_t value[2] = {-1, -1};
    std::int32_t zone[2] = {-1, -1};
    EXPECT_EQ(guest_gettimeofday(value, zone), 0);
    EXPECT_GT(value[0], 1600000000);
    EXPECT_GE(value[1], 0);
    EXPECT_LT(value[1], 1000000);
    EXPECT_EQ(zone[1], 0);
}

TEST(StackGuard, FailureStopsWithCode22) {
    // The call ends the process, so it runs in a child whose exit code and message are compared.
    EXPECT_EXIT(stack_fail(), testing::ExitedWithCode(22), "STOP: guest stack protector detected corruption");
}

} // namespace
