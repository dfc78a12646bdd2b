// The enemies' target chains: current targets at downed members are given
// the weight that makes an enemy drop them, once; the invader facts and the
// test of the game's kill routine.

#include "coop_party_death/party_death_test_base.h"

namespace PartyDeathTest {
namespace {

constexpr u64 kTargetListTable = 0x531B9F0;
constexpr u64 kOtherTargetListTable = 0x5366280;
constexpr float kDropped = 0.0001f;

struct Node {
    u8 kind = 1;
    u32 state = 1;
    u32 target = 0;
    float weight = 5.0f;
};

class Targets : public PartyDeathBase {
protected:
    /// An enemy whose target list (with the table at `table`) holds the nodes; returns the nodes.
    std::vector<u64> Enemy(u32 handle, const std::vector<Node>& nodes, u64 table = kTargetListTable) {
        const u64 enemy = enemies->AddCharacter(handle, handle + 0x1000);
        const u64 ai = world->Allocate(184);
        const u64 brain = world->Allocate(0x568);
        const u64 list = world->Allocate(32);
        world->Put(enemy + 0x3B8, ai);
        world->Put(ai + 0xB0, brain);
        world->Put(brain + 0x560, list);
        world->Put(list, world->base() + table);
        std::vector<u64> addresses;
        u64 previous = list + 0x18 - 0x08; // the list's first-node field, written as a "next"
        for (const Node& node : nodes) {
            const u64 at = world->Allocate(84);
            world->Put<u8>(at + 0x02, node.kind);
            world->Put<u32>(at + 0x28, node.state);
            world->Put<float>(at + 0x2C, node.weight);
            world->Put<u32>(at + 0x50, node.target);
            world->Put(previous + 0x08, at);
            previous = at;
            addresses.push_back(at);
        }
        return addresses;
    }
    float Weight(u64 node) const { return world->Get<float>(node + 0x2C); }
};

TEST_F(Targets, CurrentTargetsAtDownedMembersAreDroppedOnce) {
    const std::vector<u32> downed = {0x100, 0x101};
    const std::vector<u64> first = Enemy(0x500, {{1, 1, 0x100}, {1, 1, 0x200}, {0x81, 1, 0x101}});
    const std::vector<u64> second = Enemy(0x501, {{7, 1, 0x100}, {1, 2, 0x101}, {1, 0, 0x100}});
    const std::vector<u64> foreign = Enemy(0x502, {{1, 1, 0x100}}, 0x531B9F8);
    const std::vector<u64> other_table = Enemy(0x503, {{1, 1, 0x101}}, kOtherTargetListTable);

    std::vector<u32> reported;
    EXPECT_EQ(Coop::ForgetDownedTargets(downed, false, &reported), 3);
    EXPECT_EQ(reported, (std::vector<u32>{0x500, 0x503}));
    EXPECT_EQ(Weight(first[0]), kDropped);
    EXPECT_EQ(Weight(first[1]), 5.0f);
    EXPECT_EQ(Weight(first[2]), kDropped); // the kind's high bit is not part of it
    for (const u64 node : second) {
        EXPECT_EQ(Weight(node), 5.0f); // remembered, not in use, or free
    }
    EXPECT_EQ(Weight(foreign[0]), 5.0f);
    EXPECT_EQ(Weight(other_table[0]), kDropped);

    // The second pass finds them dropped already.
    reported.clear();
    EXPECT_EQ(Coop::ForgetDownedTargets(downed, false, &reported), 0);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(Coop::ForgetDownedTargets({}, false, nullptr), 0);
}

TEST_F(Targets, AnEnemyWithTwoNodesAtTheDownedIsReportedOnceWithCountTwo) {
    const std::vector<u64> nodes = Enemy(0x600, {{1, 1, 0x100}, {1, 1, 0x101}});
    const std::vector<u32> downed = {0x100, 0x101};
    std::vector<u32> reported;
    EXPECT_EQ(Coop::ForgetDownedTargets(downed, false, &reported), 2);
    EXPECT_EQ(reported, (std::vector<u32>{0x600}));
    EXPECT_EQ(Coop::ForgetDownedTargets(downed, false, &reported), 0);
    EXPECT_EQ(reported, (std::vector<u32>{0x600}));

    // Characters that left the world: the same rule.
    world->Put<float>(nodes[0] + 0x2C, 3.0f);
    const std::vector<u32> gone = {0x100};
    Coop::ForgetCharacterTargets(gone);
    EXPECT_EQ(Weight(nodes[0]), kDropped);
}

TEST_F(Targets, AnInvaderHitIsFreshForASecond) {
    EXPECT_FALSE(Coop::InvaderHitFresh());
    Coop::NoteInvaderHit();
    EXPECT_TRUE(Coop::InvaderHitFresh());
    clock->Advance(999);
    EXPECT_TRUE(Coop::InvaderHitFresh());
    clock->Advance(1);
    EXPECT_FALSE(Coop::InvaderHitFresh());

    Coop::SetInvaderHandles({0x700, 0x701});
    EXPECT_TRUE(Coop::IsInvaderHandle(0x701));
    EXPECT_FALSE(Coop::IsInvaderHandle(0x702));
    EXPECT_EQ(Coop::InvaderHandles(), (std::vector<u32>{0x700, 0x701}));
    Coop::SetInvaderHandles({});
    EXPECT_FALSE(Coop::IsInvaderHandle(0x700));
}

TEST_F(Targets, TheKillRoutineIsCallableOnlyUnchangedOrHookedByUs) {
    EXPECT_TRUE(Coop::KillCharacterCallable());
    // Another hook wrote a jump over the prologue.
    world->Put<u8>(world->base() + kKillRoutine, 0xE9);
    EXPECT_FALSE(Coop::KillCharacterCallable());
    Coop::kill_hook_installed = true;
    EXPECT_TRUE(Coop::KillCharacterCallable());
}

} // namespace
} // namespace PartyDeathTest
