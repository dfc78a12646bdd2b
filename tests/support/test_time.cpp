#include "support/test_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace QmTest {

namespace {

constexpr const char* kLimitVariable = "QM_TEST_TIMEOUT";
constexpr const char* kGiveUpVariable = "QM_TEST_GIVE_UP";

std::optional<long long> Number(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0) {
        return std::nullopt;
    }
    return value;
}

struct Clock {
    std::once_flag started;
    std::optional<TestClock::time_point> give_up;
};

Clock& TheClock() {
    static Clock clock;
    return clock;
}

// When this process started, on the steady clock: the runner's clock runs
// from then, however late the first wait reads the limit.
TestClock::time_point ProcessStart(TestClock::time_point now) {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the program's name (which may hold spaces): the
    // start time is the 22nd field, the 20th after the name.
    const auto name_end = text.rfind(')');
    timespec boot{};
    const long ticks = sysconf(_SC_CLK_TCK);
    if (name_end == std::string::npos || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
        return now;
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    unsigned long long started = 0;
    if (!(fields >> started)) {
        return now;
    }
    const auto since_boot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    const auto age = since_boot - std::chrono::nanoseconds(started * 1'000'000'000ull / static_cast<unsigned long long>(ticks));
    return age > TestClock::duration::zero() ? now - std::chrono::duration_cast<TestClock::duration>(age) : now;
}

void Start(Clock& clock) {
    const TestClock::time_point now = TestClock::now();
    // The moment the runner (or the process that started this one) ends
    // this process.
    std::optional<TestClock::time_point> end;
    if (const auto inherited = Number(kGiveUpVariable)) {
        end = TestClock::time_point(std::chrono::nanoseconds(*inherited));
    } else if (const auto limit = Number(kLimitVariable)) {
        end = ProcessStart(now) + std::chrono::seconds(*limit);
    }
    if (!end) {
        return;
    }
    // What is left is kept back in part for the case to report its finding
    // (a child's output, what it waited for), and its children give up
    // before that.
    const auto left = std::max(*end - now, TestClock::duration::zero());
    const auto margin = std::clamp<TestClock::duration>(left / 20, std::chrono::seconds(2),
                                                        std::chrono::seconds(30));
    clock.give_up = *end - std::min<TestClock::duration>(margin, left / 2);
}

Clock& StartedClock() {
    Clock& clock = TheClock();
    std::call_once(clock.started, [&clock] { Start(clock); });
    return clock;
}

} // namespace

void StartTestClock() {
    const Clock& clock = StartedClock();
    if (clock.give_up) {
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock.give_up->time_since_epoch());
        setenv(kGiveUpVariable, std::to_string(nanoseconds.count()).c_str(), 1);
    }
}

bool TestLimitKnown() {
    return StartedClock().give_up.has_value();
}

TestClock::time_point GiveUpTime() {
    const Clock& clock = StartedClock();
    return clock.give_up ? *clock.give_up : TestClock::now() + kUnknownLimit;
}

std::chrono::milliseconds TimeToGiveUp() {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(GiveUpTime() - TestClock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

} // namespace QmTest
