#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "platform/guest_tls.h"

namespace {

// What a redirected guest load reads: the 64-bit word at GS + offset.
std::uint64_t GsLoad(std::uint32_t offset) {
    std::uint64_t value;
    __asm__ volatile("movq %%gs:(%1), %0" : "=r"(value) : "r"(std::uint64_t{offset}));
    return value;
}

TEST(GuestTls, SlotsAreReachedThroughGsPerThread) {
    const std::uint32_t slot = Platform::AllocThreadSlot();
    ASSERT_LT(slot, Platform::kThreadSlotCount);
    const std::uint32_t offset = Platform::kThreadSlotBase + slot * 8;

    int main_value = 0;
    ASSERT_TRUE(Platform::SetThreadSlot(slot, &main_value));
    EXPECT_EQ(GsLoad(offset), reinterpret_cast<std::uint64_t>(&main_value));
    EXPECT_EQ(Platform::GetThreadSlot(slot), &main_value);

    std::uint64_t seen_on_thread = 0;
    std::uint64_t base_on_thread = 0;
    int thread_value = 0;
    std::thread([&] {
        EXPECT_EQ(Platform::GetThreadSlot(slot), nullptr);
        ASSERT_TRUE(Platform::SetThreadSlot(slot, &thread_value));
        seen_on_thread = GsLoad(offset);
        base_on_thread = Platform::GetGsBase().value_or(0);
    }).join();
    EXPECT_EQ(seen_on_thread, reinterpret_cast<std::uint64_t>(&thread_value));
    // The other thread's block is its own; this thread still sees its value.
    EXPECT_NE(base_on_thread, Platform::GetGsBase().value_or(0));
    EXPECT_EQ(GsLoad(offset), reinterpret_cast<std::uint64_t>(&main_value));
}

TEST(GuestTls, SlotsBeyondTheBlockAreRefused) {
    int value = 0;
    EXPECT_FALSE(Platform::SetThreadSlot(Platform::kThreadSlotCount, &value));
    EXPECT_EQ(Platform::GetThreadSlot(Platform::kThreadSlotCount), nullptr);
}

} // namespace
