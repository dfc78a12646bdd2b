/*
 * Signs the local user in to a larkNet server, keeps that sign-in alive and answers queries about
 * it. ConnectUser resolves the server, brings up the transport, link and local bridge, and lets a
 * client log in through the bridge; a successful client goes into clients and is announced to
 * matching and the state callbacks. The worker thread removes dropped clients and retries with
 * growing pauses, while the game is still told that the user is signed in. usersMutex guards the
 * maps of clients, ids and reconnects, and callbacksMutex guards the callback list. Login waits
 * and Stop run without usersMutex.
 */
#include "emulator/core/libraries/np/np_handler.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/rpc_bridge.h"
#include "emulator/core/libraries/np/np_user.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/larknet/server_probe.h"
#include "gpu/shim/net_glue.h"

namespace Libraries::Np {

namespace {

constexpr const char* Log = "NpHandler";
constexpr const char* kDefaultServer = "127.0.0.1:31314";
// Used when the address has no port or an unusable one. The built-in default address names its
// own, different port.
constexpr u16 kFallbackPort = 31313;
// The retry warning in ConnectUser spells this 4 out in its text, so the two must change together.
constexpr int kElsewhereRetries = 4;
// Only printed in the connect message here; the waits are not given it.
constexpr int kSignInTimeoutSeconds = 10;
constexpr u32 kClientProtocolVersion = 1;
constexpr u32 kNoticeInfo = 4;
constexpr s32 kLocalUser = 1;
constexpr u32 kProbeTimeoutMs = 3000;

// Needs both the saved setting and the switch for this run. A failed probe or a protocol error
// sets only the latter.
bool OnlineAllowed() {
    return EmulatorSettingsImpl::IsConnectedToNetwork() &&
           !EmulatorSettingsImpl::GetInstance().online_disabled.load();
}

std::string EnvOrEmpty(const char* name) {
    return QmEnv::Text(name, "");
}

// The first IPv4 address of the host (datagram socket type), network byte
// order; 0 when it does not resolve.
u32 ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return 0;
    }
    u32 address = 0;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    // The address was copied out above, so the list can be released here.
    freeaddrinfo(result);
    return address;
}

// The client may report a login's outcome to a connection wait that wakes
// after the login already failed: the connection itself was made then.
bool IsLoginOutcome(LarkNet::LarkNetState state) {
    // A range test, so it relies on the enum keeping the login outcomes next to each other between
    // these two values.
    const auto value = static_cast<u32>(state);
    return value >= static_cast<u32>(LarkNet::LarkNetState::LoginRejected) &&
           value <= static_cast<u32>(LarkNet::LarkNetState::LoginRejected9);
}

// The connection wait, then the login outcome.
LarkNet::LarkNetState WaitForLogin(LarkNet::LarkNetClient& client) {
    const LarkNet::LarkNetState state = client.WaitForConnection();
    // None means the connection is up. A login outcome is not returned from here but asked for
    // again below, so the caller gets it from the authentication wait.
    if (state != LarkNet::LarkNetState::None && !IsLoginOutcome(state)) {
        return state;
    }
    return client.WaitForAuthenticated();
}

// Covers the whole 127.x.x.x range. The argument is in network order, so it is swapped first to
// bring the leading octet to the top.
bool IsLoopback(u32 address_net) {
    return (ntohl(address_net) >> 24) == 127;
}

// The leading decimal number of the text as the standard string-to-int
// conversion reads it (blanks and a sign allowed, the rest ignored); empty
// when none is there or it does not fit a 32-bit int.
std::optional<long> LeadingInt(const std::string& text) {
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise be taken
    // for a new one.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "8080abc" gives 8080, while "abc" moves end nowhere and gives nothing. The explicit bounds
    // matter where long is 64 bits wide and strtol itself would accept more.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// One non-zero character is enough. The 12 zero bytes that GetNpCommId returns for a title without
// ids are therefore not valid.
bool IsValidNpCommId(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c != '\0'; });
}

NpHandler& NpHandler::GetInstance() {
    static NpHandler handler;
    return handler;
}

