// NpManager with QM_ONLINE on: its registration signs the local user in
// through the process's NpHandler (against the service's fake on 127.0.0.1),
// and the game's calls read that user; sign-in events reach the game's
// callbacks only inside sceNpCheckCallback.

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "larknet/client_support.h"
#include "np/np_manager_suite.h"
#include "runtime/binding/hle_symbols.h"

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpManager;

constexpr const char* kOnlineId = "lark_user_abcdefghij";

struct Seen {
    s32 user;
    OrbisNpState state;
    bool has_np_id;
    std::string handle;
    std::thread::id thread;
};
std::vector<Seen> g_legacy;
std::vector<Seen> g_slot;
std::vector<std::pair<s32, OrbisNpReachabilityState>> g_reach;

void LegacyCallback(s32 user, OrbisNpState state, OrbisNpId* np_id, void*) {
    g_legacy.push_back({user, state, np_id != nullptr,
                        np_id != nullptr ? std::string(np_id->handle.data, strnlen(np_id->handle.data, 16)) : "",
                        std::this_thread::get_id()});
}
void SlotCallback(s32 user, OrbisNpState state, void*) {
    g_slot.push_back({user, state, false, "", std::this_thread::get_id()});
}
void ReachCallback(s32 user, OrbisNpReachabilityState state, void*) {
    g_reach.emplace_back(user, state);
}

class SignedIn : public NpTest::ManagerSuite {
protected:
    void SetUp() override {
        // Whatever an earlier case left queued goes first.
        sceNpCheckCallback();
        g_legacy.clear();
        g_slot.clear();
        g_reach.clear();
    }
};

TEST_F(SignedIn, RegistrationSignedTheUserInBeforeTheGameRuns) {
    EXPECT_TRUE(NpHandler::GetInstance().IsPsnSignedIn(1));
    // The sign-in event was queued during registration and delivered by the
    // first check, to a callback registered before it.
    const auto& first = FirstDelivery();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].user, 1);
    EXPECT_EQ(first[0].state, OrbisNpState::SignedIn);
    EXPECT_EQ(first[0].handle, std::string(kOnlineId, 16));
    EXPECT_FALSE(first[0].before_check);
}

TEST_F(SignedIn, EventsReachTheGameOnlyInsideCheckCallbackOnItsThread) {
    ASSERT_EQ(sceNpRegisterStateCallback(&LegacyCallback, nullptr), 0);
    const s32 handle = sceNpRegisterStateCallbackA(&SlotCallback, nullptr);
    ASSERT_EQ(handle, 1);

    // NpHandler's changes arrive from any thread.
    std::thread([] {
        NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedOut);
        NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedIn);
    }).join();
    EXPECT_TRUE(g_legacy.empty());
    EXPECT_TRUE(g_slot.empty());

    EXPECT_EQ(sceNpCheckCallback(), 0);
    ASSERT_EQ(g_legacy.size(), 2u);
    EXPECT_EQ(g_legacy[0].state, OrbisNpState::SignedOut);
    EXPECT_FALSE(g_legacy[0].has_np_id);
    EXPECT_EQ(g_legacy[1].state, OrbisNpState::SignedIn);
    EXPECT_TRUE(g_legacy[1].has_np_id);
    EXPECT_EQ(g_legacy[1].handle, std::string(kOnlineId, 16));
    ASSERT_EQ(g_slot.size(), 2u);
    EXPECT_EQ(g_slot[0].thread, std::this_thread::get_id());
    EXPECT_EQ(sceNpCheckCallback(), 0);
    EXPECT_EQ(g_legacy.size(), 2u) << "each event is delivered once";

    EXPECT_EQ(sceNpUnregisterStateCallback(), 0);
    EXPECT_EQ(sceNpUnregisterStateCallback(), ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED);
    EXPECT_EQ(sceNpUnregisterStateCallbackA(handle), 0);
}

TEST_F(SignedIn, EventsQueuedBeforeAnyCallbackAreDropped) {
    NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedIn);
    EXPECT_EQ(sceNpCheckCallback(), 0);
    ASSERT_EQ(sceNpRegisterStateCallback(&LegacyCallback, nullptr), 0);
    EXPECT_EQ(sceNpCheckCallback(), 0);
    EXPECT_TRUE(g_legacy.empty());
    NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedOut);
    EXPECT_EQ(sceNpCheckCallbackForLib(), 0);
    ASSERT_EQ(g_legacy.size(), 1u);
    EXPECT_EQ(sceNpUnregisterStateCallback(), 0);
}

