/*
 * Runs the session on a clock that moves only when a test moves it, and exchanges with the fake
 * service only when a test steps it. The fixture's now and the global clock behind ClockNs are
 * advanced together, so the session and the service see the same time. The outbox helpers copy
 * under the stream mutex, so their results stay valid while the session goes on queueing.
 */
#include "coop_session/session_test_base.h"

#include <atomic>

#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_coop_clock.h"

namespace SessionTest {

namespace {

// In milliseconds, while the co-op clock wants nanoseconds. It is global because the clock hook is
// a plain function pointer that cannot reach the fixture.
std::atomic<s64> clock_ms{1'000'000};

s64 ClockNs() {
    return clock_ms.load() * 1'000'000;
}

} // namespace

void SessionBase::SetUp() {
    clock_ms.store(1'000'000);
    now = clock_ms.load();
    Coop::SetCoopClocks(&ClockNs, nullptr);
    Coop::HoldStreamThread();
    Coop::ResetServerWorldForTest();
    Coop::ResetPeerFramesForTest();
}

void SessionBase::TearDown() {
    Coop::SetCoopClocks(nullptr, nullptr);
}

void SessionBase::Advance(s64 ms) {
    now += ms;
    clock_ms.store(now);
}

void SessionBase::Step(s64 ms) {
    Advance(ms);
    service.Step(now);
}

// The predicate is tested before each step and once more after the last, so a condition already
// met costs no clock time.
bool SessionBase::StepUntil(const std::function<bool()>& predicate, int steps) {
    for (int i = 0; i < steps; ++i) {
        if (predicate()) {
            return true;
        }
        Step();
    }
    return predicate();
}

// The two locks are taken one after the other and never held together.
void SessionBase::Identity(const std::string& party, const std::string& member) {
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_party = party;
    }
    const std::lock_guard lock(Coop::vitals_mutex);
    Coop::vitals_member = member;
}

Coop::ServerWorldKills SessionBase::Tick(const std::map<u32, std::set<u32>>& kills, bool propose) {
    return Coop::SessionTick(kills, propose, now);
}

std::string SessionBase::TickLogged(const std::map<u32, std::set<u32>>& kills, bool propose) {
    ::testing::internal::CaptureStderr();
    Tick(kills, propose);
    return ::testing::internal::GetCapturedStderr();
}

std::vector<int> SessionBase::OutboxKinds() {
    const std::lock_guard lock(Coop::stream_mutex);
    std::vector<int> kinds;
    for (const qmcoop::Envelope& envelope : Coop::outbox) {
        kinds.push_back(static_cast<int>(envelope.body_case()));
    }
    return kinds;
}

std::vector<qmcoop::Envelope> SessionBase::Outbox(int kind) {
    const std::lock_guard lock(Coop::stream_mutex);
    std::vector<qmcoop::Envelope> list;
    for (const qmcoop::Envelope& envelope : Coop::outbox) {
        if (static_cast<int>(envelope.body_case()) == kind) {
            list.push_back(envelope);
        }
    }
    return list;
}

} // namespace SessionTest
