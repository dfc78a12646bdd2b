/*
 * Posts and reads a game's scores in steps: the game creates a title context for a service label
 * and user, creates a request under it, and passes the request's id to an operation. The operation
 * checks its arguments, finds the request and hands it to the handler, except that the comment
 * operations complete it themselves. The plain form then waits for the result; the Async form
 * leaves it to sceNpScorePollAsync or sceNpScoreWaitAsync. One lock guards the tables of contexts
 * and requests, and a finished request keeps its place until it or its context is deleted.
 */
#pragma once

// The console's score library (libSceNpScore and libSceNpScoreCompat):
// title contexts, requests and their completion, and the ranking, game-data,
// board and comment operations, sent through the NP handler to the online
// service. Requests complete on the service client's reader thread; the
// synchronous entry points wait on game threads. Logs under "Lib.NpScore".

#include <memory>

#include "common/types.h"
#include "emulator/core/libraries/np/np_score/np_score_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpScore {

// With 32 contexts in the table, creating another fails with
// ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS until one is deleted.
constexpr int kMaxTitleContexts = 32;
// One limit for all contexts together, not for each context.
constexpr int kMaxRequests = 32;
// From this SDK version on, sceNpScoreGetBoardInfo refuses a null boardInfo. Below it, and with
// the -1 that stands before registration, null is accepted.
constexpr s32 kBoardInfoSdkVersion = 0x2500000;

/// The shared request for an id, or empty; the caller holds the library's lock.
std::shared_ptr<ScoreRequestCtx> LookupRequest(s32 req_id);
/// True when the request is done with the aborted code.
bool IsRequestAborted(const std::shared_ptr<ScoreRequestCtx>& request);
/// The service label of the request's title context; 0 when it is gone.
u32 ServiceLabelForRequest(const std::shared_ptr<ScoreRequestCtx>& request);
/// The game's compiled SDK version as registration read it (-1 before).
s32 FirmwareVersion();
/// For tests: the SDK version the board-info check reads.
void SetFirmwareVersion(s32 version);
/// Requests in the table.
std::size_t RequestCount();

// Reads the compiled SDK version before adding the symbols, so that the board-info check has its
// value by the time a game can call in.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Title contexts and requests.
s32 sceNpScoreCreateNpTitleCtx(u32 serviceLabel, const OrbisNpId* selfNpId);
// Takes the user id directly and requires that user to be signed in, while the form above looks
// the user up by the online id in selfNpId.
s32 sceNpScoreCreateNpTitleCtxA(u32 serviceLabel, s32 userId);
// Also aborts and removes the requests made under the context, so their ids become invalid; a
// thread waiting on one of them is released with the aborted code.
s32 sceNpScoreDeleteNpTitleCtx(s32 titleCtxId);
// The new request takes over the context's user and character id as they are at this moment. Fails
// for an unknown context or when the request table is full.
s32 sceNpScoreCreateRequest(s32 titleCtxId);
// Aborts the request and removes it. Its id is invalid from then on, even for polling.
s32 sceNpScoreDeleteRequest(s32 reqId);
// Ends the request with the aborted code but keeps its id, so the result can still be polled.
// sceNpScoreDeleteRequest is still needed afterwards.
s32 sceNpScoreAbortRequest(s32 reqId);
// Does not block: 1 means still pending, 0 means done with the operation's code in *result. result
// may be null if only the state matters.
s32 sceNpScorePollAsync(s32 reqId, s32* result);
// Blocks until the request completes. A return of 0 says only that the wait succeeded; the
// operation's own code is in *result, which may be null.
s32 sceNpScoreWaitAsync(s32 reqId, s32* result);
// Accepts a title context id or a request id. pcId must not be negative; 0 is the value a new
// context starts with.
s32 sceNpScoreSetPlayerCharacterId(s32 id, s32 pcId);

// Operations (each with an Async twin of the same arguments).
s32 sceNpScoreRecordScore(s32 reqId, u32 boardId, s64 score, const OrbisNpScoreComment* scoreComment,
                                       const OrbisNpScoreGameInfo* gameInfo, u32* tmpRank,
                                       const u64* compareDate, void* option);
// tmpRank is kept in the request beyond this call, so it must point to storage that lives until
// the request has completed or been aborted.
s32 sceNpScoreRecordScoreAsync(s32 reqId, u32 boardId, s64 score,
                                            const OrbisNpScoreComment* scoreComment,
                                            const OrbisNpScoreGameInfo* gameInfo, u32* tmpRank,
                                            const u64* compareDate, void* option);
