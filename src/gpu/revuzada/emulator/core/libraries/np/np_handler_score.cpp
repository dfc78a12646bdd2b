// The score half of NpHandler: the eleven score requests over the user's
// online-service client (commands 30 to 38) and their replies, decoded into
// the game's records. A reply never writes beyond what the game gave, and
// never after its request was aborted, deleted or its client replaced.

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_score_reply.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace Libraries::Np {

namespace {

// Turns each score call into a command on the user's client and a PendingScoreRequest stored under
// the packet id, holding the game's output pointers and the shared request context. SubmitScore
// sends for every call but GetBoardInfo, whose body differs. A reply enters at OnAsyncReply, takes
// its record out of pendingScores, is decoded, and is written through the context's Complete.
// scoreMutex guards the map and is held across sending and storing, so a reply cannot look for its
// record too early. ForgetScoreRequest and DropScoreRequestsOf remove records whose reply is no
// longer wanted or cannot come.
constexpr const char* ScoreLog = "NpHandler";

// Lowest byte first, whatever the host's byte order: 0x12345678 is appended as 78 56 34 12.
void PutU32(std::vector<u8>& out, u32 value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<u8>(value >> (8 * i)));
    }
}

// Called for nonzero errors only. Five server errors have a code of their own and the rest share
// BAD_RESPONSE. The casts are needed because the literals lie above the range of s32; as results
// they are negative.
s32 ServerErrorCode(u8 error) {
    switch (error) {
    case 23:
        return static_cast<s32>(0x80550806);
    case 24:
        return static_cast<s32>(0x80550807);
    case 26:
        return static_cast<s32>(0x80550817);
    case 29:
        return static_cast<s32>(0x80550815);
    case 30:
        return static_cast<s32>(0x80550823);
    default:
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE;
    }
}

} // namespace

