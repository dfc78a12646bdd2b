// A fake Discord desktop client: an AF_UNIX stream socket "discord-ipc-N"
// in a folder of the test's (its XDG_RUNTIME_DIR). It takes connections one
// after another, answers each handshake with READY, records every frame it
// receives with the connection it came on, sends the events, close frames
// and malformed frames a test scripts, and can refuse to read.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest {

class FakeDiscord {
public:
    struct Frame {
        int connection = 0; ///< 1 for the first connection
        uint32_t op = 0;
        std::string payload;
    };

    explicit FakeDiscord(const std::filesystem::path& folder, int index = 0);
    ~FakeDiscord();
    FakeDiscord(const FakeDiscord&) = delete;
    FakeDiscord& operator=(const FakeDiscord&) = delete;

    /// Sends a frame on the current connection; `length` overrides the
    /// header's length (for frames that lie about it).
    void Send(uint32_t op, const std::string& payload);
    void SendWithLength(uint32_t op, const std::string& payload, uint32_t length);
    /// A DISPATCH event (op 1) with the event name and its data object.
    void Event(const std::string& evt, const std::string& data);
    /// Stops reading the current connection: its read side is shut, so the
    /// worker's writes fail, and nothing more is recorded until Drop().
    void RefuseReading();
    /// Closes the current connection and takes the next one.
    void Drop();

    std::vector<Frame> Frames();
    /// The frames whose payload contains the text.
    std::vector<Frame> FramesWith(const std::string& text);
    /// Waits (boundedly) until the predicate holds on the frames.
    bool WaitFor(const std::function<bool(const std::vector<Frame>&)>& predicate);
    int Connections() const { return connections_.load(); }
    bool HasClient();

private:
    void Serve();

    int listener_ = -1;
    std::mutex lock_;
    int client_ = -1;
    bool refuse_ = false;
    bool drop_ = false;
    std::vector<Frame> frames_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace SessionTest
