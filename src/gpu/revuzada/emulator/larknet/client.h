#pragma once

// The online service's client: one TCP connection per signed-in user, with a
// connect thread (retries, protocol-version check, login), a reader thread on
// which every listener runs, and a writer thread serving the send queue.
// Failures are reported as LarkNetState values and log lines; nothing throws.
//
// The password and the login token travel in the clear inside the login
// request, so a direct connection is made only to a loopback address; a
// remote service is reached in the server-link mode, where the RPC bridge
// listens on loopback and carries the stream over the sealed server link.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/larknet/notifications.h"
#include "emulator/larknet/packet.h"
#include "platform/socket.h"

namespace LarkNet {

enum class LarkNetState : std::uint32_t {
    None = 0,
    DnsFailed = 2,
    ConnectFailed = 3,
    ServerInfoFailed = 4,
    LoginRejected = 5,
    AlreadySignedIn = 6,
    LoginRejected7 = 7,
    LoginRejected8 = 8,
    LoginRejected9 = 9,
    ProtocolError = 10,
    Disconnected = 11,
};

struct FriendEntry {
    std::string npid;
    bool online = false;
};

struct LoginResult {
    ErrorType error = 0;
    std::string avatar_url;
    std::uint64_t user_id = 0;
    std::vector<FriendEntry> friends;
    std::vector<std::string> friend_requests_sent;
    std::vector<std::string> friend_requests_received;
    std::vector<std::string> blocked;
};

/// Most entries of each list of a login reply (friends, requests each way,
/// blocked users) that the client takes: the console's own friend limit. Entries
/// past it are left out (with a warning) before the reply is parsed.
inline constexpr std::size_t kMaxLoginListEntries = 2000;

/// Time-outs and retry pacing; the defaults are the service's.
struct ClientTimings {
    int connect_timeout_ms = 10000;
    int server_info_timeout_ms = 10000;
    int first_retry_delay_ms = 1000;
    int max_retry_delay_ms = 8000;
    int pause_step_ms = 100;
    int max_attempts = 4;
};

class LarkNetClient {
public:
    LarkNetClient();
    ~LarkNetClient();
    LarkNetClient(const LarkNetClient&) = delete;
    LarkNetClient& operator=(const LarkNetClient&) = delete;

    /// Before Start.
    void SetTimings(const ClientTimings& value) { timings = value; }
    /// The running game's serial and title, sent in the login request. Before Start.
    void SetTitle(std::string serial, std::string title);

    void Start(const std::string& host, std::uint16_t port, const std::string& npid,
               const std::string& password, const std::string& token);
    /// Ends the threads and closes the socket; safe to call more than once.
    /// Never from a listener (it joins the reader thread).
    void Stop();