NpHandler::NpHandler() {
    net.ensure_transport = &Libraries::Net::EnsureP2PTransport;
    net.configure_link = &Libraries::Net::ConfigureServerLink;
    net.start_bridge = &Libraries::Net::StartRpcBridge;
}

NpHandler::~NpHandler() {
    // The worker may still run (the process normally ends without Shutdown):
    // a joinable thread here would end the process.
    StopWorker();
    // The clients are taken out under the lock and stopped outside it, so usersMutex is not held
    // while Stop runs.
    std::map<s32, std::shared_ptr<LarkNet::LarkNetClient>> left;
    {
        std::scoped_lock lock{usersMutex};
        left.swap(clients);
    }
    for (auto& [id, client] : left) {
        Libraries::Np::NpMatching2::ForgetMmLarkNetClient(client.get());
        client->Stop();
    }
}

// A null ensure_transport or start_bridge makes each sign-in fail, while a null configure_link is
// skipped. The copy takes no lock, so make it before any sign-in begins.
void NpHandler::SetNetCalls(const NetCalls& calls) {
    net = calls;
}

void NpHandler::SetPacing(Pacing value) {
    pacing = std::move(value);
}

// pacing.now replaces the real clock when it is set; the reconnect times are all measured with it.
NpHandler::Clock::time_point NpHandler::Now() const {
    return pacing.now ? pacing.now() : Clock::now();
}

void NpHandler::Initialize() {
    // The flag stays set even when the steps below give up, so a second call only warns until
    // Shutdown clears it.
    if (initialized.exchange(true)) {
        LOG_WARNING(Log, "Initialize called more than once");
        return;
    }
    if (!OnlineAllowed()) {
        LOG_INFO(Log, "larkNet disabled globally we are in offline mode");
        return;
    }
    const User& user = UserSettingsImpl::GetInstance().LocalUser();
    // ConnectUser sets this when the host resolved but the transport did not come up. It is
    // cleared first so that the test below sees this attempt's result.
    transportUnavailable = false;
    if (ConnectUserById(user.user_id)) {
        StartWorker();
        return;
    }
    // The probe is limited to a server named in the environment; the built-in default is never
    // probed.
    if (transportUnavailable && !EnvOrEmpty("QM_LARKNET_SERVER").empty()) {
        ProbeConfiguredServer();
    }
    LOG_WARNING(Log, "no users connected to larkNet");
}

// Finds out why the transport was missing. A reachable server changes nothing; any other outcome
// turns online features off for this run.
void NpHandler::ProbeConfiguredServer() {
    const auto [host, port] = ParseServerAddress();
    const LarkNet::ProbeResult probe = LarkNet::ProbeServer(host, port, kProbeTimeoutMs);
    switch (probe.status) {
    case LarkNet::ProbeStatus::Reachable:
        return;
    case LarkNet::ProbeStatus::VersionMismatch:
        DisableForProtocol(probe.server_version);
        return;
    case LarkNet::ProbeStatus::BadHandshake:
        // 0 stands for an unknown server version and selects the message without version numbers.
        DisableForProtocol(0);
        return;
    case LarkNet::ProbeStatus::Unreachable:
        break;
    }
    EmulatorSettingsImpl::GetInstance().online_disabled = true;
    LOG_ERROR(Log, "larkNet server {}:{} is offline or unreachable; disabling larkNet for this run (saved setting "
                   "unchanged)",
              host, port);
    ImGui::LarkNetNotify::Push(kNoticeInfo, "larkNet server is offline or unreachable. Online features are "
                                            "disabled for this session.");
}

void NpHandler::StopWorker() {
    {
        // Cleared under the wake mutex so that the worker cannot test the flag, find it set and
        // then sleep through the notification.
        std::scoped_lock lock{workerWakeMutex};
        workerRunning = false;
    }
    workerWake.notify_all();
    // A thread cannot join itself, so a call made on the worker only asks it to end.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
        worker.join();
    }
}

