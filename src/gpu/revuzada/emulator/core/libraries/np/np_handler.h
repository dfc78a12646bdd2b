#pragma once

// NpHandler: the process's network-platform account. It signs the one local
// user in to the online service (through the peer transport's server link and
// the loopback RPC bridge), keeps the signed-in state the NP libraries report,
// notices dropped connections and reconnects, and answers identity questions.
// All log lines go under the class "NpHandler"; the password and the token
// are never written to a log.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/libraries/np/np_score/np_score_types.h"
#include "emulator/core/libraries/np/np_types.h"
#include "emulator/larknet/client.h"

namespace Libraries::Np {

/// True when the text is not empty and holds a non-NUL character.
bool IsValidNpCommId(const std::string& text);

class NpHandler {
public:
    using Clock = std::chrono::steady_clock;
    using StateCallback = std::function<void(s32 user_id, NpManager::OrbisNpState state)>;

    /// The three calls of the peer transport a sign-in makes; the process's
    /// own by default.
    struct NetCalls {
        bool (*ensure_transport)() = nullptr;
        void (*configure_link)(u32 server_ipv4, u16 port, std::string member_name,
                               std::string account_secret, std::string_view server_key) = nullptr;
        int (*start_bridge)() = nullptr;
    };

    /// Pauses and the clock of sign-in and reconnection; the defaults are the
    /// service's.
    struct Pacing {
        std::chrono::milliseconds elsewhere_pause{5000};
        std::chrono::milliseconds worker_period{500};
        std::chrono::milliseconds first_backoff{2000};
        std::chrono::milliseconds max_backoff{30000};
        /// Time-outs and retry pacing of each new client; the client's own
        /// when empty.
        std::optional<LarkNet::ClientTimings> client_timings;
        /// The steady clock unless set.
        std::function<Clock::time_point()> now;
    };

    struct ReconnectState {
        Clock::time_point nextAttempt;
        s64 backoffMs = 2000;
        bool keepSignedIn = false;
    };

    struct CbEntry {
        s32 id = 0;
        StateCallback callback;
        void* userData = nullptr;
    };

    /// The one handler, built on first call.
    static NpHandler& GetInstance();

    NpHandler();
    /// Stops and joins the worker and the clients first.
    ~NpHandler();
    NpHandler(const NpHandler&) = delete;
    NpHandler& operator=(const NpHandler&) = delete;

    /// Before Initialize: where the sign-in's transport calls and pauses go.
    void SetNetCalls(const NetCalls& calls);
    void SetPacing(Pacing value);

    void Initialize();
    void Shutdown();

    std::pair<std::string, u16> ParseServerAddress() const;
    bool ConnectUserById(s32 user_id);
    bool ConnectUser(s32 user_id, const std::string& host, u16 port, const std::string& online_id,
                     const std::string& password, const std::string& token);
    void StartWorker();
    void DisconnectUser(s32 user_id, bool notify);
    void MarkForReconnect(s32 user_id, bool keep_signed_in);
    void TryReconnect();
    void OnUserLoggedIn(s32 user_id);
    void OnUserLoggedOut(s32 user_id);
    void SetAppearOffline(bool value);

    s32 RegisterStateCallback(StateCallback callback, void* user_data);
    void UnregisterStateCallback(s32 id);
    void FireStateCallback(s32 user_id, NpManager::OrbisNpState state);

    bool IsPsnSignedIn(s32 user_id) const;
    bool IsAnySignedIn() const;
    OrbisNpId GetNpId(s32 user_id) const;
    OrbisNpOnlineId GetOnlineId(s32 user_id) const;
    std::string GetAvatarUrl(s32 user_id) const;
    /// The service's id of the user from its login; kept with the NpId, so a
    /// user kept signed in through a drop still has it.
    u64 GetAccountId(s32 user_id) const;
    std::string GetBearerToken(s32 user_id) const;
    u32 GetLocalIpAddr(s32 user_id) const;
    s32 GetUserIdByAccountId(u64 account_id) const;
    s32 GetUserIdByOnlineId(const OrbisNpOnlineId& online_id) const;
    std::vector<s32> GetConnectedUsers() const;
    std::string GetNpCommId(s32 service_label) const;