    /// 0 when connected, else the failure state (0 when Stop came before any
    /// attempt failed).
    LarkNetState WaitForConnection();
    /// 0 when logged in (the login reply and the features reply that completes
    /// it, whenever the wait began), else a failure state: the state of the failure, or
    /// `Disconnected` when the login ended without one or did not end within the
    /// time-out. Without a time-out it waits for the login outcome.
    LarkNetState WaitForAuthenticated(
        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    bool IsConnected() const { return connected.load(); }
    bool IsAuthenticated() const { return authenticated.load(); }
    LarkNetState GetState() const { return state.load(); }
    const std::string& GetAvatarUrl() const { return avatar_url; }
    std::uint64_t GetUserId() const { return user_id; }
    /// Network byte order.
    std::uint32_t GetAddrLocal() const { return addr_local.load(); }
    std::uint32_t GetAddrServer() const { return addr_server.load(); }
    std::uint32_t GetServerProtocolVersion() const { return server_protocol_version.load(); }
    bool IsMatching2Enabled() const { return matching2_enabled.load(); }
    std::uint32_t GetNumFriends() const;
    std::optional<std::string> GetFriendNpid(std::uint32_t index) const;
    std::string GetBearerToken() const;

    /// Queues one request and returns its packet id.
    std::uint64_t SubmitRequest(CommandType command, const std::vector<std::uint8_t>& body);
    std::uint64_t AddFriend(const std::string& other_npid);
    std::uint64_t RemoveFriend(const std::string& other_npid);
    std::uint64_t AddBlock(const std::string& other_npid);
    std::uint64_t RemoveBlock(const std::string& other_npid);
    /// Sent at once (command 40) only while logged in; otherwise 0.
    std::uint64_t SetAppearOffline(bool value);
    bool RequestServerFeatures();

    std::vector<std::uint8_t> BuildPacket(CommandType command, std::uint64_t packet_id,
                                          const std::vector<std::uint8_t>& body) const;

    /// Little-endian values at a byte pointer.
    static std::uint16_t GetLE16(const std::uint8_t* p);
    static std::uint32_t GetLE32(const std::uint8_t* p);
    static std::uint64_t GetLE64(const std::uint8_t* p);
    /// Writes at pos of a vector that already holds the bytes.
    static void PutLE16(std::vector<std::uint8_t>& out, std::size_t pos, std::uint16_t value);
    static void PutLE32(std::vector<std::uint8_t>& out, std::size_t pos, std::uint32_t value);
    static void PutLE64(std::vector<std::uint8_t>& out, std::size_t pos, std::uint64_t value);
    /// The blob at offset, or empty when fewer than 4 bytes remain or its length
    /// runs past the end of the body.
    static std::string ExtractBlob(const std::vector<std::uint8_t>& body, int offset);

    // Listeners run on the reader thread, one packet at a time in arrival
    // order, with no client lock held; an empty one drops what it would have
    // received. Records live only for the call. Assigned before Start (the
    // room listeners may come after the login, by the matching side).
    std::function<void(const LoginResult&)> on_login_result;
    std::function<void(const NotifyFriendQuery&)> on_friend_query;
    std::function<void(const NotifyFriendNew&)> on_friend_new;
    std::function<void(const NotifyFriendLost&)> on_friend_lost;
    std::function<void(const NotifyFriendStatus&)> on_friend_status;
    std::function<void(const NotifyRoomEvent&)> on_room_event;
    std::function<void(const NotifyRoomMessage&)> on_room_message;
    std::function<void(const NotifyWebApiPushEvent&)> on_web_api_push_event;
    std::function<void(CommandType, std::uint64_t, ErrorType, const std::vector<std::uint8_t>&)>
        on_reply;
    /// The room listeners for an owner that installs them once the client
    /// runs (the matching side, after the login): assigned under a lock that
    /// the reader takes to copy them, where a plain assignment would race with
    /// a room notification.
    void SetRoomListeners(std::function<void(const NotifyRoomEvent&)> event,
                          std::function<void(const NotifyRoomMessage&)> message);

private:
    void ConnectThread();
    bool DoConnect();
    void CloseAttemptSocket();
    void DoDisconnect();
    void ReaderThread();
    void WriterThread();
    bool SendAll(const std::vector<std::uint8_t>& packet);
    bool RecvN(std::uint8_t* buffer, std::size_t count);
    void DispatchPacket(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id,
                        const std::vector<std::uint8_t>& body);
    void SendLogin();
    void HandleLoginReply(const std::vector<std::uint8_t>& body);
    void HandleGetTokenReply(const std::vector<std::uint8_t>& body);
    void HandleServerFeaturesReply(const std::vector<std::uint8_t>& body);
    void HandleNotification(std::uint16_t type, const std::vector<std::uint8_t>& body);
    std::uint64_t SubmitFriendCommand(CommandType command, const std::string& other_npid);
    void FinishLogin();
    void Raise(std::atomic<std::uint64_t>& counter);
    /// False when the deadline passed first.
    bool AwaitRaised(std::atomic<std::uint64_t>& counter,
                     std::optional<std::chrono::steady_clock::time_point> deadline);

    ClientTimings timings;
    std::string title_id;
    std::string title_name;

    Platform::TcpSocket sock;
    std::string host;
    std::uint16_t port = 31313;
    std::string npid;
    std::string password;
    std::string token;
    std::atomic<bool> appear_offline{false};

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> authenticated{false};
    std::atomic<bool> login_finished{false};
    bool refused = false;  // connect thread only
    std::atomic<LarkNetState> state{LarkNetState::None};
    std::atomic<std::uint64_t> connect_done{0};
    std::atomic<std::uint64_t> login_done{0};
    /// Raising a counter and waiting for one go through this pair, so that a
    /// wait can end at a deadline.
    std::mutex done_mutex;
    std::condition_variable done_cv;
    std::mutex connected_mutex;
    std::mutex authenticated_mutex;

    std::thread connect_thread;
    std::thread reader_thread;
    std::thread writer_thread;

    std::mutex send_mutex;
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::vector<std::uint8_t>> send_queue;

    std::string avatar_url;
    std::uint64_t user_id = 0;
    mutable std::mutex token_mutex;
    std::string bearer_token;
    std::atomic<std::uint32_t> addr_local{0};
    std::atomic<std::uint32_t> addr_server{0};
    std::atomic<std::uint32_t> server_protocol_version{0};
    std::atomic<bool> matching2_enabled{false};
    mutable std::mutex friends_mutex;
    std::vector<FriendEntry> friends;
    std::atomic<std::uint64_t> next_packet_id{1};
    std::mutex room_listeners_mutex;  // on_room_event and on_room_message once running
};

} // namespace LarkNet
