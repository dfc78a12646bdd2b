#pragma once

// The Discord desktop client's local socket, shared by the runtime host's
// Discord status and the co-op layer's Discord presence. The client listens
// on the stream socket "discord-ipc-N" (N from 0 to 9) in $XDG_RUNTIME_DIR,
// else $TMPDIR, else /tmp; frames both ways are {op (u32), payload length
// (u32), JSON payload}, little-endian.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Runtime::DiscordIpc {

inline constexpr uint32_t kOpHandshake = 0;
inline constexpr uint32_t kOpFrame = 1;
inline constexpr uint32_t kOpClose = 2;
inline constexpr uint32_t kOpPing = 3;
inline constexpr uint32_t kOpPong = 4;

/// Payloads longer than this close the connection instead of being read.
inline constexpr uint32_t kMaxFrame = 64 * 1024;

/// The socket folder: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
std::string SocketFolder();

/// A quoted JSON string: the quote and the backslash escaped, every byte
/// below '!' made a blank, the text first cut to `limit` bytes.
std::string JsonString(const std::string& text, size_t limit = std::string::npos);

struct Frame {
    uint32_t op = 0;
    std::string payload;
};

enum class ReadResult {
    Frame,   ///< a whole frame was read
    Nothing, ///< fewer than a header's bytes wait (only when not waiting)
    Failed,  ///< a failed or short read, a hang-up or an oversized frame
};

/// One connection to the Discord client. Nothing here closes the connection
/// on its own except Close() and the destructor.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Tries discord-ipc-0 to -9 in `folder` and keeps the first that
    /// accepts and whose listening end runs as this process's user; every
    /// socket run by another user is handed to `skipped` with the reason and
    /// not used. True when connected.
    bool Open(const std::string& folder,
              const std::function<void(const std::string& path, const std::string& reason)>& skipped = {});
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    /// Writes the whole frame without waiting for the peer; false when the
    /// socket is closed, the peer is gone or it does not take the whole
    /// frame now (a frame cut short leaves the stream broken: close it).
    bool Send(uint32_t op, const std::string& payload);

    /// Reads one frame. Without `wait`, Nothing when fewer than 8 bytes wait
    /// (a hung-up peer is Failed); with it, the header is awaited up to
    /// `reply`. The rest of a frame is always awaited up to `reply`.
    ReadResult Read(Frame& frame, bool wait, std::chrono::milliseconds reply);

private:
    int fd_ = -1;
};

} // namespace Runtime::DiscordIpc