    /// The user's client (null when none), for the libraries that send requests.
    std::shared_ptr<LarkNet::LarkNetClient> GetClient(s32 user_id) const;
    /// The user's reconnect entry, when it has one.
    std::optional<ReconnectState> GetReconnectState(s32 user_id) const;
    bool WorkerRunning() const { return workerRunning.load(); }

    // Score requests over the service (commands 30 to 38). Each returns 0
    // once the request is queued and its record filed; the reply completes
    // the request. Otherwise a console code, and nothing was sent.
    using ScoreCtx = std::shared_ptr<NpScore::ScoreRequestCtx>;
    struct PendingScoreRequest {
        ScoreCtx ctx;
        u16 command = 0;
        std::vector<std::string> npIds;
        OrbisNpScorePlayerRankData* playerRankArray = nullptr;
        OrbisNpScoreRankData* rankArray = nullptr;
        OrbisNpScoreRankDataA* aRankArray = nullptr;
        OrbisNpScorePlayerRankDataA* aPlayerRankArray = nullptr;
        OrbisNpScoreComment* commentArray = nullptr;
        OrbisNpScoreGameInfo* infoArray = nullptr;
        OrbisNpScoreBoardInfo* boardInfo = nullptr;
        void* data = nullptr;
        u64 recvSize = 0;
        u64* totalSize = nullptr;
        u64* lastSortDate = nullptr;
        u32* totalRecord = nullptr;
        u64 arrayNum = 0;
        /// The user and the client the request went out on: a replaced
        /// client's records go with it.
        s32 userId = -1;
        const LarkNet::LarkNetClient* client = nullptr;
    };

    s32 GetBoardInfo(s32 user_id, s32 service_label, u32 board_id, OrbisNpScoreBoardInfo* board_info, ScoreCtx ctx);
    s32 RecordScore(s32 user_id, s32 service_label, u32 board_id, s32 pc_id, s64 score, const char* comment,
                    u64 comment_len, const u8* game_info, u64 game_info_size, ScoreCtx ctx);
    s32 RecordGameData(s32 user_id, s32 service_label, u32 board_id, s32 pc_id, s64 score, const void* data,
                       u64 size, ScoreCtx ctx);
    s32 GetGameData(s32 user_id, s32 service_label, u32 board_id, const std::string& online_id, s32 pc_id,
                    void* data, u64 recv_size, u64* total_size, ScoreCtx ctx);
    s32 GetGameDataByAccountId(s32 user_id, s32 service_label, u32 board_id, u64 account_id, s32 pc_id, void* data,
                               u64 recv_size, u64* total_size, ScoreCtx ctx);
    s32 GetRankingByNpId(s32 user_id, s32 service_label, u32 board_id, const std::vector<std::string>& online_ids,
                         const std::vector<s32>& pc_ids, OrbisNpScorePlayerRankData* rank_array,
                         OrbisNpScoreComment* comment_array, OrbisNpScoreGameInfo* info_array, u64* last_sort_date,
                         u32* total_record, ScoreCtx ctx);
    s32 GetRankingByRange(s32 user_id, s32 service_label, u32 board_id, u32 start_rank, u32 num_ranks,
                          OrbisNpScoreRankData* rank_array, OrbisNpScoreComment* comment_array,
                          OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record, ScoreCtx ctx);
    s32 GetRankingByRangeA(s32 user_id, s32 service_label, u32 board_id, u32 start_rank, u32 num_ranks,
                           OrbisNpScoreRankDataA* rank_array, OrbisNpScoreComment* comment_array,
                           OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record, ScoreCtx ctx);
    s32 GetRankingByAccountId(s32 user_id, s32 service_label, u32 board_id, const std::vector<u64>& account_ids,
                              const std::vector<s32>& pc_ids, OrbisNpScorePlayerRankDataA* rank_array,
                              OrbisNpScoreComment* comment_array, OrbisNpScoreGameInfo* info_array,
                              u64* last_sort_date, u32* total_record, ScoreCtx ctx);
    s32 GetFriendsRanking(s32 user_id, s32 service_label, u32 board_id, bool include_self, u32 array_num,
                          OrbisNpScoreRankData* rank_array, OrbisNpScoreComment* comment_array,
                          OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record, ScoreCtx ctx);
    s32 GetFriendsRankingA(s32 user_id, s32 service_label, u32 board_id, bool include_self, u32 array_num,
                           OrbisNpScoreRankDataA* rank_array, OrbisNpScoreComment* comment_array,
                           OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record, ScoreCtx ctx);

