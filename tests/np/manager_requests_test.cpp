// NpManager's request objects and the request-based checks, run for user 2,
// who is never signed in (user 1 is, see the suite).

#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_manager.h"
#include "np/np_manager_suite.h"

namespace {

using namespace Libraries::Np::NpManager;

class Requests : public NpTest::ManagerSuite {
protected:
    void TearDown() override {
        for (const s32 id : made) {
            sceNpDeleteRequest(id);
        }
    }
    s32 Sync() {
        const s32 id = sceNpCreateRequest();
        made.push_back(id);
        return id;
    }
    s32 Async() {
        const OrbisNpCreateAsyncRequestParameter param{sizeof(OrbisNpCreateAsyncRequestParameter), 0, 0, {}};
        const s32 id = sceNpCreateAsyncRequest(&param);
        made.push_back(id);
        return id;
    }
    std::vector<s32> made;
};

TEST_F(Requests, TheThirtyThirdIsRefusedAndAFreedIdIsTakenAgain) {
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(Sync(), kFirstRequestId + i);
    }
    EXPECT_EQ(sceNpCreateRequest(), ORBIS_NP_ERROR_REQUEST_MAX);
    EXPECT_EQ(sceNpDeleteRequest(kFirstRequestId + 4), 0);
    EXPECT_EQ(sceNpDeleteRequest(kFirstRequestId + 4), ORBIS_NP_ERROR_REQUEST_NOT_FOUND);
    EXPECT_EQ(Async(), kFirstRequestId + 4);
    EXPECT_EQ(sceNpCreateRequest(), ORBIS_NP_ERROR_REQUEST_MAX);
}