void NpHandler::Shutdown() {
    if (!initialized.exchange(false)) {
        return;
    }
    {
        // Cleared before the users are disconnected, so that TryReconnect does not go on to
        // another user meanwhile. The join comes at the end.
        std::scoped_lock lock{workerWakeMutex};
        workerRunning = false;
    }
    workerWake.notify_all();
    // The ids are copied because DisconnectUser takes usersMutex itself and erases from the map
    // being walked.
    std::vector<s32> ids;
    {
        std::scoped_lock lock{usersMutex};
        reconnects.clear();
        for (const auto& [id, client] : clients) {
            ids.push_back(id);
        }
    }
    for (const s32 id : ids) {
        DisconnectUser(id, true);
    }
    StopWorker();
    LOG_INFO(Log, "Shutdown complete");
}

std::pair<std::string, u16> NpHandler::ParseServerAddress() const {
    const std::string address = QmEnv::Text("QM_LARKNET_SERVER", kDefaultServer);
    // The last colon separates the port: "host:4000" gives port 4000, while "host", "host:" and
    // "host:99999" all give kFallbackPort.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        return {address, kFallbackPort};
    }
    const std::string port_text = address.substr(colon + 1);
    const std::optional<long> port = LeadingInt(port_text);
    // A number outside the port range is as malformed as no number: cut to
    // 16 bits it would name some other port.
    if (!port || *port < 1 || *port > 65535) {
        LOG_WARNING(Log, "larkNet server port '{}' is not a valid number; using default {}", port_text,
                    kFallbackPort);
        return {address.substr(0, colon), kFallbackPort};
    }
    return {address.substr(0, colon), static_cast<u16>(*port)};
}

// True only when this call made a new sign-in. A user who already has a client gives false too,
// which is why TryReconnect also looks in clients.
bool NpHandler::ConnectUserById(s32 user_id) {
    if (!OnlineAllowed()) {
        return false;
    }
    {
        // The lock covers only the lookup, as the sign-in further down can block for a long time.
        std::scoped_lock lock{usersMutex};
        if (clients.contains(user_id)) {
            return false;
        }
    }
    if (user_id != kLocalUser) {
        return false;
    }
    const User& user = UserSettingsImpl::GetInstance().LocalUser();
    if (!user.online_enabled) {
        LOG_DEBUG(Log, "user_id={} ('{}') larkNet disabled,skipping", user_id, user.user_name);
        return false;
    }
    if (user.npid.empty() || user.password.empty()) {
        LOG_WARNING(Log, "user_id={} ('{}') larkNet enabled but credentials missing,skipping", user_id,
                    user.user_name);
        return false;
    }
    const auto [host, port] = ParseServerAddress();
    return ConnectUser(user_id, host, port, user.npid, user.password, user.token);
}

// Builds a client with its listeners in place but does not start it. They have to be set first,
// since notifications can arrive as soon as it runs.
std::shared_ptr<LarkNet::LarkNetClient> NpHandler::CreateClient(s32 user_id) {
    auto client = std::make_shared<LarkNet::LarkNetClient>();
    if (pacing.client_timings) {
        client->SetTimings(*pacing.client_timings);
    }
    const Common::ElfInfo& game = Common::ElfInfo::Instance();
    if (game.IsInitialized()) {
        client->SetTitle(game.GameSerial(), game.Title());
    }
    // Matching replies go to NpMatching2, score replies to the score road.
    client->on_reply = [this, user_id](LarkNet::CommandType command, u64 packet_id, LarkNet::ErrorType error,
                                       const std::vector<u8>& payload) {
        OnAsyncReply(user_id, static_cast<u16>(command), packet_id, error, payload);
    };
    // The friend and push listeners act only while this client is the user's
    // (or the one signing in): a replaced or dropped client changes nothing.
    const LarkNet::LarkNetClient* self = client.get();
    client->on_login_result = [this, user_id, self](const LarkNet::LoginResult& result) {
        if (IsUsersClient(user_id, self)) {
            OnLoginResult(user_id, result);
        }
    };
    client->on_friend_query = [this, user_id, self](const LarkNet::NotifyFriendQuery& notification) {
        if (IsUsersClient(user_id, self)) {
            OnFriendQuery(user_id, notification);
        }
    };
    client->on_friend_new = [this, user_id, self](const LarkNet::NotifyFriendNew& notification) {
        if (IsUsersClient(user_id, self)) {
            OnFriendNew(user_id, notification);
        }
    };
    client->on_friend_lost = [this, user_id, self](const LarkNet::NotifyFriendLost& notification) {
        if (IsUsersClient(user_id, self)) {
            OnFriendLost(user_id, notification);
        }
    };
    client->on_friend_status = [this, user_id, self](const LarkNet::NotifyFriendStatus& notification) {
        if (IsUsersClient(user_id, self)) {
            OnFriendStatus(user_id, notification);
        }
    };
    client->on_web_api_push_event = [this, user_id, self](const LarkNet::NotifyWebApiPushEvent& notification) {
        if (IsUsersClient(user_id, self)) {
            OnWebApiPushEvent(user_id, notification);
        }
    };
    client->SetAppearOffline(appearOffline.load());
    {
        std::scoped_lock lock{usersMutex};
        // Lets the listeners act during the login, before the client is in clients. A retry
        // overwrites the entry, so the client it replaces no longer counts as the one signing in.
        signingIn[user_id] = self;
    }
    return client;
}

