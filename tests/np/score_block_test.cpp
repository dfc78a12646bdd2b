// NpScore's synchronous calls blocked on a request whose reply the service
// holds back, woken from another thread by an abort, a deletion of the
// request or of its title context: each returns the aborted code, the
// handler's record of the request is gone, and nothing is freed under the
// waiting call (also built with the thread sanitizer).

#include <atomic>
#include <functional>
#include <thread>

#include "np/score_rig.h"

namespace {
namespace score_block_test {

using namespace Libraries::Np;
using namespace Libraries::Np::NpScore;

constexpr s32 kAborted = static_cast<s32>(0x80550707);

struct Waker {
    const char* name;
    std::function<s32(s32 ctx, s32 req)> wake;
};

class ScoreBlocked : public NpTest::ScoreSuite {};

TEST_F(ScoreBlocked, SynchronousCallWokenFromAnotherThread) {
    const Waker wakers[] = {
        {"abort", [](s32, s32 req) { return sceNpScoreAbortRequest(req); }},
        {"delete request", [](s32, s32 req) { return sceNpScoreDeleteRequest(req); }},
        {"delete title context", [](s32 ctx, s32) { return sceNpScoreDeleteNpTitleCtx(ctx); }},
    };
    for (const Waker& waker : wakers) {
        SCOPED_TRACE(waker.name);
        const s32 ctx = sceNpScoreCreateNpTitleCtxA(0, 1);
        ASSERT_GT(ctx, 0);
        const s32 req = sceNpScoreCreateRequest(ctx);
        ASSERT_GT(req, 0);
        const std::size_t pending_before = NpHandler::GetInstance().PendingScoreCount();
        const std::size_t sent_before = Recorded(35, 0).size();
        std::vector<OrbisNpScoreRankData> ranks(4);
        std::atomic<s32> result{1};
        std::atomic<bool> returned{false};
        // Friends rankings are not scripted: the fake records the request
        // and never answers it.
        std::thread caller([&] {
            result = sceNpScoreGetFriendsRanking(req, 3, 0, ranks.data(), ranks.size() * sizeof(ranks[0]), nullptr,
                                                 0, nullptr, 0, ranks.size(), nullptr, nullptr, nullptr);
            returned = true;
        });
        ASSERT_EQ(Recorded(35, sent_before + 1).size(), sent_before + 1);
        EXPECT_FALSE(returned.load());
        EXPECT_EQ(NpHandler::GetInstance().PendingScoreCount(), pending_before + 1);
        EXPECT_EQ(waker.wake(ctx, req), 0);
        caller.join();
        EXPECT_EQ(result.load(), kAborted);
        EXPECT_EQ(NpHandler::GetInstance().PendingScoreCount(), pending_before);
        sceNpScoreDeleteNpTitleCtx(ctx);
    }
}

TEST_F(ScoreBlocked, WaitAsyncWokenByAbortWhileAnotherThreadPolls) {
    const s32 ctx = sceNpScoreCreateNpTitleCtxA(0, 1);
    const s32 req = sceNpScoreCreateRequest(ctx);
    std::vector<OrbisNpScoreRankData> ranks(2);
    const std::size_t sent_before = Recorded(35, 0).size();
    ASSERT_EQ(sceNpScoreGetFriendsRankingAsync(req, 3, 1, ranks.data(), ranks.size() * sizeof(ranks[0]), nullptr, 0,
                                               nullptr, 0, ranks.size(), nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(Recorded(35, sent_before + 1).size(), sent_before + 1);
    s32 waited = 0;
    std::thread waiter([&] { EXPECT_EQ(sceNpScoreWaitAsync(req, &waited), 0); });
    std::thread poller([&] {
        s32 polled = 0;
        while (sceNpScorePollAsync(req, &polled) == 1) {
            std::this_thread::yield();
        }
        EXPECT_EQ(polled, kAborted);
    });
    EXPECT_EQ(sceNpScoreAbortRequest(req), 0);
    waiter.join();
    poller.join();
    EXPECT_EQ(waited, kAborted);
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(ctx), 0);
}

} // namespace score_block_test
} // namespace
