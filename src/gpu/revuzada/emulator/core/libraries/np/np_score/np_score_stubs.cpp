// NpScore's inert entry points (each logs one Error line and returns 0,
// touching nothing else) and the table of every entry point by name.

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_score/np_score.h"
#include "emulator/core/libraries/np/np_score/np_score_internal.h"

namespace Libraries::Np::NpScore {

namespace {

// The anonymous namespace gives this function and the other inert ones below internal linkage, so
// outside code reaches them only through the addresses in kScoreFunctions. Renaming one also
// changes the name it is published under, because the table makes its string from the same
// identifier.
s32 sceNpScoreChangeModeForOtherSaveDataOwners() {
    LOG_ERROR(ScoreLogClass, "(STUBBED) called");
    return 0;
}

// Hands back the same 0 on each call and allocates nothing, so two calls cannot be told apart by
// their result and no context exists afterwards for a later call to use or delete.
s32 sceNpScoreCreateTitleCtx() {
    LOG_ERROR(ScoreLogClass, "(STUBBED) called");
    return 0;
}

// Neither value is checked or applied: any priority and any mask, an empty one included, gives 0,
// and no thread is changed.
s32 sceNpScoreSetThreadParam(s32 threadPriority, u64 cpuAffinityMask) {
    // The mask is printed in hex with its prefix so that single bits can be read off: a mask of 63
    // shows as 0x3f, which is bits 0 to 5.
    LOG_ERROR(ScoreLogClass, "(STUBBED) called threadPriority={}, cpuAffinityMask={:#x}", threadPriority,
              cpuAffinityMask);
    return 0;
}

// The id is not looked up, so an unknown one also returns 0. None of the values is stored, and
// ScoreRequestCtx::Wait blocks with no deadline, so a timeout given here does not shorten a wait
// on a request.
s32 sceNpScoreSetTimeout(s32 id, s32 resolveRetry, s32 resolveTimeout, s32 connTimeout, s32 sendTimeout,
                         s32 recvTimeout) {
    // Values meet their labels by position alone. All six are s32, so swapping two of them would
    // still compile and would log each under the other's label.
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called id={}, resolveRetry={}, resolveTimeout={}, connTimeout={}, sendTimeout={}, "
              "recvTimeout={}",
              id, resolveRetry, resolveTimeout, connTimeout, sendTimeout, recvTimeout);
    return 0;
}

// No pointer is followed, so null ones are accepted, and the game's arrays, lastSortDate and
// totalRecord keep what they held. A ranking reply elsewhere in the library yields the number of
// rows found, so by that convention 0 reads as a query that succeeded and found nobody.
s32 sceNpScoreGetRankingByRangeForCrossSave(s32 reqId, u32 boardId, u32 startSerialRank, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    // Pointers are logged as addresses, not contents. They are declared void*, which {} formatting
    // accepts; giving one a record type such as OrbisNpScoreRankDataA* would mean casting it back
    // to void* here before it could be printed.
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, startSerialRank={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, startSerialRank, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

// Takes the same parameters as the synchronous form. No ScoreRequestCtx is looked up for reqId, so
// its done flag and result stay as they were; the 0 speaks for this call alone and is not the
// outcome of a finished request.
s32 sceNpScoreGetRankingByRangeForCrossSaveAsync(s32 reqId, u32 boardId, u32 startSerialRank, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, startSerialRank={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, startSerialRank, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

// includeSelf sits in the third position, where the range query has startSerialRank. It is signed
// and logged as the raw integer, not reduced to a bool, so a caller passing 2 shows up as 2.
s32 sceNpScoreGetFriendsRankingForCrossSave(s32 reqId, u32 boardId, s32 includeSelf, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, includeSelf={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, includeSelf, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

// The log text matches the synchronous friends query word for word, so the text alone does not
// tell which of the two was called.
s32 sceNpScoreGetFriendsRankingForCrossSaveAsync(s32 reqId, u32 boardId, s32 includeSelf, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, includeSelf={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, includeSelf, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

// accountIdArraySize and arrayNum are not compared with each other, so a call whose two counts
// disagree is logged and answered with 0 like any other.
s32 sceNpScoreGetRankingByAccountIdForCrossSave(s32 reqId, u32 boardId, const void* accountIdArray, u64 accountIdArraySize, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, accountIdArray={}, accountIdArraySize={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, accountIdArray, accountIdArraySize, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

s32 sceNpScoreGetRankingByAccountIdForCrossSaveAsync(s32 reqId, u32 boardId, const void* accountIdArray, u64 accountIdArraySize, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    // Fourteen placeholders and fourteen values, one more than the range query: the id array and
    // its size take the place of the single startSerialRank. A parameter added to the signature
    // needs both a placeholder and a value here to show up.
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, accountIdArray={}, accountIdArraySize={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, accountIdArray, accountIdArraySize, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

// The ids arrive as an untyped pointer, so the compiler cannot check their element type, and since
// no element is read, a wrong element size or alignment goes unnoticed.
s32 sceNpScoreGetRankingByAccountIdPcIdForCrossSave(s32 reqId, u32 boardId, const void* idArray, u64 idArraySize, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, idArray={}, idArraySize={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, idArray, idArraySize, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

s32 sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync(s32 reqId, u32 boardId, const void* idArray, u64 idArraySize, void* rankArray, u64 rankArraySize, void* commentArray,
        u64 commentArraySize, void* infoArray, u64 infoArraySize, u64 arrayNum, void* lastSortDate, void* totalRecord,
        void* option) {
    LOG_ERROR(ScoreLogClass,
              "(STUBBED) called reqId={}, boardId={}, idArray={}, idArraySize={}, rankArray={}, rankArraySize={}, "
              "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "
              "lastSortDate={}, totalRecord={}, option={}",
              reqId, boardId, idArray, idArraySize, rankArray, rankArraySize, commentArray, commentArraySize, infoArray,
              infoArraySize, arrayNum, lastSortDate, totalRecord, option);
    return 0;
}

// Builds a row from one identifier, so the string and the address cannot drift apart:
// sceNpScorePollAsync becomes the text "sceNpScorePollAsync" and the address of that function.
// Each name must be a declared function with a single overload, since the cast gives the compiler
// no type to choose by. The cast also drops the signature, so whoever calls through the pointer
// must use the exact parameter list; a mismatch is not diagnosed.
#define QM_NP_SCORE_ENTRY(name) NamedFunction{#name, reinterpret_cast<const void*>(&name)}

// Mixes the inert functions above with entry points declared in the included headers; a row looks
// the same for both. Moving a function from inert to working therefore needs no change here as
// long as its name stays and only one definition is visible. Rows are in byte order of the name,
// which puts A before Async and makes a missing or doubled row easy to spot. The array is const
// and not constexpr because reinterpret_cast may not appear in a constant expression.
const NamedFunction kScoreFunctions[] = {
    QM_NP_SCORE_ENTRY(sceNpScoreAbortRequest),
    QM_NP_SCORE_ENTRY(sceNpScoreCensorComment),
    QM_NP_SCORE_ENTRY(sceNpScoreCensorCommentAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreChangeModeForOtherSaveDataOwners),
    QM_NP_SCORE_ENTRY(sceNpScoreCreateNpTitleCtx),
    QM_NP_SCORE_ENTRY(sceNpScoreCreateNpTitleCtxA),
    QM_NP_SCORE_ENTRY(sceNpScoreCreateRequest),
    QM_NP_SCORE_ENTRY(sceNpScoreCreateTitleCtx),
    QM_NP_SCORE_ENTRY(sceNpScoreDeleteNpTitleCtx),
    QM_NP_SCORE_ENTRY(sceNpScoreDeleteRequest),
    QM_NP_SCORE_ENTRY(sceNpScoreGetBoardInfo),
    QM_NP_SCORE_ENTRY(sceNpScoreGetBoardInfoAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetFriendsRanking),
    QM_NP_SCORE_ENTRY(sceNpScoreGetFriendsRankingA),
    QM_NP_SCORE_ENTRY(sceNpScoreGetFriendsRankingAAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetFriendsRankingAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetFriendsRankingForCrossSave),
    QM_NP_SCORE_ENTRY(sceNpScoreGetFriendsRankingForCrossSaveAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetGameData),
    QM_NP_SCORE_ENTRY(sceNpScoreGetGameDataAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetGameDataByAccountId),
    QM_NP_SCORE_ENTRY(sceNpScoreGetGameDataByAccountIdAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountId),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdForCrossSave),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdForCrossSaveAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdPcId),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdPcIdAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdPcIdForCrossSave),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByNpId),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByNpIdAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByNpIdPcId),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByNpIdPcIdAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByRange),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByRangeA),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByRangeAAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByRangeAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByRangeForCrossSave),
    QM_NP_SCORE_ENTRY(sceNpScoreGetRankingByRangeForCrossSaveAsync),
    QM_NP_SCORE_ENTRY(sceNpScorePollAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreRecordGameData),
    QM_NP_SCORE_ENTRY(sceNpScoreRecordGameDataAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreRecordScore),
    QM_NP_SCORE_ENTRY(sceNpScoreRecordScoreAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreSanitizeComment),
    QM_NP_SCORE_ENTRY(sceNpScoreSanitizeCommentAsync),
    QM_NP_SCORE_ENTRY(sceNpScoreSetPlayerCharacterId),
    QM_NP_SCORE_ENTRY(sceNpScoreSetThreadParam),
    QM_NP_SCORE_ENTRY(sceNpScoreSetTimeout),
    QM_NP_SCORE_ENTRY(sceNpScoreWaitAsync),
};
#undef QM_NP_SCORE_ENTRY

} // namespace

// Returns a view, not a copy. The table has static storage, so the span stays valid for the whole
// run and callers need not keep or free anything.
std::span<const NamedFunction> ScoreFunctions() {
    // The span takes its length from the array type, so a new row is picked up without a count to
    // update.
    return kScoreFunctions;
}

} // namespace Libraries::Np::NpScore