// The client talks to the bridge on this machine, not to the server, so port is the bridge's port.
void NpHandler::StartClient(LarkNet::LarkNetClient& client, u16 port, const std::string& online_id,
                            const std::string& password, const std::string& token) {
    client.Start("127.0.0.1", port, online_id, password, token);
}

// Only a protocol error disables online features. Other failures leave them on, so a later attempt
// may succeed.
void NpHandler::HandleConnectionFailure(const LarkNet::LarkNetClient& client, LarkNet::LarkNetState state) {
    if (state != LarkNet::LarkNetState::ProtocolError) {
        return;
    }
    DisableForProtocol(client.GetServerProtocolVersion());
}

void NpHandler::DisableForProtocol(u32 server_version) {
    // Makes OnlineAllowed false, so the worker drops its pending reconnects at their next turn.
    EmulatorSettingsImpl::GetInstance().online_disabled = true;
    if (server_version != 0) {
        LOG_ERROR(Log,
                  "larkNet protocol version mismatch (server v{}, emulator v{}); disabling larkNet for this "
                  "run (saved setting unchanged)",
                  server_version, kClientProtocolVersion);
        ImGui::LarkNetNotify::Push(kNoticeInfo,
                                   fmt::format("larkNet protocol version mismatch (server v{}, emulator v{}). "
                                               "Please update Larkspur. Online features are disabled for "
                                               "this session.",
                                               server_version, kClientProtocolVersion));
    } else {
        LOG_ERROR(Log, "larkNet protocol error during handshake; disabling larkNet for this run (saved "
                       "setting unchanged)");
        ImGui::LarkNetNotify::Push(kNoticeInfo, "larkNet server uses an incompatible protocol. Online "
                                                "features are disabled for this session.");
    }
}

