#pragma once

// The score library's records as the game lays them out, and its request
// record: the one completion a synchronous call waits on and an asynchronous
// call polls. Shared by the library and the NP handler's reply road.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "common/types.h"
#include "emulator/core/libraries/np/np_types.h"

namespace Libraries::Np {

struct OrbisNpScoreComment {
    char utf8Comment[64];
};
static_assert(sizeof(OrbisNpScoreComment) == 64);

struct OrbisNpScoreGameInfo {
    u64 infoSize;
    u8 data[189];
    u8 pad[3];
};
static_assert(sizeof(OrbisNpScoreGameInfo) == 200);

struct OrbisNpScoreRankData {
    OrbisNpId npId;
    u8 reserved[52];
    s32 pcId;
    u32 serialRank;
    u32 rank;
    u32 highestRank;
    s32 hasGameData;
    u8 pad0[4];
    s64 scoreValue;
    u64 recordDate;
};
static_assert(sizeof(OrbisNpScoreRankData) == 128);
static_assert(offsetof(OrbisNpScoreRankData, pcId) == 88);
static_assert(offsetof(OrbisNpScoreRankData, scoreValue) == 112);

struct OrbisNpScoreRankDataA {
    OrbisNpScoreRankData base;
    u64 accountId;
    u8 reserved[8];
};
static_assert(sizeof(OrbisNpScoreRankDataA) == 144);

struct OrbisNpScorePlayerRankData {
    s32 hasData;
    u8 pad0[4];
    OrbisNpScoreRankData rankData;
};
static_assert(sizeof(OrbisNpScorePlayerRankData) == 136);

struct OrbisNpScorePlayerRankDataA {
    s32 hasData;
    u8 pad0[4];
    OrbisNpScoreRankDataA rankData;
};
static_assert(sizeof(OrbisNpScorePlayerRankDataA) == 152);

struct OrbisNpScoreBoardInfo {
    u32 rankLimit;
    u32 updateMode;
    u32 sortMode;
    u32 uploadNumLimit;
    u64 uploadSizeLimit;
};
static_assert(sizeof(OrbisNpScoreBoardInfo) == 24);

struct OrbisNpScoreNpIdPcId {
    OrbisNpId npId;
    s32 pcId;
    u8 pad[4];
};
static_assert(sizeof(OrbisNpScoreNpIdPcId) == 44);

struct OrbisNpScoreAccountIdPcId {
    u64 accountId;
    s32 pcId;
    u8 pad[4];
};
static_assert(sizeof(OrbisNpScoreAccountIdPcId) == 16);

struct OrbisNpScoreGetFriendRankingOptParam {
    u64 size;
    u32* startSerialRank;
    u8 reserved[8];
};
static_assert(sizeof(OrbisNpScoreGetFriendRankingOptParam) == 24);

namespace NpScore {

constexpr s32 ORBIS_NP_ERROR_SIGNED_OUT = static_cast<s32>(0x80550006);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INVALID_ARGUMENT = static_cast<s32>(0x80550704);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_NOT_AUTHENTICATED = static_cast<s32>(0x80550705);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_OBJECTS = static_cast<s32>(0x80550706);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_ABORTED = static_cast<s32>(0x80550707);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_BAD_RESPONSE = static_cast<s32>(0x80550708);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INSUFFICIENT_ARGUMENT = static_cast<s32>(0x8055070C);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INVALID_ID = static_cast<s32>(0x8055070E);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_INVALID_ALIGNMENT = static_cast<s32>(0x80550714);
constexpr s32 ORBIS_NP_COMMUNITY_ERROR_TOO_MANY_NPID = static_cast<s32>(0x80550719);

/// One request: its completion, and what the reply road reads.
struct ScoreRequestCtx {
    std::mutex mutex;
    std::condition_variable cv;
    s32 result = 0;
    bool done = false;
    s32 titleCtxId = 0;
    s32 userId = -1;
    s32 pcId = 0;
    u32* tmpRank = nullptr;

    /// Completes the request once; a later completion changes nothing.
    void SetResult(s32 code) {
        Complete([code] { return code; });
    }

    /// Completes the request with what the writer returns, run under the
    /// request's lock only while the request is still open: an abort on
    /// another thread either comes first (and the writer never runs) or
    /// waits until the writer has finished with the game's buffers.
    template <typename Writer>
    bool Complete(Writer&& writer) {
        {
            std::scoped_lock lock{mutex};
            if (done) {
                return false;
            }
            result = writer();
            done = true;
        }
        cv.notify_all();
        return true;
    }

    s32 Wait() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [this] { return done; });
        return result;
    }

    bool IsDone() {
        std::scoped_lock lock{mutex};
        return done;
    }
};

} // namespace NpScore

} // namespace Libraries::Np
