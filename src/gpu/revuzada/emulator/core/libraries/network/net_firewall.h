#pragma once

// The peer firewall: an optional allow-list of IPv4 endpoints that the game's
// network traffic may go to and come from, read once from
// LARKSPUR_NET_FIREWALL ("a.b.c.d:port" or "a.b.c.d:*", separated by commas).
// Unset or blank allows everything; a text that does not read allows nothing.

#include <atomic>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Libraries::Net {

/// Whether traffic to or from an endpoint (address and port in network byte
/// order, as in a socket address) is allowed. `what` names the traffic for the
/// log line of a refusal: "a datagram to", "a datagram from", "a message to",
/// "a connection to".
bool FirewallAllows(u32 address, u16 port, std::string_view what);

class NetFirewall {
public:
    struct Entry {
        u32 address = 0; ///< host byte order
        u16 port = 0;
        bool any_port = false; ///< the rule's port was "*"

        bool operator==(const Entry&) const = default;
    };
    using Rules = std::optional<std::vector<Entry>>;

    /// Empty (the firewall is off) for an empty or blank text; an engaged,
    /// empty list (everything refused) when any piece does not read.
    static Rules Parse(std::string_view text);
    static std::optional<Entry> ReadEntry(std::string_view text);

    /// Decimal digits only, leading zeros allowed, within the type's range.
    template <typename T>
    static bool ReadNumber(std::string_view text, T& out) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        T value{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size()) {
            return false;
        }
        out = value;
        return true;
    }

    /// The check against a rule set, counting refusals in `blocked` (the
    /// 1st to 20th and every 1000th are logged).
    static bool Allows(const Rules& rules, u32 address, u16 port, std::string_view what,
                       std::atomic<u32>& blocked);

    /// The process's rule set, read on first use.
    static const Rules& ProcessRules();
};

} // namespace Libraries::Net