// Returns true only once the client is stored in clients. Each failure after the client was
// created stops it and withdraws it from signingIn.
bool NpHandler::ConnectUser(s32 user_id, const std::string& host, u16 port, const std::string& online_id,
                            const std::string& password, const std::string& token) {
    LOG_INFO(Log, "Connecting user_id={} npid='{}' to {}:{} (timeout {}s)", user_id, online_id, host, port,
             kSignInTimeoutSeconds);
    const u32 server_ipv4 = ResolveIpv4(host);
    if (server_ipv4 == 0 || net.ensure_transport == nullptr || !net.ensure_transport()) {
        // Tells Initialize the reason: true when the name resolved and the transport failed, false
        // when the name did not resolve.
        transportUnavailable = server_ipv4 != 0;
        LOG_ERROR(Log, "user_id={} no server link to {}:{}", user_id, host, port);
        return false;
    }
    const std::string server_key = EnvOrEmpty("QM_LARKNET_SERVER_KEY");
    // The exchange stands last so that the flag is used up only when the warning is really given,
    // which happens at most once.
    if (server_key.empty() && !IsLoopback(server_ipv4) && !keyWarningGiven.exchange(true)) {
        LOG_WARNING(Log,
                    "the key of larkNet server {} is not pinned: the key it first shows is trusted; set "
                    "QM_LARKNET_SERVER_KEY to its 64 hex digits to pin it",
                    host);
    }
    if (net.configure_link != nullptr) {
        // The address is already in network order from ResolveIpv4; the port is still in host
        // order and is converted here.
        net.configure_link(server_ipv4, htons(port), online_id, password, server_key);
    }
    const int bridge_port = net.start_bridge != nullptr ? net.start_bridge() : 0;
    // Checked before the cast to 16 bits below. A missing start_bridge arrives here as 0 and fails
    // as well.
    if (bridge_port <= 0 || bridge_port > 65535) {
        return false;
    }
    LOG_INFO(Log, "user_id={} signs in through the server link {}:{}", user_id, host, port);

    std::shared_ptr<LarkNet::LarkNetClient> client = CreateClient(user_id);
    StartClient(*client, static_cast<u16>(bridge_port), online_id, password, token);
    LarkNet::LarkNetState state = client->WaitForConnection();
    // A login outcome reported this early means the connection was made, so it goes on to the
    // authentication wait instead of being treated as a connection failure.
    if (state != LarkNet::LarkNetState::None && !IsLoginOutcome(state)) {
        LOG_ERROR(Log, "user_id={} connection failed (state={})", user_id, static_cast<u32>(state));
        HandleConnectionFailure(*client, state);
        client->Stop();
        EndSigningIn(user_id, client.get());
        return false;
    }
    state = client->WaitForAuthenticated();
    // The first login is followed by up to four more, and only while the server says the user is
    // signed in elsewhere. Any other state ends the loop.
    for (int retry = 1; state == LarkNet::LarkNetState::AlreadySignedIn && retry <= kElsewhereRetries; ++retry) {
        LOG_WARNING(Log, "user_id={} already signed in elsewhere; asking again in 5 s ({}/4)", user_id, retry);
        // The refused client is stopped before the pause, and each retry uses a new client on the
        // same bridge port.
        client->Stop();
        std::this_thread::sleep_for(pacing.elsewhere_pause);
        client = CreateClient(user_id);
        StartClient(*client, static_cast<u16>(bridge_port), online_id, password, token);
        state = WaitForLogin(*client);
    }
    if (state != LarkNet::LarkNetState::None) {
        LOG_ERROR(Log, "user_id={} authentication failed (state={})", user_id, static_cast<u32>(state));
        HandleConnectionFailure(*client, state);
        client->Stop();
        EndSigningIn(user_id, client.get());
        return false;
    }
    const u64 account_id = client->GetUserId();
    std::shared_ptr<LarkNet::LarkNetClient> replaced;
    LOG_INFO(Log, "user_id={} signed in npid='{}' accountId={}", user_id, online_id, account_id);
    bool keep_signed_in = false;
    {
        std::scoped_lock lock{usersMutex};
        // The NP id and account id stay in their maps after a disconnect, so GetNpId and
        // GetAccountId still answer while the user is being reconnected.
        userNpIds[user_id] = MakeNpId(online_id);
        userAccountIds[user_id] = account_id;
        // Indexing creates an empty slot for a user without a client, and replaced then stays
        // null.
        std::shared_ptr<LarkNet::LarkNetClient>& slot = clients[user_id];
        replaced = std::move(slot);
        slot = client;
        const auto signing = signingIn.find(user_id);
        if (signing != signingIn.end() && signing->second == client.get()) {
            signingIn.erase(signing);
        }
        // Read while the reconnect entry still exists; TryReconnect erases it only after this
        // function has returned.
        const auto entry = reconnects.find(user_id);
        keep_signed_in = entry != reconnects.end() && entry->second.keepSignedIn;
    }
    if (replaced) {
        DropScoreRequestsOf(replaced.get());
    }
    // Every sign-in, a reconnection among them, gives matching its client.
    Libraries::Np::NpMatching2::SetMmLarkNetClient(client);
    // After a dropped connection the game was never told of a sign-out, so a second SignedIn is
    // held back.
    if (!keep_signed_in) {
        // The callbacks run with callbacksMutex held but usersMutex released, so they can query
        // the sign-in state.
        std::scoped_lock lock{callbacksMutex};
        for (const CbEntry& entry : stateCallbacks) {
            entry.callback(user_id, NpManager::OrbisNpState::SignedIn);
        }
    }
    return true;
}