TEST_F(Requests, AsyncParameterIsChecked) {
    EXPECT_EQ(sceNpCreateAsyncRequest(nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    const OrbisNpCreateAsyncRequestParameter wrong{23, 0, 0, {}};
    EXPECT_EQ(sceNpCreateAsyncRequest(&wrong), ORBIS_NP_ERROR_INVALID_SIZE);
}

TEST_F(Requests, SignedOutChecksAnswerAsyncThroughWaitAndSyncDirectly) {
    const s32 async = Async();
    EXPECT_EQ(sceNpCheckNpAvailabilityA(async, 2), 0);
    s32 result = 0;
    EXPECT_EQ(sceNpWaitAsync(async, &result), 0);
    EXPECT_EQ(result, ORBIS_NP_ERROR_SIGNED_OUT);
    EXPECT_EQ(sceNpPollAsync(async, &result), 0);
    EXPECT_EQ(result, ORBIS_NP_ERROR_SIGNED_OUT);

    const s32 sync = Sync();
    EXPECT_EQ(sceNpCheckNpAvailabilityA(sync, 2), ORBIS_NP_ERROR_SIGNED_OUT);
    EXPECT_EQ(sceNpWaitAsync(sync, &result), ORBIS_NP_ERROR_INVALID_STATE);

    const s32 fresh = Async();
    EXPECT_EQ(sceNpPollAsync(fresh, &result), ORBIS_NP_ERROR_INVALID_STATE) << "it has not run";
    EXPECT_EQ(sceNpPollAsync(fresh, nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpPollAsync(kFirstRequestId + 31, &result), ORBIS_NP_ERROR_REQUEST_NOT_FOUND);
}

TEST_F(Requests, ASecondCheckIsAnInvalidArgumentAndBecomesTheResult) {
    const s32 async = Async();
    EXPECT_EQ(sceNpCheckNpReachability(async, 1), 0);
    s32 result = -1;
    EXPECT_EQ(sceNpWaitAsync(async, &result), 0);
    EXPECT_EQ(result, 0) << "user 1 is signed in";
    EXPECT_EQ(sceNpCheckNpReachability(async, 1), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpWaitAsync(async, &result), 0);
    EXPECT_EQ(result, ORBIS_NP_ERROR_INVALID_ARGUMENT);
}

TEST_F(Requests, AbortedRequestsAnswerAbortedAndCompletedOnesStayCompleted) {
    const s32 async = Async();
    EXPECT_EQ(sceNpAbortRequest(async), 0);
    EXPECT_EQ(sceNpCheckNpAvailabilityA(async, 1), ORBIS_NP_ERROR_ABORTED);
    s32 result = 0;
    EXPECT_EQ(sceNpWaitAsync(async, &result), 0);
    EXPECT_EQ(result, ORBIS_NP_ERROR_ABORTED);

    const s32 done = Async();
    EXPECT_EQ(sceNpCheckNpAvailabilityA(done, 1), 0);
    EXPECT_EQ(sceNpAbortRequest(done), 0);
    EXPECT_EQ(sceNpCheckNpAvailabilityA(done, 1), ORBIS_NP_ERROR_INVALID_ARGUMENT) << "still completed";
    EXPECT_EQ(sceNpAbortRequest(kFirstRequestId + 30), ORBIS_NP_ERROR_REQUEST_NOT_FOUND);
}

TEST_F(Requests, OwnChecksComeBeforeTheRequestIsLookedUp) {
    EXPECT_EQ(sceNpCheckNpAvailabilityA(0, 1), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpCheckNpAvailabilityA(kFirstRequestId + 20, -1), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpCheckNpAvailabilityA(kFirstRequestId + 20, 1), ORBIS_NP_ERROR_REQUEST_NOT_FOUND);
    Libraries::Np::OrbisNpOnlineId stranger{};
    std::memcpy(stranger.data, "stranger", 8);
    EXPECT_EQ(sceNpCheckNpAvailability(Sync(), &stranger), ORBIS_NP_ERROR_USER_NOT_FOUND);

    const s32 plus = Async();
    OrbisNpCheckPlusParameter param{sizeof(OrbisNpCheckPlusParameter), 1, {}, 1, {}};
    OrbisNpCheckPlusResult out{};
    param.features = 4;
    EXPECT_EQ(sceNpCheckPlus(plus, &param, &out), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    param.features = 1;
    param.reserved[31] = 1;
    EXPECT_EQ(sceNpCheckPlus(plus, &param, &out), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    param.reserved[31] = 0;
    param.size = 48;
    EXPECT_EQ(sceNpCheckPlus(plus, &param, &out), ORBIS_NP_ERROR_INVALID_SIZE);
    param.size = sizeof(param);
    EXPECT_EQ(sceNpCheckPlus(plus, &param, &out), 0);
    EXPECT_TRUE(out.authorized);
}

struct TimeoutCase {
    s32 retry;
    u32 resolve, connect, send, receive;
    bool good;
};

class Timeouts : public Requests, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(Timeouts, EachIsZeroOrAtLeastItsFloor) {
    const TimeoutCase& c = GetParam();
    const s32 id = Sync();
    EXPECT_EQ(sceNpSetTimeout(id, c.retry, c.resolve, c.connect, c.send, c.receive),
              c.good ? 0 : ORBIS_NP_ERROR_INVALID_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, Timeouts,
    testing::Values(TimeoutCase{0, 0, 5'000'000, 0, 0, false}, TimeoutCase{0, 1'000'000, 0, 0, 0, true},
                    TimeoutCase{0, 999'999, 0, 0, 0, false}, TimeoutCase{0, 0, 10'000'000, 0, 0, true},
                    TimeoutCase{0, 0, 9'999'999, 0, 0, false}, TimeoutCase{0, 0, 0, 0, 0, false},
                    TimeoutCase{-1, 1'000'000, 0, 0, 0, false}, TimeoutCase{3, 0, 0, 0, 0, true},
                    TimeoutCase{0, 0, 0, 9'999'999, 0, false}, TimeoutCase{0, 0, 0, 0, 1, false},
                    TimeoutCase{0, 0, 0, 10'000'000, 4'000'000'000u, true}));

TEST_F(Requests, TimeoutNeedsAKnownRequest) {
    EXPECT_EQ(sceNpSetTimeout(0, 1, 0, 0, 0, 0), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpSetTimeout(kFirstRequestId + 29, 1, 0, 0, 0, 0), ORBIS_NP_ERROR_REQUEST_NOT_FOUND);
}

} // namespace
