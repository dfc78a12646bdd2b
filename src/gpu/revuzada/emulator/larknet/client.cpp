/*
 * Keeps one TCP session with the LarkNet service, using a thread each for connecting, reading and
 * writing. Start launches the connect thread, which retries until the ServerInfo handshake
 * succeeds, then starts the other two and sends the login. Requests from callers are framed,
 * numbered and queued for the writer, while the reader dispatches replies and notifications as
 * they arrive. Callers wait on two counters, one for the connection and one for the login, which
 * are raised on failure and stop as well as on success. Stop shuts the socket down, joins the
 * threads and only then closes it.
 */
#include "emulator/larknet/client.h"

#include <arpa/inet.h>

#include "common/logging/log.h"
#include "common/logging/protobuf/protobuf_log.h"
#include "common/thread.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "platform/sleep.h"

namespace LarkNet {

namespace {

constexpr const char* Log = "LarkNet";

} // namespace

LarkNetClient::LarkNetClient() {
    // Replies that do not parse (invalid UTF-8 among them) make the runtime
    // complain once per message; those lines go through the common log.
    Common::Log::RouteProtobufLog();
}

LarkNetClient::~LarkNetClient() {
    Stop();
}

void LarkNetClient::SetTitle(std::string serial, std::string title) {
    title_id = std::move(serial);
    title_name = std::move(title);
}

// The settings are stored before the thread starts, so the thread sees them without a lock.
// Assigning over a std::thread that is still joinable ends the process, so Stop must come between
// two starts.
void LarkNetClient::Start(const std::string& host_, std::uint16_t port_, const std::string& npid_,
                          const std::string& password_, const std::string& token_) {
    host = host_;
    port = port_;
    npid = npid_;
    password = password_;
    token = token_;
    stop_requested = false;
    connect_thread = std::thread([this] { ConnectThread(); });
}

// The counter rises under done_mutex so that a waiter between its test and its sleep cannot miss
// the notification.
void LarkNetClient::Raise(std::atomic<std::uint64_t>& counter) {
    {
        std::scoped_lock lock{done_mutex};
        counter.fetch_add(1);
    }
    done_cv.notify_all();
}

// The test is for a nonzero counter, so once it is raised, later waits return at once. Without a
// deadline the result is always true; with one, false means the time ran out first.
bool LarkNetClient::AwaitRaised(std::atomic<std::uint64_t>& counter,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock{done_mutex};
    const auto raised = [&] { return counter.load() != 0; };
    if (!deadline) {
        done_cv.wait(lock, raised);
        return true;
    }
    return done_cv.wait_until(lock, *deadline, raised);
}

void LarkNetClient::Stop() {
    // Set before anything is woken, because the woken threads test this flag to decide whether to
    // leave.
    stop_requested = true;
    // Both counters are raised so that callers blocked in either wait return, even if no
    // connection was ever made.
    Raise(connect_done);
    Raise(login_done);
    {
        std::scoped_lock lock{queue_mutex};
        // Notifying under queue_mutex closes the gap between the writer's test of stop_requested
        // and its sleep; otherwise the wake-up could be lost and the join below would hang.
        queue_cv.notify_all();
    }
    // Only a shutdown here: a thread may still be reading the socket. It is
    // closed once every thread that uses it has been joined.
    sock.Shutdown();
    // The connect thread is joined first because it creates the other two. Once it has ended,
    // reader_thread and writer_thread no longer change and can be tested for joinable.
    for (std::thread* thread : {&connect_thread, &reader_thread, &writer_thread}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    sock.Close();
}

LarkNetState LarkNetClient::WaitForConnection() {
    {
        std::scoped_lock lock{connected_mutex};
        if (connected) {
            return LarkNetState::None;
        }
    }
    // Has no time limit: it relies on ConnectThread raising the counter on success and on giving
    // up, and on Stop raising it too.
    AwaitRaised(connect_done, std::nullopt);
    // The counter tells only that the attempt ended, so the outcome is read from connected, and
    // from state if there is no connection.
    return connected ? LarkNetState::None : state.load();
}

LarkNetState LarkNetClient::WaitForAuthenticated(std::optional<std::chrono::milliseconds> timeout) {
    {
        // The login is complete only with the features reply after it: a wait
        // that begins between the two waits for that reply, as one that began
        // before the login reply does (matching reads its flag from it next).
        std::scoped_lock lock{authenticated_mutex};
        if (authenticated && login_finished) {
            return LarkNetState::None;
        }
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) {
        // The timeout becomes a fixed point in time, so spurious wake-ups do not extend the wait.
        deadline = std::chrono::steady_clock::now() + *timeout;
    }
    AwaitRaised(login_done, deadline);
    if (authenticated) {
        return LarkNetState::None;
    }
    // Not logged in: never report success.
    const LarkNetState failure = state.load();
    // A timeout during a pending login can leave state at None, which callers would read as
    // success, so Disconnected is returned instead.
    return failure != LarkNetState::None ? failure : LarkNetState::Disconnected;
}

std::uint32_t LarkNetClient::GetNumFriends() const {
    std::scoped_lock lock{friends_mutex};
    return static_cast<std::uint32_t>(friends.size());
}

std::optional<std::string> LarkNetClient::GetFriendNpid(std::uint32_t index) const {
    std::scoped_lock lock{friends_mutex};
    // The count and the entry are read under separate locks, so the list may shrink between the
    // two calls. An index that is no longer valid gives none.
    if (index >= friends.size()) {
        return std::nullopt;
    }
    return friends[index].npid;
}

std::string LarkNetClient::GetBearerToken() const {
    std::scoped_lock lock{token_mutex};
    return bearer_token;
}

std::vector<std::uint8_t> LarkNetClient::BuildPacket(CommandType command, std::uint64_t packet_id,
                                                     const std::vector<std::uint8_t>& body) const {
    return FramePacket(PacketType::Request, static_cast<std::uint16_t>(command), packet_id, body);
}

std::uint64_t LarkNetClient::SubmitRequest(CommandType command,
                                           const std::vector<std::uint8_t>& body) {
    // The id is taken before the queue lock, so two threads may queue their packets in the
    // opposite order of their ids. Replies are told apart by id, not by order.
    const std::uint64_t id = next_packet_id.fetch_add(1);
    auto packet = BuildPacket(command, id, body);
    {
        std::scoped_lock lock{queue_mutex};
        send_queue.push_back(std::move(packet));
    }
    queue_cv.notify_all();
    // Returning the id means the packet was queued, not sent: it waits until the writer runs, and
    // is dropped if the connection has gone by then.
    return id;
}

std::uint64_t LarkNetClient::SubmitFriendCommand(CommandType command,
                                                 const std::string& other_npid) {
    larknet::FriendCommandRequest request;
    request.set_npid(other_npid);
    return SubmitRequest(command, MakeProtoPayload(request));
}

std::uint64_t LarkNetClient::AddFriend(const std::string& other_npid) {
    return SubmitFriendCommand(CommandType::AddFriend, other_npid);
}

std::uint64_t LarkNetClient::RemoveFriend(const std::string& other_npid) {
    return SubmitFriendCommand(CommandType::RemoveFriend, other_npid);
}

std::uint64_t LarkNetClient::AddBlock(const std::string& other_npid) {
    return SubmitFriendCommand(CommandType::AddBlock, other_npid);
}

std::uint64_t LarkNetClient::RemoveBlock(const std::string& other_npid) {
    return SubmitFriendCommand(CommandType::RemoveBlock, other_npid);
}

std::uint64_t LarkNetClient::SetAppearOffline(bool value) {
    // The choice is stored even without a login. In that case nothing is queued and 0 is returned
    // in place of a packet id.
    appear_offline = value;
    if (!authenticated) {
        return 0;
    }
    larknet::SetAppearOfflineRequest request;
    request.set_appear_offline(value);
    return SubmitRequest(CommandType::SetAppearOffline, MakeProtoPayload(request));
}

// Returns true as soon as the request is queued. The answer comes later through DispatchPacket,
// which hands it to HandleServerFeaturesReply.
bool LarkNetClient::RequestServerFeatures() {
    const std::uint64_t id = SubmitRequest(CommandType::GetServerFeatures, {});
    LOG_DEBUG(Log, "GetServerFeatures request fired pkt_id={}", id);
    return true;
}

void LarkNetClient::ConnectThread() {
    Common::SetCurrentThreadName("LarkNet:Connect");
    int attempt = 1;
    int delay_ms = timings.first_retry_delay_ms;
    while (!stop_requested) {
        // Kept because DoConnect overwrites state, and an attempt interrupted by Stop must leave
        // the earlier result in place.
        const LarkNetState before = state;
        if (DoConnect()) {
            reader_thread = std::thread([this] { ReaderThread(); });
            writer_thread = std::thread([this] { WriterThread(); });
            // Raised only after both threads exist and connected is set, so a caller woken here
            // finds a working session. The login counter stays untouched, since the login is only
            // now being sent.
            Raise(connect_done);
            SendLogin();
            return;
        }
        if (stop_requested) {
            // An attempt cut short by Stop is no failure of its own.
            state = before;
            break;
        }
        // A refused destination and a version mismatch do not change on retry.
        if (state == LarkNetState::ProtocolError || refused || attempt >= timings.max_attempts ||
            stop_requested) {
            break;
        }
        LOG_WARNING(Log, "LarkNet: connect attempt {}/{} to {}:{} failed, retrying in {} ms",
                    attempt, timings.max_attempts, host, port, delay_ms);
        // The pause is slept in short steps so that Stop need not wait for all of it: a 250 ms
        // delay in 100 ms steps sleeps 100, 100 and 50.
        for (int slept = 0; slept < delay_ms && !stop_requested; slept += timings.pause_step_ms) {
            Platform::SleepNs(std::int64_t{std::min(timings.pause_step_ms, delay_ms - slept)} *
                              1'000'000);
        }
        // The delay doubles up to the cap: a first delay of 500 ms with a cap of 3000 gives 500,
        // 1000, 2000, 3000 and then stays there.
        delay_ms = std::min(delay_ms * 2, timings.max_retry_delay_ms);
        ++attempt;
    }
    // Reached only without a connection. No login will follow, so both counters are raised or
    // callers waiting for the login would stay blocked.
    Raise(connect_done);
    Raise(login_done);
}

void LarkNetClient::CloseAttemptSocket() {
    // Only the connect thread uses the socket before the reader and writer
    // start, so a failed attempt may close it here.
    sock.Shutdown();
    sock.Close();
}

bool LarkNetClient::DoConnect() {
    state = LarkNetState::None;
    const auto endpoint = Platform::ResolveIpv4(host, port);
    if (!endpoint) {
        LOG_ERROR(Log, "DNS resolution failed for '{}'", host);
        state = LarkNetState::DnsFailed;
        return false;
    }
    // The resolved address is tested, not the host text, so a name that resolves to loopback
    // passes.
    if (!Platform::IsLoopbackIpv4(endpoint->address)) {
        LOG_ERROR(Log,
                  "Refusing a direct connection to {}:{} ({}): the sign-in sends the password and "
                  "token in the clear, so direct sign-in is allowed only to a loopback address; "
                  "reach a remote service in the server-link mode, where the RPC bridge carries "
                  "the stream over the sealed server link",
                  host, port, Platform::Ipv4Text(endpoint->address));
        // ConnectFailed alone would be retried; this flag is what makes ConnectThread give up at
        // once.
        refused = true;
        state = LarkNetState::ConnectFailed;
        return false;
    }
    if (!sock.Open()) {
        state = LarkNetState::ConnectFailed;
        return false;
    }
    // A Stop that shut the socket down before Open ran has no effect on the newly opened one, so
    // the flag is tested again before the connect.
    if (stop_requested || !sock.Connect(*endpoint, timings.connect_timeout_ms)) {
        LOG_ERROR(Log, "connect() timed out or failed for {}:{}", host, port);
        CloseAttemptSocket();
        state = LarkNetState::ConnectFailed;
        return false;
    }
    if (const auto local = sock.LocalEndpoint()) {
        addr_local = htonl(local->address);
    }
    if (const auto peer = sock.PeerEndpoint()) {
        addr_server = htonl(peer->address);
    }
    LOG_INFO(Log, "TCP connected to {}:{}", host, port);

    // Bounds the handshake, so a peer that accepts the connection but sends nothing fails the
    // attempt instead of blocking the connect thread.
    sock.SetReceiveTimeout(timings.server_info_timeout_ms);
    std::uint8_t header_bytes[HeaderSize];
    if (!RecvN(header_bytes, HeaderSize)) {
        LOG_ERROR(Log, "Timeout reading ServerInfo header");
        CloseAttemptSocket();
        state = LarkNetState::ServerInfoFailed;
        return false;
    }
    const PacketHeader header = ParseHeader(header_bytes);
    if (header.type != static_cast<std::uint8_t>(PacketType::ServerInfo)) {
        LOG_ERROR(Log, "Expected ServerInfo, got packet type {:02x}", header.type);
        CloseAttemptSocket();
        state = LarkNetState::ServerInfoFailed;
        return false;
    }
    // Bounded like every other packet before anything is allocated; a
    // ServerInfo must carry its protocol version, so it holds at least 4 bytes.
    if (!IsValidTotalSize(header.total_size) || header.total_size < HeaderSize + 4) {
        LOG_ERROR(Log, "ServerInfo of {} bytes: it must hold the 4-byte protocol version",
                  header.total_size);
        CloseAttemptSocket();
        state = LarkNetState::ServerInfoFailed;
        return false;
    }
    std::vector<std::uint8_t> body(header.total_size - HeaderSize);
    if (!RecvN(body.data(), body.size())) {
        LOG_ERROR(Log, "Timeout reading ServerInfo payload");
        CloseAttemptSocket();
        state = LarkNetState::ServerInfoFailed;
        return false;
    }
    const std::uint32_t version = GetLE32(body.data());
    // Stored before the comparison, so the server's version is also known after a mismatch.
    server_protocol_version = version;
    if (version != ProtocolVersion) {
        LOG_ERROR(Log, "Protocol version mismatch server={} client={}", version, ProtocolVersion);
        CloseAttemptSocket();
        state = LarkNetState::ProtocolError;
        return false;
    }
    LOG_INFO(Log, "ServerInfo OK (protocol v{})", ProtocolVersion);
    // The handshake's limit is lifted because the reader treats a receive without data as the end
    // of the session, and an idle connection must not end that way.
    sock.SetReceiveTimeout(0);
    connected = true;
    return true;
}

void LarkNetClient::DoDisconnect() {
    // Ends the reader's blocked read; the socket is closed by Stop after the
    // threads are joined.
    sock.Shutdown();
}

bool LarkNetClient::RecvN(std::uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        if (stop_requested) {
            return false;
        }
        // TCP may deliver fewer bytes than asked for, so the loop continues until count is
        // reached. A closed connection, an error and a timeout all end it with false, and the
        // bytes already read are lost to the caller.
        const long n = sock.Receive(buffer + got, count - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool LarkNetClient::SendAll(const std::vector<std::uint8_t>& packet) {
    // The lock covers the whole packet, so packets sent from different threads cannot mix their
    // bytes in the stream.
    std::scoped_lock lock{send_mutex};
    if (!sock.SendAll(packet.data(), packet.size())) {
        LOG_ERROR(Log, "send() failed");
        return false;
    }
    return true;
}

void LarkNetClient::ReaderThread() {
    Common::SetCurrentThreadName("LarkNet:Reader");
    while (!stop_requested) {
        std::uint8_t header_bytes[HeaderSize];
        if (!RecvN(header_bytes, HeaderSize)) {
            if (!stop_requested) {
                LOG_WARNING(Log, "Reader header recv failed, disconnecting");
            }
            break;
        }
        const PacketHeader header = ParseHeader(header_bytes);
        // The stream has no marker to find the next packet by, so a bad size ends the session. The
        // test also comes before the subtraction below, which would wrap for a total smaller than
        // the header.
        if (!IsValidTotalSize(header.total_size)) {
            LOG_ERROR(Log, "Corrupt packet (total_sz={})", header.total_size);
            state = LarkNetState::ProtocolError;
            break;
        }
        std::vector<std::uint8_t> body(header.total_size - HeaderSize);
        if (!body.empty() && !RecvN(body.data(), body.size())) {
            if (!stop_requested) {
                LOG_WARNING(Log, "Reader payload recv failed");
            }
            break;
        }
        DispatchPacket(header.type, header.command, header.packet_id, body);
    }
    if (!login_finished) {
        LarkNetState expected = LarkNetState::None;
        // Only None becomes Disconnected, so a more exact reason, such as the ProtocolError set
        // above, survives for WaitForAuthenticated to report.
        state.compare_exchange_strong(expected, LarkNetState::Disconnected);
        // If the connection ends before the login has finished, no reply will come to release the
        // waiting callers, so the reader does it here.
        Raise(login_done);
    }
    // The writer tests this before each packet and drops what is left of its batch once it is
    // false.
    connected = false;
    authenticated = false;
    LOG_INFO(Log, "ReaderThread exiting");
}

void LarkNetClient::WriterThread() {
    Common::SetCurrentThreadName("LarkNet:Writer");
    while (!stop_requested) {
        std::deque<std::vector<std::uint8_t>> batch;
        {
            std::unique_lock lock{queue_mutex};
            queue_cv.wait(lock, [this] { return !send_queue.empty() || stop_requested; });
            // Stop takes precedence over queued work: packets still in the queue are not sent.
            if (stop_requested) {
                return;
            }
            // Taking the whole queue in one swap frees the lock before sending, so a slow send
            // does not block SubmitRequest.
            batch.swap(send_queue);
        }
        for (const auto& packet : batch) {
            if (!connected) {
                break;  // the rest of the batch is dropped
            }
            if (!SendAll(packet)) {
                LOG_ERROR(Log, "WriterThread send failed");
                return;
            }
        }
    }
}

// Runs on the reader thread, so a slow handler delays every later packet. A handler must not call
// Stop, which would make the reader join itself. A type outside the listed ones matches no case
// and is ignored.
void LarkNetClient::DispatchPacket(std::uint8_t type, std::uint16_t command,
                                   std::uint64_t packet_id, const std::vector<std::uint8_t>& body) {
    switch (static_cast<PacketType>(type)) {
    case PacketType::Request:
        LOG_WARNING(Log, "Unexpected Request from server");
        return;
    case PacketType::Reply:
        switch (static_cast<CommandType>(command)) {
        case CommandType::Login:
            HandleLoginReply(body);
            return;
        case CommandType::GetToken:
            HandleGetTokenReply(body);
            return;
        case CommandType::GetServerFeatures:
            HandleServerFeaturesReply(body);
            return;
        default:
            break;
        }
        if (!on_reply) {
            LOG_DEBUG(Log, "Unhandled reply cmd={} pkt_id={}", command, packet_id);
            return;
        }
        {
            // The first byte of a reply is its error code and the rest is payload: a body of 0, 7,
            // 9 gives error 0 and payload 7, 9. An empty body carries no code and is passed on as
            // error 1.
            const ErrorType error = body.empty() ? 1 : body[0];
            const std::vector<std::uint8_t> payload =
                body.size() > 1 ? std::vector<std::uint8_t>(body.begin() + 1, body.end())
                                : std::vector<std::uint8_t>{};
            on_reply(static_cast<CommandType>(command), packet_id, error, payload);
        }
        return;
    case PacketType::Notification:
        HandleNotification(command, body);
        return;
    case PacketType::ServerInfo:
        LOG_DEBUG(Log, "ServerInfo update received");
        return;
    }
}

} // namespace LarkNet