    /// The reply router: matching commands (100 to 200) to NpMatching2, the
    /// rest to OnScoreReply.
    void OnAsyncReply(s32 user_id, u16 command, u64 packet_id, u8 error, const std::vector<u8>& payload);
    void OnScoreReply(s32 user_id, u16 command, u64 packet_id, u8 error, const std::vector<u8>& payload);
    /// A web-API push notification of the user's client (its reader thread):
    /// queued for the web API library's next delivery.
    void OnWebApiPushEvent(s32 user_id, const LarkNet::NotifyWebApiPushEvent& event);
    /// Drops the records of this request (aborted or deleted): a reply that
    /// comes later finds none and writes nothing.
    void ForgetScoreRequest(const NpScore::ScoreRequestCtx* ctx);
    /// Records in flight.
    std::size_t PendingScoreCount() const;
    /// For tests and the score layer: a client put in for the user as a
    /// sign-in would (replacing one drops the old one's records).
    void AdoptClient(s32 user_id, std::shared_ptr<LarkNet::LarkNetClient> client);

private:
    /// Files the record under the packet the client queues; the lock is held
    /// across the submit, so the reply cannot be looked up before.
    s32 SubmitScore(const char* op, s32 user_id, s32 service_label, u16 command, const std::string& message,
                    const void* tail, u64 tail_size, PendingScoreRequest record, u64* packet_id,
                    std::string* comm_id);
    void DropScoreRequestsOf(const LarkNet::LarkNetClient* client);
    s32 SendRanking(const char* op, bool friends, s32 user_id, s32 service_label, u32 board_id, u32 start_rank,
                    bool include_self, u32 count, OrbisNpScoreRankData* rank_array,
                    OrbisNpScoreRankDataA* a_rank_array, OrbisNpScoreComment* comment_array,
                    OrbisNpScoreGameInfo* info_array, u64* last_sort_date, u32* total_record, ScoreCtx ctx);

    void WorkerThread();
    std::shared_ptr<LarkNet::LarkNetClient> CreateClient(s32 user_id);
    void StartClient(LarkNet::LarkNetClient& client, u16 port, const std::string& online_id,
                     const std::string& password, const std::string& token);
    void HandleConnectionFailure(const LarkNet::LarkNetClient& client, LarkNet::LarkNetState state);
    Clock::time_point Now() const;
    void StopWorker();

    std::atomic<bool> appearOffline{false};
    mutable std::mutex usersMutex;
    std::map<s32, std::shared_ptr<LarkNet::LarkNetClient>> clients;
    std::map<s32, OrbisNpId> userNpIds;
    std::map<s32, u64> userAccountIds;
    std::atomic<bool> initialized{false};
    std::atomic<bool> workerRunning{false};
    std::thread worker;
    std::unordered_map<s32, ReconnectState> reconnects;
    mutable std::mutex callbacksMutex;
    std::list<CbEntry> stateCallbacks;
    s32 nextCallbackId = 1;

    // The worker's pause, ended early by a stop.
    std::mutex workerWakeMutex;
    std::condition_variable workerWake;

    NetCalls net;
    Pacing pacing;
    std::atomic<bool> keyWarningGiven{false};

    mutable std::mutex scoreMutex;
    std::map<u64, PendingScoreRequest> pendingScores;
};

} // namespace Libraries::Np
