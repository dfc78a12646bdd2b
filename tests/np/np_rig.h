#pragma once

// What the NP tests share: NpHandler's transport calls pointed at a fake
// online service on 127.0.0.1 (a recorded server-link set-up and a bridge
// port that is the fake's), fast pacing, a clock the test moves, and stderr
// and stdout captures.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "emulator/core/libraries/np/np_handler.h"
#include "support/test_time.h"

namespace NpTest {

/// What the last server-link set-up was given.
struct LinkSetup {
    u32 server_ipv4 = 0;
    u16 port = 0;
    std::string member_name;
    std::string account_secret;
    std::string server_key;
};

/// The fake transport's state, process-wide (the calls are plain functions).
struct Transport {
    std::atomic<int> bridge_port{0};
    std::atomic<int> bridge_calls{0};
    std::atomic<int> link_calls{0};
    std::atomic<bool> transport_ok{true};
    std::mutex mutex;
    LinkSetup last;
};
Transport& FakeTransport();
Libraries::Np::NpHandler::NetCalls FakeNetCalls();

/// A steady clock that only the test moves.
struct ManualClock {
    static std::chrono::steady_clock::time_point Now();
    static void Set(std::chrono::steady_clock::time_point value);
    static void Advance(std::chrono::milliseconds by);
};

/// Short pauses (1 ms instead of 5 s, worker every 5 ms) and fast client
/// retries; the backoff stays 2 s to 30 s.
Libraries::Np::NpHandler::Pacing FastPacing(bool manual_clock);

/// Polls the condition for at most 30 s.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto end = QmTest::GiveUpTime();
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

/// Occurrences of a text in another.
int Count(const std::string& text, const std::string& part);

} // namespace NpTest