TEST_F(SignedIn, IdsAndAccountAnswers) {
    OrbisNpState state{};
    EXPECT_EQ(sceNpGetState(1, &state), 0);
    EXPECT_EQ(state, OrbisNpState::SignedIn);
    EXPECT_EQ(sceNpGetState(2, &state), 0);
    EXPECT_EQ(state, OrbisNpState::SignedOut);
    EXPECT_EQ(sceNpGetState(1, nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);

    OrbisNpId np_id{};
    std::memset(&np_id, 0xAA, sizeof(np_id));
    EXPECT_EQ(sceNpGetNpId(1, &np_id), 0);
    EXPECT_EQ(std::string(np_id.handle.data, 16), std::string(kOnlineId, 16));
    EXPECT_EQ(np_id.handle.term, 0);
    EXPECT_EQ(np_id.opt[0], 0);
    EXPECT_EQ(np_id.reserved[7], 0);
    EXPECT_EQ(sceNpGetNpId(-1, &np_id), ORBIS_NP_ERROR_USER_NOT_FOUND) << "the SDK version read is 0";
    EXPECT_EQ(sceNpGetNpId(2, &np_id), ORBIS_NP_ERROR_SIGNED_OUT);

    OrbisNpOnlineId online_id{};
    EXPECT_EQ(sceNpGetOnlineId(1, &online_id), 0);
    EXPECT_EQ(std::memcmp(online_id.data, kOnlineId, 16), 0);
    EXPECT_EQ(sceNpGetOnlineId(1, nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);

    u64 account = 7;
    EXPECT_EQ(sceNpGetAccountIdA(1, &account), 0);
    EXPECT_EQ(account, 4242u);
    EXPECT_EQ(sceNpGetAccountIdA(2, &account), ORBIS_NP_ERROR_SIGNED_OUT);
    EXPECT_EQ(account, 0u);
    EXPECT_EQ(sceNpGetAccountId(&online_id, &account), 0);
    EXPECT_EQ(account, 4242u);
    OrbisNpOnlineId stranger{};
    std::memcpy(stranger.data, "stranger", 8);
    EXPECT_EQ(sceNpGetAccountId(&stranger, &account), ORBIS_NP_ERROR_USER_NOT_FOUND);

    s32 user = 0;
    EXPECT_EQ(sceNpGetUserIdByAccountId(4242, &user), 0);
    EXPECT_EQ(user, 1);
    EXPECT_EQ(sceNpGetUserIdByAccountId(0, &user), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpGetUserIdByAccountId(1, &user), ORBIS_NP_ERROR_SIGNED_OUT);
    EXPECT_EQ(sceNpGetUserIdByOnlineId(&online_id, &user), 0);
    EXPECT_EQ(sceNpGetUserIdByOnlineId(&stranger, &user), ORBIS_NP_ERROR_SIGNED_OUT);

    OrbisNpReachabilityState reach{};
    EXPECT_EQ(sceNpGetNpReachabilityState(1, &reach), 0);
    EXPECT_EQ(reach, OrbisNpReachabilityState::Reachable);
    OrbisNpGamePresenseStatus presence{};
    EXPECT_EQ(sceNpGetGamePresenceStatusA(1, &presence), 0);
    EXPECT_EQ(presence, OrbisNpGamePresenseStatus::Online);
    EXPECT_EQ(sceNpGetGamePresenceStatus(&stranger, &presence), 0);
    EXPECT_EQ(presence, OrbisNpGamePresenseStatus::Offline);
}

TEST_F(SignedIn, LanguageCountryBirthDateAndAge) {
    const s32 req = sceNpCreateRequest();
    ASSERT_GE(req, kFirstRequestId);
    OrbisNpLanguageCode language{};
    EXPECT_EQ(sceNpGetAccountLanguageA(req, 1, &language), 0);
    EXPECT_EQ(std::string(language.code, sizeof(language.code)), std::string("FR") + std::string(14, '\0'))
        << "two capital letters are kept as set";
    EXPECT_EQ(sceNpDeleteRequest(req), 0);

    OrbisNpCountryCode country{};
    EXPECT_EQ(sceNpGetAccountCountryA(1, &country), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&country), 4), std::string("us\0\0", 4));
    EXPECT_EQ(sceNpGetAccountCountryA(2, &country), ORBIS_NP_ERROR_USER_NOT_FOUND);

    OrbisNpDate date{};
    EXPECT_EQ(sceNpGetAccountDateOfBirthA(1, &date), 0);
    EXPECT_EQ(date.year, 1994);
    EXPECT_EQ(date.month, 1);
    EXPECT_EQ(date.day, 1);

    const s32 parental = sceNpCreateRequest();
    s8 age = 0;
    OrbisNpParentalControlInfo info{true, true, true};
    EXPECT_EQ(sceNpGetParentalControlInfoA(parental, 1, &age, &info), 0);
    EXPECT_EQ(age, 30);
    EXPECT_FALSE(info.contentRestriction || info.chatRestriction || info.ugcRestriction);
    EXPECT_EQ(sceNpDeleteRequest(parental), 0);

    bool signed_up = false;
    EXPECT_EQ(sceNpHasSignedUp(1, &signed_up), 0);
    EXPECT_TRUE(signed_up);
}

