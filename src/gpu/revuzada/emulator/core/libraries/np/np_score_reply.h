#pragma once

// Reading the online service's score replies (commands 30 to 38) into the
// game's records: a reply is read whole first (a malformed one writes
// nothing), then written only within the arrays and sizes the game gave.

#include <string>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/larknet/schema/larknet.pb.h"

namespace Libraries::Np {

/// A reply read and checked, not yet written anywhere.
struct ScoreReply {
    u16 command = 0;
    bool ok = false;
    u32 first = 0;          ///< 31: the rank; 33 and 38: the data's total size
    bool has_first = false;
    const u8* blob = nullptr;  ///< 33 and 38: the data that follows
    larknet::BoardInfo board;
    larknet::GetScoreResponse response;
};

/// Reads the payload of an error-free reply; ok false (and the reason logged)
/// when it is malformed or the command is not a score command.
ScoreReply DecodeScoreReply(u16 command, const std::vector<u8>& payload);

/// Writes a read reply into what the record names; returns the request's
/// result. tmp_rank is the request's temporary-rank destination.
s32 WriteScoreReply(const ScoreReply& reply, const NpHandler::PendingScoreRequest& record, u32* tmp_rank,
                    s32 user_id, u64 packet_id);

int FillRankArrayFromProto(const larknet::GetScoreResponse& response, const std::vector<std::string>& npIds,
                           OrbisNpScorePlayerRankData* rankArray, OrbisNpScoreComment* commentArray,
                           OrbisNpScoreGameInfo* infoArray);
int FillPlayerRankArrayAFromProto(const larknet::GetScoreResponse& response, u64 requested,
                                  OrbisNpScorePlayerRankDataA* rankArray, OrbisNpScoreComment* commentArray,
                                  OrbisNpScoreGameInfo* infoArray);
int FillPlainRankArrayFromProto(const larknet::GetScoreResponse& response, u64 arrayNum,
                                OrbisNpScoreRankData* rankArray, OrbisNpScoreComment* commentArray,
                                OrbisNpScoreGameInfo* infoArray);
int FillPlainRankArrayAFromProto(const larknet::GetScoreResponse& response, u64 arrayNum,
                                 OrbisNpScoreRankDataA* rankArray, OrbisNpScoreComment* commentArray,
                                 OrbisNpScoreGameInfo* infoArray);

} // namespace Libraries::Np