void NpHandler::EndSigningIn(s32 user_id, const LarkNet::LarkNetClient* client) {
    std::scoped_lock lock{usersMutex};
    const auto signing = signingIn.find(user_id);
    // Erases only the given client's own entry; one left by a newer client stays.
    if (signing != signingIn.end() && signing->second == client) {
        signingIn.erase(signing);
    }
}

void NpHandler::StartWorker() {
    bool expected = false;
    // Only the caller that turns the flag from false to true goes on, so a second start while the
    // worker runs does nothing.
    if (!workerRunning.compare_exchange_strong(expected, true)) {
        return;
    }
    // A worker that was told to stop may still be joinable, and assigning to a joinable
    // std::thread ends the process.
    if (worker.joinable()) {
        worker.join();
    }
    worker = std::thread([this] { WorkerThread(); });
}

void NpHandler::WorkerThread() {
    while (workerRunning) {
        {
            std::unique_lock lock{workerWakeMutex};
            // Sleeps for one period but returns early when the flag is cleared and the wake is
            // notified.
            workerWake.wait_for(lock, pacing.worker_period, [this] { return !workerRunning.load(); });
        }
        if (!workerRunning) {
            break;
        }
        // The ids are collected first because DisconnectUser locks usersMutex and changes the map.
        std::vector<s32> dropped;
        {
            std::scoped_lock lock{usersMutex};
            for (const auto& [id, client] : clients) {
                if (!client->IsConnected()) {
                    dropped.push_back(id);
                }
            }
        }
        for (const s32 id : dropped) {
            LOG_WARNING(Log, "user_id={} connection dropped (network); will retry", id);
            // No sign-out is announced here; the reconnect entry made next, with keepSignedIn set,
            // keeps the user signed in from the game's point of view.
            DisconnectUser(id, false);
            MarkForReconnect(id, true);
        }
        TryReconnect();
    }
}

void NpHandler::DisconnectUser(s32 user_id, bool notify) {
    std::shared_ptr<LarkNet::LarkNetClient> client;
    {
        std::scoped_lock lock{usersMutex};
        const auto found = clients.find(user_id);
        if (found == clients.end()) {
            return;
        }
        // Moving the pointer out keeps the client alive after the erase, for the cleanup below
        // that still needs its address.
        client = std::move(found->second);
        clients.erase(found);
    }
    // Matching lets go of the client before it is stopped.
    Libraries::Np::NpMatching2::ForgetMmLarkNetClient(client.get());
    client->Stop();
    // After the stop: the client's reader, where its notifications run, has ended.
    {
        std::scoped_lock lock{friendsMutex};
        friendLists.erase(user_id);
    }
    DropScoreRequestsOf(client.get());
    if (notify) {
        FireStateCallback(user_id, NpManager::OrbisNpState::SignedOut);
    }
    LOG_INFO(Log, "user_id={} disconnected{}", user_id,
             notify ? "" : " (the game stays signed in while it comes back)");
}

void NpHandler::MarkForReconnect(s32 user_id, bool keep_signed_in) {
    if (!OnlineAllowed()) {
        return;
    }
    std::scoped_lock lock{usersMutex};
    // The first attempt waits one first_backoff. An entry already there is overwritten, which also
    // resets its pause.
    reconnects[user_id] = {Now() + pacing.first_backoff, pacing.first_backoff.count(), keep_signed_in};
}

