/*
 * Runs registered reset actions for party events, and turns a regularly sampled member count into
 * lasting departures and completed returns. Register stores an action with a mask of its events;
 * Dispatch later walks that list and advances the epoch. The two Tick state machines share no
 * state with the registry or each other. Both keep their progress between calls and measure time
 * only from `now`, in milliseconds, so they need repeated calls with a clock that does not run
 * backwards.
 */
#include "model/rules/lifecycle.h"

#include <algorithm>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

constexpr s64 kDepartureHoldMs = 1000;
constexpr s64 kPeakWindowMs = 3000;
constexpr s64 kRejoinGiveUpMs = 3000;
constexpr s64 kReachedHoldMs = 2000;

u32 EventBit(Lifecycle event) {
    return u32{1} << (static_cast<u32>(event) & 31);
}

} // namespace

std::string_view LifecycleName(Lifecycle event) {
    switch (event) {
    case Lifecycle::Wipe:
        return "wipe";
    case Lifecycle::Trip:
        return "trip";
    case Lifecycle::Leave:
        return "leave";
    case Lifecycle::Join:
        return "join";
    case Lifecycle::NewCharacter:
        return "new character";
    case Lifecycle::MemberLeft:
        return "member left";
    }
    return "?";
}

std::string FormatLifecycleDispatch(Lifecycle event, u64 epoch, std::span<const std::string> names) {
    return fmt::format("Co-op lifecycle: {}, session epoch {} (reset: {})", LifecycleName(event), epoch,
                       names.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(names, ", ")));
}

bool LifecycleResets::Register(std::string name, std::initializer_list<Lifecycle> events,
                               std::function<void()> reset) {
    if (!reset) {
        return false;
    }
    u32 mask = 0;
    for (const Lifecycle event : events) {
        // A repeated event sets the same bit again, so its action still runs once per dispatch; an
        // empty list gives mask 0, which no event matches.
        mask |= EventBit(event);
    }
    entries_.push_back({std::move(name), mask, std::move(reset)});
    return true;
}

std::vector<std::string> LifecycleResets::Dispatch(Lifecycle event) {
    if (event != Lifecycle::Trip && event != Lifecycle::MemberLeft) {
        // The epoch rises before the resets run, so a reset that reads Count() sees the new one.
        ++count_;
    }
    std::vector<std::string> ran;
    const u32 bit = EventBit(event);
    for (const Entry& entry : entries_) {
        if ((entry.events & bit) != 0) {
            // A reset must not call Register: push_back may reallocate entries_ under this loop.
            entry.reset();
            ran.push_back(entry.name);
        }
    }
    return ran;
}

u64 MemberDepartures::Tick(bool known, bool steady, u64 count, s64 now) {
    if (!known) {
        count_ = 0;
        dropping_ = false;
        return 0;
    }
    if (count >= count_) {
        count_ = count;
        dropping_ = false;
        return 0;
    }
    if (!steady) {
        // Only the timer is dropped; count_ keeps the old total, so a drop seen while loading is
        // timed afresh afterwards.
        dropping_ = false;
        return 0;
    }
    if (!dropping_) {
        dropping_ = true;
        drop_since_ = now;
        return 0;
    }
    if (now - drop_since_ < kDepartureHoldMs) {
        return 0;
    }
    // Uses the count at the end of the hold: 3 falling to 2 at 5000 and to 1 at 5500 returns 2 at
    // 6000.
    const u64 gone = count_ - count;
    count_ = count;
    dropping_ = false;
    return gone;
}

bool RecreateAfterRejoin::Tick(bool on, u64 count, bool rejoined, s64 now) {
    if (!on) {
        last_ = 0;
        peak_ = 0;
        waiting_ = false;
        reached_ = false;
        return false;
    }
    if (rejoined && !waiting_) {
        rejoin_at_ = now;
        waiting_ = true;
        const u64 recent_peak = now - peak_at_ <= kPeakWindowMs ? peak_ : 0;
        // The recent peak remembers a member whose absence already lowered last_. With 3 falling
        // to 2 and a rejoin 1500 ms after the peak, the target is still 3.
        target_ = std::max({last_, count, recent_peak});
        reached_ = false;
    }
    if (count >= peak_ || now - peak_at_ > kPeakWindowMs) {
        peak_ = count;
        peak_at_ = now;
    }
    if (!waiting_) {
        last_ = count;
        return false;
    }
    const bool met = count >= target_ && target_ >= 1;
    if (reached_ && !met) {
        reached_ = false;
        return false;
    }
    if (!reached_) {
        // The limit runs from the rejoin and applies only until the target is reached; a dip
        // during the 2000 ms hold brings it back into force.
        if (now - rejoin_at_ > kRejoinGiveUpMs) {
            waiting_ = false;
            last_ = count;
            return false;
        }
        if (!met) {
            return false;
        }
        reached_at_ = now;
        reached_ = true;
    }
    if (now - reached_at_ < kReachedHoldMs) {
        return false;
    }
    waiting_ = false;
    reached_ = false;
    last_ = count;
    return true;
}

} // namespace Core::Quillmoor
