#pragma once

// The runtime host's own Discord status: every round it reads the place, the
// boss being fought and the character's level from game memory and sends
// them as an activity to the Discord desktop client over its local socket.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Keeps the image base; starts the status thread unless QM_DISCORD begins
/// with "0" or QM_DISCORD_APP_ID is unset or empty.
void runtime_discord_start(void* image_base);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/game_reads/discord_ipc.h"

namespace Runtime::Discord {

/// Payloads longer than this close the connection instead of being read.
using DiscordIpc::kMaxFrame;

/// The name tables of QM_DISCORD_NAMES.
struct Names {
    struct Entry {
        int32_t id;
        std::string name;
    };
    std::vector<Entry> bosses;
    std::vector<Entry> places;
    std::string level_label = "Level";
};
/// Lines "l label", "b<id> name" and "p<id> name"; other lines are skipped,
/// and entries beyond 512 of a kind. A missing file gives empty tables.
Names LoadNames(const char* path);

/// A quoted JSON string: the quote and the backslash escaped, every
/// character below '!' made a blank, the text first cut to `limit` bytes.
std::string JsonString(const std::string& text, size_t limit);

/// What one round read of the game.
struct GameValues {
    std::optional<uint32_t> place; ///< the place word, none for 0 and 0xFFFFFFFF
    int32_t boss = -1;
    std::optional<uint32_t> level; ///< 1 to 999
};
GameValues ReadGameValues(uint64_t image);

/// The place's name: entry area * 100 + block * 10, then area * 100, then
/// "Chalice Dungeon" for area 29, else "mAA_BB".
std::string PlaceName(const Names& names, uint32_t place);

/// The activity object and the status line of one round.
struct Activity {
    std::string json;
    std::string status;
};
Activity MakeActivity(const Names& names, const GameValues& values, int64_t start_seconds);

struct Timing {
    std::chrono::milliseconds round{2000};
    std::chrono::milliseconds retry{20000};
    /// How long the handshake's reply and a frame's rest are awaited.
    std::chrono::milliseconds reply{5000};
};

/// The status thread's state; the thread runs Round() every round.
class Status {
public:
    Status(uint64_t image, std::string application, Names names, Timing timing);
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    /// One round at the steady time now.
    void Round(std::chrono::steady_clock::time_point now);
    bool Connected() const { return connection_.IsOpen(); }
    const Timing& timing() const { return timing_; }

private:
    bool Connect();
    bool Send(uint32_t op, const std::string& payload);
    bool Drain(bool wait);
    void Close();

    uint64_t image_;
    std::string application_;
    Names names_;
    Timing timing_;
    DiscordIpc::Connection connection_;
    std::set<std::string> skipped_; ///< sockets of other users, each said once
    std::chrono::steady_clock::time_point retry_at_{};
    std::string last_sent_;
    std::string last_status_;
    bool have_status_ = false;
    uint64_t nonce_ = 1;
    bool connected_once_ = false;
    int32_t boss_ = -1;
    int64_t started_;
    int64_t boss_since_;
};

/// The socket folder: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::string SocketFolder();

} // namespace Runtime::Discord
#endif
