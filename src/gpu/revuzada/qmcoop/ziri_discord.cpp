/*
 * Keeps a Discord client informed of the player's hunt from a background thread and carries join
 * traffic back. DiscordWorker owns the thread, which builds one DiscordPresence and calls its Pass
 * between waits. A pass connects if needed, drains incoming frames, writes queued answers and then
 * sends the activity built from ReadDiscordInputs if it changed. Incoming join requests fill the
 * asks list, and accepted joins become team lobby requests. Other threads meet the worker only at
 * asks and answers, both under asks_mutex. StartDiscordStatus must win the running flag before it
 * may touch the worker.
 */
#include "qmcoop/ziri_discord.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "common/logging/log.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "model/party/team_lobby.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/game_reads/discord_ipc.h"

namespace ZiriIntegration {

namespace {

namespace Ipc = Runtime::DiscordIpc;
using SteadyClock = std::chrono::steady_clock;

// Guards asks and answers together. It is released before anything is written to the socket, so a
// slow client does not hold up the threads that list or answer asks.
std::mutex asks_mutex;
std::vector<Core::Quillmoor::DiscordAsk> asks;
std::deque<DiscordAnswer> answers;

struct DiscordPlace {
    s32 key;
    const char* name;
};
// Rows whose keys end in 1 or 2 are reached by no key of the rule.
constexpr std::array<DiscordPlace, 21> kDiscordPlaces{{
    {2100, "Dedezi'd Arida"},
    {2110, "Abandoned Old Workshop"},
    {2200, "Hemwick Charnel Lane"},
    {2300, "Old Hollowmere"},
    {2400, "Cathedral Ward"},
    {2410, "Central Hollowmere"},
    {2411, "Iosefka's Clinic"},
    {2420, "Upper Cathedral Ward"},
    {2421, "Healing Church Workshop"},
    {2422, "Altar of Despair"},
    {2500, "Forsaken Cainhurst Castle"},
    {2600, "Nightmare of Mensis"},
    {2700, "Forbidden Woods"},
    {2800, "Yahar'gul, Unseen Village"},
    {3200, "Byrgenwerth"},
    {3201, "Lecture Building"},
    {3202, "Moonside Lake"},
    {3300, "Nightmare Frontier"},
    {3400, "Hunter's Nightmare"},
    {3500, "Research Hall"},
    {3600, "Fishing Hamlet"},
}};

/// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string DiscordCut(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    // text[end] is the first byte to be dropped. If it is a continuation byte, its character began
    // earlier and must go as a whole: with limit 39 and a two-byte character at bytes 38 and 39,
    // end steps back to 38.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

/// The string at a path of object keys, or empty when a step is missing or
/// the value is not a string.
std::string DiscordString(const nlohmann::json& root, std::initializer_list<const char*> path) {
    const nlohmann::json* at = &root;
    for (const char* key : path) {
        if (!at->is_object()) {
            return {};
        }
        const auto it = at->find(key);
        if (it == at->end()) {
            return {};
        }
        at = &*it;
    }
    return at->is_string() ? at->get<std::string>() : std::string();
}

// Empty text fails, so a bare "c:" or "t:" is no valid secret, and the length is checked before
// any character is looked at.
bool DiscordAllOf(std::string_view text, std::string_view alphabet) {
    return !text.empty() && text.size() <= kDiscordSecretBytes &&
           std::all_of(text.begin(), text.end(), [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

void NoteJoinRequest(const nlohmann::json& event) {
    const std::string id = DiscordCut(DiscordString(event, {"data", "user", "id"}), kDiscordTextBytes);
    if (id.empty()) {
        return;
    }
    // The display name may be missing or null, which DiscordString turns into empty text; the user
    // name is tried next and a fixed phrase last.
    std::string name = DiscordString(event, {"data", "user", "global_name"});
    if (name.empty()) {
        name = DiscordString(event, {"data", "user", "username"});
    }
    name = name.empty() ? std::string("A Discord friend") : DiscordCut(name, kDiscordTextBytes);
    const std::lock_guard lock(asks_mutex);
    // One ask is kept for each user id. A repeated request changes neither the stored name nor its
    // place in the list.
    if (std::any_of(asks.begin(), asks.end(), [&](const auto& ask) { return ask.user_id == id; })) {
        return;
    }
    if (asks.size() == kDiscordAsks) {
        asks.erase(asks.begin());
    }
    asks.push_back({id, name});
    LOG_INFO("Loader", "ZIRI Discord: {} asks to join through Discord", name);
}

// Reads back the secret that DiscordActivity builds: "c:" carries a team code and "t:" a team id.
// The text comes from outside the process, so its characters are checked before it reaches the
// lobby.
void JoinFromDiscord(const nlohmann::json& event) {
    const std::string secret = DiscordString(event, {"data", "secret"});
    // The min keeps substr from throwing on a secret shorter than the prefix: for "c" the offset
    // is 1 and rest is empty. rest points into secret, which must outlive it.
    const std::string_view rest = std::string_view(secret).substr(std::min<std::size_t>(2, secret.size()));
    // The secret is only ever the team code or team id it was sent as.
    if (secret.starts_with("c:") && DiscordAllOf(rest, std::string(QuillmoorCoop::kTeamCodeAlphabet) + " ")) {
        // The code is passed on with any spaces it holds, which is why the alphabet above is
        // widened by a space.
        Core::Quillmoor::Coop::TeamLobbyRequest(qmcoop::TeamRequest::JOIN_CODE, rest);
        LOG_INFO("Loader", "ZIRI Discord: joining a team from Discord (its code)");
        return;
    }
    if (secret.starts_with("t:") &&
        DiscordAllOf(rest, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_")) {
        Core::Quillmoor::Coop::TeamLobbyRequest(qmcoop::TeamRequest::ASK_JOIN, rest);
        LOG_INFO("Loader", "ZIRI Discord: joining open team {} from Discord", rest);
        return;
    }
    LOG_WARNING("Loader", "ZIRI Discord: a join secret that is not ZIRI's");
}

// The worker thread and its stop.
std::mutex worker_mutex;
std::condition_variable worker_wake;
// A plain bool, so it is read and written only under worker_mutex.
bool worker_stop = false;
std::atomic<bool> running{false};

class DiscordWorker {
public:
    // Destroying a std::thread that is still joinable ends the process, so the destructor joins it
    // first.
    ~DiscordWorker() { Stop(); }
    // The previous thread must have been joined before this is called, because assigning to a
    // joinable std::thread terminates the process. StartDiscordStatus ensures that through
    // running.
    bool Start() {
        const std::lock_guard lock(worker_mutex);
        worker_stop = false;
        try {
            thread_ = std::thread([] {
                // Built on the worker thread itself, so the connection and its state belong to
                // that thread and are gone before a join returns. The start time is taken once and
                // survives reconnects.
                DiscordPresence presence(static_cast<s64>(std::time(nullptr)), {});
                std::unique_lock lock(worker_mutex);
                // The wait gives false on a timeout, which runs a pass, and true once worker_stop
                // is set, which ends the thread. The first pass therefore comes two seconds after
                // the start.
                while (!worker_wake.wait_for(lock, std::chrono::seconds(2), [] { return worker_stop; })) {
                    // A pass can block on the socket. With the mutex free, Stop can set its flag
                    // meanwhile, though its join still waits for the pass to end.
                    lock.unlock();
                    presence.Pass(SteadyClock::now());
                    lock.lock();
                }
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void Stop() {
        {
            // Setting the flag under the mutex keeps it from falling between the worker's check
            // and its sleep, where the notification would be lost until the timeout. The lock ends
            // before the join because the worker needs it to wake.
            const std::lock_guard lock(worker_mutex);
            worker_stop = true;
        }
        worker_wake.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::thread thread_;
};

DiscordWorker worker;

/// Registered at the first start, so that it runs before the logging it
/// uses is torn down.
void StopDiscordAtExit() {
    worker.Stop();
}

} // namespace

std::vector<Core::Quillmoor::DiscordAsk> DiscordJoinRequests() {
    const std::lock_guard lock(asks_mutex);
    return asks;
}

void SetDiscordJoinRequests(std::vector<Core::Quillmoor::DiscordAsk> list) {
    const std::lock_guard lock(asks_mutex);
    asks = std::move(list);
}

// Only queues the answer. The worker sends it on a later pass, once there is a connection.
void AnswerDiscordJoinRequest(std::string_view user, bool accept) {
    // The asker stays listed until the answer is written.
    const std::lock_guard lock(asks_mutex);
    answers.push_back({std::string(user), accept});
}

// Answers that SendAnswers has taken out and is writing at this moment are not in the copy.
std::vector<DiscordAnswer> PendingDiscordAnswers() {
    const std::lock_guard lock(asks_mutex);
    return {answers.begin(), answers.end()};
}

std::string DiscordPlaceName(u32 map) {
    // The top byte is the area and the next one the block; the lower 16 bits are ignored. For
    // 0x18010000 that is 24 * 100 + 1 * 10 = 2410, "Central Hollowmere".
    const s32 key = static_cast<s32>(map >> 24) * 100 + static_cast<s32>((map >> 16) & 0xFF) * 10;
    for (const DiscordPlace& place : kDiscordPlaces) {
        if (place.key == key) {
            return place.name;
        }
    }
    return "The Hunt";
}

DiscordInputs ReadDiscordInputs() {
    DiscordInputs in;
    Core::Quillmoor::PartyPanelView panel;
    Core::Quillmoor::ReadPartyPanel(panel);
    in.map = panel.map;
    in.own_state = panel.own_state;
    in.others = panel.members.size();
    // Static storage keeps its contents between calls and is shared by them, so two threads must
    // not run this function at once.
    static qmcoop_lobby lobby;
    if (qmcoop_lobby_view(&lobby) == 0) {
        // Without the clearing, a failed read could leave the team of an earlier pass in the
        // static record.
        std::memset(&lobby, 0, sizeof(lobby));
    }
    in.in_team = lobby.in_team != 0;
    // Outside a team the fields keep their defaults, an empty code and join mode 0, from which
    // DiscordActivity makes no secret.
    if (in.in_team) {
        // strnlen stops at the end of the array, so an id that fills it without a terminator is
        // still read within bounds.
        in.team_id.assign(lobby.team_id, strnlen(lobby.team_id, sizeof(lobby.team_id)));
        in.team_code.assign(lobby.team_code, strnlen(lobby.team_code, sizeof(lobby.team_code)));
        in.join_mode = lobby.team_mode;
        in.members = std::min(lobby.team_member_count, 5);
        // A limit of zero or less counts as unset and becomes 5, the same number the member count
        // is capped at.
        in.size_limit = lobby.lobby_value <= 0 ? 5 : lobby.lobby_value;
    }
    qmcoop_duel_view_record duel{};
    qmcoop_duel_view(&duel);
    in.duel_busy = duel.in_duel != 0;
    in.fighters_left = duel.duelists;
    in.team_duel = duel.team_duel != 0;
    return in;
}

// Equal inputs give byte-for-byte equal text, which Pass relies on to notice a change. The text
// values get their quotes from Ipc::JsonString, so they must not be quoted here as well.
std::string DiscordActivity(const DiscordInputs& in, s64 start_seconds) {
    std::string details;
    if (in.map != 0) {
        details = "Hunting in " + DiscordPlaceName(in.map);
    } else {
        details = in.in_team ? "In the team lobby" : "Preparing the hunt";
    }
    std::string state;
    if (in.in_team) {
        state = "In a team";
        if (in.join_mode == 1) {
            state += " - ask to join";
        } else if (in.join_mode == 2) {
            state += " - open to all";
        }
    } else {
        // others leaves out this player: 0 gives "Solo hunter" and 2 gives "Party of 3 hunters".
        const std::size_t players = in.others + 1;
        state = players < 2 ? std::string("Solo hunter") : fmt::format("Party of {} hunters", players);
    }
    // At most one of these endings is added, and fallen or downed wins over a duel, as in "In a
    // team - ask to join - downed".
    if (in.own_state == 3) {
        state += " - fallen";
    } else if (in.own_state == 2) {
        state += " - downed";
    } else if (in.duel_busy && in.fighters_left > 0) {
        state += in.team_duel ? " - in a team duel" : " - in a duel";
    }
    std::string secret;
    // A code is preferred over the id. An invite-only team without a code leaves the secret empty,
    // so nothing to join by is published.
    if (!in.team_code.empty()) {
        secret = "c:" + in.team_code;
    } else if (in.join_mode != 0) {
        secret = "t:" + in.team_id;
    }
    std::string out = "{\"details\":" + Ipc::JsonString(details);
    out += ",\"state\":" + Ipc::JsonString(state);
    out += fmt::format(",\"timestamps\":{{\"start\":{}}}", start_seconds);
    out += ",\"assets\":{\"large_image\":\"ziri\",\"large_text\":" + Ipc::JsonString("ZIRI: Hollowmere Together") + "}";
    if (in.in_team && !in.team_id.empty()) {
        out += fmt::format(",\"party\":{{\"id\":{},\"size\":[{},{}]}}", Ipc::JsonString("ziri-" + in.team_id),
                           in.members, in.size_limit);
        // A team of 4 with a limit of 5 carries the secret; at 5 of 5 it is left out.
        if (!secret.empty() && in.members < in.size_limit) {
            out += ",\"secrets\":{\"join\":" + Ipc::JsonString(secret) + "}";
        }
    }
    out += "}";
    return out;
}

DiscordPresence::DiscordPresence(s64 start_seconds, Timing timing)
    : start_seconds_(start_seconds), timing_(timing), connection_(std::make_unique<Ipc::Connection>()) {}

// Defined here because the header only forward-declares Connection, and the unique_ptr needs the
// full type to delete it.
DiscordPresence::~DiscordPresence() = default;

bool DiscordPresence::Connected() const {
    return connection_->IsOpen();
}

// The counter is not reset on a reconnect, so a nonce does not come back during the life of the
// object.
std::string DiscordPresence::Nonce() {
    return std::to_string(++nonce_);
}

bool DiscordPresence::SendCommand(const std::string& text) {
    return connection_->Send(Ipc::kOpFrame, text);
}

// Opens the socket, sends the handshake and reads the reply; a failure in any step closes the
// connection and starts the retry delay. With the default 20 seconds, a failure at 10 s makes
// passes before 30 s return at once. A success leaves next_attempt_ in the past, so a connection
// lost later is retried on the next pass.
bool DiscordPresence::Connect(SteadyClock::time_point now) {
    if (!first_attempt_ && now < next_attempt_) {
        return false;
    }
    first_attempt_ = false;
    const bool opened = connection_->Open(Ipc::SocketFolder(), [this](const std::string& path, const std::string& why) {
        // insert reports true only for a path not seen before, so each skipped path is logged once
        // and not on every retry.
        if (skipped_logged_.insert(path).second) {
            LOG_WARNING("Loader", "ZIRI Discord: {} is not used: {}", path, why);
        }
    });
    const std::string handshake =
        fmt::format("{{\"v\":1,\"client_id\":\"{}\"}}", kDiscordApplication);
    if (!opened || !connection_->Send(Ipc::kOpHandshake, handshake) || !Drain(true)) {
        connection_->Close();
        next_attempt_ = now + timing_.retry;
        return false;
    }
    LOG_INFO("Loader", "ZIRI Discord status: connected");
    // A new connection has not been given the activity yet. DiscordActivity never returns empty
    // text, so clearing this makes the next comparison differ and the activity is sent again.
    last_activity_.clear();
    for (const char* event : {"ACTIVITY_JOIN", "ACTIVITY_JOIN_REQUEST"}) {
        SendCommand(fmt::format("{{\"cmd\":\"SUBSCRIBE\",\"evt\":\"{}\",\"nonce\":\"{}\"}}", event, Nonce()));
    }
    return true;
}

void DiscordPresence::Handle(const std::string& payload) {
    // With exceptions turned off, malformed JSON gives a discarded value. An exception escaping
    // here would leave the worker thread and end the process.
    const nlohmann::json event = nlohmann::json::parse(payload, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        return;
    }
    const std::string evt = DiscordString(event, {"evt"});
    if (evt == "ERROR") {
        LOG_WARNING("Loader", "ZIRI Discord: Discord says {}",
                    DiscordCut(DiscordString(event, {"data", "message"}), 200));
    } else if (evt == "ACTIVITY_JOIN_REQUEST") {
        NoteJoinRequest(event);
    } else if (evt == "ACTIVITY_JOIN") {
        JoinFromDiscord(event);
    }
}

// True means nothing more is waiting to be read; false means the connection has been closed here.
// With wait set, only the first read may block, and later ones take what has already arrived.
bool DiscordPresence::Drain(bool wait) {
    bool first = true;
    while (true) {
        Ipc::Frame frame;
        const Ipc::ReadResult read = connection_->Read(frame, first && wait, timing_.reply);
        first = false;
        if (read == Ipc::ReadResult::Nothing) {
            return true;
        }
        bool keep = read == Ipc::ReadResult::Frame;
        if (keep) {
            switch (frame.op) {
            case Ipc::kOpFrame:
                Handle(frame.payload);
                break;
            case Ipc::kOpPing:
                connection_->Send(Ipc::kOpPong, frame.payload);
                break;
            case Ipc::kOpHandshake:
            case Ipc::kOpPong:
                break;
            default: // the close frame and ops this protocol does not have
                keep = false;
                break;
            }
        }
        if (!keep) {
            connection_->Close();
            return false;
        }
    }
}

void DiscordPresence::SendAnswers() {
    std::deque<DiscordAnswer> due;
    {
        const std::lock_guard lock(asks_mutex);
        // Takes the whole queue in one step, so the socket writes below run without the lock.
        due.swap(answers);
    }
    while (!due.empty()) {
        const DiscordAnswer& answer = due.front();
        const std::string command = fmt::format(
            "{{\"cmd\":\"{}\",\"args\":{{\"user_id\":{}}},\"nonce\":\"{}\"}}",
            answer.accept ? "SEND_ACTIVITY_JOIN_INVITE" : "CLOSE_ACTIVITY_REQUEST", Ipc::JsonString(answer.user_id),
            Nonce());
        if (!SendCommand(command)) {
            // A frame cut short breaks the stream: the answers not written
            // wait, before any newer one, for the next connection.
            connection_->Close();
            const std::lock_guard lock(asks_mutex);
            // With B and C unsent and D queued meanwhile, the queue becomes B, C, D.
            answers.insert(answers.begin(), due.begin(), due.end());
            return;
        }
        {
            const std::lock_guard lock(asks_mutex);
            std::erase_if(asks, [&](const auto& ask) { return ask.user_id == answer.user_id; });
        }
        // Must stay last in the loop, because answer refers to the front element.
        due.pop_front();
    }
}

void DiscordPresence::Pass(SteadyClock::time_point now) {
    if (!connection_->IsOpen() && !Connect(now)) {
        return;
    }
    if (!Drain(false)) {
        return;
    }
    SendAnswers();
    // SendAnswers returns nothing; a failed write shows only as a closed connection.
    if (!connection_->IsOpen()) {
        return;
    }
    const std::string activity = DiscordActivity(ReadDiscordInputs(), start_seconds_);
    if (activity == last_activity_) {
        return;
    }
    const std::string command =
        fmt::format("{{\"cmd\":\"SET_ACTIVITY\",\"args\":{{\"pid\":{},\"activity\":{}}},\"nonce\":\"{}\"}}",
                    static_cast<long>(::getpid()), activity, Nonce());
    if (SendCommand(command)) {
        // Remembered only after a full write. After a failure the connection is closed, and the
        // next successful Connect has the activity sent anew.
        last_activity_ = activity;
    } else {
        connection_->Close();
    }
}

void StartDiscordStatus() {
    const char* value = std::getenv("ZIRI_DISCORD_STATUS");
    if (value != nullptr && (std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0)) {
        LOG_INFO("Loader", "ZIRI Discord status: disabled by ZIRI_DISCORD_STATUS");
        return;
    }
    // exchange tells whether the flag was already set, so of several callers only one goes on to
    // start the thread.
    if (running.exchange(true)) {
        return;
    }
    // A function-local static is initialised once, so stopping and starting again does not
    // register the exit handler a second time.
    static const bool stop_registered = std::atexit(StopDiscordAtExit) == 0;
    (void)stop_registered;
    if (worker.Start()) {
        LOG_INFO("Loader", "ZIRI Discord status: enabled");
    } else {
        // Lets a later call try again.
        running.store(false);
        LOG_WARNING("Loader", "ZIRI Discord status: could not start worker");
    }
}

void StopDiscordStatus() {
    // The join comes before the flag is cleared; otherwise a start in between could assign over a
    // thread that is still running.
    worker.Stop();
    running.store(false);
}

bool DiscordStatusRunning() {
    return running.load();
}

} // namespace ZiriIntegration
