/*
 * Stands in for the transport beneath NpHandler: the plain functions in FakeNetCalls answer from,
 * and record into, the one Transport that FakeTransport returns. Tests set the answers there and
 * read the records back. That state and the manual clock are process-wide, so both carry over
 * between tests.
 */
#include "np/np_rig.h"

#include <thread>

namespace NpTest {

namespace {

// Raw steady-clock ticks, so that the time can be atomic; starts at the real time and then stands
// still until moved.
std::atomic<std::chrono::steady_clock::rep> g_manual_now{std::chrono::steady_clock::now().time_since_epoch().count()};

bool EnsureTransport() {
    return FakeTransport().transport_ok.load();
}

void ConfigureLink(u32 server_ipv4, u16 port, std::string member_name, std::string account_secret,
                   std::string_view server_key) {
    Transport& t = FakeTransport();
    std::scoped_lock lock{t.mutex};
    t.last = {server_ipv4, port, std::move(member_name), std::move(account_secret), std::string(server_key)};
    // Raised after the record is written, so whoever sees the new count and then takes the mutex
    // finds this set-up or a later one.
    ++t.link_calls;
}

int StartBridge() {
    Transport& t = FakeTransport();
    ++t.bridge_calls;
    return t.bridge_port.load();
}

} // namespace

Transport& FakeTransport() {
    static Transport transport;
    return transport;
}

Libraries::Np::NpHandler::NetCalls FakeNetCalls() {
    return {&EnsureTransport, &ConfigureLink, &StartBridge};
}

std::chrono::steady_clock::time_point ManualClock::Now() {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(g_manual_now.load()));
}

void ManualClock::Set(std::chrono::steady_clock::time_point value) {
    g_manual_now = value.time_since_epoch().count();
}

void ManualClock::Advance(std::chrono::milliseconds by) {
    g_manual_now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
}

Libraries::Np::NpHandler::Pacing FastPacing(bool manual_clock) {
    Libraries::Np::NpHandler::Pacing pacing;
    pacing.elsewhere_pause = std::chrono::milliseconds(1);
    pacing.worker_period = std::chrono::milliseconds(5);
    LarkNet::ClientTimings timings;
    timings.server_info_timeout_ms = 5000;
    timings.first_retry_delay_ms = 10;
    timings.max_retry_delay_ms = 40;
    timings.pause_step_ms = 5;
    pacing.client_timings = timings;
    if (manual_clock) {
        pacing.now = &ManualClock::Now;
    }
    return pacing;
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    // Resumes behind each match, so overlaps are not counted: "aa" occurs once in "aaa". The part
    // must not be empty, or the search would not advance.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

} // namespace NpTest
