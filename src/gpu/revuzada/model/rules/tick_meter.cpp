/*
 * Turns timings and addresses into single log lines, which are returned to the caller and not
 * written here. CoopTimeMeter gathers totals per part through Add until Report finds the interval
 * over, formats them and empties itself. TickSpikeLog instead judges each timing alone against a
 * threshold and stops for good once its line limit is used up. The two formatting functions at the
 * end keep no state and share one test for whether an address lies in the game image.
 */
#include "model/rules/tick_meter.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

namespace {

constexpr double kNsPerMs = 1e6;
constexpr s64 kNsPerMsWhole = 1'000'000;

// The lower bound is tested first so that the subtraction can't wrap, and subtracting avoids an
// overflow that image_base + image_size could have. The end is exclusive: base 0x1000 with size
// 0x100 holds 0x10ff but not 0x1100.
bool InImage(u64 address, u64 image_base, u64 image_size) {
    return address >= image_base && address - image_base < image_size;
}

} // namespace

void CoopTimeMeter::Add(std::string_view part, s64 elapsed_ns, s64 now_ms) {
    const std::lock_guard lock(mutex_);
    // The window opens with the first timing after a report, not with the report itself, so idle
    // time between the two isn't counted.
    if (!started_) {
        started_ = true;
        start_ms_ = now_ms;
    }
    auto section = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == part; });
    if (section == sections_.end()) {
        section = sections_.insert(sections_.end(), Section{std::string(part)});
    }
    section->total += elapsed_ns;
    section->max = std::max(section->max, elapsed_ns);
    ++section->calls;
}

std::optional<std::string> CoopTimeMeter::Report(s64 now_ms, u64 top) {
    const std::lock_guard lock(mutex_);
    if (!started_ || now_ms - start_ms_ < interval_ms_) {
        return std::nullopt;
    }
    // Sections are sorted only when some must go; otherwise they stay in the order in which they
    // were first added. The stable sort keeps that order among equal totals too.
    if (sections_.size() > top) {
        std::stable_sort(sections_.begin(), sections_.end(),
                         [](const Section& a, const Section& b) { return a.total > b.total; });
        sections_.resize(top);
    }
    std::string text;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        const s64 calls = s.calls == 0 ? 1 : s.calls;
        // Two calls of 2,000,000 and 4,000,000 ns print as "avg 3.00 ms max 4.00 ms (2 calls)".
        fmt::format_to(std::back_inserter(text), "{}{} avg {:.2f} ms max {:.2f} ms ({} calls)", i == 0 ? "" : ", ",
                       s.name, static_cast<double>(s.total) / kNsPerMs / static_cast<double>(calls),
                       static_cast<double>(s.max) / kNsPerMs, s.calls);
    }
    fmt::format_to(std::back_inserter(text), " over {} s", (now_ms - start_ms_) / 1000);
    started_ = false;
    sections_.clear();
    return text;
}

s64 TickSpikeLog::ThresholdOf(const char* setting) {
    const auto ms = setting == nullptr ? std::nullopt : ParseTraceNumber<s64>(setting);
    if (!ms || *ms <= 0) {
        return kDefaultThresholdNs;
    }
    // Dividing the limit avoids overflowing the product: "12" becomes 12,000,000 ns, while a value
    // too large to convert becomes the largest s64, which no timing can exceed.
    return *ms > std::numeric_limits<s64>::max() / kNsPerMsWhole ? std::numeric_limits<s64>::max()
                                                                  : *ms * kNsPerMsWhole;
}

std::optional<std::string> TickSpikeLog::Note(std::string_view part, s64 elapsed_ns, s64 now_ms,
                                              std::string_view role, u64 memory_checks) {
    // The threshold is const, so this test needs no lock and ordinary timings never take it. A
    // timing equal to the threshold is not a spike.
    if (threshold_ns_ >= elapsed_ns) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    if (lines_ >= limit_) {
        return std::nullopt;
    }
    ++lines_;
    return fmt::format("Co-op tick spike: {} {:.2f} ms t={}.{:03} s role {}, {} memory checks{}", part,
                       static_cast<double>(elapsed_ns) / kNsPerMs, now_ms / 1000, now_ms % 1000, role,
                       memory_checks, lines_ == limit_ ? " (the last spike line)" : "");
}

std::string FormatCrashLine(u32 code, u64 address, u64 image_base, u64 image_size, std::string_view thread) {
    const std::string place = InImage(address, image_base, image_size)
                                  ? fmt::format("eboot+{:#x}", address - image_base)
                                  : std::string("emulator");
    return fmt::format("crash: exception {:#x} at {:#x} ({}) thread {}", code, address, place,
                       thread.empty() ? std::string_view("?") : thread);
}

std::string FormatGameAddresses(std::span<const u64> addresses, u64 image_base, u64 image_size, u64 limit) {
    std::string text;
    u64 written = 0;
    for (const u64 address : addresses) {
        if (written == limit) {
            break;
        }
        // Only addresses inside the image use up the limit; the others are passed over. Each entry
        // starts with a space, so the result can be appended directly to another line.
        if (InImage(address, image_base, image_size)) {
            fmt::format_to(std::back_inserter(text), " eboot+{:#x}", address - image_base);
            ++written;
        }
    }
    return text;
}

} // namespace Core::Quillmoor
