// NpScore through its entry points against the process's NpHandler signed
// in to the service's fake on 127.0.0.1: the title-context and request
// tables, the argument checks of every operation, the request bodies the
// fake received (read back by protoc), the records the replies fill, and the
// entry points as the game's imports resolve them by NID.

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/shim/gpu_shim.h"
#include "np/score_rig.h"

namespace {
namespace score_test {

using namespace Libraries::Np;
using namespace Libraries::Np::NpScore;

// Drives the score calls from id bookkeeping through argument checks to packets and replies. Most
// networked tests follow one path: make a context and a request, count the packets recorded for a
// command, call an operation, wait for one packet more, then decode its body or answer it by
// packet id and poll or wait for the result. The handler, the fake service, the current game and
// the firmware version outlive a single test, so packet and pending counts are compared with
// values taken beforehand, and changed settings are put back. Contexts have to be deleted, because
// some tests expect a request count of exactly zero.
constexpr s32 kSignedOut = static_cast<s32>(0x80550006);
constexpr s32 kInvalidArgument = static_cast<s32>(0x80550704);
constexpr s32 kNotAuthenticated = static_cast<s32>(0x80550705);
constexpr s32 kTooMany = static_cast<s32>(0x80550706);
constexpr s32 kAborted = static_cast<s32>(0x80550707);
constexpr s32 kBadResponse = static_cast<s32>(0x80550708);
// Expected mostly where a needed pointer is null or a row count is 0. The operations differ here:
// a null rank array gives this code from the range ranking but kInvalidArgument from the friends
// ranking.
constexpr s32 kInsufficient = static_cast<s32>(0x8055070C);
constexpr s32 kInvalidId = static_cast<s32>(0x8055070E);
// Expected when the byte size given for an array is not the row count times the record size, for
// instance 64 bytes of comments for 3 rows of 64 bytes.
constexpr s32 kAlignment = static_cast<s32>(0x80550714);
// Belongs to the lookups by NP id, which answer 102 rows with it. The lookup by account id answers
// the same count with kInvalidArgument.
constexpr s32 kTooManyNpIds = static_cast<s32>(0x80550719);
constexpr s32 kLocalUser = 1;

/// A title context of the signed-in user and one request on it, both
/// deleted at the end.
struct Request {
    // Must stay declared before req: members are initialised in declaration order, and the request
    // is created on this context id.
    s32 ctx = sceNpScoreCreateNpTitleCtxA(0, kLocalUser);
    s32 req = sceNpScoreCreateRequest(ctx);
    // Deleting the context is enough, since its requests are removed with it. The destructor also
    // runs when an ASSERT leaves the test early, so no ids are left behind for the tests that
    // count them.
    ~Request() { sceNpScoreDeleteNpTitleCtx(ctx); }
};

class Score : public NpTest::ScoreSuite {};

// ---------------------------------------------------------------------------
// Title contexts and requests

TEST_F(Score, IdsGrowByOneAndAreNeverReused) {
    // The two kinds of id are checked separately: context ids here against each other, request ids
    // further down against each other. No relation between the two sequences is assumed.
    const s32 a = sceNpScoreCreateNpTitleCtxA(0, kLocalUser);
    ASSERT_GT(a, 0);
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(a), 0);
    const s32 b = sceNpScoreCreateNpTitleCtxA(0, kLocalUser);
    // The deletion sits between the two creations, so a table that refilled the freed slot with
    // its old id would give a again. If a is 5, b has to be 6.
    EXPECT_EQ(b, a + 1) << "a deleted id is not given again";
    const s32 r1 = sceNpScoreCreateRequest(b);
    const s32 r2 = sceNpScoreCreateRequest(b);
    EXPECT_EQ(r2, r1 + 1);
    EXPECT_EQ(sceNpScoreDeleteRequest(r2), 0);
    // The same rule for requests: with r1 = 10 and r2 = 11, deleting 11 and creating again must
    // give 12 and not 11.
    EXPECT_EQ(sceNpScoreCreateRequest(b), r2 + 1);
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(b), 0);
    // Two requests of b are still alive when it is deleted, r1 and the one made last. The absolute
    // zero also relies on earlier tests having left no request behind.
    EXPECT_EQ(RequestCount(), 0u) << "a context's deletion takes its requests";
}

