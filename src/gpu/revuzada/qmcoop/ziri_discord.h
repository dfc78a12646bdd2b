#pragma once

// The co-op layer's Discord presence: one worker thread that shows the
// party's place in the Discord desktop client over its local socket, lists
// the Discord users who ask to join for the overlay, sends the player's
// answers and turns a join through Discord into a team lobby request. It
// reads the party panel, the lobby view and the duel view only through
// their published copies.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "emulator/core/install/quillmoor_coop_views.h"

namespace Runtime::DiscordIpc {
class Connection;
}

namespace ZiriIntegration {

/// At most this many asks are kept; a newer one drops the oldest.
inline constexpr std::size_t kDiscordAsks = 8;
/// User names and ids are cut to the overlay's records (40-byte buffers).
inline constexpr std::size_t kDiscordTextBytes = 39;
/// The longest join secret's code or team id taken from Discord.
inline constexpr std::size_t kDiscordSecretBytes = 64;

/// The Discord application of the presence.
inline constexpr std::string_view kDiscordApplication = "1187205441298829312";

/// A player's answer to a Discord ask, waiting to be sent.
struct DiscordAnswer {
    std::string user_id;
    bool accept = false;
    bool operator==(const DiscordAnswer&) const = default;
};
inline void PrintTo(const DiscordAnswer& answer, std::ostream* out) {
    *out << '{' << answer.user_id << (answer.accept ? ", accept}" : ", refuse}");
}

/// The answers not sent yet, oldest first (the overlay's and those kept
/// after a failed write).
std::vector<DiscordAnswer> PendingDiscordAnswers();

/// What one pass reads of the published copies.
struct DiscordInputs {
    u32 map = 0;         ///< the panel's packed map id, 0 for none
    s32 own_state = 0;   ///< the panel's vital state of this player
    std::size_t others = 0; ///< the panel's other members
    bool in_team = false;
    std::string team_id;
    std::string team_code; ///< formatted, empty when none
    s32 join_mode = 0;     ///< 0 invite only, 1 ask, 2 open
    s32 members = 0;
    s32 size_limit = 5;
    bool duel_busy = false;
    u32 fighters_left = 0;
    bool team_duel = false;
};

/// The published copies now.
DiscordInputs ReadDiscordInputs();

/// The place of a packed map id: area * 100 + block * 10 in the place table,
/// else "The Hunt".
std::string DiscordPlaceName(u32 map);

/// The activity object of the inputs, with the session's start time.
std::string DiscordActivity(const DiscordInputs& inputs, s64 start_seconds);

/// The worker's state; the thread runs Pass() every 2 seconds.
class DiscordPresence {
public:
    struct Timing {
        std::chrono::milliseconds retry{20000};
        /// How long the handshake's reply and a frame's rest are awaited.
        std::chrono::milliseconds reply{5000};
    };
    DiscordPresence(s64 start_seconds, Timing timing);
    ~DiscordPresence();
    DiscordPresence(const DiscordPresence&) = delete;
    DiscordPresence& operator=(const DiscordPresence&) = delete;

    /// One pass at the steady time now.
    void Pass(std::chrono::steady_clock::time_point now);
    bool Connected() const;

private:
    bool Connect(std::chrono::steady_clock::time_point now);
    bool Drain(bool wait);
    void Handle(const std::string& payload);
    void SendAnswers();
    bool SendCommand(const std::string& text);
    std::string Nonce();

    s64 start_seconds_;
    Timing timing_;
    std::unique_ptr<Runtime::DiscordIpc::Connection> connection_;
    std::string last_activity_;
    std::chrono::steady_clock::time_point next_attempt_{};
    bool first_attempt_ = true;
    u64 nonce_ = 0;
    std::set<std::string> skipped_logged_;
};

/// Stops and joins the worker thread (at exit; also for tests). A later
/// StartDiscordStatus() starts it again.
void StopDiscordStatus();

/// Reads ZIRI_DISCORD_STATUS: exactly "0" or "false" starts nothing;
/// otherwise starts the worker once.
void StartDiscordStatus();
/// The worker was started and not stopped.
bool DiscordStatusRunning();

} // namespace ZiriIntegration
