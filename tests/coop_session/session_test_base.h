#pragma once

// The session tests' common set-up: the co-op clock under the test's hand, the
// stream thread held (each test runs the stream ticks itself against the fake
// service), the session's state put back, and helpers for the hello identity,
// the game-thread tick and the outbox.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_session/fake_service.h"
#include "emulator/core/session/quillmoor_server_stream.h"

namespace SessionTest {

namespace Coop = Core::Quillmoor::Coop;

class SessionBase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Moves the clock by ms and runs one exchange with the service.
    void Step(s64 ms = 20);
    /// Steps until the predicate holds (at most `steps` exchanges).
    bool StepUntil(const std::function<bool()>& predicate, int steps = 200);
    /// The team's party and this game's board name.
    static void Identity(const std::string& party, const std::string& member);
    Coop::ServerWorldKills Tick(const std::map<u32, std::set<u32>>& kills = {}, bool propose = true);
    /// What `Tick` logged.
    std::string TickLogged(const std::map<u32, std::set<u32>>& kills = {}, bool propose = true);
    /// The body kinds waiting in the outbox, oldest first.
    static std::vector<int> OutboxKinds();
    static std::vector<qmcoop::Envelope> Outbox(int kind);
    void Advance(s64 ms);

    s64 now = 0;
    FakeService service;
};

} // namespace SessionTest
