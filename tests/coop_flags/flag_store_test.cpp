// The copy of the game's flag store over synthetic block trees: the walk's
// order, the storage kinds, malformed trees and the bounds of one copy.

#include <bit>
#include <numeric>

#include "coop_flags/flags_test_base.h"

namespace FlagsTest {
namespace {

using Shape = CoopGame::FakeFlagManager::Shape;

class FlagStoreCopy : public FlagsTestBase {};

// Makes contents that tell blocks and positions apart. Modulo 256, two different seeds differ in
// every byte, so a copy from the wrong block or from a shifted address cannot match. Seed 5 starts
// with 155, 162, 169.
std::vector<u8> Pattern(u32 size, u8 seed) {
    std::vector<u8> bytes(size);
    for (u32 i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>(seed * 31 + i * 7);
    }
    return bytes;
}

TEST_F(FlagStoreCopy, WalksInOrderAndCopiesBothStorageKinds) {
    // The ids are given out of order, and the second value of each block is its storage kind.
    // Kinds 1 and 2 hold bytes; block 9 has kind 7, which holds none.
    MakeFlags(1000, 16,
              {{5, {Pattern(16, 5), 2}},
               {1, {Pattern(16, 1), 1}},
               {9, {Pattern(16, 9), 7}},
               {3, {Pattern(16, 3), 1}},
               {7, {Pattern(16, 7), 2}},
               {11, {Pattern(16, 11), 2}}});
    const Coop::FlagStore store = Coop::ReadFlagStore();
    // Skipping block 9 for its kind does not make the copy incomplete; only something that could
    // not be read does.
    EXPECT_TRUE(store.complete);
    EXPECT_EQ(store.flags_per_block, 1000u);
    std::vector<u32> ids;
    for (const auto& block : store.blocks) {
        ids.push_back(block.id);
        EXPECT_EQ(block.bytes, Pattern(16, static_cast<u8>(block.id))) << block.id;
        EXPECT_EQ(block.address, flags->block_address(block.id)) << block.id;
    }
    EXPECT_EQ(ids, (std::vector<u32>{1, 3, 5, 7, 11})) << "a block of no storage kind is skipped";
}

TEST_F(FlagStoreCopy, CountSetFlagsIsThePopcountOfEveryBlock) {
    std::map<u32, CoopGame::FakeBlock> blocks;
    u32 expected = 0;
    // 125 bytes are exactly 1000 flags, so each bit counts. The ids leave gaps (0, 3, 6 and so
    // on), and the two storage kinds alternate, so both take part in the sum.
    for (u32 id = 0; id < 40; ++id) {
        auto bytes = Pattern(125, static_cast<u8>(id));
        for (const u8 b : bytes) {
            expected += static_cast<u32>(std::popcount(b));
        }
        blocks[id * 3] = {bytes, id % 2 == 0 ? 1u : 2u};
    }
    MakeFlags(1000, 125, blocks);
    EXPECT_EQ(Coop::CountSetFlags(), std::optional<u32>{expected});
}

TEST_F(FlagStoreCopy, ATreeDeeperThanTheStackIsIncompleteAndNotCounted) {
    std::map<u32, CoopGame::FakeBlock> blocks;
    for (u32 id = 0; id < 70; ++id) {
        blocks[id] = {{0xFF}, 2};
    }
    // In a left chain every node hangs to the left of the one before, so an in-order walk has to
    // stack the whole chain before it reaches its first block. 70 levels are more than the 64 it
    // can hold.
    MakeFlags(8, 1, blocks, Shape::LeftChain);
    const Coop::FlagStore store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    EXPECT_FALSE(store.blocks.empty()) << "what was read still counts for the comparison";
    EXPECT_LE(store.blocks.size(), 64u);
    // A count over part of the store would be too low, so an incomplete copy gives no count at
    // all.
    EXPECT_EQ(Coop::CountSetFlags(), std::nullopt);

    // 64 levels is still whole.
    blocks.clear();
    for (u32 id = 0; id < 64; ++id) {
        blocks[id] = {{0x01}, 2};
    }
    MakeFlags(8, 1, blocks, Shape::LeftChain);
    EXPECT_TRUE(Coop::ReadFlagStore().complete);
    // 64 blocks with one set bit each make 64, so no level of the deepest allowed chain is lost.
    EXPECT_EQ(Coop::CountSetFlags(), std::optional<u32>{64});
}

TEST_F(FlagStoreCopy, TheBlockCountBoundStopsTheCopy) {
    std::map<u32, CoopGame::FakeBlock> blocks;
    // The loop includes the bound itself, so there is one block more than may be copied. The
    // default balanced shape keeps the tree shallow, and the depth limit does not come first.
    for (u32 id = 0; id <= Coop::kMaxFlagBlocks; ++id) {
        blocks[id] = {{0x80}, 1};
    }
    MakeFlags(8, 1, blocks);
    const Coop::FlagStore store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    EXPECT_EQ(store.blocks.size(), Coop::kMaxFlagBlocks);
    // The walk goes up by id, so the block left out is the one with the highest id.
    EXPECT_EQ(store.blocks.back().id, Coop::kMaxFlagBlocks - 1);
}

TEST_F(FlagStoreCopy, TheByteBoundStopsTheCopy) {
    // Sixty-five blocks of 64 KiB: one more than the bound holds.
    std::map<u32, CoopGame::FakeBlock> blocks;
    for (u32 id = 0; id < 65; ++id) {
        blocks[id] = {{0x01}, 1};
    }
    // 65536 is the largest block size accepted, as 65537 is refused in the next test. With it the
    // byte bound is reached after 64 blocks.
    MakeFlags(65536 * 8, 65536, blocks);
    const Coop::FlagStore store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    EXPECT_EQ(store.blocks.size(), Coop::kMaxFlagStoreBytes / 65536);
    EXPECT_EQ(Coop::CountSetFlags(), std::nullopt);
}

TEST_F(FlagStoreCopy, MalformedManagersAndTreesGiveEmptyOrIncompleteStores) {
    // Three blocks in a balanced tree put block 2 at the root, with 1 on its left and 3 on its
    // right. The steps below rely on that shape.
    MakeFlags(1000, 16, {{1, {{0xFF}, 2}}, {2, {{0xFF}, 2}}, {3, {{0xFF}, 2}}});
    const u64 m = flags->manager();
    struct Field {
        u64 offset;
        u32 value;
        const char* what;
    };
    for (const Field field : {Field{0x1C, 0, "no flags per block"}, Field{0x20, 0, "no bytes per block"},
                              Field{0x20, 65537, "too many bytes per block"}}) {
        // The value is kept and put back after each case, so only one field is wrong at a time.
        const u32 kept = world->Get<u32>(m + field.offset);
        world->Put(m + field.offset, field.value);
        const Coop::FlagStore store = Coop::ReadFlagStore();
        EXPECT_TRUE(store.blocks.empty()) << field.what;
        EXPECT_FALSE(store.complete) << field.what;
        world->Put(m + field.offset, kept);
    }
    // The manager holds the address of the tree's head at 0x38, and the head holds the root at
    // 0x08.
    const u64 head = world->Get<u64>(m + 0x38);
    world->Put<u64>(m + 0x38, 0x1000);
    EXPECT_TRUE(Coop::ReadFlagStore().blocks.empty()) << "a low head";
    world->Put(m + 0x38, head);

    // A child that points nowhere, and one pointing to an unmapped address.
    const u64 root = world->Get<u64>(head + 0x08); // block 2
    const u64 right = world->Get<u64>(root + 0x10);
    // Blocks 1 and 2 come before the right child in the walk, so two blocks are already copied
    // when the bad address is met.
    world->Put<u64>(root + 0x10, 0x7FFF00000000);
    Coop::FlagStore store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    EXPECT_EQ(store.blocks.size(), 2u);
    // A null child is not how this tree marks its end, so it too leaves the copy incomplete.
    world->Put<u64>(root + 0x10, 0);
    EXPECT_FALSE(Coop::ReadFlagStore().complete);

    // A block that lies in unmapped memory is skipped.
    world->Put(root + 0x10, right);
    // Offset 0x30 of a node is the address of its block's bytes. Unlike an unknown storage kind,
    // an address that cannot be read marks the copy as incomplete.
    world->Put<u64>(flags->node(3) + 0x30, 0x7FFF00000000);
    store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    EXPECT_EQ(store.blocks.size(), 2u);

    // A right child that loops back ends at the bounds, not in a hang.
    world->Put(flags->node(3) + 0x30, flags->block_address(1));
    // Node 3 is now its own right child. The walk copies 1 and 2 and then block 3 again and again,
    // until the block count bound ends it.
    world->Put(flags->node(3) + 0x10, flags->node(3));
    store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    EXPECT_EQ(store.blocks.size(), Coop::kMaxFlagBlocks);
}

TEST_F(FlagStoreCopy, ABlockOnAReadOnlyPageIsCopiedAndOneOnAnUnmappedPageIsNot) {
    MakeFlags(1000, 16, {{1, {{0x0F}, 2}}, {2, {{0xF0}, 2}}});
    CoopGame::GuestPage page;
    world->Put<u8>(page.address(), 0x3C);
    page.MakeReadOnly();
    // Only the node's address changes. The value 0x3C found below, in place of 0x0F, shows that
    // the bytes came from the read-only page.
    world->Put(flags->node(1) + 0x30, page.address());
    Coop::FlagStore store = Coop::ReadFlagStore();
    EXPECT_TRUE(store.complete) << "the copy only reads";
    ASSERT_EQ(store.blocks.size(), 2u);
    EXPECT_EQ(store.blocks[0].bytes[0], 0x3C);

    world->Put(flags->node(1) + 0x30, CoopGame::GuestPage::Unmapped());
    // Block 1 is lost, but the walk goes on and still copies block 2.
    store = Coop::ReadFlagStore();
    EXPECT_FALSE(store.complete);
    ASSERT_EQ(store.blocks.size(), 1u);
    EXPECT_EQ(store.blocks[0].id, 2u);

    // The manager itself on an unmapped page: nothing to copy, nothing to read.
    CoopGame::SetGlobal(*game, Coop::kFlagManagerPlace, CoopGame::GuestPage::Unmapped());
    EXPECT_TRUE(Coop::ReadFlagStore().blocks.empty());
    EXPECT_FALSE(Coop::EventFlagOn(1000));
}

TEST_F(FlagStoreCopy, ComparingMatchesBlocksByIdOnly) {
    const auto block = [](u32 id, std::vector<u8> bytes) { return Coop::FlagBlock{id, std::move(bytes), 0}; };
    const std::vector<Coop::FlagBlock> before = {block(1, {0x00, 0xF0}), block(4, {0x80}), block(6, {0x00})};
    const std::vector<Coop::FlagBlock> after = {block(1, {0x81, 0x70}), block(2, {0xFF}), block(4, {0x00}),
                                                block(6, {0x00, 0xFF})};
    // With 100 flags per block, byte 0 of block 1 going from 0x00 to 0x81 sets 100 and 107, and
    // byte 1 going from 0xF0 to 0x70 clears 108. Block 4 losing 0x80 clears 400.
    const auto changes = Coop::ChangedFlagsBetween(before, after, 100);
    EXPECT_EQ(changes.on, (std::vector<s32>{100, 107})) << "block 2 is new: none of its flags count";
    EXPECT_EQ(changes.off, (std::vector<s32>{108, 400})) << "only the common length of block 6 is compared";
}

} // namespace
} // namespace FlagsTest
