// Slot vectors: the order slots are handed out and reused, stable addresses
// across growth, and the destruction of what is left.

#include <vector>

#include <gtest/gtest.h>

#include "common/slot_vector.h"

namespace Common {
namespace {

// Records its value on destruction, which makes the order visible. With 8-byte pointers, alignment
// brings it to 4104 bytes, so 511 fit in 2 MiB and the 514 inserts below need a second chunk.
struct Counted {
    explicit Counted(int v, std::vector<int>* destroyed_) : value{v}, destroyed{destroyed_} {}
    ~Counted() { destroyed->push_back(value); }
    int value;
    std::vector<int>* destroyed;
    char padding[4096 - sizeof(int) - sizeof(void*)];
};

TEST(SlotVector, LowestFirstMostRecentlyFreedReusedAndAddressesStay) {
    std::vector<int> destroyed;
    {
        // Scoped inside the life of the destroyed list, because the destructors of the remaining
        // elements still write to it.
        SlotVector<Counted> slots;
        constexpr u32 PER_CHUNK = (2u << 20) / sizeof(Counted);
        std::vector<SlotId> ids;
        std::vector<const Counted*> addresses;
        // More than one chunk.
        for (int i = 0; i < static_cast<int>(PER_CHUNK) + 3; ++i) {
            ids.push_back(slots.insert(i, &destroyed));
            addresses.push_back(&slots[ids.back()]);
            EXPECT_EQ(ids.back().index, static_cast<u32>(i));
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(&slots[ids[i]], addresses[i]);
            EXPECT_EQ(slots[ids[i]].value, static_cast<int>(i));
        }
        slots.erase(ids[4]);
        slots.erase(ids[9]);
        EXPECT_EQ(destroyed, (std::vector<int>{4, 9}));
        EXPECT_FALSE(slots.Contains(ids[4]));
        // Freed slots come back last in, first out: 4 was freed before 9, so 9 is reused first.
        EXPECT_EQ(slots.insert(100, &destroyed).index, 9u);
        EXPECT_EQ(slots.insert(101, &destroyed).index, 4u);
        EXPECT_EQ(slots.size(), ids.size());
        EXPECT_FALSE(static_cast<bool>(SlotId{}));
        // The death test runs in a child process, so this container is left as it was.
        EXPECT_EXIT(slots[SlotId{PER_CHUNK + 10}], ::testing::ExitedWithCode(23), "holds nothing");
        destroyed.clear();
        slots.erase(ids[0]);
        destroyed.clear();
    }
    // What was left is destroyed in index order.
    ASSERT_EQ(destroyed.size(), (2u << 20) / sizeof(Counted) + 3 - 1);
    // Slot 0 is gone, so position p holds slot p + 1: position 3 is slot 4, refilled with 101, and
    // position 8 is slot 9, refilled with 100.
    EXPECT_EQ(destroyed[0], 1);
    EXPECT_EQ(destroyed[3], 101);
    EXPECT_EQ(destroyed[8], 100);
}

} // namespace
} // namespace Common