// Exactly arrayNum rows are described by each size: rankArraySize must be arrayNum times the row
// size, and the same goes for the comment and info arrays when they are given. arrayNum runs from
// 1 to 100, and startSerialRank counts from 1.
s32 sceNpScoreGetRankingByRange(s32 reqId, u32 boardId, u32 startSerialRank,
                                             OrbisNpScoreRankData* rankArray, u64 rankArraySize,
                                             OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                             OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                             u64* lastSortDate, u32* totalRecord, void* option);
// The output arrays and counters are handed on as plain pointers, so the game must keep them valid
// until the request has completed or been aborted.
s32 sceNpScoreGetRankingByRangeAsync(s32 reqId, u32 boardId, u32 startSerialRank,
                                                  OrbisNpScoreRankData* rankArray, u64 rankArraySize,
                                                  OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                                  OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                                  u64* lastSortDate, u32* totalRecord, void* option);
// The A forms differ in their row type, OrbisNpScoreRankDataA, and so in the rankArraySize they
// expect for the same arrayNum.
s32 sceNpScoreGetRankingByRangeA(s32 reqId, u32 boardId, u32 startSerialRank,
                                              OrbisNpScoreRankDataA* rankArray, u64 rankArraySize,
                                              OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                              OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                              u64* lastSortDate, u32* totalRecord, void* option);
s32 sceNpScoreGetRankingByRangeAAsync(s32 reqId, u32 boardId, u32 startSerialRank,
                                                   OrbisNpScoreRankDataA* rankArray, u64 rankArraySize,
                                                   OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                                   OrbisNpScoreGameInfo* infoArray, u64 infoArraySize,
                                                   u64 arrayNum, u64* lastSortDate, u32* totalRecord,
                                                   void* option);
// option may be given only when includeSelf is non-zero, and its size field must then match the
// structure. arrayNum runs from 1 to 100.
s32 sceNpScoreGetFriendsRanking(s32 reqId, u32 boardId, s32 includeSelf,
                                             OrbisNpScoreRankData* rankArray, u64 rankArraySize,
                                             OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                             OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                             u64* lastSortDate, u32* totalRecord,
                                             OrbisNpScoreGetFriendRankingOptParam* option);
// option is untyped here, unlike in the other friends calls, but it is read as an
// OrbisNpScoreGetFriendRankingOptParam and checked the same way.
s32 sceNpScoreGetFriendsRankingAsync(s32 reqId, u32 boardId, s32 includeSelf,
                                                  OrbisNpScoreRankData* rankArray, u64 rankArraySize,
                                                  OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                                  OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                                  u64* lastSortDate, u32* totalRecord, void* option);
s32 sceNpScoreGetFriendsRankingA(s32 reqId, u32 boardId, s32 includeSelf,
                                              OrbisNpScoreRankDataA* rankArray, u64 rankArraySize,
                                              OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                              OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                              u64* lastSortDate, u32* totalRecord,
                                              OrbisNpScoreGetFriendRankingOptParam* option);
s32 sceNpScoreGetFriendsRankingAAsync(s32 reqId, u32 boardId, s32 includeSelf,
                                                   OrbisNpScoreRankDataA* rankArray, u64 rankArraySize,
                                                   OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                                   OrbisNpScoreGameInfo* infoArray, u64 infoArraySize,
                                                   u64 arrayNum, u64* lastSortDate, u32* totalRecord,
                                                   OrbisNpScoreGetFriendRankingOptParam* option);
// At most 101 ids may be asked for in one call. Rows are zeroed before the request is sent, so
// rankArray holds no old content even when the operation fails later.
s32 sceNpScoreGetRankingByNpId(s32 reqId, u32 boardId, const OrbisNpId* npIdArray, u64 npIdArraySize,
                                            OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize,
                                            OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                            OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                            u64* lastSortDate, u32* totalRecord, void* option);
s32 sceNpScoreGetRankingByNpIdAsync(s32 reqId, u32 boardId, const OrbisNpId* npIdArray,
                                                 u64 npIdArraySize, OrbisNpScorePlayerRankData* rankArray,
                                                 u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                                 u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                                 u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
                                                 u32* totalRecord, void* option);
// Each element pairs an id with its own character id, so one player can be asked for under several
// characters. Unlike the form above, arrayNum must not be 0.
s32 sceNpScoreGetRankingByNpIdPcId(s32 reqId, u32 boardId, const OrbisNpScoreNpIdPcId* idArray,
                                                u64 idArraySize, OrbisNpScorePlayerRankData* rankArray,
                                                u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                                u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                                u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
                                                u32* totalRecord, void* option);
