/*
 * Turns the raw body of a score reply into the game's own records in two steps. DecodeScoreReply
 * checks the length prefix and parses the body into a ScoreReply without touching game memory;
 * WriteScoreReply then copies that into whichever output pointers the pending request holds and
 * returns the request's result code. The order matters, because the second step trusts the ok flag
 * and the sizes set by the first. Ranking replies go through one of two fillers: one keeps each
 * answer at the position of its question, the other closes the gaps. The payload must outlive both
 * steps, since a blob is borrowed from it.
 */
#include "emulator/core/libraries/np/np_score_reply.h"

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"

namespace Libraries::Np {

namespace {

constexpr const char* ReplyLog = "NpHandler";

// Names only the commands whose log lines are built from a label. Commands 31 and 32 get "?" here,
// which does not show, as their own log lines spell the name out.
const char* ReplyLabel(u16 command) {
    switch (command) {
    case 30:
        return "GetBoardInfos";
    case 33:
        return "GetScoreData";
    case 34:
        return "GetScoreRange";
    case 35:
        return "GetScoreFriends";
    case 36:
        return "GetScoreNpid";
    case 37:
        return "GetScoreAccountId";
    case 38:
        return "GetScoreGameDataByAccId";
    default:
        return "?";
    }
}

// Reads a little-endian u32: bytes 2C 01 00 00 give 0x12C, or 300. There is no size check, so
// callers must first make sure of four bytes. Each byte is widened before its shift, because a u8
// would promote to signed int and a top byte of 0x80 or more would not fit after shifting by 24.
u32 FirstWord(const std::vector<u8>& payload) {
    return static_cast<u32>(payload[0]) | (static_cast<u32>(payload[1]) << 8) |
           (static_cast<u32>(payload[2]) << 16) | (static_cast<u32>(payload[3]) << 24);
}

// Fills the part that all four rank record types share. Reserved and padding bytes are not written
// and keep what the caller's buffer held.
void WriteRank(OrbisNpScoreRankData& out, const larknet::ScoreRankData& in) {
    const std::size_t len = std::min<std::size_t>(in.npid().size(), 16);
    std::memcpy(out.npId.handle.data, in.npid().data(), len);
    // An id shorter than the field is closed right after its text: "bob" puts the zero at index 3.
    // An id that fills the field has no room for one and relies on term below.
    if (len < sizeof(out.npId.handle.data)) {
        out.npId.handle.data[len] = '\0';
    }
    out.npId.handle.term = '\0';
    out.pcId = in.pcid();
    // The reply carries one rank, so the serial, current and highest rank all receive the same
    // number; highestRank is no separate record of a past best.
    out.serialRank = in.rank();
    out.rank = in.rank();
    out.highestRank = in.rank();
    out.hasGameData = in.hasgamedata() ? 1 : 0;
    out.scoreValue = in.score();
    out.recordDate = in.recorddate();
}

// Takes two indexes because the row may move: from is the position in the reply, to the position
// in the game's arrays. A reply with fewer comments or infos than ranks leaves the remaining
// records untouched.
void WriteExtras(const larknet::GetScoreResponse& response, int from, std::size_t to,
                 OrbisNpScoreComment* comments, OrbisNpScoreGameInfo* infos) {
    if (comments != nullptr && from < response.commentarray_size()) {
        const std::string& text = response.commentarray(from);
        // Copies at most 63 bytes, so the last byte of the 64-byte record is never written here.
        // No terminator is added; the text's end relies on the record arriving zeroed.
        std::memcpy(comments[to].utf8Comment, text.data(), std::min<std::size_t>(text.size(), 63));
    }
    if (infos != nullptr && from < response.infoarray_size()) {
        const std::string& data = response.infoarray(from).data();
        const std::size_t len = std::min<std::size_t>(data.size(), sizeof(infos[to].data));
        std::memcpy(infos[to].data, data.data(), len);
        // Records the copied length, not the sent one: 200 bytes of data are cut to 189 and
        // infoSize says 189.
        infos[to].infoSize = len;
    }
}

// Keeps answers lined up with questions: slot i belongs to requested id i, and a player without an
// entry leaves a hole. For replies "a", "", "c" to three ids, slots 0 and 2 are filled and the
// result is 2, so the result is a count and not the end of the used range; callers must look at
// hasData.
template <typename Player, typename WriteOne>
int FillPositional(const char* name, const larknet::GetScoreResponse& response, u64 requested, Player* out,
                   OrbisNpScoreComment* comments, OrbisNpScoreGameInfo* infos, WriteOne write_one) {
    const u64 entries = static_cast<u64>(response.rankarray_size());
    if (entries != requested) {
        LOG_WARNING(ReplyLog,
                    "{}: response count {} != request count {} — will fill up to min() and leave extras at "
                    "hasData=0",
                    name, entries, requested);
    }
    int count = 0;
    // Bounds both sides: the reply cannot run past the game's array, nor the loop past the reply.
    // With 5 requested and 3 received, slots 3 and 4 are not written.
    const u64 n = std::min(entries, requested);
    for (u64 i = 0; i < n; ++i) {
        const larknet::ScoreRankData& entry = response.rankarray(static_cast<int>(i));
        if (entry.npid().empty()) {
            continue;
        }
        out[i].hasData = 1;
        write_one(out[i], entry);
        WriteExtras(response, static_cast<int>(i), i, comments, infos);
        ++count;
    }
    return count;
}

// Packs the rows that have an id to the front, so the result is also the end of the used range.
// With "a", "", "c" and arrayNum 2, "c" lands in slot 1 and the result is 2.
template <typename Rank, typename WriteOne>
int FillCompacting(const char* name, const larknet::GetScoreResponse& response, u64 arrayNum, Rank* out,
                   OrbisNpScoreComment* comments, OrbisNpScoreGameInfo* infos, WriteOne write_one) {
    if (response.rankarray_size() == 0 || arrayNum == 0) {
        return 0;
    }
    u64 j = 0;
    for (int i = 0; i < response.rankarray_size() && j < arrayNum; ++i) {
        const larknet::ScoreRankData& entry = response.rankarray(i);
        if (entry.npid().empty()) {
            continue;
        }
        write_one(out[j], entry, name, i, j);
        // The comment and info are read at the reply's index i but stored at j, so they stay with
        // their rank once an empty row has been skipped.
        WriteExtras(response, i, j, comments, infos);
        ++j;
    }
    return static_cast<int>(j);
}

} // namespace

// Only the number of npIds is used; the ids in the reply are not compared with them, so matching
// rests on the reply keeping the request's order.
int FillRankArrayFromProto(const larknet::GetScoreResponse& response, const std::vector<std::string>& npIds,
                           OrbisNpScorePlayerRankData* rankArray, OrbisNpScoreComment* commentArray,
                           OrbisNpScoreGameInfo* infoArray) {
    return FillPositional("FillRankArrayFromProto", response, npIds.size(), rankArray, commentArray, infoArray,
                          [](OrbisNpScorePlayerRankData& out, const larknet::ScoreRankData& in) {
                              WriteRank(out.rankData, in);
                          });
}

int FillPlayerRankArrayAFromProto(const larknet::GetScoreResponse& response, u64 requested,
                                  OrbisNpScorePlayerRankDataA* rankArray, OrbisNpScoreComment* commentArray,
                                  OrbisNpScoreGameInfo* infoArray) {
    return FillPositional("FillPlayerRankArrayAFromProto", response, requested, rankArray, commentArray, infoArray,
                          [](OrbisNpScorePlayerRankDataA& out, const larknet::ScoreRankData& in) {
                              WriteRank(out.rankData.base, in);
                              out.rankData.accountId = static_cast<u64>(in.accountid());
                          });
}

int FillPlainRankArrayFromProto(const larknet::GetScoreResponse& response, u64 arrayNum,
                                OrbisNpScoreRankData* rankArray, OrbisNpScoreComment* commentArray,
                                OrbisNpScoreGameInfo* infoArray) {
    return FillCompacting("FillPlainRankArrayFromProto", response, arrayNum, rankArray, commentArray, infoArray,
                          [](OrbisNpScoreRankData& out, const larknet::ScoreRankData& in, const char*, int i,
                             u64 j) {
                              WriteRank(out, in);
                              LOG_INFO(ReplyLog,
                                       "FillPlainRankArrayFromProto: out[{}] (resp[{}]) npid='{}' (len={}) "
                                       "rank={} score={}",
                                       j, i, in.npid(), in.npid().size(), in.rank(), in.score());
                          });
}

int FillPlainRankArrayAFromProto(const larknet::GetScoreResponse& response, u64 arrayNum,
                                 OrbisNpScoreRankDataA* rankArray, OrbisNpScoreComment* commentArray,
                                 OrbisNpScoreGameInfo* infoArray) {
    return FillCompacting("FillPlainRankArrayAFromProto", response, arrayNum, rankArray, commentArray, infoArray,
                          [](OrbisNpScoreRankDataA& out, const larknet::ScoreRankData& in, const char*, int i,
                             u64 j) {
                              WriteRank(out.base, in);
                              out.accountId = static_cast<u64>(in.accountid());
                              LOG_INFO(ReplyLog,
                                       "FillPlainRankArrayAFromProto: out[{}] (resp[{}]) npid='{}' (len={}) "
                                       "rank={} score={} accountId={}",
                                       j, i, in.npid(), in.npid().size(), in.rank(), in.score(), in.accountid());
                          });
}

// The reply's ok flag is set only on the paths that succeed; every early return leaves it at its
// default, and WriteScoreReply turns a reply that is not ok into a bad-response error.
ScoreReply DecodeScoreReply(u16 command, const std::vector<u8>& payload) {
    ScoreReply reply;
    reply.command = command;
    switch (command) {
    case 31:
        // The rank is optional: a body under four bytes still counts as success, only without
        // has_first.
        if (payload.size() >= 4) {
            reply.first = FirstWord(payload);
            reply.has_first = true;
        }
        reply.ok = true;
        return reply;
    case 32:
        reply.ok = true;
        return reply;
    case 30:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 38:
        break;
    default:
        return reply;
    }
    const char* label = ReplyLabel(command);
    if (payload.size() < 4) {
        LOG_ERROR(ReplyLog, "OnScoreReply: {} body too small ({})", label, payload.size());
        return reply;
    }
    const u32 length = FirstWord(payload);
    // The sum is done in 64 bits because a length of 0xFFFFFFFF plus 4 would wrap to 3 in 32 bits
    // and pass. In a 10-byte payload a length of 6 fits and 7 is refused; bytes beyond the stated
    // length are ignored.
    if (static_cast<u64>(length) + 4 > payload.size()) {
        if (command == 33 || command == 38) {
            LOG_ERROR(ReplyLog, "OnScoreReply: {} blob size {} exceeds body size {}", label, length, payload.size());
        } else {
            LOG_ERROR(ReplyLog, "OnScoreReply: {} proto size {} exceeds body size {}", label, length,
                      payload.size());
        }
        return reply;
    }
    const u8* body = payload.data() + 4;
    if (command == 33 || command == 38) {
        reply.first = length;
        reply.has_first = true;
        // Points into the payload without copying, so the vector must stay alive and unchanged
        // until WriteScoreReply has copied the bytes out.
        reply.blob = body;
        reply.ok = true;
        return reply;
    }
    const bool parsed = command == 30 ? reply.board.ParseFromArray(body, static_cast<int>(length))
                                      : reply.response.ParseFromArray(body, static_cast<int>(length));
    if (!parsed) {
        LOG_ERROR(ReplyLog, "OnScoreReply: {} proto parse failed", label);
        return reply;
    }
    reply.ok = true;
    return reply;
}

// Returns one s32 in three forms: a negative error code, 0 for success, or for rankings the number
// of rows written. It takes no lock itself, so the caller must keep the game's buffers valid for
// the whole call. Null output pointers are skipped and do not turn the result into an error.
s32 WriteScoreReply(const ScoreReply& reply, const NpHandler::PendingScoreRequest& record, u32* tmp_rank,
                    s32 user_id, u64 packet_id) {
    // Comes before any write, so a malformed reply leaves the game's buffers as they were.
    if (!reply.ok) {
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE;
    }
    const char* label = ReplyLabel(reply.command);
    switch (reply.command) {
    case 30:
        if (record.boardInfo != nullptr) {
            record.boardInfo->rankLimit = reply.board.ranklimit();
            record.boardInfo->updateMode = reply.board.updatemode();
            record.boardInfo->sortMode = reply.board.sortmode();
            record.boardInfo->uploadNumLimit = reply.board.uploadnumlimit();
            record.boardInfo->uploadSizeLimit = reply.board.uploadsizelimit();
        }
        LOG_INFO(ReplyLog,
                 "OnScoreReply: GetBoardInfos user_id={} pkt_id={} rankLimit={} updateMode={} sortMode={} "
                 "uploadNumLimit={} uploadSizeLimit={}",
                 user_id, packet_id, reply.board.ranklimit(), reply.board.updatemode(), reply.board.sortmode(),
                 reply.board.uploadnumlimit(), reply.board.uploadsizelimit());
        return 0;
    case 31:
        if (tmp_rank != nullptr && reply.has_first) {
            *tmp_rank = reply.first;
            LOG_INFO(ReplyLog, "OnScoreReply: RecordScore user_id={} pkt_id={} rank={}", user_id, packet_id,
                     reply.first);
        }
        return 0;
    case 32:
        LOG_INFO(ReplyLog, "OnScoreReply: RecordScoreData user_id={} pkt_id={} ok", user_id, packet_id);
        return 0;
    case 33:
    case 38: {
        // totalSize gets the full stored size even when less is copied. For 5000 stored bytes and
        // a recvSize of 1024, the game receives 1024 bytes, reads 5000 in totalSize, and the
        // result is still 0. A null data pointer or zero recvSize thus works as a plain size
        // query, with no truncation warning.
        const u64 stored = reply.first;
        if (record.totalSize != nullptr) {
            *record.totalSize = stored;
        }
        if (record.data != nullptr && record.recvSize != 0) {
            std::memcpy(record.data, reply.blob, static_cast<std::size_t>(std::min(record.recvSize, stored)));
            if (record.recvSize < stored) {
                LOG_WARNING(ReplyLog, "OnScoreReply: {} truncated user_id={} pkt_id={} stored={} recv={}", label,
                            user_id, packet_id, stored, record.recvSize);
            }
        }
        LOG_INFO(ReplyLog, "OnScoreReply: {} user_id={} pkt_id={} storedSize={} recvSize={}", label, user_id,
                 packet_id, stored, record.recvSize);
        return 0;
    }
    case 34:
    case 35:
    case 36:
    case 37: {
        int found = 0;
        // Command 36 is bounded by the ids kept in the record, command 37 by arrayNum; both keep
        // positions. Commands 34 and 35 pack their rows, and aRankArray wins if both array
        // pointers are set. With no matching array, found stays 0.
        if (reply.command == 36) {
            if (record.playerRankArray != nullptr) {
                found = FillRankArrayFromProto(reply.response, record.npIds, record.playerRankArray,
                                               record.commentArray, record.infoArray);
            }
        } else if (reply.command == 37) {
            if (record.aPlayerRankArray != nullptr) {
                found = FillPlayerRankArrayAFromProto(reply.response, record.arrayNum, record.aPlayerRankArray,
                                                      record.commentArray, record.infoArray);
            }
        } else if (record.aRankArray != nullptr) {
            found = FillPlainRankArrayAFromProto(reply.response, record.arrayNum, record.aRankArray,
                                                 record.commentArray, record.infoArray);
        } else if (record.rankArray != nullptr) {
            found = FillPlainRankArrayFromProto(reply.response, record.arrayNum, record.rankArray,
                                                record.commentArray, record.infoArray);
        }
        // Written whatever found is, so an empty page still reports the board's date and total.
        // totalRecord comes straight from the reply and may be larger than the rows returned.
        if (record.lastSortDate != nullptr) {
            *record.lastSortDate = reply.response.lastsortdate();
        }
        if (record.totalRecord != nullptr) {
            *record.totalRecord = reply.response.totalrecord();
        }
        if (reply.command == 36 || reply.command == 37) {
            LOG_INFO(ReplyLog, "OnScoreReply: {} user_id={} pkt_id={} found={}/{} totalRecord={}", label, user_id,
                     packet_id, found, record.arrayNum, reply.response.totalrecord());
        } else {
            LOG_INFO(ReplyLog, "OnScoreReply: {} user_id={} pkt_id={} found={}/{} totalRecord={}{}", label, user_id,
                     packet_id, found, record.arrayNum, reply.response.totalrecord(),
                     record.aRankArray != nullptr ? " (A-variant)" : "");
        }
        return found;
    }
    default:
        return NpScore::ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE;
    }
}

} // namespace Libraries::Np
