/*
 * Runs a small Unix-socket server on its own thread while the test drives it from another. The
 * thread takes one client at a time and turns its bytes into frames: an 8-byte header of op and
 * payload length, each four bytes in host order, then the payload. The client descriptor, the two
 * request flags and the frame list are shared under one mutex. The test's calls set flags or write
 * to the socket, and the thread alone accepts and closes clients.
 */
#include "coop_session/fake_discord.h"
#include "support/test_time.h"

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SessionTest {

namespace {

// A stream socket may hand over fewer bytes than asked, so this loops until size is used up. End
// of stream or an error gives false; size 0 gives true at once, which lets empty payloads through.
bool FakeDiscordReadAll(int fd, void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// POLLHUP counts as readable so that a closed peer reaches recv, whose 0 then ends the connection
// loop.
bool FakeDiscordReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

} // namespace

FakeDiscord::FakeDiscord(const std::filesystem::path& folder, int index) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / ("discord-ipc-" + std::to_string(index))).string();
    // The address is zeroed and the copy stops one byte short, so the path stays null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this] { Serve(); });
}

FakeDiscord::~FakeDiscord() {
    // The thread polls the listener until it sees stop_, so the descriptor may be closed only
    // after the join.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

// The length goes out as given: 5 payload bytes with length 100 make a 13-byte frame that claims
// 100. Without a client the frame is dropped silently.
void FakeDiscord::SendWithLength(uint32_t op, const std::string& payload, uint32_t length) {
    std::string frame(8, '\0');
    std::memcpy(frame.data(), &op, 4);
    std::memcpy(frame.data() + 4, &length, 4);
    frame += payload;
    // Held across the send so that Serve can't close the descriptor midway.
    const std::lock_guard guard(lock_);
    if (client_ >= 0) {
        ::send(client_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
}

void FakeDiscord::Send(uint32_t op, const std::string& payload) {
    SendWithLength(op, payload, static_cast<uint32_t>(payload.size()));
}

// Both strings are pasted in unescaped, so data must already be valid JSON.
void FakeDiscord::Event(const std::string& evt, const std::string& data) {
    Send(1, "{\"cmd\":\"DISPATCH\",\"evt\":\"" + evt + "\",\"data\":" + data + "}");
}

void FakeDiscord::RefuseReading() {
    const std::lock_guard guard(lock_);
    refuse_ = true;
    if (client_ >= 0) ::shutdown(client_, SHUT_RD);
}

void FakeDiscord::Drop() {
    const std::lock_guard guard(lock_);
    // Serve does the closing on its next pass. With no client this has no effect, since accepting
    // one clears the flag.
    drop_ = true;
}

bool FakeDiscord::HasClient() {
    const std::lock_guard guard(lock_);
    return client_ >= 0;
}

std::vector<FakeDiscord::Frame> FakeDiscord::Frames() {
    const std::lock_guard guard(lock_);
    return frames_;
}

std::vector<FakeDiscord::Frame> FakeDiscord::FramesWith(const std::string& text) {
    std::vector<Frame> out;
    for (const Frame& f : Frames()) {
        if (f.payload.find(text) != std::string::npos) out.push_back(f);
    }
    return out;
}

// The predicate gets a copy and runs without the lock, so it may call other methods here.
bool FakeDiscord::WaitFor(const std::function<bool(const std::vector<Frame>&)>& predicate) {
    for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
        if (predicate(Frames())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Catches a frame that arrived during the last sleep.
    return predicate(Frames());
}

void FakeDiscord::Serve() {
    while (!stop_) {
        if (!FakeDiscordReadable(listener_, 20)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int number = ++connections_;
        {
            // Resets both flags so that a request made for an earlier connection doesn't hit this
            // one.
            const std::lock_guard guard(lock_);
            client_ = fd;
            refuse_ = false;
            drop_ = false;
        }
        while (!stop_) {
            bool refuse = false;
            {
                const std::lock_guard guard(lock_);
                if (drop_) break;
                refuse = refuse_;
            }
            // After the read side is shut, recv would report end of stream and close the
            // connection, so a refusing client isn't read at all.
            if (refuse || !FakeDiscordReadable(fd, 20)) {
                if (refuse) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            uint32_t header[2];
            Frame f;
            if (!FakeDiscordReadAll(fd, header, sizeof(header))) break;
            f.connection = number;
            f.op = header[0];
            f.payload.resize(header[1]);
            if (!FakeDiscordReadAll(fd, f.payload.data(), f.payload.size())) break;
            {
                // This scope must end before the READY answer, because Send takes the same
                // non-recursive mutex.
                const std::lock_guard guard(lock_);
                frames_.push_back(f);
            }
            if (f.op == 0) {
                Send(1, "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\",\"data\":{\"v\":1}}");
            }
        }
        // Closing and resetting under one lock keeps senders from using a stale descriptor.
        const std::lock_guard guard(lock_);
        ::close(fd);
        client_ = -1;
    }
}

} // namespace SessionTest
