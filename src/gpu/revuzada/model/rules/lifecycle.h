#pragma once

// Named resets that co-op parts register for the party's lifecycle events, and
// two counters that turn member counts into "member left" and "rejoined" events.
// No lock: the game side calls them under its lifecycle mutex.

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

enum class Lifecycle : u8 {
    Wipe = 0,
    Trip = 1,
    Leave = 2,
    Join = 3,
    NewCharacter = 4,
    MemberLeft = 5,
};

/// "wipe", "trip", "leave", "join", "new character", "member left"; "?" otherwise.
std::string_view LifecycleName(Lifecycle event);

/// "Co-op lifecycle: {event}, session epoch {} (reset: {names})", "nothing" for no names.
std::string FormatLifecycleDispatch(Lifecycle event, u64 epoch, std::span<const std::string> names);

/// What the game side logs when a member who left is back.
inline constexpr std::string_view kRecreateAfterRejoinText =
    "a member left and joined again; re-creating the others";

class LifecycleResets {
public:
    struct Entry {
        std::string name;
        u32 events = 0; ///< bit n set for event n
        std::function<void()> reset;
    };

    /// Appends the action for the listed events; an empty action is refused (false).
    bool Register(std::string name, std::initializer_list<Lifecycle> events, std::function<void()> reset);
    /// Counts the event (unless trip or member left), runs every entry that listens
    /// to it in registration order and returns their names.
    std::vector<std::string> Dispatch(Lifecycle event);

    /// The number of resetting events dispatched so far: the session epoch.
    u64 Count() const { return count_; }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    u64 count_ = 0;
};

/// A lasting drop in the number of other session members, as departures.
class MemberDepartures {
public:
    /// `known`: the members could be listed; `steady`: the game is not loading.
    /// Returns how many members left (0 until a drop has held for 1000 ms).
    u64 Tick(bool known, bool steady, u64 count, s64 now);

private:
    u64 count_ = 0;
    s64 drop_since_ = 0;
    bool dropping_ = false;
};

/// Tells when a member who left and joined again is back, so that the other
/// players' characters can be re-created.
class RecreateAfterRejoin {
public:
    /// `on`: in a party session; `rejoined`: raised once when a member rejoined.
    bool Tick(bool on, u64 count, bool rejoined, s64 now);

private:
    u64 last_ = 0;
    u64 peak_ = 0;
    s64 peak_at_ = 0;
    s64 rejoin_at_ = 0;
    bool waiting_ = false;
    u64 target_ = 0;
    s64 reached_at_ = 0;
    bool reached_ = false;
};

} // namespace Core::Quillmoor