void NpHandler::TryReconnect() {
    const Clock::time_point now = Now();
    std::vector<s32> due;
    {
        std::scoped_lock lock{usersMutex};
        for (const auto& [id, entry] : reconnects) {
            // A user who already has a client is picked regardless of the time, so that the stale
            // entry gets removed below.
            if (entry.nextAttempt <= now || clients.contains(id)) {
                due.push_back(id);
            }
        }
    }
    for (const s32 id : due) {
        if (!workerRunning) {
            break;
        }
        if (!OnlineAllowed()) {
            std::scoped_lock lock{usersMutex};
            reconnects.erase(id);
            continue;
        }
        // Called without the lock, since it takes usersMutex itself and blocks during the login.
        const bool connected = ConnectUserById(id);
        std::scoped_lock lock{usersMutex};
        // Looked up again because a logout or Shutdown may have erased the entry during the
        // attempt; it is not put back then.
        const auto entry = reconnects.find(id);
        if (entry == reconnects.end()) {
            continue;
        }
        if (connected || clients.contains(id)) {
            reconnects.erase(entry);
            LOG_INFO(Log, "user_id={} reconnected to larkNet", id);
        } else {
            // The pause doubles up to the cap: a first backoff of 1000 ms with a cap of 5000 gives
            // 2000, 4000, 5000 and then 5000 again.
            entry->second.backoffMs = std::min<s64>(entry->second.backoffMs * 2, pacing.max_backoff.count());
            // The time is read afresh, so the pause counts from the end of the failed attempt and
            // not from its start.
            entry->second.nextAttempt = Now() + std::chrono::milliseconds(entry->second.backoffMs);
            LOG_DEBUG(Log, "user_id={} reconnect failed; next attempt in {}ms", id, entry->second.backoffMs);
        }
    }
}

void NpHandler::OnUserLoggedIn(s32 user_id) {
    if (ConnectUserById(user_id)) {
        StartWorker();
    }
}

void NpHandler::OnUserLoggedOut(s32 user_id) {
    {
        std::scoped_lock lock{usersMutex};
        // Removed first, because an entry left here would let the worker sign the user in again
        // and IsPsnSignedIn go on saying yes.
        reconnects.erase(user_id);
    }
    DisconnectUser(user_id, true);
}

void NpHandler::SetAppearOffline(bool value) {
    // Stored before the loop so that clients created later pick it up in CreateClient; the loop
    // covers those already signed in.
    appearOffline = value;
    std::scoped_lock lock{usersMutex};
    for (const auto& [id, client] : clients) {
        client->SetAppearOffline(value);
    }
}

// The new callback is not told the present state, only later changes. The returned id is what
// UnregisterStateCallback needs.
s32 NpHandler::RegisterStateCallback(StateCallback callback, void* user_data) {
    std::scoped_lock lock{callbacksMutex};
    const s32 id = nextCallbackId++;
    stateCallbacks.push_back({id, std::move(callback), user_data});
    return id;
}

void NpHandler::UnregisterStateCallback(s32 id) {
    std::scoped_lock lock{callbacksMutex};
    // An unknown id removes nothing.
    stateCallbacks.remove_if([id](const CbEntry& entry) { return entry.id == id; });
}

void NpHandler::FireStateCallback(s32 user_id, NpManager::OrbisNpState state) {
    std::scoped_lock lock{callbacksMutex};
    for (const CbEntry& entry : stateCallbacks) {
        entry.callback(user_id, state);
    }
}

bool NpHandler::IsPsnSignedIn(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto entry = reconnects.find(user_id);
    // A user being reconnected after a drop counts as signed in although no client exists at that
    // moment.
    if (entry != reconnects.end() && entry->second.keepSignedIn) {
        return true;
    }
    const auto client = clients.find(user_id);
    return client != clients.end() && client->second->IsAuthenticated();
}

bool NpHandler::IsAnySignedIn() const {
    std::scoped_lock lock{usersMutex};
    for (const auto& [id, entry] : reconnects) {
        if (entry.keepSignedIn) {
            return true;
        }
    }
    return std::any_of(clients.begin(), clients.end(),
                       [](const auto& pair) { return pair.second->IsAuthenticated(); });
}

// Gives a zeroed id for a user who has not signed in during this run.
OrbisNpId NpHandler::GetNpId(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = userNpIds.find(user_id);
    return found != userNpIds.end() ? found->second : OrbisNpId{};
}

OrbisNpOnlineId NpHandler::GetOnlineId(s32 user_id) const {
    return GetNpId(user_id).handle;
}

std::string NpHandler::GetAvatarUrl(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = clients.find(user_id);
    return found != clients.end() ? found->second->GetAvatarUrl() : std::string{};
}