struct CodeCase {
    const char* text;
    const char* fallback;
    const char* expected;
};

class AccountCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(AccountCodes, TwoLettersOrTheFallback) {
    EXPECT_EQ(AccountCode(GetParam().text, GetParam().fallback), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountCodes,
                         testing::Values(CodeCase{"de", "en", "de"}, CodeCase{"FR", "en", "FR"},
                                         CodeCase{"fra", "en", "en"}, CodeCase{"f1", "en", "en"},
                                         CodeCase{"", "us", "us"}, CodeCase{"u", "us", "us"},
                                         CodeCase{"gb", "us", "gb"}));

TEST(BirthDates, TakenOnlyInFormAndRange) {
    const auto same = [](OrbisNpDate d, u16 y, u8 m, u8 day) { return d.year == y && d.month == m && d.day == day; };
    EXPECT_TRUE(same(BirthDateOf("1994-01-01"), 1994, 1, 1));
    EXPECT_TRUE(same(BirthDateOf("2100-12-31"), 2100, 12, 31));
    EXPECT_TRUE(same(BirthDateOf("1999-02-31"), 1999, 2, 31)) << "the day is not tested against the month";
    for (const char* bad : {"", "1899-01-01", "2101-01-01", "1994-13-01", "1994-00-10", "1994-01-32",
                            "1994/01/01", "1994-1-01", "19a4-01-01", "1994-01-010"}) {
        EXPECT_TRUE(same(BirthDateOf(bad), 2000, 1, 1)) << bad;
    }
}

template <int N>
void Distinct(s32, OrbisNpState, void*) {}

TEST_F(SignedIn, StateCallbackSlots) {
    using Fn = OrbisNpStateCallbackA;
    const Fn fns[] = {&Distinct<0>, &Distinct<1>, &Distinct<2>, &Distinct<3>, &Distinct<4>,
                      &Distinct<5>, &Distinct<6>, &Distinct<7>, &Distinct<8>};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sceNpRegisterStateCallbackA(fns[i], nullptr), i + 1);
    }
    EXPECT_EQ(sceNpRegisterStateCallbackA(fns[0], nullptr), ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED);
    EXPECT_EQ(sceNpRegisterStateCallbackA(fns[8], nullptr), ORBIS_NP_ERROR_CALLBACK_MAX);
    EXPECT_EQ(sceNpRegisterStateCallbackA(nullptr, nullptr), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpUnregisterStateCallbackA(3), 0);
    EXPECT_EQ(sceNpUnregisterStateCallbackA(3), ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED);
    EXPECT_EQ(sceNpUnregisterStateCallbackA(0), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpUnregisterStateCallbackA(9), ORBIS_NP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(sceNpRegisterStateCallbackA(fns[8], nullptr), 3) << "the freed handle is taken again";
    for (s32 handle = 1; handle <= 8; ++handle) {
        EXPECT_EQ(sceNpUnregisterStateCallbackA(handle), 0);
    }
}

