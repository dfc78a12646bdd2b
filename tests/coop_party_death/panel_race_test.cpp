// The party panel and compass read through the overlay's entries on another
// thread while the game thread's party death tick stores them: the tick
// without a stats record stores the empty panel, the post step stores one
// made from the party's vitals view. Built under ThreadSanitizer; no game
// memory is involved.

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/rules/map_boards.h"
#include "qmcoop/qmcoop_views.h"

namespace PartyDeathTest {
namespace {
namespace panel_race_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;

TEST(PanelRace, TheOverlayReadsThePanelAndCompassBesideTheTick) {
    Coop::NoteGameThread();
    Coop::party_death_hook_installed = true;
    Coop::party_death_seams.clear_party_panel = Coop::ClearPartyPanel;
    const std::string teammate = Core::Quillmoor::BoardMemberOfOnlineId("Tm-2");
    Coop::SetCharacterName(teammate, "Ann");
    std::atomic<bool> stop{false};
    std::atomic<int> shown{0};
    std::atomic<int> reads{0};
    std::thread overlay([&] {
        while (!stop.load() || reads.load() == 0) {
            qmcoop_party_view party;
            if (qmcoop_party_panel(&party) == 1) {
                EXPECT_EQ(std::string(party.members[0].name), "Ann");
                ++shown;
            }
            qmcoop_compass compass;
            EXPECT_EQ(qmcoop_compass_view(&compass), 0) << "no position outside the game";
            ++reads;
        }
    });
    for (int frame = 0; frame < 2000; ++frame) {
        if (frame % 2 == 0) {
            Coop::TickPartyDeath();
            continue;
        }
        Coop::DeathTick tick;
        tick.in_world = true;
        tick.map = 0x0A0B0000;
        MemberVitals own;
        own.member = "6f776e";
        own.vital = Vital::Up;
        MemberVitals other;
        other.member = teammate;
        other.vital = frame % 4 == 1 ? Vital::Down : Vital::Up;
        other.map = tick.map;
        tick.view.board.rows = {own, other};
        tick.view.member = own.member;
        Coop::PostVitalsAndPanel(Coop::party_death_run, tick);
    }
    stop = true;
    overlay.join();
    EXPECT_GT(reads.load(), 0);
    Coop::party_death_hook_installed = false;
    Coop::party_death_seams = {};
}

} // namespace panel_race_test
} // namespace
} // namespace PartyDeathTest