u64 NpHandler::GetAccountId(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto client = clients.find(user_id);
    if (client != clients.end()) {
        return client->second->GetUserId();
    }
    // Without a client the id from the last sign-in is used, and 0 if there was none.
    const auto kept = userAccountIds.find(user_id);
    return kept != userAccountIds.end() ? kept->second : 0;
}

std::string NpHandler::GetBearerToken(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = clients.find(user_id);
    return found != clients.end() ? found->second->GetBearerToken() : std::string{};
}

u32 NpHandler::GetLocalIpAddr(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = clients.find(user_id);
    return found != clients.end() ? found->second->GetAddrLocal() : 0;
}

// Searches only users who have a client now and gives -1 otherwise. GetUserIdByOnlineId below also
// finds users whose client is gone, since their NP ids are kept.
s32 NpHandler::GetUserIdByAccountId(u64 account_id) const {
    std::scoped_lock lock{usersMutex};
    for (const auto& [id, client] : clients) {
        if (client->GetUserId() == account_id) {
            return id;
        }
    }
    return -1;
}

s32 NpHandler::GetUserIdByOnlineId(const OrbisNpOnlineId& online_id) const {
    std::scoped_lock lock{usersMutex};
    for (const auto& [id, np_id] : userNpIds) {
        if (CompareHandles(np_id.handle, online_id) == 0) {
            return id;
        }
    }
    return -1;
}

// Lists the users that have a client; one whose connection has just dropped stays in the list
// until the worker removes it.
std::vector<s32> NpHandler::GetConnectedUsers() const {
    std::scoped_lock lock{usersMutex};
    std::vector<s32> ids;
    for (const auto& [id, client] : clients) {
        ids.push_back(id);
    }
    return ids;
}

std::string NpHandler::GetNpCommId(s32 service_label) const {
    const std::vector<std::string>& ids = Common::ElfInfo::Instance().NpCommIds();
    std::string id;
    if (!ids.empty()) {
        // With two ids, label 1 picks the second, while labels 2 and -1 log a warning and pick the
        // first.
        const bool in_range = service_label >= 0 && static_cast<std::size_t>(service_label) < ids.size();
        if (!in_range) {
            LOG_WARNING(Log, "GetNpCommId: service_label={} >= npbind entry count {} — falling back to index 0",
                        service_label, ids.size());
        }
        id = ids[in_range ? static_cast<std::size_t>(service_label) : 0];
    }
    // Forces the length to 12, padding with zero bytes or cutting. A title without ids gives 12
    // zero bytes.
    id.resize(12, '\0');
    return id;
}

// The caller shares ownership, so the object outlives a disconnect, though it may have been
// stopped by then.
std::shared_ptr<LarkNet::LarkNetClient> NpHandler::GetClient(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = clients.find(user_id);
    return found != clients.end() ? found->second : nullptr;
}

// Puts a client made elsewhere in the user's slot, or removes the present one when given null.
// Only the reply listener is installed; matching and the state callbacks are not told.
void NpHandler::AdoptClient(s32 user_id, std::shared_ptr<LarkNet::LarkNetClient> client) {
    if (client) {
        client->on_reply = [this, user_id](LarkNet::CommandType command, u64 packet_id, LarkNet::ErrorType error,
                                           const std::vector<u8>& payload) {
            OnAsyncReply(user_id, static_cast<u16>(command), packet_id, error, payload);
        };
    }
    std::shared_ptr<LarkNet::LarkNetClient> replaced;
    {
        std::scoped_lock lock{usersMutex};
        std::shared_ptr<LarkNet::LarkNetClient>& slot = clients[user_id];
        replaced = std::move(slot);
        slot = std::move(client);
        // clients must not hold a null pointer, since the getters and the worker use its entries
        // without checking.
        if (!slot) {
            clients.erase(user_id);
        }
    }
    if (replaced) {
        DropScoreRequestsOf(replaced.get());
    }
}

// Returns a copy, so it stays usable after the lock is released but does not follow later changes.
std::optional<NpHandler::ReconnectState> NpHandler::GetReconnectState(s32 user_id) const {
    std::scoped_lock lock{usersMutex};
    const auto found = reconnects.find(user_id);
    if (found == reconnects.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace Libraries::Np