// Returns 0 once the request is sent and its record stored; the outcome then arrives through the
// record's context. On any other code nothing was sent, packet_id is untouched and the context has
// no result set here, so the caller must act on the returned code. The record is taken by value
// and is destroyed on failure.
s32 NpHandler::SubmitScore(const char* op, s32 user_id, s32 service_label, u16 command, const std::string& message,
                           const void* tail, u64 tail_size, PendingScoreRequest record, u64* packet_id,
                           std::string* comm_id) {
    // A shared reference, so the client outlives the lookup even if the map entry is replaced once
    // usersMutex is released. The two mutexes are not held together here.
    std::shared_ptr<LarkNet::LarkNetClient> client;
    {
        std::scoped_lock lock{usersMutex};
        const auto found = clients.find(user_id);
        if (found == clients.end()) {
            LOG_WARNING(ScoreLog, "{}: user_id={} not connected", op, user_id);
            return NpScore::ORBIS_NP_ERROR_SIGNED_OUT;
        }
        client = found->second;
    }
    if (!client->IsAuthenticated()) {
        // GetScoreAccountId gets the same error code, but without the warning line.
        if (command != static_cast<u16>(LarkNet::CommandType::GetScoreAccountId)) {
            LOG_WARNING(ScoreLog, "{}: user_id={} not authenticated", op, user_id);
        }
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_NOT_AUTHENTICATED;
    }
    *comm_id = GetNpCommId(service_label);
    // Checked before the id is used, since it opens the body of the request.
    if (!IsValidNpCommId(*comm_id)) {
        LOG_ERROR(ScoreLog, "no valid NP Communication ID (npbind.dat missing or blank); rejecting request");
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    // Body layout: communication id, four bytes of message length, the serialized message, then
    // the raw tail. A 20-byte message and a 100-byte tail add 4 + 20 + 100 = 124 bytes to the id.
    std::vector<u8> body(comm_id->begin(), comm_id->end());
    PutU32(body, static_cast<u32>(message.size()));
    body.insert(body.end(), message.begin(), message.end());
    // The tail has no length field of its own; it is whatever follows the message up to the end of
    // the body.
    if (tail != nullptr && tail_size != 0) {
        const auto* bytes = static_cast<const u8*>(tail);
        body.insert(body.end(), bytes, bytes + tail_size);
    }
    record.command = command;
    record.userId = user_id;
    // A plain pointer that owns nothing; DropScoreRequestsOf compares it to find the requests of
    // one client.
    record.client = client.get();
    // Taken before sending and held until the record is stored. A reply handled on another thread
    // waits for this lock in OnScoreReply; without it a quick reply could find no record and be
    // dropped, and the request would get no result.
    std::scoped_lock lock{scoreMutex};
    *packet_id = client->SubmitRequest(static_cast<LarkNet::CommandType>(command), body);
    pendingScores.insert_or_assign(*packet_id, std::move(record));
    return 0;
}

s32 NpHandler::GetBoardInfo(s32 user_id, s32 service_label, u32 board_id, OrbisNpScoreBoardInfo* board_info,
                            ScoreCtx ctx) {
    // The board id stands where the message length would: the body is the
    // communication id and the board id alone.
    PendingScoreRequest record;
    // The context is moved in first, so on the early returns below it is released along with the
    // record, without a result set.
    record.ctx = std::move(ctx);
    record.boardInfo = board_info;
    // The same checks in the same order as in SubmitScore, which cannot be used here because it
    // always writes a message length after the id.
    std::shared_ptr<LarkNet::LarkNetClient> client;
    {
        std::scoped_lock lock{usersMutex};
        const auto found = clients.find(user_id);
        if (found == clients.end()) {
            LOG_WARNING(ScoreLog, "GetBoardInfo: user_id={} not connected", user_id);
            return NpScore::ORBIS_NP_ERROR_SIGNED_OUT;
        }
        client = found->second;
    }
    if (!client->IsAuthenticated()) {
        LOG_WARNING(ScoreLog, "GetBoardInfo: user_id={} not authenticated", user_id);
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_NOT_AUTHENTICATED;
    }
    const std::string comm_id = GetNpCommId(service_label);
    if (!IsValidNpCommId(comm_id)) {
        LOG_ERROR(ScoreLog, "no valid NP Communication ID (npbind.dat missing or blank); rejecting request");
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    std::vector<u8> body(comm_id.begin(), comm_id.end());
    // Board 5 follows the id as 05 00 00 00.
    PutU32(body, board_id);
    record.command = static_cast<u16>(LarkNet::CommandType::GetBoardInfo);
    record.userId = user_id;
    record.client = client.get();
    // Declared outside the locked block so that the log line can be written after scoreMutex is
    // released.
    u64 packet_id = 0;
    {
        // Held over both steps, as in SubmitScore, so that the reply cannot overtake the record.
        std::scoped_lock lock{scoreMutex};
        packet_id = client->SubmitRequest(LarkNet::CommandType::GetBoardInfo, body);
        pendingScores.insert_or_assign(packet_id, std::move(record));
    }
    LOG_INFO(ScoreLog, "GetBoardInfo: user_id={} service_label={} board={} pkt_id={} com_id='{}'", user_id,
             service_label, board_id, packet_id, comm_id.c_str());
    return 0;
}

// The record carries the context alone, with no output pointers of the game.
s32 NpHandler::RecordScore(s32 user_id, s32 service_label, u32 board_id, s32 pc_id, s64 score, const char* comment,
                           u64 comment_len, const u8* game_info, u64 game_info_size, ScoreCtx ctx) {
    larknet::RecordScoreRequest message;
    message.set_board(board_id);
    message.set_pcid(pc_id);
    message.set_score(score);
    // Needs both a pointer and a length; otherwise the field is left unset in the message. The
    // text is taken by its length, so it needs no terminator.
    if (comment != nullptr && comment_len != 0) {
        message.set_comment(std::string(comment, comment_len));
    }
    if (game_info != nullptr && game_info_size != 0) {
        // Built from pointer and size, so zero bytes inside the game info are kept.
        message.set_gameinfo(std::string(reinterpret_cast<const char*>(game_info), game_info_size));
    }
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    u64 packet_id = 0;
    std::string comm_id;
    const s32 code = SubmitScore("RecordScore", user_id, service_label, 31, message.SerializeAsString(), nullptr, 0,
                                 std::move(record), &packet_id, &comm_id);
    if (code == 0) {
        // Logged on success only, because SubmitScore has already logged its refusals. A null
        // pointer is shown as length 0, matching what was sent.
        LOG_INFO(ScoreLog,
                 "RecordScore: user_id={} service_label={} board={} pcId={} score={} commentLen={} "
                 "gameInfoSize={} pkt_id={} com_id='{}'",
                 user_id, service_label, board_id, pc_id, score, comment != nullptr ? comment_len : 0,
                 game_info != nullptr ? game_info_size : 0, packet_id, comm_id.c_str());
    }
    return code;
}

// The game data travels as the raw tail after the message, not as a field in it. It is copied into
// the body before SubmitScore returns, so the caller's buffer is not needed afterwards.
s32 NpHandler::RecordGameData(s32 user_id, s32 service_label, u32 board_id, s32 pc_id, s64 score, const void* data,
                              u64 size, ScoreCtx ctx) {
    larknet::RecordScoreGameDataRequest message;
    message.set_board(board_id);
    message.set_pcid(pc_id);
    message.set_score(score);
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    u64 packet_id = 0;
    std::string comm_id;
    const s32 code = SubmitScore("RecordGameData", user_id, service_label, 32, message.SerializeAsString(), data,
                                 size, std::move(record), &packet_id, &comm_id);
    if (code == 0) {
        LOG_INFO(ScoreLog,
                 "RecordGameData: user_id={} service_label={} board={} pcId={} score={} dataSize={} pkt_id={} "
                 "com_id='{}'",
                 user_id, service_label, board_id, pc_id, score, size, packet_id, comm_id.c_str());
    }
    return code;
}

// data and total_size are kept in the record and passed to the writer when the reply comes, so
// they must stay valid until the request is finished or forgotten. recv_size is not sent to the
// server; it stays in the record as the size of the game's buffer.
s32 NpHandler::GetGameData(s32 user_id, s32 service_label, u32 board_id, const std::string& online_id, s32 pc_id,
                           void* data, u64 recv_size, u64* total_size, ScoreCtx ctx) {
    larknet::GetScoreGameDataRequest message;
    message.set_board(board_id);
    message.set_npid(online_id);
    message.set_pcid(pc_id);
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    record.data = data;
    record.recvSize = recv_size;
    record.totalSize = total_size;
    u64 packet_id = 0;
    std::string comm_id;
    const s32 code = SubmitScore("GetGameData", user_id, service_label, 33, message.SerializeAsString(), nullptr, 0,
                                 std::move(record), &packet_id, &comm_id);
    if (code == 0) {
        LOG_INFO(ScoreLog,
                 "GetGameData: user_id={} service_label={} board={} npId='{}' pcId={} recvSize={} pkt_id={} "
                 "com_id='{}'",
                 user_id, service_label, board_id, online_id, pc_id, recv_size, packet_id, comm_id.c_str());
    }
    return code;
}

s32 NpHandler::GetGameDataByAccountId(s32 user_id, s32 service_label, u32 board_id, u64 account_id, s32 pc_id,
                                      void* data, u64 recv_size, u64* total_size, ScoreCtx ctx) {
    larknet::GetScoreGameDataByAccountIdRequest message;
    message.set_board(board_id);
    // The message field is signed. The cast keeps all 64 bits, so an id with the top bit set
    // travels as a negative number, while the log line shows it unsigned.
    message.set_accountid(static_cast<s64>(account_id));
    message.set_pcid(pc_id);
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    record.data = data;
    record.recvSize = recv_size;
    record.totalSize = total_size;
    u64 packet_id = 0;
    std::string comm_id;
    const s32 code = SubmitScore("GetGameDataByAccountId", user_id, service_label, 38, message.SerializeAsString(),
                                 nullptr, 0, std::move(record), &packet_id, &comm_id);
    if (code == 0) {
        LOG_INFO(ScoreLog,
                 "GetGameDataByAccountId: user_id={} service_label={} board={} accountId={} pcId={} recvSize={} "
                 "pkt_id={} com_id='{}'",
                 user_id, service_label, board_id, account_id, pc_id, recv_size, packet_id, comm_id.c_str());
    }
    return code;
}

// Looks up named players. The names, the output arrays and their length all go into the record,
// because the reply is handled long after this call's arguments are gone.
s32 NpHandler::GetRankingByNpId(s32 user_id, s32 service_label, u32 board_id,
                                const std::vector<std::string>& online_ids, const std::vector<s32>& pc_ids,
                                OrbisNpScorePlayerRankData* rank_array, OrbisNpScoreComment* comment_array,
                                OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record,
                                ScoreCtx ctx) {
    // An empty pc_ids is allowed and means 0 for every player. Otherwise the two lists must pair
    // up: three names with two pc ids are refused before anything is sent, and without this check
    // the loop below would read past the end of pc_ids.
    if (!pc_ids.empty() && pc_ids.size() != online_ids.size()) {
        LOG_ERROR(ScoreLog, "GetRankingByNpId: pcIds size {} != npIds size {}", pc_ids.size(), online_ids.size());
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT;
    }
    larknet::GetScoreNpIdRequest message;
    message.set_board(board_id);
    for (std::size_t i = 0; i < online_ids.size(); ++i) {
        auto* entry = message.add_npidarray();
        entry->set_npid(online_ids[i]);
        entry->set_pcid(pc_ids.empty() ? 0 : pc_ids[i]);
    }
    // Comments and game info are requested only when the game gave an array to hold them.
    message.set_withcomment(comment_array != nullptr);
    message.set_withgameinfo(info_array != nullptr);
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    // The names are copied in request order, so the reply writer can still refer to them.
    record.npIds = online_ids;
    record.playerRankArray = rank_array;
    record.commentArray = comment_array;
    record.infoArray = info_array;
    record.lastSortDate = last_sort_date;
    record.totalRecord = total_record;
    // The number of names asked for, kept as the length of the game's arrays.
    record.arrayNum = online_ids.size();
    u64 packet_id = 0;
    std::string comm_id;
    const s32 code = SubmitScore("GetRankingByNpId", user_id, service_label, 36, message.SerializeAsString(),
                                 nullptr, 0, std::move(record), &packet_id, &comm_id);
    if (code == 0) {
        LOG_INFO(ScoreLog,
                 "GetRankingByNpId: user_id={} service_label={} board={} npIdCount={} withPcId={} withComment={} "
                 "withGameInfo={} pkt_id={} com_id='{}'",
                 user_id, service_label, board_id, online_ids.size(), !pc_ids.empty(), comment_array != nullptr,
                 info_array != nullptr, packet_id, comm_id.c_str());
    }
    return code;
}

// Shared by the four range and friends calls. Each of them passes one of rank_array and
// a_rank_array and null for the other, which tells the reply writer which record layout the game
// expects. op is the name of the public call, so log lines show what the game called.
s32 NpHandler::SendRanking(const char* op, bool friends, s32 user_id, s32 service_label, u32 board_id,
                           u32 start_rank, bool include_self, u32 count, OrbisNpScoreRankData* rank_array,
                           OrbisNpScoreRankDataA* a_rank_array, OrbisNpScoreComment* comment_array,
                           OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record, ScoreCtx ctx) {
    std::string message;
    // start_rank is used only for a range and include_self only for friends; the wrappers pass 0
    // or false for the one that does not apply.
    if (friends) {
        larknet::GetScoreFriendsRequest request;
        request.set_board(board_id);
        request.set_includeself(include_self);
        request.set_arraynum(count);
        request.set_withcomment(comment_array != nullptr);
        request.set_withgameinfo(info_array != nullptr);
        message = request.SerializeAsString();
    } else {
        larknet::GetScoreRangeRequest request;
        request.set_board(board_id);
        request.set_startrank(start_rank);
        request.set_numranks(count);
        request.set_withcomment(comment_array != nullptr);
        request.set_withgameinfo(info_array != nullptr);
        message = request.SerializeAsString();
    }
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    record.rankArray = rank_array;
    record.aRankArray = a_rank_array;
    record.commentArray = comment_array;
    record.infoArray = info_array;
    record.lastSortDate = last_sort_date;
    record.totalRecord = total_record;
    // The count that was asked for is also the length of the game's arrays, kept here to bound the
    // writing of the reply.
    record.arrayNum = count;
    u64 packet_id = 0;
    std::string comm_id;
    // The command has to match the message built above: 35 for friends, 34 for a range.
    const s32 code = SubmitScore(op, user_id, service_label, friends ? 35 : 34, message, nullptr, 0,
                                 std::move(record), &packet_id, &comm_id);
    if (code != 0) {
        return code;
    }
    if (friends) {
        LOG_INFO(ScoreLog,
                 "{}: user_id={} service_label={} board={} includeSelf={} arrayNum={} withComment={} "
                 "withGameInfo={} pkt_id={} com_id='{}'",
                 op, user_id, service_label, board_id, include_self, count, comment_array != nullptr,
                 info_array != nullptr, packet_id, comm_id.c_str());
    } else {
        LOG_INFO(ScoreLog,
                 "{}: user_id={} service_label={} board={} startRank={} numRanks={} withComment={} "
                 "withGameInfo={} pkt_id={} com_id='{}'",
                 op, user_id, service_label, board_id, start_rank, count, comment_array != nullptr,
                 info_array != nullptr, packet_id, comm_id.c_str());
    }
    return 0;
}

// Fills the plain rank records; the slot for the A layout is null.
s32 NpHandler::GetRankingByRange(s32 user_id, s32 service_label, u32 board_id, u32 start_rank, u32 num_ranks,
                                 OrbisNpScoreRankData* rank_array, OrbisNpScoreComment* comment_array,
                                 OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record,
                                 ScoreCtx ctx) {
    return SendRanking("GetRankingByRange", false, user_id, service_label, board_id, start_rank, false, num_ranks,
                       rank_array, nullptr, comment_array, info_array, last_sort_date, total_record, std::move(ctx));
}

// The same request to the server as GetRankingByRange; only the record layout filled from the
// reply differs.
s32 NpHandler::GetRankingByRangeA(s32 user_id, s32 service_label, u32 board_id, u32 start_rank, u32 num_ranks,
                                  OrbisNpScoreRankDataA* rank_array, OrbisNpScoreComment* comment_array,
                                  OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record,
                                  ScoreCtx ctx) {
    return SendRanking("GetRankingByRangeA", false, user_id, service_label, board_id, start_rank, false, num_ranks,
                       nullptr, rank_array, comment_array, info_array, last_sort_date, total_record, std::move(ctx));
}

// A friends list has no starting rank, so 0 is passed in its place.
s32 NpHandler::GetFriendsRanking(s32 user_id, s32 service_label, u32 board_id, bool include_self, u32 array_num,
                                 OrbisNpScoreRankData* rank_array, OrbisNpScoreComment* comment_array,
                                 OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record,
                                 ScoreCtx ctx) {
    return SendRanking("GetFriendsRanking", true, user_id, service_label, board_id, 0, include_self, array_num,
                       rank_array, nullptr, comment_array, info_array, last_sort_date, total_record, std::move(ctx));
}

// As GetFriendsRanking, with the output array in the A slot.
s32 NpHandler::GetFriendsRankingA(s32 user_id, s32 service_label, u32 board_id, bool include_self, u32 array_num,
                                  OrbisNpScoreRankDataA* rank_array, OrbisNpScoreComment* comment_array,
                                  OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record,
                                  ScoreCtx ctx) {
    return SendRanking("GetFriendsRankingA", true, user_id, service_label, board_id, 0, include_self, array_num,
                       nullptr, rank_array, comment_array, info_array, last_sort_date, total_record, std::move(ctx));
}

// The account id form of GetRankingByNpId, with its own player record layout. The ids themselves
// are not kept in the record, only their number.
s32 NpHandler::GetRankingByAccountId(s32 user_id, s32 service_label, u32 board_id,
                                     const std::vector<u64>& account_ids, const std::vector<s32>& pc_ids,
                                     OrbisNpScorePlayerRankDataA* rank_array, OrbisNpScoreComment* comment_array,
                                     OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record,
                                     ScoreCtx ctx) {
    larknet::GetScoreAccountIdRequest message;
    message.set_board(board_id);
    for (std::size_t i = 0; i < account_ids.size(); ++i) {
        auto* entry = message.add_accountidarray();
        entry->set_accountid(static_cast<s64>(account_ids[i]));
        // Lists of different length are accepted here, unlike in GetRankingByNpId. Three accounts
        // with pc_ids {1} are sent with 1, 0 and 0, and surplus pc ids are ignored.
        entry->set_pcid(i < pc_ids.size() ? pc_ids[i] : 0);
    }
    message.set_withcomment(comment_array != nullptr);
    message.set_withgameinfo(info_array != nullptr);
    PendingScoreRequest record;
    record.ctx = std::move(ctx);
    record.aPlayerRankArray = rank_array;
    record.commentArray = comment_array;
    record.infoArray = info_array;
    record.lastSortDate = last_sort_date;
    record.totalRecord = total_record;
    record.arrayNum = account_ids.size();
    u64 packet_id = 0;
    std::string comm_id;
    const s32 code = SubmitScore("GetRankingByAccountId", user_id, service_label, 37, message.SerializeAsString(),
                                 nullptr, 0, std::move(record), &packet_id, &comm_id);
    if (code == 0) {
        LOG_INFO(ScoreLog,
                 "GetRankingByAccountId: user_id={} service_label={} board={} accountIdCount={} withComment={} "
                 "withGameInfo={} pkt_id={} com_id='{}'",
                 user_id, service_label, board_id, account_ids.size(), comment_array != nullptr,
                 info_array != nullptr, packet_id, comm_id.c_str());
    }
    return code;
}

// Entry for the client's replies, sorted by command number: 100 to 200, both ends included, belong
// to matching and the rest are treated as score replies. A matching reply that nobody waits for is
// only logged.
void NpHandler::OnAsyncReply(s32 user_id, u16 command, u64 packet_id, u8 error, const std::vector<u8>& payload) {
    if (command >= 100 && command <= 200) {
        if (!Libraries::Np::NpMatching2::OnMatchingReply(static_cast<LarkNet::CommandType>(command), packet_id,
                                                         error, payload)) {
            LOG_DEBUG(ScoreLog, "user_id={} reply cmd={} pkt_id={} error={} has no request waiting", user_id,
                      command, packet_id, error);
        }
        return;
    }
    OnScoreReply(user_id, command, packet_id, error, payload);
}

// Each record is used at most once, since it leaves the map before anything else happens. From
// there every path with a context ends it: with the server's error, with BAD_RESPONSE, or through
// Complete.
void NpHandler::OnScoreReply(s32 user_id, u16 command, u64 packet_id, u8 error, const std::vector<u8>& payload) {
    PendingScoreRequest record;
    {
        std::scoped_lock lock{scoreMutex};
        const auto found = pendingScores.find(packet_id);
        if (found == pendingScores.end()) {
            // Also the reply of a request that was aborted or deleted, or went
            // out on a client since replaced: its record went with it.
            LOG_DEBUG(ScoreLog, "OnScoreReply: no pending request for pkt_id={} cmd={}", packet_id, command);
            return;
        }
        // Moved out so that the lock can be released before decoding and before the context is
        // called. The local record also holds the shared context for the rest of this method.
        record = std::move(found->second);
        pendingScores.erase(found);
    }
    // With no context there is nobody to tell and no lock to write under, so the reply is dropped.
    if (!record.ctx) {
        return;
    }
    // Tested before the command and the payload, so an error reply does not need a body that can
    // be decoded.
    if (error != 0) {
        const s32 code = ServerErrorCode(error);
        LOG_WARNING(ScoreLog, "OnScoreReply: user_id={} pkt_id={} cmd={} server_error={} → orbis_err={:#x}",
                    user_id, packet_id, command, error, static_cast<u32>(code));
        record.ctx->SetResult(code);
        return;
    }
    // Decoded before anything is written; the writes run under the request's
    // own lock and only while it is open.
    if (command < 30 || command > 38) {
        LOG_WARNING(ScoreLog, "OnScoreReply: unexpected cmd={} pkt_id={}", command, packet_id);
        record.ctx->SetResult(NpScore::ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE);
        return;
    }
    // Decoding works on the payload alone and fills a local value. A malformed reply therefore
    // fails as a whole, with the game's buffers as they were.
    const ScoreReply reply = DecodeScoreReply(command, payload);
    if (!reply.ok) {
        record.ctx->SetResult(NpScore::ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE);
        return;
    }
    NpScore::ScoreRequestCtx& ctx = *record.ctx;
    // The writer's return value goes to Complete as the outcome of the request. False means the
    // request had already finished, for instance by an abort that came after the record was taken
    // from the map.
    const bool completed = ctx.Complete([&] { return WriteScoreReply(reply, record, ctx.tmpRank, user_id, packet_id); });
    if (!completed) {
        LOG_DEBUG(ScoreLog, "OnScoreReply: pkt_id={} cmd={} arrived for a finished request; nothing written",
                  packet_id, command);
    }
}

// Sets no result on the context; the caller ends the request itself. A reply that comes later
// finds no record and is only logged.
void NpHandler::ForgetScoreRequest(const NpScore::ScoreRequestCtx* ctx) {
    // Declared outside the locked block on purpose: the records, and perhaps the last reference to
    // a context, are destroyed after scoreMutex is released, so no destructor runs under it.
    std::vector<PendingScoreRequest> gone;
    {
        std::scoped_lock lock{scoreMutex};
        for (auto it = pendingScores.begin(); it != pendingScores.end();) {
            // Compared by address, and the scan goes on after a match, so several records of one
            // context are all removed.
            if (it->second.ctx.get() == ctx) {
                gone.push_back(std::move(it->second));
                // erase returns the next element, so the iterator moves on only in the other
                // branch; moving it here as well would skip a record.
                it = pendingScores.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// For a client that is going away. Requests of other clients stay in the map, as the match is by
// the address stored when the request was sent.
void NpHandler::DropScoreRequestsOf(const LarkNet::LarkNetClient* client) {
    std::vector<PendingScoreRequest> gone;
    {
        std::scoped_lock lock{scoreMutex};
        for (auto it = pendingScores.begin(); it != pendingScores.end();) {
            if (it->second.client == client) {
                gone.push_back(std::move(it->second));
                it = pendingScores.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their replies can no longer come: the requests fail rather than wait
    // for good.
    for (PendingScoreRequest& record : gone) {
        // Runs after the lock is released, because setting a result calls into the context. The
        // records are already out of the map, so a late reply cannot reach them meanwhile.
        if (record.ctx) {
            LOG_DEBUG(ScoreLog, "score request cmd={} dropped with its client", record.command);
            record.ctx->SetResult(NpScore::ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE);
        }
    }
}

// Requests sent and still without a reply, over all users. The number can be out of date as soon
// as the lock is released.
std::size_t NpHandler::PendingScoreCount() const {
    std::scoped_lock lock{scoreMutex};
    return pendingScores.size();
}

} // namespace Libraries::Np
