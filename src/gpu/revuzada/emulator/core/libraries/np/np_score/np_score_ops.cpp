// NpScore's operations: the argument checks of each, the clearing of the
// game's arrays, and the hand-over to the NP handler on the operation road.
// Comment checking and cleaning are answered here, without the service.

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_score/np_score.h"
#include "emulator/core/libraries/np/np_score/np_score_internal.h"

namespace Libraries::Np::NpScore {

namespace {

// Largest arrayNum for the range and friends rankings: 100 rows pass, 101 are refused.
constexpr u64 kMaxRangeRows = 100;
// Largest number of ids in one ranking query by NpId or account id: 101 pass, 102 are refused.
constexpr u64 kMaxIdRows = 101;
// Largest infoSize a recorded score may carry: 189 passes, 190 is refused.
constexpr u64 kMaxGameInfo = 189;
// Longest comment accepted for checking and cleaning, in bytes without the NUL.
constexpr std::size_t kMaxCheckedComment = 255;

// The length is bounded by the field because an online id that fills handle.data has no NUL behind
// it; reading it as a plain C string would run on into the bytes that follow.
std::string OnlineIdText(const OrbisNpId& id) {
    return std::string(id.handle.data, strnlen(id.handle.data, sizeof(id.handle.data)));
}

/// The operation road after the checks: request lookup and the aborted
/// check, then the handler call with the request's user, character id and
/// service label, then completion or waiting.
template <typename Send>
s32 Road(s32 req_id, bool async, Send send) {
    // The road comes after the argument checks in its callers, so a call with both a bad argument
    // and a bad request id usually reports the argument. For the ranking calls it also means that
    // the output arrays are already zeroed when a bad id is refused.
    RoadStart start = BeginRoad(req_id);
    if (start.code != 0) {
        return start.code;
    }
    s32 user_id = 0;
    s32 pc_id = 0;
    {
        // Another thread may change pcId through sceNpScoreSetPlayerCharacterId, so the values are
        // copied under the request's mutex. The lock ends with this block because
        // ServiceLabelForRequest takes the library's lock, which must come before a request's
        // mutex.
        std::scoped_lock lock{start.request->mutex};
        user_id = start.request->userId;
        pc_id = start.request->pcId;
    }
    // The label is looked up for each operation and not stored in the request. If the context has
    // been deleted in the meantime, 0 is sent.
    const u32 label = ServiceLabelForRequest(start.request);
    // Neither the library's lock nor the request's is held during the handler call. send runs to
    // its end before Road returns, for async operations too, so the callers' lambdas may capture
    // their arguments by reference.
    const s32 code = send(NpHandler::GetInstance(), user_id, static_cast<s32>(label), pc_id, start.request);
    return FinishRoad(start.request, code, async);
}

/// Zeroes the comment and info arrays after checking their sizes (the rank
/// array is already zeroed); the failing check's code, or 0.
s32 PrepareExtras(OrbisNpScoreComment* comments, u64 comment_size, OrbisNpScoreGameInfo* infos, u64 info_size,
                  u64 count, const char* comment_message, const char* info_message, bool with_sizes) {
    if (comments != nullptr) {
        const u64 expected = count * sizeof(OrbisNpScoreComment);
        if (comment_size != expected) {
            // The messages are format strings chosen by the caller. with_sizes must be true when
            // they hold two placeholders, since a placeholder without an argument makes fmt fail
            // at run time; surplus arguments, as with a message that has no placeholder, are
            // ignored.
            if (with_sizes) {
                LOG_ERROR(ScoreLogClass, fmt::runtime(comment_message), comment_size, expected);
            } else {
                LOG_ERROR(ScoreLogClass, fmt::runtime(comment_message), comment_size);
            }
            // A wrong byte size is reported with the alignment code. For arrayNum 3 the size must
            // be exactly three structures; a larger buffer is refused as well.
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
        }
        std::memset(comments, 0, comment_size);
    }
    if (infos != nullptr) {
        const u64 expected = count * sizeof(OrbisNpScoreGameInfo);
        if (info_size != expected) {
            if (with_sizes) {
                LOG_ERROR(ScoreLogClass, fmt::runtime(info_message), info_size, expected);
            } else {
                LOG_ERROR(ScoreLogClass, fmt::runtime(info_message), info_size);
            }
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
        }
        std::memset(infos, 0, info_size);
    }
    return 0;
}

// Does not go through Road, because tmpRank has to be put into the request between the lookup and
// the handler call. The remaining steps are the same: copy the user and character id, find the
// label, send, finish.
s32 RecordScoreImpl(s32 reqId, u32 boardId, s64 score, const OrbisNpScoreComment* scoreComment,
                    const OrbisNpScoreGameInfo* gameInfo, u32* tmpRank, const u64* compareDate, void* option,
                    bool async) {
    LOG_INFO(ScoreLogClass, "reqId={} boardId={} score={} scoreComment={} gameInfo={} tmpRank={} compareDate={} "
                            "option={}",
             reqId, boardId, score, fmt::ptr(scoreComment), fmt::ptr(gameInfo), fmt::ptr(tmpRank),
             fmt::ptr(compareDate), option);
    if (option != nullptr) {
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // The size is checked before the handler is given gameInfo->data with that length. A null
    // gameInfo is allowed and means a score without info.
    if (gameInfo != nullptr && gameInfo->infoSize > kMaxGameInfo) {
        LOG_ERROR(ScoreLogClass, "gameInfo->infoSize {} exceeds max {}", gameInfo->infoSize, kMaxGameInfo);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    RoadStart start = BeginRoad(reqId);
    if (start.code != 0) {
        return start.code;
    }
    s32 user_id = 0;
    s32 pc_id = 0;
    {
        std::scoped_lock lock{start.request->mutex};
        // RecordScore has no parameter for tmpRank, so the pointer travels in the request. It must
        // be stored before the call, because the reply can complete the request on another thread
        // before RecordScore returns. A request that is used again gets the new call's pointer,
        // null included.
        start.request->tmpRank = tmpRank;
        user_id = start.request->userId;
        pc_id = start.request->pcId;
    }
    // Stays empty when the game gives no comment, so the handler then gets a length of 0.
    std::string comment;
    if (scoreComment != nullptr) {
        // Copies up to the first NUL but at most 63 bytes. A comment of 10 characters gives a
        // length of 10, and a field without a NUL in its first 63 bytes gives 63.
        comment.assign(scoreComment->utf8Comment, strnlen(scoreComment->utf8Comment, 63));
    }
    const u32 label = ServiceLabelForRequest(start.request);
    // data and infoSize are chosen by the same test, so the handler gets either both from gameInfo
    // or null with length 0.
    const s32 code = NpHandler::GetInstance().RecordScore(
        user_id, static_cast<s32>(label), boardId, pc_id, score, comment.data(), comment.size(),
        gameInfo != nullptr ? gameInfo->data : nullptr, gameInfo != nullptr ? gameInfo->infoSize : 0,
        start.request);
    return FinishRoad(start.request, code, async);
}

// Serves both row layouts: the plain callers pass plain and a null a_array, the A callers the
// reverse. All checks run before the request is looked up, and their order decides which code a
// call with several mistakes gets.
template <typename Rank>
s32 RangeImpl(s32 reqId, u32 boardId, u32 startSerialRank, OrbisNpScoreRankData* plain, Rank* a_array,
              u64 rankArraySize, OrbisNpScoreComment* commentArray, u64 commentArraySize,
              OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum, u64* lastSortDate,
              u32* totalRecord, void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "option argument is not supported");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Besides enforcing the limit, this keeps the size products below small and makes the later
    // cast of arrayNum to u32 lossless.
    if (arrayNum > kMaxRangeRows) {
        LOG_ERROR(ScoreLogClass, "arrayNum {} exceeds max {}", arrayNum, kMaxRangeRows);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Ranks count from 1, so the first page of 100 rows starts at 1 and the second at 101.
    if (startSerialRank == 0) {
        LOG_ERROR(ScoreLogClass, "startSerialRank must be 1 or higher");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // The two null tests are equal when both arrays are given or when neither is, so this one
    // comparison refuses both cases. From here on a_array alone tells which layout is in use.
    if ((plain != nullptr) == (a_array != nullptr)) {
        LOG_ERROR(ScoreLogClass,
                  "GetRankingByRangeImpl: exactly one of rankArray ({}) and aRankArray ({}) must be non-null",
                  fmt::ptr(plain), fmt::ptr(a_array));
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    // Zero is refused with the insufficient-argument code, while a count above the limit was
    // refused as invalid.
    if (arrayNum == 0) {
        LOG_ERROR(ScoreLogClass, "arrayNum must be > 0");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    const bool is_a = a_array != nullptr;
    // The two layouts have separate row types, so the expected size has to follow the variant.
    // With arrayNum 10, rankArraySize must be ten rows of the chosen type, neither less nor more.
    const u64 expected = arrayNum * (is_a ? sizeof(OrbisNpScoreRankDataA) : sizeof(OrbisNpScoreRankData));
    if (rankArraySize != expected) {
        LOG_ERROR(ScoreLogClass, "Invalid alignment for rankArray (got {}, expected {} for {} variant)",
                  rankArraySize, expected, is_a ? "A" : "non-A");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    // Clears the rows before anything is sent, so the game does not read old content as ranking
    // data if fewer rows come back or the operation fails.
    std::memset(is_a ? static_cast<void*>(a_array) : static_cast<void*>(plain), 0, rankArraySize);
    // These messages hold no placeholders, hence with_sizes is false.
    if (const s32 code = PrepareExtras(commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                       "Invalid alignment for commentArray", "Invalid alignment for infoArray",
                                       false);
        code != 0) {
        return code;
    }
    // The unnamed parameter is the request's character id, which the range queries do not take.
    // The request is passed along so that the reply can complete it.
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32, const auto& request) {
        if (is_a) {
            return handler.GetRankingByRangeA(user, label, boardId, startSerialRank, static_cast<u32>(arrayNum),
                                              reinterpret_cast<OrbisNpScoreRankDataA*>(a_array), commentArray,
                                              infoArray, lastSortDate, totalRecord, request);
        }
        return handler.GetRankingByRange(user, label, boardId, startSerialRank, static_cast<u32>(arrayNum), plain,
                                         commentArray, infoArray, lastSortDate, totalRecord, request);
    });
}

// Like RangeImpl, but with its own order and codes: giving both arrays or neither is an invalid
// argument here, not an insufficient one, and the array size is checked before the row limit.
s32 FriendsImpl(s32 reqId, u32 boardId, s32 includeSelf, OrbisNpScoreRankData* plain,
                OrbisNpScoreRankDataA* a_array, u64 rankArraySize, OrbisNpScoreComment* commentArray,
                u64 commentArraySize, OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                u64* lastSortDate, u32* totalRecord, const OrbisNpScoreGetFriendRankingOptParam* option,
                bool async) {
    if ((plain != nullptr) == (a_array != nullptr)) {
        LOG_ERROR(ScoreLogClass,
                  "GetFriendsRankingImpl: exactly one of rankArray ({}) and aRankArray ({}) must be non-null",
                  fmt::ptr(plain), fmt::ptr(a_array));
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    const bool is_a = a_array != nullptr;
    const u64 expected = arrayNum * (is_a ? sizeof(OrbisNpScoreRankDataA) : sizeof(OrbisNpScoreRankData));
    // Because this comes before the limit, 101 rows with a wrong size give the alignment code,
    // while 101 rows with the matching size give the invalid-argument code further down.
    if (rankArraySize != expected) {
        LOG_ERROR(ScoreLogClass, "Invalid alignment for rankArray (got {}, expected {} for {} variant)",
                  rankArraySize, expected, is_a ? "A" : "non-A");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    // The three branches exclude each other: options together with includeSelf, options without it
    // (refused), and no options. The row limit therefore stands in both branches that can go on.
    // With includeSelf set and a null option, the last branch applies.
    if (includeSelf != 0 && option != nullptr) {
        // The structure carries its own size. It is compared before startSerialRank is read, so a
        // structure of another layout is refused before its other fields are used.
        if (option->size != sizeof(OrbisNpScoreGetFriendRankingOptParam)) {
            LOG_ERROR(ScoreLogClass, "Invalid size for option struct: {}", option->size);
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
        }
        if (arrayNum > kMaxRangeRows) {
            LOG_ERROR(ScoreLogClass, "arrayNum {} exceeds max {}", arrayNum, kMaxRangeRows);
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
        }
        // The start rank is optional: a null pointer passes, and only a pointer to 0 is refused.
        if (option->startSerialRank != nullptr && *option->startSerialRank == 0) {
            LOG_ERROR(ScoreLogClass, "startSerialRank must be 1 or higher");
            return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
        }
    } else if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "includeSelf is 0 but option struct is not null");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    } else if (arrayNum > kMaxRangeRows) {
        LOG_ERROR(ScoreLogClass, "arrayNum {} exceeds max {}", arrayNum, kMaxRangeRows);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Reached with arrayNum 0 only when rankArraySize was 0 too, since any other size has already
    // failed the comparison above.
    if (arrayNum == 0) {
        LOG_ERROR(ScoreLogClass, "arrayNum must be greater than 0");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    std::memset(is_a ? static_cast<void*>(a_array) : static_cast<void*>(plain), 0, rankArraySize);
    if (const s32 code = PrepareExtras(commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                       "Invalid alignment for commentArray", "Invalid alignment for infoArray",
                                       false);
        code != 0) {
        return code;
    }
    // includeSelf is a number in the game's interface and any non-zero value counts as true, so it
    // is turned into a bool for the handler.
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32, const auto& request) {
        if (is_a) {
            return handler.GetFriendsRankingA(user, label, boardId, includeSelf != 0, static_cast<u32>(arrayNum),
                                              a_array, commentArray, infoArray, lastSortDate, totalRecord, request);
        }
        return handler.GetFriendsRanking(user, label, boardId, includeSelf != 0, static_cast<u32>(arrayNum), plain,
                                         commentArray, infoArray, lastSortDate, totalRecord, request);
    });
}

// Ranks for a list of players without character ids. The limit is tested before the pointers, so
// 102 ids with null arrays give the too-many code and not the insufficient-argument one.
s32 ByNpIdImpl(s32 reqId, u32 boardId, const OrbisNpId* npIdArray, u64 npIdArraySize,
               OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize, OrbisNpScoreComment* commentArray,
               u64 commentArraySize, OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
               u64* lastSortDate, u32* totalRecord, void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "Invalid argument");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    if (arrayNum > kMaxIdRows) {
        LOG_ERROR(ScoreLogClass, "Too many npIds requested: {}", arrayNum);
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_NPID;
    }
    if (npIdArray == nullptr || rankArray == nullptr) {
        LOG_ERROR(ScoreLogClass, "insufficient argument: npIdArray={}, rankArray={}", fmt::ptr(npIdArray),
                  fmt::ptr(rankArray));
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    // Both sizes must fit the same arrayNum. An arrayNum of 0 with both sizes 0 passes this check
    // and goes on with an empty list of ids.
    if (npIdArraySize != arrayNum * sizeof(OrbisNpId) ||
        rankArraySize != arrayNum * sizeof(OrbisNpScorePlayerRankData)) {
        LOG_ERROR(ScoreLogClass, "Invalid alignment: npIdArraySize={}, rankArraySize={}", npIdArraySize,
                  rankArraySize);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    std::memset(rankArray, 0, rankArraySize);
    if (const s32 code = PrepareExtras(commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                       "Invalid alignment: commentArraySize={}", "Invalid alignment: infoArraySize={}",
                                       false);
        code != 0) {
        return code;
    }
    // The game's fixed-size id fields become strings in the same order, so the id at index i
    // belongs to row i of the request.
    std::vector<std::string> ids;
    for (u64 i = 0; i < arrayNum; ++i) {
        ids.push_back(OnlineIdText(npIdArray[i]));
    }
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32, const auto& request) {
        // The empty braces stand for the list of character ids, which this form does not have;
        // ByNpIdPcIdImpl calls the same handler method with a filled one.
        return handler.GetRankingByNpId(user, label, boardId, ids, {}, rankArray, commentArray, infoArray,
                                        lastSortDate, totalRecord, request);
    });
}

// The variant with a character id for each player. Its order differs from ByNpIdImpl: pointers and
// a zero count are tested before the limit, so 102 ids with a null array give the
// insufficient-argument code here.
s32 ByNpIdPcIdImpl(s32 reqId, u32 boardId, const OrbisNpScoreNpIdPcId* idArray, u64 idArraySize,
                   OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize, OrbisNpScoreComment* commentArray,
                   u64 commentArraySize, OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                   u64* lastSortDate, u32* totalRecord, void* option, bool async) {
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "Invalid argument: option must be NULL");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    if (rankArray == nullptr || idArray == nullptr || arrayNum == 0) {
        LOG_ERROR(ScoreLogClass, "insufficient argument: idArray={}, arrayNum={}, rankArray={}", fmt::ptr(idArray),
                  arrayNum, fmt::ptr(rankArray));
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    if (arrayNum > kMaxIdRows) {
        LOG_ERROR(ScoreLogClass, "Too many npIds requested: {}", arrayNum);
        return ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_NPID;
    }
    // idArraySize counts whole id and character id pairs, so a size computed from OrbisNpId alone
    // does not match.
    if (idArraySize != arrayNum * sizeof(OrbisNpScoreNpIdPcId) ||
        rankArraySize != arrayNum * sizeof(OrbisNpScorePlayerRankData)) {
        LOG_ERROR(ScoreLogClass, "Invalid alignment: idArraySize={}, rankArraySize={}", idArraySize, rankArraySize);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    std::memset(rankArray, 0, rankArraySize);
    if (const s32 code = PrepareExtras(commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                       "Invalid alignment: commentArraySize={}", "Invalid alignment: infoArraySize={}",
                                       false);
        code != 0) {
        return code;
    }
    // Splits the pairs into two lists that must stay the same length: ids[i] and pc_ids[i] come
    // from the same element.
    std::vector<std::string> ids;
    std::vector<s32> pc_ids;
    for (u64 i = 0; i < arrayNum; ++i) {
        ids.push_back(OnlineIdText(idArray[i].npId));
        pc_ids.push_back(idArray[i].pcId);
    }
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32, const auto& request) {
        return handler.GetRankingByNpId(user, label, boardId, ids, pc_ids, rankArray, commentArray, infoArray,
                                        lastSortDate, totalRecord, request);
    });
}

// Serves the plain account ids and the pairs with a character id. with_pc says which of accountIds
// and pairs is in use; the callers pass null for the other, so it must not be read.
s32 ByAccountIdImpl(s32 reqId, u32 boardId, const u64* accountIds, const OrbisNpScoreAccountIdPcId* pairs,
                    u64 idArraySize, OrbisNpScorePlayerRankDataA* rankArray, u64 rankArraySize,
                    OrbisNpScoreComment* commentArray, u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                    u64 infoArraySize, u64 arrayNum, u64* lastSortDate, u32* totalRecord, void* option,
                    bool with_pc, bool async) {
    if (option != nullptr) {
        if (with_pc) {
            LOG_ERROR(ScoreLogClass, "Invalid argument: option must be NULL");
        } else {
            LOG_ERROR(ScoreLogClass, "Invalid argument");
        }
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Above the limit this returns the invalid-argument code, unlike the NpId forms with their own
    // too-many code. The check also bounds the size products below.
    if (arrayNum > kMaxIdRows) {
        LOG_ERROR(ScoreLogClass, "Too many accountIds requested: {}", arrayNum);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Picks the list that with_pc names, so that one null test and one log argument serve both
    // forms.
    const void* ids = with_pc ? static_cast<const void*>(pairs) : static_cast<const void*>(accountIds);
    if (ids == nullptr || rankArray == nullptr || arrayNum == 0) {
        if (with_pc) {
            LOG_ERROR(ScoreLogClass, "Insufficient arguments: arrayNum={}, rankArray={}, idArray={}", arrayNum,
                      fmt::ptr(rankArray), ids);
        } else {
            LOG_ERROR(ScoreLogClass, "Insufficient arguments: arrayNum={}, rankArray={}, accountIdArray={}",
                      arrayNum, fmt::ptr(rankArray), ids);
        }
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    // A u64 takes 8 bytes, so three plain account ids need an idArraySize of 24. For the pairs the
    // element is the whole structure.
    const u64 id_expected = arrayNum * (with_pc ? sizeof(OrbisNpScoreAccountIdPcId) : sizeof(u64));
    if (idArraySize != id_expected) {
        if (with_pc) {
            LOG_ERROR(ScoreLogClass, "Invalid alignment for idArray: size {} does not match expected {}",
                      idArraySize, id_expected);
        } else {
            LOG_ERROR(ScoreLogClass, "Invalid alignment for accountIdArray: size {} does not match expected {}",
                      idArraySize, id_expected);
        }
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    const u64 rank_expected = arrayNum * sizeof(OrbisNpScorePlayerRankDataA);
    if (rankArraySize != rank_expected) {
        LOG_ERROR(ScoreLogClass, "Invalid alignment for rankArray: size {} does not match expected {}",
                  rankArraySize, rank_expected);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT;
    }
    std::memset(rankArray, 0, rankArraySize);
    // Here the messages print the given and the expected size, two placeholders each, so
    // with_sizes must be true.
    if (const s32 code = PrepareExtras(commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                       "Invalid alignment for commentArray: size {} does not match expected {}",
                                       "Invalid alignment for infoArray: size {} does not match expected {}", true);
        code != 0) {
        return code;
    }
    // Without with_pc the list of character ids stays empty, which is how the handler call differs
    // between the two forms; with it, both lists have arrayNum entries in the same order.
    std::vector<u64> account_ids;
    std::vector<s32> pc_ids;
    for (u64 i = 0; i < arrayNum; ++i) {
        account_ids.push_back(with_pc ? pairs[i].accountId : accountIds[i]);
        if (with_pc) {
            pc_ids.push_back(pairs[i].pcId);
        }
    }
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32, const auto& request) {
        return handler.GetRankingByAccountId(user, label, boardId, account_ids, pc_ids, rankArray, commentArray,
                                             infoArray, lastSortDate, totalRecord, request);
    });
}

// Does its own lookup instead of using Road, because a null boardInfo can end the call with
// success after the request has been checked. The handler call takes no character id, so only the
// user is copied.
s32 BoardInfoImpl(s32 reqId, u32 boardId, OrbisNpScoreBoardInfo* boardInfo, void* option, bool async) {
    LOG_INFO(ScoreLogClass, "called reqId={}, boardId={}, boardInfo={}, option={}", reqId, boardId,
             fmt::ptr(boardInfo), option);
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "GetBoardInfo: option must be null, got {}", option);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Only games built with a new enough SDK are refused here. The comparison is signed, so the -1
    // that stands before registration counts as an old version.
    if (boardInfo == nullptr && FirmwareVersion() >= kBoardInfoSdkVersion) {
        LOG_ERROR(ScoreLogClass, "GetBoardInfo: boardInfo must be non-null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    RoadStart start = BeginRoad(reqId);
    if (start.code != 0) {
        return start.code;
    }
    // Reached with null only below kBoardInfoSdkVersion. The request was looked up first, so an
    // unknown or aborted request still gives its error, while a usable one returns 0 and the
    // handler is not called.
    if (boardInfo == nullptr) {
        LOG_INFO(ScoreLogClass, "GetBoardInfo: legacy SDK with null boardInfo — no-op success");
        return 0;
    }
    // Cleared only once the request is known to be usable, so a call with a bad request id leaves
    // the game's structure untouched. The ranking calls clear their arrays earlier.
    std::memset(boardInfo, 0, sizeof(*boardInfo));
    s32 user_id = 0;
    {
        std::scoped_lock lock{start.request->mutex};
        user_id = start.request->userId;
    }
    const u32 label = ServiceLabelForRequest(start.request);
    const s32 code =
        NpHandler::GetInstance().GetBoardInfo(user_id, static_cast<s32>(label), boardId, boardInfo, start.request);
    return FinishRoad(start.request, code, async);
}

// npId is tested before option, so a call with both mistakes gets the insufficient-argument code;
// the account form has no such pointer and starts with option.
s32 GameDataImpl(s32 reqId, u32 boardId, const OrbisNpId* npId, u64* totalSize, u64 recvSize, void* data,
                 void* option, bool async) {
    LOG_INFO(ScoreLogClass, "called reqId={}, boardId={}, npId={}, totalSize={}, recvSize={}, data={}, option={}",
             reqId, boardId, fmt::ptr(npId), fmt::ptr(totalSize), recvSize, data, option);
    if (npId == nullptr) {
        LOG_ERROR(ScoreLogClass, "GetGameData: npId must be non-null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "GetGameData: option must be null, got {}", option);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // This early lookup exists for the order of errors: an unknown or aborted request is reported
    // before an empty online id. Road looks the request up again, so an abort that arrives between
    // the two is still noticed.
    RoadStart start = BeginRoad(reqId);
    if (start.code != 0) {
        return start.code;
    }
    const std::string online_id = OnlineIdText(*npId);
    // The id may point to a structure whose name starts with a NUL; that gives an empty string,
    // which names no player.
    if (online_id.empty()) {
        LOG_ERROR(ScoreLogClass, "GetGameData: npId.handle.data is empty");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Unlike the rankings, game data belongs to one character, so the request's character id is
    // passed on. recvSize goes along with data as the number of bytes asked for.
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32 pc, const auto& request) {
        return handler.GetGameData(user, label, boardId, online_id, pc, data, recvSize, totalSize, request);
    });
}

// Asks for the player by number instead of by name. All its checks concern plain arguments, so it
// needs no early lookup and leaves the request to Road.
s32 GameDataByAccountImpl(s32 reqId, u32 boardId, u64 accountId, u64* totalSize, u64 recvSize, void* data,
                          void* option, bool async) {
    LOG_INFO(ScoreLogClass,
             "called reqId={}, boardId={}, accountId={}, totalSize={}, recvSize={}, data={}, option={}", reqId,
             boardId, accountId, fmt::ptr(totalSize), recvSize, data, option);
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "GetGameDataByAccountId: option must be null, got {}", option);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // 0 is treated as no account and refused before the request is touched.
    if (accountId == 0) {
        LOG_ERROR(ScoreLogClass, "GetGameDataByAccountId: accountId must be non-zero");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32 pc, const auto& request) {
        return handler.GetGameDataByAccountId(user, label, boardId, accountId, pc, data, recvSize, totalSize,
                                              request);
    });
}

// Stores a block of data for the score named by boardId and score, under the character id of the
// request.
s32 RecordGameDataImpl(s32 reqId, u32 boardId, s64 score, u64 totalSize, u64 sendSize, const void* data,
                       void* option, bool async) {
    LOG_INFO(ScoreLogClass, "called reqId={}, boardId={}, score={}, totalSize={}, sendSize={}, data={}, option={}",
             reqId, boardId, score, totalSize, sendSize, data, option);
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "RecordGameData: option must be null, got {}", option);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // A null pointer is an insufficient argument and a zero length an invalid one, and the pointer
    // is tested first.
    if (data == nullptr) {
        LOG_ERROR(ScoreLogClass, "RecordGameData: data must be non-null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    if (sendSize == 0) {
        LOG_ERROR(ScoreLogClass, "RecordGameData: sendSize must be > 0");
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // The data is taken from this one call. With totalSize 1000 and sendSize 400, the warning is
    // logged and 400 bytes are handed over, and the return value does not show the difference.
    if (totalSize > sendSize) {
        LOG_WARNING(ScoreLogClass,
                    "RecordGameData: chunked send not supported (totalSize={} sendSize={}); storing first chunk "
                    "only",
                    totalSize, sendSize);
    }
    // totalSize is left out of the handler call, so sendSize alone sets the length.
    return Road(reqId, async, [&](NpHandler& handler, s32 user, s32 label, s32 pc, const auto& request) {
        return handler.RecordGameData(user, label, boardId, pc, score, data, sendSize, request);
    });
}

/// Comment length up to its NUL, looking at 256 characters at most.
std::size_t CheckedLength(const char* comment) {
    // Looking one byte past the limit is enough to tell a comment that fits from one that does
    // not: 255 characters give 255, while 256 or 1000 both give 256. Longer text is not scanned to
    // its end.
    return strnlen(comment, kMaxCheckedComment + 1);
}

// Answers here without the handler: any comment that is short enough passes. It still goes through
// the request, so the game can poll or wait for the outcome as with the other operations.
s32 CensorImpl(s32 reqId, const char* comment, void* option, bool async) {
    LOG_INFO(ScoreLogClass, "called reqId={}, comment={}, option={}", reqId, comment != nullptr ? comment : "null",
             option);
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "CensorComment: option must be null, got {}", option);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    if (comment == nullptr) {
        LOG_ERROR(ScoreLogClass, "CensorComment: comment must be non-null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    // The request is looked up before the length is checked, so an unknown request id wins over a
    // comment that is too long.
    RoadStart start = BeginRoad(reqId);
    if (start.code != 0) {
        return start.code;
    }
    const std::size_t len = CheckedLength(comment);
    if (len > kMaxCheckedComment) {
        LOG_ERROR(ScoreLogClass, "CensorComment: comment too long (max {} chars + null)", kMaxCheckedComment);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    LOG_INFO(ScoreLogClass, "CensorComment: reqId={} len={} (passthrough)", reqId, len);
    // No reply will come for this request, so it has to be completed here. Without this line the
    // synchronous FinishRoad would wait without end, and a poll after the async form would keep
    // answering pending.
    start.request->SetResult(0);
    return FinishRoad(start.request, 0, async);
}

// Shares its course with CensorImpl and adds the output buffer. The text is returned unchanged.
s32 SanitizeImpl(s32 reqId, const char* comment, char* sanitizedComment, void* option, bool async) {
    LOG_INFO(ScoreLogClass, "called reqId={}, comment={}, sanitizedComment={}, option={}", reqId,
             comment != nullptr ? comment : "null", fmt::ptr(sanitizedComment), option);
    if (option != nullptr) {
        LOG_ERROR(ScoreLogClass, "SanitizeComment: option must be null, got {}", option);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    if (comment == nullptr) {
        LOG_ERROR(ScoreLogClass, "SanitizeComment: comment must be non-null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    if (sanitizedComment == nullptr) {
        LOG_ERROR(ScoreLogClass, "SanitizeComment: sanitizedComment must be non-null");
        return ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT;
    }
    // Nothing has been written to sanitizedComment up to here, and the length check below also
    // comes before the copy, so a refused call leaves the buffer as it was.
    RoadStart start = BeginRoad(reqId);
    if (start.code != 0) {
        return start.code;
    }
    const std::size_t len = CheckedLength(comment);
    if (len > kMaxCheckedComment) {
        LOG_ERROR(ScoreLogClass, "SanitizeComment: comment too long (max {} chars + null)", kMaxCheckedComment);
        return ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // The extra byte is the NUL. len is at most 255 here, so at most 256 bytes are copied, and the
    // NUL was really found at comment[len]. memcpy requires that the two buffers do not overlap.
    std::memcpy(sanitizedComment, comment, len + 1);
    LOG_INFO(ScoreLogClass, "SanitizeComment: reqId={} len={} (passthrough)", reqId, len);
    // Must come before FinishRoad, which otherwise waits in the synchronous form for a result that
    // nothing else delivers.
    start.request->SetResult(0);
    return FinishRoad(start.request, 0, async);
}

} // namespace

// The parameter list shared by the synchronous and the async plain range call. It has to match the
// declarations in np_score.h; a difference would define another overload and leave the declared
// function without a definition. It is undefined again after its two uses.
#define QM_SCORE_RANGE_ARGS                                                                                      \
    s32 reqId, u32 boardId, u32 startSerialRank, OrbisNpScoreRankData *rankArray, u64 rankArraySize,           \
        OrbisNpScoreComment *commentArray, u64 commentArraySize, OrbisNpScoreGameInfo *infoArray,                 \
        u64 infoArraySize, u64 arrayNum, u64 *lastSortDate, u32 *totalRecord, void *option

// From here on the entry points only log and pass their arguments on. The last argument of each
// Impl call is the async flag, false for the waiting form and true for its Async twin, so checks
// belong in the Impl, where both get them.
s32 sceNpScoreRecordScore(s32 reqId, u32 boardId, s64 score, const OrbisNpScoreComment* scoreComment,
                          const OrbisNpScoreGameInfo* gameInfo, u32* tmpRank, const u64* compareDate,
                          void* option) {
    return RecordScoreImpl(reqId, boardId, score, scoreComment, gameInfo, tmpRank, compareDate, option, false);
}
s32 sceNpScoreRecordScoreAsync(s32 reqId, u32 boardId, s64 score, const OrbisNpScoreComment* scoreComment,
                               const OrbisNpScoreGameInfo* gameInfo, u32* tmpRank, const u64* compareDate,
                               void* option) {
    return RecordScoreImpl(reqId, boardId, score, scoreComment, gameInfo, tmpRank, compareDate, option, true);
}

s32 sceNpScoreGetRankingByRange(QM_SCORE_RANGE_ARGS) {
    LOG_INFO(ScoreLogClass, "called reqId={}, boardId={}, startSerialRank={}, arrayNum={}", reqId, boardId,
             startSerialRank, arrayNum);
    // The row type has to be written out because it cannot be deduced from the nullptr passed for
    // a_array. The A forms below leave it out, since their rankArray supplies it.
    return RangeImpl<OrbisNpScoreRankDataA>(reqId, boardId, startSerialRank, rankArray, nullptr, rankArraySize,
                                            commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                            lastSortDate, totalRecord, option, false);
}
s32 sceNpScoreGetRankingByRangeAsync(QM_SCORE_RANGE_ARGS) {
    LOG_INFO(ScoreLogClass,
             "called reqId={}, boardId={}, startSerialRank={}, rankArray={}, rankArraySize={}, commentArray={}, "
             "commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, lastSortDate={}, totalRecord={}, "
             "option={}",
             reqId, boardId, startSerialRank, fmt::ptr(rankArray), rankArraySize, fmt::ptr(commentArray),
             commentArraySize, fmt::ptr(infoArray), infoArraySize, arrayNum, fmt::ptr(lastSortDate),
             fmt::ptr(totalRecord), option);
    return RangeImpl<OrbisNpScoreRankDataA>(reqId, boardId, startSerialRank, rankArray, nullptr, rankArraySize,
                                            commentArray, commentArraySize, infoArray, infoArraySize, arrayNum,
                                            lastSortDate, totalRecord, option, true);
}

#undef QM_SCORE_RANGE_ARGS

s32 sceNpScoreGetRankingByRangeA(s32 reqId, u32 boardId, u32 startSerialRank, OrbisNpScoreRankDataA* rankArray,
                                 u64 rankArraySize, OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                 OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                 u64* lastSortDate, u32* totalRecord, void* option) {
    LOG_INFO(ScoreLogClass,
             "called reqId={}, boardId={}, startSerialRank={}, rankArray={}, rankArraySize={}, commentArray={}, "
             "commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, lastSortDate={}, totalRecord={}, "
             "option={}",
             reqId, boardId, startSerialRank, fmt::ptr(rankArray), rankArraySize, fmt::ptr(commentArray),
             commentArraySize, fmt::ptr(infoArray), infoArraySize, arrayNum, fmt::ptr(lastSortDate),
             fmt::ptr(totalRecord), option);
    // The array goes into the a_array position and plain is null. This position alone selects the
    // A layout in RangeImpl, so swapping the two arguments would change the meaning of the call.
    return RangeImpl(reqId, boardId, startSerialRank, nullptr, rankArray, rankArraySize, commentArray,
                     commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option, false);
}
s32 sceNpScoreGetRankingByRangeAAsync(s32 reqId, u32 boardId, u32 startSerialRank,
                                      OrbisNpScoreRankDataA* rankArray, u64 rankArraySize,
                                      OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                      OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                      u64* lastSortDate, u32* totalRecord, void* option) {
    LOG_INFO(ScoreLogClass,
             "called reqId={}, boardId={}, startSerialRank={}, rankArray={}, rankArraySize={}, commentArray={}, "
             "commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, lastSortDate={}, totalRecord={}, "
             "option={}",
             reqId, boardId, startSerialRank, fmt::ptr(rankArray), rankArraySize, fmt::ptr(commentArray),
             commentArraySize, fmt::ptr(infoArray), infoArraySize, arrayNum, fmt::ptr(lastSortDate),
             fmt::ptr(totalRecord), option);
    return RangeImpl(reqId, boardId, startSerialRank, nullptr, rankArray, rankArraySize, commentArray,
                     commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option, true);
}

// Uses the parameter names of the function it stands in, so each caller must keep these names.
// option is cast to const void* because its type differs between callers: one of them takes a void
// pointer, the others a typed one.
#define QM_SCORE_FRIENDS_LOG()                                                                                   \
    LOG_INFO(ScoreLogClass,                                                                                     \
             "called reqId={}, boardId={}, includeSelf={}, rankArray={}, rankArraySize={}, commentArray={}, "   \
             "commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, lastSortDate={}, "               \
             "totalRecord={}, option={}",                                                                        \
             reqId, boardId, includeSelf, fmt::ptr(rankArray), rankArraySize, fmt::ptr(commentArray),            \
             commentArraySize, fmt::ptr(infoArray), infoArraySize, arrayNum, fmt::ptr(lastSortDate),             \
             fmt::ptr(totalRecord), static_cast<const void*>(option))

s32 sceNpScoreGetFriendsRanking(s32 reqId, u32 boardId, s32 includeSelf, OrbisNpScoreRankData* rankArray,
                                u64 rankArraySize, OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                u64* lastSortDate, u32* totalRecord, OrbisNpScoreGetFriendRankingOptParam* option) {
    QM_SCORE_FRIENDS_LOG();
    return FriendsImpl(reqId, boardId, includeSelf, rankArray, nullptr, rankArraySize, commentArray,
                       commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                       false);
}
s32 sceNpScoreGetFriendsRankingAsync(s32 reqId, u32 boardId, s32 includeSelf, OrbisNpScoreRankData* rankArray,
                                     u64 rankArraySize, OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                     OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                     u64* lastSortDate, u32* totalRecord, void* option) {
    QM_SCORE_FRIENDS_LOG();
    // Here option arrives untyped, so it is cast before the shared code can read its size field;
    // the size check in FriendsImpl then applies to it too.
    return FriendsImpl(reqId, boardId, includeSelf, rankArray, nullptr, rankArraySize, commentArray,
                       commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord,
                       static_cast<const OrbisNpScoreGetFriendRankingOptParam*>(option), true);
}
s32 sceNpScoreGetFriendsRankingA(s32 reqId, u32 boardId, s32 includeSelf, OrbisNpScoreRankDataA* rankArray,
                                 u64 rankArraySize, OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                 OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                 u64* lastSortDate, u32* totalRecord,
                                 OrbisNpScoreGetFriendRankingOptParam* option) {
    QM_SCORE_FRIENDS_LOG();
    // Null in the plain position and rankArray in the A position select the A layout, as in the
    // range calls.
    return FriendsImpl(reqId, boardId, includeSelf, nullptr, rankArray, rankArraySize, commentArray,
                       commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                       false);
}
s32 sceNpScoreGetFriendsRankingAAsync(s32 reqId, u32 boardId, s32 includeSelf, OrbisNpScoreRankDataA* rankArray,
                                      u64 rankArraySize, OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                      OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                      u64* lastSortDate, u32* totalRecord,
                                      OrbisNpScoreGetFriendRankingOptParam* option) {
    QM_SCORE_FRIENDS_LOG();
    return FriendsImpl(reqId, boardId, includeSelf, nullptr, rankArray, rankArraySize, commentArray,
                       commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                       true);
}

#undef QM_SCORE_FRIENDS_LOG

s32 sceNpScoreGetRankingByNpId(s32 reqId, u32 boardId, const OrbisNpId* npIdArray, u64 npIdArraySize,
                               OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize,
                               OrbisNpScoreComment* commentArray, u64 commentArraySize,
                               OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                               u64* lastSortDate, u32* totalRecord, void* option) {
    LOG_INFO(ScoreLogClass,
             "called reqId={}, boardId={}, npIdArray={}, npIdArraySize={}, rankArray={}, rankArraySize={}, "
             "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, lastSortDate={}, "
             "totalRecord={}, option={}",
             reqId, boardId, fmt::ptr(npIdArray), npIdArraySize, fmt::ptr(rankArray), rankArraySize,
             fmt::ptr(commentArray), commentArraySize, fmt::ptr(infoArray), infoArraySize, arrayNum,
             fmt::ptr(lastSortDate), fmt::ptr(totalRecord), option);
    return ByNpIdImpl(reqId, boardId, npIdArray, npIdArraySize, rankArray, rankArraySize, commentArray,
                      commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option, false);
}
s32 sceNpScoreGetRankingByNpIdAsync(s32 reqId, u32 boardId, const OrbisNpId* npIdArray, u64 npIdArraySize,
                                    OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize,
                                    OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                    OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                    u64* lastSortDate, u32* totalRecord, void* option) {
    LOG_INFO(ScoreLogClass, "called reqId={}, boardId={}, arrayNum={}", reqId, boardId, arrayNum);
    return ByNpIdImpl(reqId, boardId, npIdArray, npIdArraySize, rankArray, rankArraySize, commentArray,
                      commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option, true);
}
s32 sceNpScoreGetRankingByNpIdPcId(s32 reqId, u32 boardId, const OrbisNpScoreNpIdPcId* idArray, u64 idArraySize,
                                   OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize,
                                   OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                   OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                   u64* lastSortDate, u32* totalRecord, void* option) {
    LOG_ERROR(ScoreLogClass,
              "called reqId={}, boardId={}, idArray={}, idArraySize={}, rankArray={}, rankArraySize={}, arrayNum={}",
              reqId, boardId, fmt::ptr(idArray), idArraySize, fmt::ptr(rankArray), rankArraySize, arrayNum);
    // Goes to the variant that expects pairs; the plain NpId form above has no character ids and
    // its own order of checks.
    return ByNpIdPcIdImpl(reqId, boardId, idArray, idArraySize, rankArray, rankArraySize, commentArray,
                          commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                          false);
}
s32 sceNpScoreGetRankingByNpIdPcIdAsync(s32 reqId, u32 boardId, const OrbisNpScoreNpIdPcId* idArray,
                                        u64 idArraySize, OrbisNpScorePlayerRankData* rankArray, u64 rankArraySize,
                                        OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                        OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                        u64* lastSortDate, u32* totalRecord, void* option) {
    LOG_ERROR(ScoreLogClass, "called reqId={}, boardId={}, arrayNum={}", reqId, boardId, arrayNum);
    return ByNpIdPcIdImpl(reqId, boardId, idArray, idArraySize, rankArray, rankArraySize, commentArray,
                          commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                          true);
}

// The # operator turns the argument names into text, so one macro labels both kinds of list.
// QM_SCORE_ACCOUNT_LOG(idArray, idArraySize) prints "idArray={}, idArraySize={}". The other names
// are taken from the calling function, as in the friends macro.
#define QM_SCORE_ACCOUNT_LOG(ids, ids_size)                                                                      \
    LOG_INFO(ScoreLogClass,                                                                                     \
             "called reqId={}, boardId={}, " #ids "={}, " #ids_size "={}, rankArray={}, rankArraySize={}, "      \
             "commentArray={}, commentArraySize={}, infoArray={}, infoArraySize={}, arrayNum={}, "               \
             "lastSortDate={}, totalRecord={}, option={}",                                                        \
             reqId, boardId, fmt::ptr(ids), ids_size, fmt::ptr(rankArray), rankArraySize, fmt::ptr(commentArray), \
             commentArraySize, fmt::ptr(infoArray), infoArraySize, arrayNum, fmt::ptr(lastSortDate),             \
             fmt::ptr(totalRecord), option)

s32 sceNpScoreGetRankingByAccountId(s32 reqId, u32 boardId, const u64* accountIdArray, u64 accountIdArraySize,
                                    OrbisNpScorePlayerRankDataA* rankArray, u64 rankArraySize,
                                    OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                    OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                    u64* lastSortDate, u32* totalRecord, void* option) {
    QM_SCORE_ACCOUNT_LOG(accountIdArray, accountIdArraySize);
    // The two flags at the end are with_pc and async, in that order. With with_pc false, the null
    // given for pairs is not read.
    return ByAccountIdImpl(reqId, boardId, accountIdArray, nullptr, accountIdArraySize, rankArray, rankArraySize,
                           commentArray, commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate,
                           totalRecord, option, false, false);
}
s32 sceNpScoreGetRankingByAccountIdAsync(s32 reqId, u32 boardId, const u64* accountIdArray, u64 accountIdArraySize,
                                         OrbisNpScorePlayerRankDataA* rankArray, u64 rankArraySize,
                                         OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                         OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                         u64* lastSortDate, u32* totalRecord, void* option) {
    QM_SCORE_ACCOUNT_LOG(accountIdArray, accountIdArraySize);
    LOG_INFO(ScoreLogClass, "reqId={} boardId={} accountIdArray={} accountIdArraySize={} arrayNum={} option={}",
             reqId, boardId, fmt::ptr(accountIdArray), accountIdArraySize, arrayNum, option);
    return ByAccountIdImpl(reqId, boardId, accountIdArray, nullptr, accountIdArraySize, rankArray, rankArraySize,
                           commentArray, commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate,
                           totalRecord, option, false, true);
}
s32 sceNpScoreGetRankingByAccountIdPcId(s32 reqId, u32 boardId, const OrbisNpScoreAccountIdPcId* idArray,
                                        u64 idArraySize, OrbisNpScorePlayerRankDataA* rankArray, u64 rankArraySize,
                                        OrbisNpScoreComment* commentArray, u64 commentArraySize,
                                        OrbisNpScoreGameInfo* infoArray, u64 infoArraySize, u64 arrayNum,
                                        u64* lastSortDate, u32* totalRecord, void* option) {
    QM_SCORE_ACCOUNT_LOG(idArray, idArraySize);
    // The reverse of the plain form: accountIds is null, the pairs are given, and with_pc is true
    // so that ByAccountIdImpl reads the right list.
    return ByAccountIdImpl(reqId, boardId, nullptr, idArray, idArraySize, rankArray, rankArraySize, commentArray,
                           commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                           true, false);
}
s32 sceNpScoreGetRankingByAccountIdPcIdAsync(s32 reqId, u32 boardId, const OrbisNpScoreAccountIdPcId* idArray,
                                             u64 idArraySize, OrbisNpScorePlayerRankDataA* rankArray,
                                             u64 rankArraySize, OrbisNpScoreComment* commentArray,
                                             u64 commentArraySize, OrbisNpScoreGameInfo* infoArray,
                                             u64 infoArraySize, u64 arrayNum, u64* lastSortDate, u32* totalRecord,
                                             void* option) {
    QM_SCORE_ACCOUNT_LOG(idArray, idArraySize);
    return ByAccountIdImpl(reqId, boardId, nullptr, idArray, idArraySize, rankArray, rankArraySize, commentArray,
                           commentArraySize, infoArray, infoArraySize, arrayNum, lastSortDate, totalRecord, option,
                           true, true);
}

#undef QM_SCORE_ACCOUNT_LOG

s32 sceNpScoreGetBoardInfo(s32 reqId, u32 boardId, OrbisNpScoreBoardInfo* boardInfo, void* option) {
    return BoardInfoImpl(reqId, boardId, boardInfo, option, false);
}
// For the async form boardInfo must stay valid after the return, until the request has completed
// or been aborted, because the handler is given the pointer itself.
s32 sceNpScoreGetBoardInfoAsync(s32 reqId, u32 boardId, OrbisNpScoreBoardInfo* boardInfo, void* option) {
    return BoardInfoImpl(reqId, boardId, boardInfo, option, true);
}
s32 sceNpScoreGetGameData(s32 reqId, u32 boardId, const OrbisNpId* npId, u64* totalSize, u64 recvSize, void* data,
                          void* option) {
    return GameDataImpl(reqId, boardId, npId, totalSize, recvSize, data, option, false);
}
// data and totalSize are handed to the handler as pointers, so both must outlive this call until
// the request is finished.
s32 sceNpScoreGetGameDataAsync(s32 reqId, u32 boardId, const OrbisNpId* npId, u64* totalSize, u64 recvSize,
                               void* data, void* option) {
    return GameDataImpl(reqId, boardId, npId, totalSize, recvSize, data, option, true);
}
s32 sceNpScoreGetGameDataByAccountId(s32 reqId, u32 boardId, u64 accountId, u64* totalSize, u64 recvSize,
                                     void* data, void* option) {
    return GameDataByAccountImpl(reqId, boardId, accountId, totalSize, recvSize, data, option, false);
}
s32 sceNpScoreGetGameDataByAccountIdAsync(s32 reqId, u32 boardId, u64 accountId, u64* totalSize, u64 recvSize,
                                          void* data, void* option) {
    return GameDataByAccountImpl(reqId, boardId, accountId, totalSize, recvSize, data, option, true);
}
s32 sceNpScoreRecordGameData(s32 reqId, u32 boardId, s64 score, u64 totalSize, u64 sendSize, const void* data,
                             void* option) {
    return RecordGameDataImpl(reqId, boardId, score, totalSize, sendSize, data, option, false);
}
s32 sceNpScoreRecordGameDataAsync(s32 reqId, u32 boardId, s64 score, u64 totalSize, u64 sendSize, const void* data,
                                  void* option) {
    return RecordGameDataImpl(reqId, boardId, score, totalSize, sendSize, data, option, true);
}
s32 sceNpScoreCensorComment(s32 reqId, const char* comment, void* option) {
    return CensorImpl(reqId, comment, option, false);
}
// The request is already complete when this returns 0, so the first poll afterwards reports it as
// done.
s32 sceNpScoreCensorCommentAsync(s32 reqId, const char* comment, void* option) {
    return CensorImpl(reqId, comment, option, true);
}
s32 sceNpScoreSanitizeComment(s32 reqId, const char* comment, char* sanitizedComment, void* option) {
    return SanitizeImpl(reqId, comment, sanitizedComment, option, false);
}
// sanitizedComment is filled before this returns, so the text is there even before the game polls
// the request.
s32 sceNpScoreSanitizeCommentAsync(s32 reqId, const char* comment, char* sanitizedComment, void* option) {
    return SanitizeImpl(reqId, comment, sanitizedComment, option, true);
}

} // namespace Libraries::Np::NpScore