TEST_F(Score, LimitsOfThirtyTwo) {
    // The ids are kept so that the contexts can be filled, used and deleted by position. The loop
    // needs an empty table at the start; a context left over from another test would make one of
    // these creations fail.
    std::vector<s32> ctxs;
    for (int i = 0; i < kMaxTitleContexts; ++i) {
        ctxs.push_back(sceNpScoreCreateNpTitleCtxA(0, kLocalUser));
        ASSERT_GT(ctxs.back(), 0);
    }
    // Capturing starts after the table is full, so the text searched below comes from the refused
    // creation alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceNpScoreCreateNpTitleCtxA(0, kLocalUser), kTooMany);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Too many title contexts already exist (32)"),
              std::string::npos);
    // 32 requests over two contexts; the 33rd fails whichever context asks.
    for (int i = 0; i < kMaxRequests; ++i) {
        // The index alternates between 0 and 1, which gives ctxs[0] and ctxs[1] 16 requests each
        // and leaves the other contexts with none.
        ASSERT_GT(sceNpScoreCreateRequest(ctxs[i % 2]), 0);
    }
    // ctxs[5] owns no request, so its refusal shows that the limit counts requests across contexts
    // and not per context.
    EXPECT_EQ(sceNpScoreCreateRequest(ctxs[5]), kTooMany);
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(ctxs[0]), 0);
    // 32 requests less the 16 of ctxs[0] leaves the 16 of ctxs[1]. The freed room is usable at
    // once, as the next creation on ctxs[5] shows.
    EXPECT_EQ(RequestCount(), 16u) << "only the deleted context's requests go";
    EXPECT_GT(sceNpScoreCreateRequest(ctxs[5]), 0);
    // ctxs[0] is already gone, so its second deletion is refused; the return values are ignored
    // because only the final count matters.
    for (const s32 ctx : ctxs) {
        sceNpScoreDeleteNpTitleCtx(ctx);
    }
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(Score, CreateCases) {
    const OrbisNpId stranger = MakeNpId("nobody_known");
    const OrbisNpId self = NpHandler::GetInstance().GetNpId(kLocalUser);
    struct Case {
        const char* name;
        std::function<s32()> create;
        s32 expected;  // 0: a new id
    };
    // The cases also fix the order of the checks. User 7 is not signed in, and combining that user
    // with the bad label 0xFFFFFFFF still gives kSignedOut, so the user is looked at before the
    // label. The form taking an NpId accepts one that belongs to no signed-in user and refuses a
    // null pointer.
    const Case cases[] = {
        {"NpId of nobody", [&] { return sceNpScoreCreateNpTitleCtx(0, &stranger); }, 0},
        {"own NpId", [&] { return sceNpScoreCreateNpTitleCtx(0, &self); }, 0},
        {"null NpId", [] { return sceNpScoreCreateNpTitleCtx(0, nullptr); }, kInsufficient},
        {"bad label", [&] { return sceNpScoreCreateNpTitleCtx(0xFFFFFFFF, &self); }, kInvalidArgument},
        {"A signed in", [] { return sceNpScoreCreateNpTitleCtxA(0, kLocalUser); }, 0},
        {"A signed out", [] { return sceNpScoreCreateNpTitleCtxA(0, 7); }, kSignedOut},
        {"A signed out, bad label", [] { return sceNpScoreCreateNpTitleCtxA(0xFFFFFFFF, 7); }, kSignedOut},
        {"A bad label", [] { return sceNpScoreCreateNpTitleCtxA(0xFFFFFFFF, kLocalUser); }, kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const s32 got = c.create();
        // A new id cannot be predicted, so success is any positive value; the error codes are
        // negative as s32 and can never pass for one. The context is deleted at once so that the
        // cases do not pile up towards the limit of 32.
        if (c.expected == 0) {
            EXPECT_GT(got, 0);
            sceNpScoreDeleteNpTitleCtx(got);
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
    // 0x7FFF0000 stands for an id that was not handed out. Polling it with a null result pointer
    // still gives kInvalidId, so an unknown id is reported even when there is nowhere to store a
    // result.
    EXPECT_EQ(sceNpScoreCreateRequest(0x7FFF0000), kInvalidId);
    EXPECT_EQ(sceNpScoreDeleteRequest(0x7FFF0000), kInvalidId);
    EXPECT_EQ(sceNpScoreAbortRequest(0x7FFF0000), kInvalidId);
    EXPECT_EQ(sceNpScorePollAsync(0x7FFF0000, nullptr), kInvalidId);
    EXPECT_EQ(sceNpScoreDeleteNpTitleCtx(0x7FFF0000), kInvalidId);
}

TEST_F(Score, UnknownNpIdGivesUserMinusOneAndItsOperationsAreSignedOut) {
    const OrbisNpId stranger = MakeNpId("nobody_known");
    // The user id chosen for the context shows up in the log, so capturing has to begin before the
    // context is created.
    testing::internal::CaptureStderr();
    const s32 ctx = sceNpScoreCreateNpTitleCtx(0, &stranger);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("userId=-1"), std::string::npos);
    const s32 req = sceNpScoreCreateRequest(ctx);
    // A context can exist for a user who is not signed in; the refusal comes only when an
    // operation has to reach the service. The call returns the code and also stores it as the
    // request's result, which the poll below reads back.
    EXPECT_EQ(sceNpScoreRecordScore(req, 1, 10, nullptr, nullptr, nullptr, nullptr, nullptr), kSignedOut);
    s32 result = 0;
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, kSignedOut) << "the refusal completes the request";
    // The local answers need no service.
    const s32 local = sceNpScoreCreateRequest(ctx);
    EXPECT_EQ(sceNpScoreCensorComment(local, "fine words", nullptr), 0);
    sceNpScoreDeleteNpTitleCtx(ctx);
}

TEST_F(Score, PollOpenThenAbortedAndALaterReplyChangesNothing) {
    Request r;
    std::vector<OrbisNpScoreRankData> ranks(3);
    const std::size_t pending = NpHandler::GetInstance().PendingScoreCount();
    // The number of friends ranking packets (command 35) recorded so far. Asking later for sent +
    // 1 makes packets.back() the packet of this very call, whatever earlier tests have sent.
    const std::size_t sent = Recorded(35, 0).size();
    ASSERT_EQ(sceNpScoreGetFriendsRankingAsync(r.req, 2, 0, ranks.data(), ranks.size() * sizeof(ranks[0]), nullptr,
                                               0, nullptr, 0, ranks.size(), nullptr, nullptr, nullptr),
              0);
    const auto packets = Recorded(35, sent + 1);
    ASSERT_EQ(packets.size(), sent + 1);
    // A marker value: a poll that returns 1 for an open request must not write through the
    // pointer, so 0x1234 has to survive.
    s32 result = 0x1234;
    EXPECT_EQ(sceNpScorePollAsync(r.req, &result), 1);
    EXPECT_EQ(result, 0x1234) << "an open request leaves the result alone";
    EXPECT_EQ(sceNpScoreAbortRequest(r.req), 0);
    // The handler keeps a record for each sent request that waits for its reply. Aborting has to
    // drop it, because that record is what would lead a late reply back to the game's buffers.
    EXPECT_EQ(NpHandler::GetInstance().PendingScoreCount(), pending) << "the aborted request's record goes";
    EXPECT_EQ(sceNpScorePollAsync(r.req, &result), 0);
    EXPECT_EQ(result, kAborted);
    EXPECT_EQ(sceNpScorePollAsync(r.req, nullptr), 0) << "done, with no result pointer";

    // The game may reuse its buffer after the abort; the late reply must not
    // touch it.
    std::memset(ranks.data(), 0xAB, ranks.size() * sizeof(ranks[0]));
    testing::internal::CaptureStderr();
    // Uses the packet id of the aborted call, so the reply is well formed and would have been
    // delivered had the request still been open.
    PushReply(35, packets.back().packet_id, LarkNetTest::ReplyBody(0, NpTest::ScriptedRange()));
    // A request answered after the late reply shows that it was handled.
    u32 rank = 0;
    Request marker;
    // The synchronous call returns only after its own reply has been handled. Replies are taken in
    // order, so by then the late one before it has been dealt with and the log and buffer can be
    // examined without a sleep.
    EXPECT_EQ(sceNpScoreRecordScore(marker.req, 1, 5, nullptr, nullptr, &rank, nullptr, nullptr), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    // Exactly one match is asked for: the late reply is reported once, and the marker's reply
    // finds its request and adds no such line.
    EXPECT_EQ(NpTest::Count(log, "OnScoreReply: no pending request for pkt_id=" +
                                     std::to_string(packets.back().packet_id)),
              1)
        << log;
    EXPECT_NE(log.find("<Debug>"), std::string::npos);
    for (const auto& row : ranks) {
        const auto* bytes = reinterpret_cast<const u8*>(&row);
        for (std::size_t i = 0; i < sizeof(row); ++i) {
            ASSERT_EQ(bytes[i], 0xAB);
        }
    }
    EXPECT_EQ(sceNpScorePollAsync(r.req, &result), 0);
    EXPECT_EQ(result, kAborted) << "the first result stays";
    EXPECT_EQ(sceNpScoreAbortRequest(r.req), 0) << "aborting a done request changes nothing";
}

TEST_F(Score, CharacterIdsBelongToContextsThenCopiedToRequests) {
    const s32 ctx = sceNpScoreCreateNpTitleCtxA(0, kLocalUser);
    // Created while the context has no character id yet. The request keeps what the context held
    // at its creation, so the later setting of 4 must not reach it.
    const s32 before = sceNpScoreCreateRequest(ctx);
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(ctx, 4), 0);
    const s32 after = sceNpScoreCreateRequest(ctx);
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(ctx, -1), kInvalidArgument);
    EXPECT_EQ(sceNpScoreSetPlayerCharacterId(0x7FFF0000, 1), kInvalidId);
    struct Case {
        s32 req;
        s32 pc_id;
    };
    // Both requests are used after the setting was made. The expected difference can therefore
    // come only from the moment each was created: before gives 0, after gives 4.
    const Case cases[] = {{before, 0}, {after, 4}};
    for (const Case& c : cases) {
        const std::size_t sent = Recorded(31, 0).size();
        u32 rank = 0;
        EXPECT_EQ(sceNpScoreRecordScore(c.req, 9, 100, nullptr, nullptr, &rank, nullptr, nullptr), 0);
        const auto packets = Recorded(31, sent + 1);
        ASSERT_EQ(packets.size(), sent + 1);
        const std::string text = Decode("larknet.RecordScoreRequest", packets.back().body);
        // A character id of 0 is expected to leave no pcId in the decoded text at all, so this
        // case looks for the missing name and not for the text "pcId: 0".
        if (c.pc_id == 0) {
            EXPECT_EQ(text.find("pcId"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("pcId: " + std::to_string(c.pc_id)), std::string::npos) << text;
        }
    }
    sceNpScoreDeleteNpTitleCtx(ctx);
}

// ---------------------------------------------------------------------------
// Operations: argument checks in their order

struct Buffers {
    // The arrays have 102 elements, one more than the largest accepted row count of 101. The calls
    // that go over a limit still point at real memory, so a missing check would show as a wrong
    // code and not as a stray write.
    std::vector<OrbisNpScoreRankData> plain = std::vector<OrbisNpScoreRankData>(102);
    std::vector<OrbisNpScoreRankDataA> a = std::vector<OrbisNpScoreRankDataA>(102);
    std::vector<OrbisNpScorePlayerRankData> player = std::vector<OrbisNpScorePlayerRankData>(102);
    std::vector<OrbisNpScorePlayerRankDataA> player_a = std::vector<OrbisNpScorePlayerRankDataA>(102);
    std::vector<OrbisNpScoreComment> comments = std::vector<OrbisNpScoreComment>(102);
    std::vector<OrbisNpScoreGameInfo> infos = std::vector<OrbisNpScoreGameInfo>(102);
    std::vector<OrbisNpId> npids = std::vector<OrbisNpId>(102, MakeNpId("somebody"));
    std::vector<OrbisNpScoreNpIdPcId> npid_pairs = std::vector<OrbisNpScoreNpIdPcId>(102);
    std::vector<u64> accounts = std::vector<u64>(102, 77);
    std::vector<OrbisNpScoreAccountIdPcId> account_pairs = std::vector<OrbisNpScoreAccountIdPcId>(102);
    OrbisNpScoreBoardInfo board{};
    u32 zero_rank = 0;
    // Three options for the friends ranking: 24 with no start rank is accepted, 24 with a start
    // rank of 0 is refused, and a first field of 16 is refused whatever follows.
    OrbisNpScoreGetFriendRankingOptParam option{24, nullptr, {}};
    OrbisNpScoreGetFriendRankingOptParam zero_start{24, &zero_rank, {}};
    OrbisNpScoreGetFriendRankingOptParam small{16, nullptr, {}};
    // The pair sits on either side of the limit for recorded game info: 189 passes the check and
    // 190 gives kInvalidArgument.
    OrbisNpScoreGameInfo info189{189, {}, {}};
    OrbisNpScoreGameInfo info190{190, {}, {}};
    OrbisNpId empty_npid{};
    // Supplies a non-null address for option parameters that must be null. Its content plays no
    // part in the cases that use it.
    int option_byte = 0;
};

TEST_F(Score, OperationChecksOnAnAbortedRequest) {
    // On an aborted request an operation whose checks before the road pass
    // returns the aborted code without contacting the service; a failing
    // check returns its own code first.
    Buffers b;
    void* opt = &b.option_byte;
    using Op = std::function<s32(s32 req)>;
    struct Case {
        const char* name;
        // Takes the request id as a parameter so that the same call can be made twice, once on an
        // aborted request and once on an id that does not exist.
        Op op;
        s32 expected;
    };
    // The size cases rest on these sizes being different: three plain rows sized as 3 * A are
    // refused only because P and A are not equal, and likewise for PR and PRA.
    const u64 P = sizeof(OrbisNpScoreRankData), A = sizeof(OrbisNpScoreRankDataA);
    const u64 PR = sizeof(OrbisNpScorePlayerRankData), PRA = sizeof(OrbisNpScorePlayerRankDataA);
    const u64 C = sizeof(OrbisNpScoreComment), I = sizeof(OrbisNpScoreGameInfo);
    // Limits are tested in pairs. The range and friends rankings take 100 rows and refuse 101; the
    // lists of NP ids or accounts take 101 and refuse 102. Zero rows are refused by most forms but
    // pass the checks of the plain NP id lookup. Expecting kAborted means that the checks passed,
    // so changing one argument of such a case tests that argument alone. The literals 36, 44, 8
    // and 16 are the bytes per id record in the id arrays.
    const Case cases[] = {
        {"range 100", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), 100 * P, nullptr, 0, nullptr, 0, 100, nullptr, nullptr, nullptr); }, kAborted},
        {"range 101", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), 101 * P, nullptr, 0, nullptr, 0, 101, nullptr, nullptr, nullptr); }, kInvalidArgument},
        {"range option", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), P, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, opt); }, kInvalidArgument},
        {"range start 0", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 0, b.plain.data(), P, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kInvalidArgument},
        {"range null array", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, nullptr, P, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kInsufficient},
        {"range 0 rows", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, kInsufficient},
        {"range plain sized as A", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), 3 * A, nullptr, 0, nullptr, 0, 3, nullptr, nullptr, nullptr); }, kAlignment},
        {"range A sized as plain", [&](s32 q) { return sceNpScoreGetRankingByRangeA(q, 1, 1, b.a.data(), 3 * P, nullptr, 0, nullptr, 0, 3, nullptr, nullptr, nullptr); }, kAlignment},
        {"range A", [&](s32 q) { return sceNpScoreGetRankingByRangeA(q, 1, 1, b.a.data(), 3 * A, b.comments.data(), 3 * C, b.infos.data(), 3 * I, 3, nullptr, nullptr, nullptr); }, kAborted},
        {"range comments wrong", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), 3 * P, b.comments.data(), 2 * C, nullptr, 0, 3, nullptr, nullptr, nullptr); }, kAlignment},
        {"range infos wrong", [&](s32 q) { return sceNpScoreGetRankingByRange(q, 1, 1, b.plain.data(), 3 * P, nullptr, 0, b.infos.data(), 4 * I, 3, nullptr, nullptr, nullptr); }, kAlignment},
        {"friends null array", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 0, nullptr, 0, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kInvalidArgument},
        {"friends A misaligned", [&](s32 q) { return sceNpScoreGetFriendsRankingA(q, 1, 0, b.a.data(), 2 * P, nullptr, 0, nullptr, 0, 2, nullptr, nullptr, nullptr); }, kAlignment},
        {"friends self, option 24, no start", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 1, b.plain.data(), 2 * P, nullptr, 0, nullptr, 0, 2, nullptr, nullptr, &b.option); }, kAborted},
        {"friends self, start 0", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 1, b.plain.data(), 2 * P, nullptr, 0, nullptr, 0, 2, nullptr, nullptr, &b.zero_start); }, kInvalidArgument},
        {"friends self, option 16", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 1, b.plain.data(), 2 * P, nullptr, 0, nullptr, 0, 2, nullptr, nullptr, &b.small); }, kInvalidArgument},
        {"friends not self with option, 101", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 0, b.plain.data(), 101 * P, nullptr, 0, nullptr, 0, 101, nullptr, nullptr, &b.option); }, kInvalidArgument},
        {"friends 100", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 0, b.plain.data(), 100 * P, nullptr, 0, nullptr, 0, 100, nullptr, nullptr, nullptr); }, kAborted},
        {"friends 101", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 0, b.plain.data(), 101 * P, nullptr, 0, nullptr, 0, 101, nullptr, nullptr, nullptr); }, kInvalidArgument},
        {"friends 0", [&](s32 q) { return sceNpScoreGetFriendsRanking(q, 1, 0, b.plain.data(), 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, kInsufficient},
        {"npid 101", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, b.npids.data(), 101 * 36, b.player.data(), 101 * PR, nullptr, 0, nullptr, 0, 101, nullptr, nullptr, nullptr); }, kAborted},
        {"npid 102", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, b.npids.data(), 102 * 36, b.player.data(), 102 * PR, nullptr, 0, nullptr, 0, 102, nullptr, nullptr, nullptr); }, kTooManyNpIds},
        {"npid 0 rows", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, b.npids.data(), 0, b.player.data(), 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, kAborted},
        {"npid null ids", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, nullptr, 36, b.player.data(), PR, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kInsufficient},
        {"npid option", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, b.npids.data(), 36, b.player.data(), PR, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, opt); }, kInvalidArgument},
        {"npid misaligned", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, b.npids.data(), 36, b.player.data(), P, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kAlignment},
        {"npid comments wrong", [&](s32 q) { return sceNpScoreGetRankingByNpId(q, 1, b.npids.data(), 36, b.player.data(), PR, b.comments.data(), 1, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kAlignment},
        {"npid pc 0 rows", [&](s32 q) { return sceNpScoreGetRankingByNpIdPcId(q, 1, b.npid_pairs.data(), 0, b.player.data(), 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, kInsufficient},
        {"npid pc 102", [&](s32 q) { return sceNpScoreGetRankingByNpIdPcId(q, 1, b.npid_pairs.data(), 102 * 44, b.player.data(), 102 * PR, nullptr, 0, nullptr, 0, 102, nullptr, nullptr, nullptr); }, kTooManyNpIds},
        {"npid pc 101", [&](s32 q) { return sceNpScoreGetRankingByNpIdPcId(q, 1, b.npid_pairs.data(), 101 * 44, b.player.data(), 101 * PR, nullptr, 0, nullptr, 0, 101, nullptr, nullptr, nullptr); }, kAborted},
        {"npid pc misaligned", [&](s32 q) { return sceNpScoreGetRankingByNpIdPcId(q, 1, b.npid_pairs.data(), 36, b.player.data(), PR, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kAlignment},
        {"account 101", [&](s32 q) { return sceNpScoreGetRankingByAccountId(q, 1, b.accounts.data(), 101 * 8, b.player_a.data(), 101 * PRA, nullptr, 0, nullptr, 0, 101, nullptr, nullptr, nullptr); }, kAborted},
        {"account 102", [&](s32 q) { return sceNpScoreGetRankingByAccountId(q, 1, b.accounts.data(), 102 * 8, b.player_a.data(), 102 * PRA, nullptr, 0, nullptr, 0, 102, nullptr, nullptr, nullptr); }, kInvalidArgument},
        {"account 0 rows", [&](s32 q) { return sceNpScoreGetRankingByAccountId(q, 1, b.accounts.data(), 0, b.player_a.data(), 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr); }, kInsufficient},
        {"account misaligned ids", [&](s32 q) { return sceNpScoreGetRankingByAccountId(q, 1, b.accounts.data(), 16, b.player_a.data(), PRA, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kAlignment},
        {"account misaligned ranks", [&](s32 q) { return sceNpScoreGetRankingByAccountId(q, 1, b.accounts.data(), 8, b.player_a.data(), PR, nullptr, 0, nullptr, 0, 1, nullptr, nullptr, nullptr); }, kAlignment},
        {"account infos wrong", [&](s32 q) { return sceNpScoreGetRankingByAccountId(q, 1, b.accounts.data(), 8, b.player_a.data(), PRA, nullptr, 0, b.infos.data(), 1, 1, nullptr, nullptr, nullptr); }, kAlignment},
        {"account pc", [&](s32 q) { return sceNpScoreGetRankingByAccountIdPcId(q, 1, b.account_pairs.data(), 3 * 16, b.player_a.data(), 3 * PRA, nullptr, 0, nullptr, 0, 3, nullptr, nullptr, nullptr); }, kAborted},
        {"account pc misaligned", [&](s32 q) { return sceNpScoreGetRankingByAccountIdPcId(q, 1, b.account_pairs.data(), 3 * 8, b.player_a.data(), 3 * PRA, nullptr, 0, nullptr, 0, 3, nullptr, nullptr, nullptr); }, kAlignment},
        {"record option", [&](s32 q) { return sceNpScoreRecordScore(q, 1, 5, nullptr, nullptr, nullptr, nullptr, opt); }, kInvalidArgument},
        {"record info 189", [&](s32 q) { return sceNpScoreRecordScore(q, 1, 5, nullptr, &b.info189, nullptr, nullptr, nullptr); }, kAborted},
        {"record info 190", [&](s32 q) { return sceNpScoreRecordScore(q, 1, 5, nullptr, &b.info190, nullptr, nullptr, nullptr); }, kInvalidArgument},
        {"board option", [&](s32 q) { return sceNpScoreGetBoardInfo(q, 1, &b.board, opt); }, kInvalidArgument},
        {"board", [&](s32 q) { return sceNpScoreGetBoardInfo(q, 1, &b.board, nullptr); }, kAborted},
        {"game data null npid", [&](s32 q) { return sceNpScoreGetGameData(q, 1, nullptr, nullptr, 0, nullptr, nullptr); }, kInsufficient},
        {"game data empty npid after road", [&](s32 q) { return sceNpScoreGetGameData(q, 1, &b.empty_npid, nullptr, 0, nullptr, nullptr); }, kAborted},
        {"game data by account 0", [&](s32 q) { return sceNpScoreGetGameDataByAccountId(q, 1, 0, nullptr, 0, nullptr, nullptr); }, kInvalidArgument},
        {"record data null", [&](s32 q) { return sceNpScoreRecordGameData(q, 1, 1, 4, 4, nullptr, nullptr); }, kInsufficient},
        {"record data size 0", [&](s32 q) { return sceNpScoreRecordGameData(q, 1, 1, 0, 0, &b.board, nullptr); }, kInvalidArgument},
        {"record data chunked", [&](s32 q) { return sceNpScoreRecordGameData(q, 1, 1, 8, 4, &b.board, nullptr); }, kAborted},
        {"censor null", [&](s32 q) { return sceNpScoreCensorComment(q, nullptr, nullptr); }, kInsufficient},
        {"censor", [&](s32 q) { return sceNpScoreCensorComment(q, "hi", nullptr); }, kAborted},
        {"sanitize null out", [&](s32 q) { return sceNpScoreSanitizeComment(q, "hi", nullptr, nullptr); }, kInsufficient},
    };
    Request r;
    // The abort has to come before the loop. On an open request the cases that pass their checks
    // would be sent to the service, and the first one would complete the request for the rest.
    ASSERT_EQ(sceNpScoreAbortRequest(r.req), 0);
    const std::size_t pending = NpHandler::GetInstance().PendingScoreCount();
    for (const Case& c : cases) {
        EXPECT_EQ(c.op(r.req), c.expected) << c.name;
        // The arguments are checked before the id is looked up. "range 101" gives kInvalidArgument
        // on both requests, while "range 100" passes its checks and then gives kAborted on the
        // aborted request and kInvalidId on the missing one.
        EXPECT_EQ(c.op(0x7FFF0000), c.expected == kAborted ? kInvalidId : c.expected)
            << c.name << " on no request";
    }
    EXPECT_EQ(NpHandler::GetInstance().PendingScoreCount(), pending) << "nothing was sent";
}

TEST_F(Score, ArraysAreZeroedBeforeTheExtrasAreChecked) {
    Request r;
    std::vector<OrbisNpScoreRankData> ranks(3);
    std::vector<OrbisNpScoreComment> comments(3);
    // Both arrays start with a visible pattern, so an array that was zeroed can be told from one
    // that was never touched.
    std::memset(ranks.data(), 0x5A, ranks.size() * sizeof(ranks[0]));
    std::memset(comments.data(), 0x5A, comments.size() * sizeof(comments[0]));
    // The rank array has its proper size, but 64 bytes of comments are one record where three rows
    // need 192. The call gets past the first array and fails at the second.
    EXPECT_EQ(sceNpScoreGetRankingByRange(r.req, 1, 1, ranks.data(), 3 * sizeof(ranks[0]), comments.data(), 64, nullptr,
                                          0, 3, nullptr, nullptr, nullptr),
              kAlignment);
    // The last row is examined, which shows that the zeroing reached the end of the array and not
    // just its first record.
    EXPECT_EQ(ranks[2].rank, 0u) << "the rank array was zeroed";
    EXPECT_EQ(static_cast<u8>(comments[0].utf8Comment[0]), 0x5A) << "the failing comment array was not";
    s32 result = 0;
    EXPECT_EQ(sceNpScorePollAsync(r.req, &result), 1) << "a failed check leaves the request open";
}

TEST_F(Score, LocalAnswersAndBoardInfoBySdkVersion) {
    // The lengths lie on both sides of the limit: 255 characters are accepted and 256 are refused.
    const std::string c255(255, 'x');
    const std::string c256(256, 'x');
    {
        Request r;
        EXPECT_EQ(sceNpScoreCensorComment(r.req, c255.c_str(), nullptr), 0);
    }
    {
        Request r;
        EXPECT_EQ(sceNpScoreCensorComment(r.req, c256.c_str(), nullptr), kInvalidArgument);
        EXPECT_EQ(sceNpScorePollAsync(r.req, nullptr), 1) << "too long: not completed";
    }
    {
        Request r;
        // Holds a two-byte UTF-8 character, an ampersand and tags, so any filtering, escaping or
        // re-encoding on the way would change the bytes.
        const char text[] = "caf\xc3\xa9 & <b>bold</b>";
        char out[256];
        // The filler is not zero, so a terminating NUL that was not copied would be noticed.
        // sizeof(text) in the comparison includes that NUL.
        std::memset(out, 0x7E, sizeof(out));
        EXPECT_EQ(sceNpScoreSanitizeCommentAsync(r.req, text, out, nullptr), 0);
        EXPECT_EQ(std::memcmp(out, text, sizeof(text)), 0) << "byte for byte with its NUL";
        s32 result = 1;
        EXPECT_EQ(sceNpScoreWaitAsync(r.req, &result), 0);
        EXPECT_EQ(result, 0);
    }
    // The firmware version is shared by the process and is put back at the end. The loop uses
    // EXPECT and not ASSERT, so a failing case cannot skip the restoration.
    const s32 saved = FirmwareVersion();
    struct Case {
        s32 sdk;
        s32 expected;
        int poll;  // 1 open, 0 done
    };
    // The two versions are neighbours: a null board record returns 0 up to 0x24FFFFF and
    // kInsufficient from 0x2500000 on. In both cases the request stays open and no packet leaves,
    // so the 0 does not mean that a board was fetched.
    const Case cases[] = {{0x24FFFFF, 0, 1}, {0x2500000, kInsufficient, 1}};
    for (const Case& c : cases) {
        SetFirmwareVersion(c.sdk);
        Request r;
        const std::size_t sent = Recorded(30, 0).size();
        EXPECT_EQ(sceNpScoreGetBoardInfo(r.req, 1, nullptr, nullptr), c.expected) << std::hex << c.sdk;
        EXPECT_EQ(sceNpScorePollAsync(r.req, nullptr), c.poll);
        EXPECT_EQ(Recorded(30, 0).size(), sent) << "nothing sent";
    }
    SetFirmwareVersion(saved);
}

// ---------------------------------------------------------------------------
// Requests over the service

TEST_F(Score, RefusalsBeforeSending) {
    NpHandler& handler = NpHandler::GetInstance();
    // These calls go straight to the handler with a request record of their own, past the id
    // tables. That is why the codes can be seen before any request is completed with them.
    auto ctx = std::make_shared<ScoreRequestCtx>();
    // A client that never signed in stands for a connection not authenticated.
    handler.AdoptClient(5, std::make_shared<LarkNet::LarkNetClient>());
    EXPECT_EQ(handler.RecordScore(5, 0, 1, 0, 10, nullptr, 0, nullptr, 0, ctx), kNotAuthenticated);
    // Adopting a null client takes user 5 away again. The same call then gives kSignedOut where a
    // client without a login gave kNotAuthenticated, so the two states stay distinct.
    handler.AdoptClient(5, nullptr);
    EXPECT_EQ(handler.RecordScore(5, 0, 1, 0, 10, nullptr, 0, nullptr, 0, ctx), kSignedOut);
    // Three NP ids come with two character ids. The lengths do not match and the call is refused,
    // while an empty list of character ids is accepted further down.
    EXPECT_EQ(handler.GetRankingByNpId(kLocalUser, 0, 1, {"a", "b", "c"}, {1, 2}, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, ctx),
              kInvalidArgument);

    // Without an npbind entry every operation is refused.
    const QmTest::TempDir bare;
    // Switches the whole process to a game directory with nothing in it. The directory object is
    // declared outside the inner block and so still exists when the real game is set again.
    Core::Emulator::SetGame(bare.path().c_str(), "CUSA77701", "Quillmoor", "01.00");
    {
        Request r;
        // Counts packets of any command, so the comparison after the call rules out not just a
        // score packet but any other traffic the refused operation might have caused.
        const std::size_t sent = service->WaitForRequests(0).size();
        EXPECT_EQ(sceNpScoreRecordScore(r.req, 1, 10, nullptr, nullptr, nullptr, nullptr, nullptr), kInvalidArgument);
        EXPECT_EQ(service->WaitForRequests(0).size(), sent);
    }
    // Has to be undone here, since the tests that follow need a game whose operations are not
    // refused.
    Core::Emulator::SetGame(game_dir->path().c_str(), "CUSA77701", "Quillmoor", "01.00");
    EXPECT_FALSE(ctx->IsDone()) << "the handler's refusals leave the request to its caller";
}

TEST_F(Score, RecordScoreBodies) {
    OrbisNpScoreComment comment{};
    std::strcpy(comment.utf8Comment, "good run");
    OrbisNpScoreComment empty_comment{};
    OrbisNpScoreGameInfo info{};
    info.infoSize = 3;
    info.data[0] = 1;
    info.data[1] = 2;
    info.data[2] = 3;
    OrbisNpScoreGameInfo empty_info{};
    struct Case {
        const char* name;
        const OrbisNpScoreComment* comment;
        const OrbisNpScoreGameInfo* info;
        // These two flags say whether the decoded request must contain a comment and a gameInfo. A
        // comment with no text and an info of size 0 are expected to be left out just as null
        // pointers are.
        bool field4;
        bool field5;
    };
    const Case cases[] = {
        {"neither", nullptr, nullptr, false, false},
        {"comment", &comment, nullptr, true, false},
        {"empty comment", &empty_comment, nullptr, false, false},
        {"info", nullptr, &info, false, true},
        {"empty info", nullptr, &empty_info, false, false},
        {"both", &comment, &info, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        u32 rank = 0;
        const std::size_t sent = Recorded(31, 0).size();
        // The negative score checks that the sign survives the encoding. The call is synchronous,
        // so the rank has been filled in by the time it returns.
        EXPECT_EQ(sceNpScoreRecordScore(r.req, 12, -3, c.comment, c.info, &rank, nullptr, nullptr), 0);
        EXPECT_EQ(rank, NpTest::kScriptedRank);
        const auto packets = Recorded(31, sent + 1);
        ASSERT_EQ(packets.size(), sent + 1);
        const std::string text = Decode("larknet.RecordScoreRequest", packets.back().body);
        EXPECT_NE(text.find("board: 12"), std::string::npos) << text;
        EXPECT_NE(text.find("score: -3"), std::string::npos) << text;
        // Each field is looked for twice. The first search checks its content; the second checks
        // its bare name, so that a field sent with the wrong content cannot pass where none is
        // expected.
        EXPECT_EQ(text.find("comment: \"good run\"") != std::string::npos, c.field4) << text;
        EXPECT_EQ(text.find("comment:") != std::string::npos, c.field4) << text;
        // The text form of protobuf prints unprintable bytes as octal escapes, so the bytes 1, 2
        // and 3 appear as \001\002\003. Only the three bytes counted by infoSize are expected, not
        // the whole data array.
        EXPECT_EQ(text.find("gameInfo: \"\\001\\002\\003\"") != std::string::npos, c.field5) << text;
        EXPECT_EQ(text.find("gameInfo:") != std::string::npos, c.field5) << text;
    }
}

TEST_F(Score, RecordGameDataSendsTheDataRawAfterTheMessage) {
    Request r;
    // The bytes 0x01, 0x02 and 0xFF are neither text nor valid UTF-8 as a whole, so the data would
    // not survive being treated as a string on the way.
    const std::string data = "\x01\x02raw game data\xff";
    const std::size_t sent = Recorded(32, 0).size();
    // Announces 26 bytes in total but hands over 16, as a first chunk would. The packet has to
    // carry the 16 bytes given and not the announced total.
    EXPECT_EQ(sceNpScoreRecordGameDataAsync(r.req, 4, 77, data.size() + 10, data.size(), data.data(), nullptr), 0);
    const auto packets = Recorded(32, sent + 1);
    ASSERT_EQ(packets.size(), sent + 1);
    std::string tail;
    const std::string text = Decode("larknet.RecordScoreGameDataRequest", packets.back().body, &tail);
    EXPECT_NE(text.find("score: 77"), std::string::npos) << text;
    EXPECT_EQ(tail, data);
    u32 length = 0;
    // The message length is a 32-bit value at offset 12, and the message starts at 16. Header,
    // message and raw data must add up to the body exactly, which excludes padding or a second
    // length between them. The value is copied out because the byte buffer need not be aligned for
    // it.
    std::memcpy(&length, packets.back().body.data() + 12, 4);
    EXPECT_EQ(packets.back().body.size(), 16 + length + data.size());
    // The fake does not answer game data: the request stays open until it goes.
    EXPECT_EQ(sceNpScorePollAsync(r.req, nullptr), 1);
}

TEST_F(Score, IdListsAndTheirCharacterIds) {
    NpHandler& handler = NpHandler::GetInstance();
    std::vector<OrbisNpScorePlayerRankDataA> ranks(3);
    std::vector<OrbisNpScorePlayerRankData> player(3);
    struct Case {
        const char* name;
        u16 command;
        const char* type;
        std::function<s32(const NpHandler::ScoreCtx&)> send;
        std::vector<std::string> expected_parts;
    };
    // Character ids are matched to ids by position. With accounts 11, 12 and 13 and the single
    // character id 5, only the first entry gets a pcId. The closing brace directly after 12 and 13
    // in the expected text proves that theirs is absent.
    const Case cases[] = {
        {"account ids, one pcId", 37, "larknet.GetScoreAccountIdRequest",
         [&](const NpHandler::ScoreCtx& ctx) {
             return handler.GetRankingByAccountId(kLocalUser, 0, 2, {11, 12, 13}, {5}, ranks.data(), nullptr,
                                                  nullptr, nullptr, nullptr, ctx);
         },
         {"accountId: 11\n  pcId: 5\n", "accountId: 12\n}", "accountId: 13\n}"}},
        {"npids, no pcIds", 36, "larknet.GetScoreNpIdRequest",
         [&](const NpHandler::ScoreCtx& ctx) {
             return handler.GetRankingByNpId(kLocalUser, 0, 2, {"a", "b", "c"}, {}, player.data(), nullptr, nullptr,
                                             nullptr, nullptr, ctx);
         },
         {"npid: \"a\"\n}", "npid: \"b\"\n}", "npid: \"c\"\n}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = std::make_shared<ScoreRequestCtx>();
        const std::size_t sent = Recorded(c.command, 0).size();
        ASSERT_EQ(c.send(ctx), 0);
        const auto packets = Recorded(c.command, sent + 1);
        ASSERT_EQ(packets.size(), sent + 1);
        const std::string text = Decode(c.type, packets.back().body);
        for (const std::string& part : c.expected_parts) {
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        }
        // Drops the handler's record of this send before the local context and rank arrays go out
        // of scope, so that nothing is left waiting with pointers into them.
        handler.ForgetScoreRequest(ctx.get());
    }
}

TEST_F(Score, RepliesIntoTheGamesRecords) {
    // A ranking by NP id whose second entry has no score: records 0 and 2.
    {
        Request r;
        std::vector<OrbisNpId> ids = {MakeNpId("one"), MakeNpId("two"), MakeNpId("three")};
        std::vector<OrbisNpScorePlayerRankData> out(3);
        std::vector<OrbisNpScoreComment> comments(3);
        const std::size_t sent = Recorded(36, 0).size();
        ASSERT_EQ(sceNpScoreGetRankingByNpIdAsync(r.req, 1, ids.data(), 3 * 36, out.data(), 3 * sizeof(out[0]),
                                                  comments.data(), 3 * 64, nullptr, 0, 3, nullptr, nullptr, nullptr),
                  0);
        const auto packets = Recorded(36, sent + 1);
        ASSERT_EQ(packets.size(), sent + 1);
        larknet::GetScoreResponse response;
        // The entry with the empty NP id stands for a player without a score. It still carries
        // rank 40 and the comment "c-", so the checks below show that both are discarded and not
        // merely missing from the reply.
        for (const char* name : {"one", "", "three"}) {
            auto* entry = response.add_rankarray();
            entry->set_npid(name);
            entry->set_rank(40);
            response.add_commentarray(std::string("c-") + name);
        }
        PushReply(36, packets.back().packet_id, LarkNetTest::ReplyBody(0, response));
        s32 result = -1;
        EXPECT_EQ(sceNpScoreWaitAsync(r.req, &result), 0);
        // The result counts the entries that have a score, 2 of the 3. The rows are not closed up:
        // "three" stays at index 2, so the game can match results to the ids it asked for by
        // position.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(out[0].hasData, 1);
        EXPECT_EQ(out[1].hasData, 0);
        EXPECT_EQ(out[1].rankData.rank, 0u);
        EXPECT_EQ(comments[1].utf8Comment[0], '\0');
        EXPECT_EQ(out[2].hasData, 1);
        EXPECT_STREQ(out[2].rankData.npId.handle.data, "three");
        EXPECT_STREQ(comments[2].utf8Comment, "c-three");
    }
    // Game data announced at 1000 bytes into a 600-byte buffer.
    {
        Request r;
        // The vector is larger than the 600 bytes announced to the call, so an overrun would land
        // in the last 100 bytes, where the 0xEE filler reveals it.
        std::vector<u8> buffer(700, 0xEE);
        u64 total = 0;
        const OrbisNpId whose = MakeNpId("owner");
        const std::size_t sent = Recorded(33, 0).size();
        ASSERT_EQ(sceNpScoreGetGameDataAsync(r.req, 1, &whose, &total, 600, buffer.data(), nullptr), 0);
        const auto packets = Recorded(33, sent + 1);
        ASSERT_EQ(packets.size(), sent + 1);
        // A reply starts with a result byte, 0 for success, followed by the data length as a
        // little-endian 32-bit value: E8 03 00 00 is 0x3E8, or 1000.
        LarkNetTest::Bytes body{0, 0xE8, 0x03, 0, 0};
        for (int i = 0; i < 1000; ++i) {
            body.push_back(static_cast<u8>(i));
        }
        PushReply(33, packets.back().packet_id, body);
        s32 result = -1;
        EXPECT_EQ(sceNpScoreWaitAsync(r.req, &result), 0);
        EXPECT_EQ(result, 0);
        // The full size is reported although only 600 bytes fit, while the request's own result is
        // 0 and not a byte count.
        EXPECT_EQ(total, 1000u);
        // The pattern repeats every 256 bytes, so byte 599 is 87. A copy that ran on would put 88
        // at index 600, which differs from the filler 0xEE.
        EXPECT_EQ(buffer[599], static_cast<u8>(599));
        EXPECT_EQ(buffer[600], 0xEE) << "nothing past what the game gave";
    }
    // A service error, and a reply whose announced length runs past its end.
    struct Bad {
        const char* name;
        LarkNetTest::Bytes body;
        s32 expected;
    };
    // The first body is a lone result byte that is turned into an error code of its own. The
    // second lacks even that byte, and the third announces 50 bytes of message but brings 2.
    const Bad bads[] = {
        {"error 24", {24}, static_cast<s32>(0x80550807)},
        {"empty body", {}, kBadResponse},
        {"length beyond", {0, 50, 0, 0, 0, 1, 2}, kBadResponse},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.name);
        Request r;
        std::vector<OrbisNpScoreRankData> out(2);
        const std::size_t sent = Recorded(35, 0).size();
        ASSERT_EQ(sceNpScoreGetFriendsRankingAsync(r.req, 1, 0, out.data(), 2 * sizeof(out[0]), nullptr, 0, nullptr,
                                                   0, 2, nullptr, nullptr, nullptr),
                  0);
        const auto packets = Recorded(35, sent + 1);
        ASSERT_EQ(packets.size(), sent + 1);
        // The filler is written after the call, because sending may already have zeroed the array;
        // anything other than 0x33 afterwards comes from handling the reply.
        std::memset(out.data(), 0x33, 2 * sizeof(out[0]));
        PushReply(35, packets.back().packet_id, bad.body);
        s32 result = 0;
        // The wait itself succeeds with 0 even when the operation failed. The failure is found
        // only in result.
        EXPECT_EQ(sceNpScoreWaitAsync(r.req, &result), 0);
        EXPECT_EQ(result, bad.expected);
        EXPECT_EQ(out[0].rank, 0x33333333u) << "nothing written";
    }
}

TEST_F(Score, RecordsOfAReplacedClientGoWithIt) {
    NpHandler& handler = NpHandler::GetInstance();
    auto second = std::make_shared<LarkNet::LarkNetClient>();
    LarkNetTest::StartClient(*second, service->Port());
    // Signing in runs in the background. Without this wait the ranking call could be refused as
    // not authenticated and no packet would ever be recorded.
    ASSERT_TRUE(LarkNetTest::Eventually([&] { return second->IsAuthenticated(); }));
    handler.AdoptClient(3, second);
    const s32 ctx = sceNpScoreCreateNpTitleCtxA(0, 3);
    ASSERT_GT(ctx, 0);
    const s32 req = sceNpScoreCreateRequest(ctx);
    std::vector<OrbisNpScoreRankData> out(2);
    const std::size_t pending = handler.PendingScoreCount();
    const std::size_t sent = Recorded(35, 0).size();
    ASSERT_EQ(sceNpScoreGetFriendsRankingAsync(req, 1, 0, out.data(), 2 * sizeof(out[0]), nullptr, 0, nullptr, 0, 2,
                                               nullptr, nullptr, nullptr),
              0);
    const auto packets = Recorded(35, sent + 1);
    ASSERT_EQ(packets.size(), sent + 1);
    EXPECT_EQ(handler.PendingScoreCount(), pending + 1);
    // Takes the client away from user 3 while its ranking is still open. The handler has to drop
    // the pending record and complete the request, otherwise the wait below would have nothing
    // left to wake it.
    handler.AdoptClient(3, nullptr);
    EXPECT_EQ(handler.PendingScoreCount(), pending);
    s32 result = 0;
    EXPECT_EQ(sceNpScoreWaitAsync(req, &result), 0);
    EXPECT_EQ(result, kBadResponse) << "a reply that can no longer come fails the request";
    // The game may use its buffer again once the request has failed, so the rows are marked before
    // a reply with the old packet id is pushed.
    std::memset(out.data(), 0x44, 2 * sizeof(out[0]));
    PushReply(35, packets.back().packet_id, LarkNetTest::ReplyBody(0, NpTest::ScriptedRange()));
    // The test still holds the client, so it lives on after the handler let go of it. It is
    // stopped before the rows are read.
    second->Stop();
    EXPECT_EQ(out[1].rank, 0x44444444u);
    sceNpScoreDeleteNpTitleCtx(ctx);
}

// ---------------------------------------------------------------------------
// Through the records the game's imports resolve

TEST_F(Score, PublishedNidsResolveToTheEntryPoints) {
    struct Row {
        const char* nid;
        const void* function;
    };
    // Each published name has to resolve to exactly this function. Pairs with similar names, such
    // as the context creation with and without the A, take different arguments, so a swapped row
    // would be called with the wrong ones.
    const Row rows[] = {
        {"1i7kmKbX6hk", reinterpret_cast<const void*>(&sceNpScoreAbortRequest)},
        {"KnNA1TEgtBI", reinterpret_cast<const void*>(&sceNpScoreCreateNpTitleCtx)},
        {"GWnWQNXZH5M", reinterpret_cast<const void*>(&sceNpScoreCreateNpTitleCtxA)},
        {"gW8qyjYrUbk", reinterpret_cast<const void*>(&sceNpScoreCreateRequest)},
        {"KBHxDjyk-jA", reinterpret_cast<const void*>(&sceNpScoreGetRankingByRange)},
        {"y5ja7WI05rs", reinterpret_cast<const void*>(&sceNpScoreGetRankingByRangeAAsync)},
        {"zT0XBtgtOSI", reinterpret_cast<const void*>(&sceNpScoreRecordScore)},
        {"m1DfNRstkSQ", reinterpret_cast<const void*>(&sceNpScorePollAsync)},
        {"fqk8SC63p1U", reinterpret_cast<const void*>(&sceNpScoreWaitAsync)},
        {"r4oAo9in0TA", reinterpret_cast<const void*>(&sceNpScoreSanitizeComment)},
        {"bygbKdHmjn4", reinterpret_cast<const void*>(&sceNpScoreSetPlayerCharacterId)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(qmgpu_resolve(row.nid), row.function) << row.nid;
    }
    // For these names it is enough that something is found. They are not compared with a function,
    // so the test does not say which one answers.
    for (const char* stub : {"dTXC+YcePtM", "qW9M0bQ-Zx0", "yxK68584JAU", "S3xZj35v8Z8", "nRoYV2yeUuw",
                             "AZ4eAlGDy-Q", "AgcxgceaH8k", "m6F7sE1HQZU", "3Ybj4E1qNtY", "Kc+3QK84AKM",
                             "oXjVieH6ZGQ", "nXaF1Bxb-Nw"}) {
        EXPECT_NE(qmgpu_resolve(stub), nullptr) << stub;
    }
}

TEST_F(Score, RecordThenRankingByRangeThroughResolvedImports) {
    using CreateCtxA = s32 (*)(u32, s32);
    using CreateRequest = s32 (*)(s32);
    using RecordScore = s32 (*)(s32, u32, s64, const OrbisNpScoreComment*, const OrbisNpScoreGameInfo*, u32*,
                                const u64*, void*);
    using Range = s32 (*)(s32, u32, u32, OrbisNpScoreRankData*, u64, OrbisNpScoreComment*, u64, OrbisNpScoreGameInfo*,
                          u64, u64, u64*, u32*, void*);
    // The resolver returns an untyped pointer, so the compiler cannot check these casts. The
    // function types above have to be kept equal to the entry points' signatures by hand, or the
    // calls below are undefined.
    const auto create_ctx = reinterpret_cast<CreateCtxA>(qmgpu_resolve("GWnWQNXZH5M"));
    const auto create_request = reinterpret_cast<CreateRequest>(qmgpu_resolve("gW8qyjYrUbk"));
    const auto record = reinterpret_cast<RecordScore>(qmgpu_resolve("zT0XBtgtOSI"));
    const auto range = reinterpret_cast<Range>(qmgpu_resolve("KBHxDjyk-jA"));
    ASSERT_NE(create_ctx, nullptr);
    ASSERT_NE(create_request, nullptr);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(range, nullptr);
    const s32 ctx = create_ctx(0, kLocalUser);
    const s32 req = create_request(ctx);
    u32 rank = 0;
    EXPECT_EQ(record(req, 1, 4200, nullptr, nullptr, &rank, nullptr, nullptr), 0);
    EXPECT_EQ(rank, NpTest::kScriptedRank);

    // The fake's five entries, the first without a score, into three rows.
    const s32 req2 = create_request(ctx);
    std::vector<OrbisNpScoreRankData> rows(3);
    std::vector<OrbisNpScoreComment> comments(3);
    std::vector<OrbisNpScoreGameInfo> infos(3);
    u64 last_sort = 0;
    u32 total = 0;
    // Asks for 3 rows from rank 1 with the exact array sizes, 64 bytes per comment and 200 per
    // game info. The return value is the number of rows filled.
    EXPECT_EQ(range(req2, 1, 1, rows.data(), 3 * sizeof(rows[0]), comments.data(), 3 * 64, infos.data(), 3 * 200, 3,
                    &last_sort, &total, nullptr),
              3);
    // The entry without a score is skipped and the rest move up, so row 0 already holds rank 1.
    // This differs from the lookup by NP id, where such an entry leaves an empty row in its place.
    const char* names[] = {"alpha", "bravo", "charlie"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(rows[i].npId.handle.data, names[i]);
        EXPECT_EQ(rows[i].rank, static_cast<u32>(i + 1));
        EXPECT_EQ(rows[i].serialRank, static_cast<u32>(i + 1));
        // The scripted scores fall as the rank rises: 999, 998 and 997 for the three rows. The
        // number in each comment and info is the rank too, so extras attached to the wrong row
        // would be noticed.
        EXPECT_EQ(rows[i].scoreValue, 1000 - (i + 1));
        EXPECT_EQ(std::string(comments[i].utf8Comment), "comment " + std::to_string(i + 1));
        EXPECT_EQ(infos[i].infoSize, 6u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(infos[i].data), 6), "info " + std::to_string(i + 1));
    }
    EXPECT_EQ(last_sort, 123456789u);
    // The total describes the whole board and not this call, so it is 5 although 3 rows were
    // returned.
    EXPECT_EQ(total, 5u);
    sceNpScoreDeleteNpTitleCtx(ctx);
}

} // namespace score_test
} // namespace
