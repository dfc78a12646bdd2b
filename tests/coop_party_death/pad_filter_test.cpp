// The party-death pad filter over the synthetic game: while down, the game's
// lock-on word 0 makes the filter add R3 at once and again every 600 ms.

#include "coop_party_death/party_death_test_base.h"
#include "model/rules/party_death_rules.h"

namespace PartyDeathTest {
namespace {

namespace PadButton = Core::Quillmoor::PadButton;
// Offset from the game's base; zero in this word means no lock-on is held.
constexpr u64 kLockOnWord = 0x553FF18;

class PadFilter : public PartyDeathBase {
protected:
    void SetUp() override {
        PartyDeathBase::SetUp();
        Coop::party_death_hook_installed = true;
        Coop::party_death_down = true;
    }
    // Clears the time of the last R3 and the dropped-button state, which the base leaves alone.
    void TearDown() override {
        Coop::party_lock_release_ms = -1;
        Coop::party_down_dropped = 0;
        PartyDeathBase::TearDown();
    }
    /// The buttons the game sees for a read with Cross held.
    u32 Read() {
        u32 buttons = PadButton::kCross;
        std::array<u8, 4> sticks{0x80, 0x80, 0x80, 0x80};
        u8 l2 = 0;
        u8 r2 = 0;
        Core::Quillmoor::FilterPartyDeathPad(buttons, sticks, l2, r2);
        return buttons;
    }
};

// Steps advance the clock before each read. R3 comes at 0 ms, not again at 0 or 599, then at 600;
// the wait restarts there, so 900 gives none and 1200 gives the next.
TEST_F(PadFilter, ADownWithoutALockOnLetsGoWithR3EverySixHundredMs) {
    world->Put<u32>(world->base() + kLockOnWord, 0);
    struct Step {
        s64 advance_ms;
        bool r3;
    };
    const Step steps[] = {{0, true}, {0, false}, {599, false}, {1, true}, {300, false}, {300, true}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        clock->Advance(steps[i].advance_ms);
        // Cross is held in every read, so an expected 0 also shows that it was removed.
        EXPECT_EQ(Read(), steps[i].r3 ? PadButton::kR3 : 0u) << "read " << i << ": no other button reaches the game";
    }
}

TEST_F(PadFilter, ALockOnHeldOrStandingUpAddsNoR3AndStandingResetsTheWait) {
    world->Put<u32>(world->base() + kLockOnWord, 7);
    EXPECT_EQ(Read(), 0u) << "the game's lock-on word is set";
    clock->Advance(1000);
    EXPECT_EQ(Read(), 0u);

    world->Put<u32>(world->base() + kLockOnWord, 0);
    EXPECT_EQ(Read(), PadButton::kR3);
    // Standing resets the release time to -1. The new down therefore gets R3 at once, though the
    // clock has not moved since the last one.
    Coop::party_death_down = false;
    EXPECT_EQ(Read(), PadButton::kCross) << "standing: the pad is the player's";
    EXPECT_EQ(Coop::party_lock_release_ms.load(), -1);
    Coop::party_death_down = true;
    EXPECT_EQ(Read(), PadButton::kR3) << "a new down lets go at once";
}

} // namespace
} // namespace PartyDeathTest
