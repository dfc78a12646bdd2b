// The placement stores shared by the game's thread and the HTTP threads, with
// the joining unit compiled under ThreadSanitizer: the header functions on a
// second thread beside the per-frame placement steps and the hook steps of
// the game's thread. Without a game image the steps find no game objects, so
// what runs is their use of the stores, the reload marks and the notes.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/party/quillmoor_join.h"

namespace {
namespace join_tsan_test {

namespace Coop = Core::Quillmoor::Coop;

TEST(JoinStores, HeaderFunctionsOnASecondThreadBesideTenThousandPlacementSteps) {
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread http([&] {
        for (int i = 0; !done.load(); ++i) {
            const std::string value = "1,0c020000,42c80000,0,0,0," + std::to_string(i % 5);
            accepted += Coop::SetRevuzadaHostPlacementHeader(value) ? 1 : 0;
            (void)Coop::GetRevuzadaHostPlacementHeader();
            if (i % 7 == 0) {
                Coop::ClearRevuzadaHostPlacementHeader();
            }
            Coop::NoteSummonSearchPosted();
            Coop::NoteSummonDelivered();
        }
    });
    Core::GuestRegisterSnapshot none{};
    Coop::SummonPlacementDescriptor own;
    own.map = 0x0B010000;
    for (int i = 0; i < 10'000; ++i) {
        Coop::RefreshRevuzadaLocalPlacement();
        Coop::ApplyPreMatchCrossMapGuestWarp();
        Coop::ApplyDeferredSummonReload();
        Coop::ResumePreMatchCrossMapResponder();
        Coop::ApplyCrossMapSummonHostPlacement(&none);
        Coop::ApplyCrossMapSummonGuestPlacement(&none);
        Coop::ApplySummonReloadStateAtDescriptor(&none);
        if (i % 3 == 0) {
            own.area = static_cast<std::uint32_t>(i);
            Coop::ReceiveRevuzadaPlacement(own);
        }
        (void)Coop::LastSummonSearchPost();
        (void)Coop::TakeSummonDelivered();
    }
    done = true;
    http.join();
    EXPECT_GT(accepted.load(), 0);
    // The last step above may have met the header cleared by the other
    // thread ("no_placement"); with a header in place and no game, the warp
    // is refused for its map.
    ASSERT_TRUE(Coop::SetRevuzadaHostPlacementHeader("1,0c020000,42c80000,0,0,0,0"));
    Coop::ApplyPreMatchCrossMapGuestWarp();
    EXPECT_EQ(Coop::pre_match_guest_warp.result, "invalid_map") << "no game, no warp";
}

} // namespace join_tsan_test
} // namespace