s32 sceNpScoreGetRankingByNpIdPcIdAsync(s32 reqId, u32 boardId, const OrbisNpScoreNpIdPcId* idArray,
                                                     u64 idArraySize, OrbisNpScorePlayerRankData* rankArray,
                                                     u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                                     u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                                     u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
                                                     u32* totalRecord, void* option);
// More than 101 accounts gives ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT, not the too-many-ids
// code of the NpId calls.
s32 sceNpScoreGetRankingByAccountId(s32 reqId, u32 boardId, const u64* accountIdArray,
                                                 u64 accountIdArraySize, OrbisNpScorePlayerRankDataA* rankArray,
                                                 u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                                 u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                                 u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
                                                 u32* totalRecord, void* option);
s32 sceNpScoreGetRankingByAccountIdAsync(s32 reqId, u32 boardId, const u64* accountIdArray,
                                                      u64 accountIdArraySize, OrbisNpScorePlayerRankDataA* rankArray,
                                                      u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                                      u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                                      u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
                                                      u32* totalRecord, void* option);
// idArraySize covers whole pairs: arrayNum times sizeof(OrbisNpScoreAccountIdPcId), not arrayNum
// times 8.
s32 sceNpScoreGetRankingByAccountIdPcId(s32 reqId, u32 boardId, const OrbisNpScoreAccountIdPcId* idArray,
                                                     u64 idArraySize, OrbisNpScorePlayerRankDataA* rankArray,
                                                     u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                                     u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                                     u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
                                                     u32* totalRecord, void* option);
s32 sceNpScoreGetRankingByAccountIdPcIdAsync(s32 reqId, u32 boardId,
                                                          const OrbisNpScoreAccountIdPcId* idArray, u64 idArraySize,
                                                          OrbisNpScorePlayerRankDataA* rankArray, u64 rankArraySize,
                                                          OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                                          OrbisNpScoreGameInfo* infoArray, u64 infoArraySize,
                                                          u64 arrayNum, u64* lastSortDate, u32* totalRecord,
                                                          void* option);
// Whether boardInfo may be null depends on the game's SDK version, see kBoardInfoSdkVersion.
// option must be null.
s32 sceNpScoreGetBoardInfo(s32 reqId, u32 boardId, OrbisNpScoreBoardInfo* boardInfo, void* option);
s32 sceNpScoreGetBoardInfoAsync(s32 reqId, u32 boardId, OrbisNpScoreBoardInfo* boardInfo,
                                             void* option);
// An empty online id in npId is refused. The character id comes from the request, so it has to be
// set with sceNpScoreSetPlayerCharacterId beforehand.
s32 sceNpScoreGetGameData(s32 reqId, u32 boardId, const OrbisNpId* npId, u64* totalSize, u64 recvSize,
                                       void* data, void* option);
s32 sceNpScoreGetGameDataAsync(s32 reqId, u32 boardId, const OrbisNpId* npId, u64* totalSize,
                                            u64 recvSize, void* data, void* option);
// An accountId of 0 is refused as an invalid argument.
s32 sceNpScoreGetGameDataByAccountId(s32 reqId, u32 boardId, u64 accountId, u64* totalSize,
                                                  u64 recvSize, void* data, void* option);
s32 sceNpScoreGetGameDataByAccountIdAsync(s32 reqId, u32 boardId, u64 accountId, u64* totalSize,
                                                       u64 recvSize, void* data, void* option);
// Only sendSize bytes are handed over; a larger totalSize is logged as a warning and does not fail
// the call.
s32 sceNpScoreRecordGameData(s32 reqId, u32 boardId, s64 score, u64 totalSize, u64 sendSize,
                                          const void* data, void* option);
s32 sceNpScoreRecordGameDataAsync(s32 reqId, u32 boardId, s64 score, u64 totalSize, u64 sendSize,
                                               const void* data, void* option);
// Accepts comments of up to 255 bytes before the NUL and changes nothing in them; a longer one is
// an invalid argument.
s32 sceNpScoreCensorComment(s32 reqId, const char* comment, void* option);
s32 sceNpScoreCensorCommentAsync(s32 reqId, const char* comment, void* option);
// sanitizedComment needs room for the whole comment and its NUL, which is 256 bytes for the
// longest one accepted. The two buffers must not overlap.
s32 sceNpScoreSanitizeComment(s32 reqId, const char* comment, char* sanitizedComment, void* option);
s32 sceNpScoreSanitizeCommentAsync(s32 reqId, const char* comment, char* sanitizedComment,
                                                void* option);

} // namespace Libraries::Np::NpScore
