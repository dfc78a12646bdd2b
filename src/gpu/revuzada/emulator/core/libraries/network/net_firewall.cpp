/*
 * Checks IPv4 endpoints against an allow-list taken from the environment. The text is split at
 * commas and each piece read into an address and port in host byte order; a check converts the
 * network-order endpoint once and looks for a matching entry. The rules do not change after the
 * first check, so threads share them without a lock, and the refusal counter is atomic.
 */
#include "emulator/core/libraries/network/net_firewall.h"

#include <arpa/inet.h>
#include <cstdlib>

#include "common/logging/log.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::atomic<u32> g_blocked{0};

} // namespace

NetFirewall::Rules NetFirewall::Parse(std::string_view text) {
    text = Trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is huge and substr cuts it at the end of the text. An
        // empty piece, as after a trailing comma, has no colon and so voids the whole list.
        const auto entry = ReadEntry(Trim(text.substr(start, comma - start)));
        if (!entry) {
            return std::vector<Entry>{};
        }
        entries.push_back(*entry);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return entries;
}

std::optional<NetFirewall::Entry> NetFirewall::ReadEntry(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    Entry entry;
    std::string_view address = text.substr(0, colon);
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = address.find('.');
        // The first three parts must be followed by a dot and the fourth must not: "1.2.3" fails
        // at the third part, "1.2.3.4.5" at the fourth.
        if ((part < 3) == (dot == std::string_view::npos)) {
            return std::nullopt; // not exactly four parts
        }
        u8 value = 0;
        if (!ReadNumber(address.substr(0, dot), value)) {
            return std::nullopt;
        }
        entry.address = entry.address << 8 | value;
        address = dot == std::string_view::npos ? std::string_view{} : address.substr(dot + 1);
    }
    const std::string_view port = text.substr(colon + 1);
    if (port == "*") {
        entry.any_port = true;
    } else if (!ReadNumber(port, entry.port)) {
        return std::nullopt;
    }
    return entry;
}

bool NetFirewall::Allows(const Rules& rules, u32 address, u16 port, std::string_view what,
                         std::atomic<u32>& blocked) {
    if (!rules) {
        return true;
    }
    const u32 host_address = ntohl(address);
    const u16 host_port = ntohs(port);
    for (const Entry& entry : *rules) {
        if (entry.address == host_address && (entry.any_port || entry.port == host_port)) {
            return true;
        }
    }
    // fetch_add returns the old value, hence the 1 added to number this refusal.
    const u32 count = blocked.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count <= 20 || count % 1000 == 0) {
        LOG_WARNING(kLogClass, "Net firewall: blocked {} {}.{}.{}.{}:{} ({} blocked so far)", what,
                    host_address >> 24, (host_address >> 16) & 0xFF, (host_address >> 8) & 0xFF,
                    host_address & 0xFF, host_port, count);
    }
    return false;
}

const NetFirewall::Rules& NetFirewall::ProcessRules() {
    // Initialised once even when several threads arrive together; later changes to the variable
    // have no effect.
    static const Rules rules = [] {
        const char* text = std::getenv("LARKSPUR_NET_FIREWALL");
        Rules parsed = Parse(text ? text : "");
        // Engaged rules imply a non-null text, since an unset variable is parsed as blank, so the
        // log line can print it.
        if (parsed) {
            LOG_INFO(kLogClass, "Net firewall: on, the game reaches only {}", text);
        }
        return parsed;
    }();
    return rules;
}

bool FirewallAllows(u32 address, u16 port, std::string_view what) {
    return NetFirewall::Allows(NetFirewall::ProcessRules(), address, port, what, g_blocked);
}

} // namespace Libraries::Net
