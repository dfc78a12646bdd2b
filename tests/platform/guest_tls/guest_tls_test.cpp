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

// Whether the base is set by instruction or by the kernel call, the same
// bases are taken and refused, and a refused one leaves the base as it was.
TEST(GuestTls, GsBaseTakesTheBasesTheKernelTakes) {
    struct Case {
        std::uint64_t base;
        bool taken;
    };
    const Case cases[] = {
        {0, true},
        {0x10000, true},
        {0x7FFFFFFFE000, true},
        {0x7FFFFFFFF000, false},
        {0x800000000000, false},
        {0xFFFF800000000000, false},
    };
    std::thread([&] {
        constexpr std::uint64_t kBefore = 0x20000;
        for (const Case& c : cases) {
            ASSERT_TRUE(Platform::SetGsBase(kBefore));
            EXPECT_EQ(Platform::SetGsBase(c.base), c.taken) << std::hex << c.base;
            EXPECT_EQ(Platform::GetGsBase().value_or(1), c.taken ? c.base : kBefore) << std::hex << c.base;
        }
        ASSERT_TRUE(Platform::SetGsBase(0));
    }).join();
}

// A thread can point GS at its block ahead of its first slot value: its slots
// read empty through GS until set, and setting one keeps the base.
TEST(GuestTls, GsPointsAtTheBlockBeforeAnySlotIsSet) {
    const std::uint32_t slot = Platform::AllocThreadSlot();
    ASSERT_LT(slot, Platform::kThreadSlotCount);
    const std::uint32_t offset = Platform::kThreadSlotBase + slot * 8;
    int value = 0;
    std::thread([&] {
        ASSERT_TRUE(Platform::SetGsBase(0));
        ASSERT_TRUE(Platform::PointGsAtThreadSlots());
        const std::uint64_t base = Platform::GetGsBase().value_or(0);
        EXPECT_NE(base, 0u);
        EXPECT_EQ(GsLoad(offset), 0u);
        EXPECT_EQ(Platform::GetThreadSlot(slot), nullptr);
        ASSERT_TRUE(Platform::PointGsAtThreadSlots());
        ASSERT_TRUE(Platform::SetThreadSlot(slot, &value));
        EXPECT_EQ(Platform::GetGsBase().value_or(0), base);
        EXPECT_EQ(GsLoad(offset), reinterpret_cast<std::uint64_t>(&value));
    }).join();
}

TEST(GuestTls, SlotsBeyondTheBlockAreRefused) {
    int value = 0;
    EXPECT_FALSE(Platform::SetThreadSlot(Platform::kThreadSlotCount, &value));
    EXPECT_EQ(Platform::GetThreadSlot(Platform::kThreadSlotCount), nullptr);
}

} // namespace
