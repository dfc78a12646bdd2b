// The vitals view read from an overlay thread while the game thread files
// the service's boards and the peers' direct records and reads the view
// itself. Built under ThreadSanitizer; no game memory is involved.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/coop_frame.h"
#include "model/rules/map_boards.h"
#include "model/rules/vitals_text.h"

namespace PartyDeathTest {
namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;

/// Hands the dispatcher one vitals frame per call from a peer.
class PeerFrames : public Coop::ServerWorld {
public:
    // Cycles through four peers, ports 1000 to 1003, so records are both added and replaced while
    // the overlay reads. The row's member is derived from the same online id as the frame's,
    // because a record that speaks for another member is not taken.
    std::vector<Coop::PeerFrame> TakePeerFrames() override {
        MemberVitals row;
        row.member = Core::Quillmoor::BoardMemberOfOnlineId("peer-" + std::to_string(round % 4));
        row.vital = Vital::Up;
        row.hp = static_cast<int>(round);
        const std::string text = Core::Quillmoor::EncodeVitalsUpdate(row, {});
        Coop::PeerFrame frame;
        frame.type = Core::Quillmoor::kCoopFrameVitals;
        frame.payload.assign(text.begin(), text.end());
        frame.from = {0x7F000001, static_cast<std::uint16_t>(1000 + round % 4)};
        frame.online_id = "peer-" + std::to_string(round % 4);
        ++round;
        return {frame};
    }
    std::string InvaderInWorld() override { return "696e766164657231"; }
    // A plain counter is enough: frames are taken on the game thread's side, never by the
    // overlay's loop.
    unsigned round = 0;
};

TEST(VitalsRace, AnOverlayThreadReadsTheViewBesideTheGameThread) {
    PeerFrames peers;
    Coop::SetServerWorld(&peers);
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_member = "6f776e";
    }
    Coop::NoteGameThread();
    std::atomic<bool> stop{false};
    std::atomic<int> overlay_reads{0};
    std::thread overlay([&] {
        // Goes on until at least one read is done, even if the game loop finishes before this
        // thread gets to run.
        while (!stop.load() || overlay_reads.load() == 0) {
            const Coop::VitalsView view = Coop::ReadVitalsBoard();
            EXPECT_EQ(view.member, "6f776e");
            for (const MemberVitals& row : view.board.rows) {
                EXPECT_NE(row.member, "696e766164657231");
            }
            ++overlay_reads;
        }
    });
    for (int frame = 0; frame < 2000; ++frame) {
        MemberVitals own;
        own.member = "6f776e";
        own.vital = Vital::Up;
        MemberVitals invader;
        invader.member = "696e766164657231";
        // On odd frames the row is not marked hostile, so it has to be left out by the name the
        // server world gives for the invader.
        invader.hostile = frame % 2 == 0;
        Coop::TakeServerVitals({{own, invader}, {}});
        Coop::TakeDirectDamage();
        const Coop::VitalsView view = Coop::ReadVitalsBoard();
        // The own row is in every board filed here, so the view cannot be empty.
        EXPECT_FALSE(view.board.rows.empty());
    }
    stop = true;
    // Joined before the server world is withdrawn, since the overlay may still be reading and
    // `peers` lives on this stack.
    overlay.join();
    Coop::SetServerWorld(nullptr);
    EXPECT_GT(overlay_reads.load(), 0);
}

} // namespace
} // namespace PartyDeathTest