TEST_F(SignedIn, ReachabilityIsReportedOnChangeAndAgainAfterReRegistration) {
    ASSERT_EQ(sceNpRegisterNpReachabilityStateCallback(&ReachCallback, nullptr), 0);
    EXPECT_EQ(sceNpRegisterNpReachabilityStateCallback(&ReachCallback, nullptr),
              ORBIS_NP_ERROR_CALLBACK_ALREADY_REGISTERED);
    NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedIn);
    sceNpCheckCallback();
    NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedIn);
    sceNpCheckCallback();
    NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedOut);
    sceNpCheckCallback();
    ASSERT_EQ(g_reach.size(), 2u);
    EXPECT_EQ(g_reach[0], std::make_pair(1, OrbisNpReachabilityState::Reachable));
    EXPECT_EQ(g_reach[1], std::make_pair(1, OrbisNpReachabilityState::Unavailable));

    EXPECT_EQ(sceNpUnregisterNpReachabilityStateCallback(), 0);
    EXPECT_EQ(sceNpUnregisterNpReachabilityStateCallback(), ORBIS_NP_ERROR_CALLBACK_NOT_REGISTERED);
    ASSERT_EQ(sceNpRegisterNpReachabilityStateCallback(&ReachCallback, nullptr), 0);
    NpHandler::GetInstance().FireStateCallback(1, OrbisNpState::SignedOut);
    sceNpCheckCallback();
    ASSERT_EQ(g_reach.size(), 3u) << "an unchanged state is reported again after re-registration";
    EXPECT_EQ(g_reach[2], std::make_pair(1, OrbisNpReachabilityState::Unavailable));
    EXPECT_EQ(sceNpUnregisterNpReachabilityStateCallback(), 0);
}

TEST_F(SignedIn, NamedCallbacksRunInNameOrderAndKeepTheFirstOfAName) {
    std::vector<std::string> ran;
    RegisterNpCallback("npwebapi_push", [&] { ran.push_back("webapi"); });
    RegisterNpCallback("npwebapi2_push", [&] { ran.push_back("webapi2"); });
    RegisterNpCallback("npwebapi_push", [&] { ran.push_back("second"); });
    sceNpCheckCallback();
    EXPECT_EQ(ran, (std::vector<std::string>{"webapi2", "webapi"}));
    sceNpCheckCallbackForLib();
    EXPECT_EQ(ran.size(), 2u) << "the library form runs no named callback";
    DeregisterNpCallback("npwebapi_push");
    DeregisterNpCallback("npwebapi2_push");
    sceNpCheckCallback();
    EXPECT_EQ(ran.size(), 2u);
}

} // namespace

namespace {

TEST_F(SignedIn, DuringADropTheGameKeepsItsAccountId) {
    NpHandler& handler = NpHandler::GetInstance();
    ASSERT_NE(handler.GetClient(1), nullptr);
    // What the worker does when the connection drops.
    handler.DisconnectUser(1, false);
    handler.MarkForReconnect(1, true);
    OrbisNpState state{};
    EXPECT_EQ(sceNpGetState(1, &state), 0);
    EXPECT_EQ(state, OrbisNpState::SignedIn);
    u64 account = 0;
    EXPECT_EQ(sceNpGetAccountIdA(1, &account), 0);
    EXPECT_EQ(account, 4242u) << "signed in, so not account 0";
    OrbisNpId np_id{};
    EXPECT_EQ(sceNpGetNpId(1, &np_id), 0);
    EXPECT_EQ(std::string(np_id.handle.data, 16), std::string(kOnlineId, 16));
    // The worker brings the client back 2 s later, without an event.
    ASSERT_TRUE(NpTest::Eventually([&] { return handler.GetClient(1) != nullptr; }));
    ASSERT_TRUE(NpTest::Eventually([&] { return !handler.GetReconnectState(1).has_value(); }));
    ASSERT_EQ(sceNpRegisterStateCallback(&LegacyCallback, nullptr), 0);
    sceNpCheckCallback();
    EXPECT_TRUE(g_legacy.empty());
    EXPECT_EQ(sceNpUnregisterStateCallback(), 0);
}

} // namespace
