#include "platform/host_network.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sstream>

namespace Platform {

namespace {

// The kernel's adapter list for one walk; freed when the walk ends.
class AdapterList {
public:
    AdapterList() {
        if (getifaddrs(&head) != 0) {
            head = nullptr;
        }
    }
    ~AdapterList() {
        if (head) {
            freeifaddrs(head);
        }
    }
    AdapterList(const AdapterList&) = delete;
    AdapterList& operator=(const AdapterList&) = delete;

    /// Calls fn for each entry of an up, non-loopback adapter that has an address.
    template <typename Fn>
    void ForEachUp(Fn&& fn) const {
        for (const ifaddrs* entry = head; entry; entry = entry->ifa_next) {
            if (entry->ifa_addr && (entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK)) {
                fn(*entry);
            }
        }
    }

private:
    ifaddrs* head = nullptr;
};

std::uint32_t Ipv4Of(const sockaddr* address) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

} // namespace

std::optional<std::array<std::uint8_t, 6>> FirstAdapterHardwareAddress() {
    std::optional<std::array<std::uint8_t, 6>> found;
    AdapterList().ForEachUp([&](const ifaddrs& entry) {
        if (found || entry.ifa_addr->sa_family != AF_PACKET) {
            return;
        }
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
        if (link->sll_halen < 6) {
            return;
        }
        std::array<std::uint8_t, 6> mac{};
        std::memcpy(mac.data(), link->sll_addr, mac.size());
        found = mac;
    });
    return found;
}

std::optional<std::uint32_t> DefaultGatewayIpv4() {
    // Lines: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the
    // addresses are the raw 32-bit values (network byte order) in hexadecimal.
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) {
            continue;
        }
        const unsigned long dest = std::strtoul(destination.c_str(), nullptr, 16);
        const unsigned long gw = std::strtoul(gateway.c_str(), nullptr, 16);
        const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
        const unsigned long netmask = std::strtoul(mask.c_str(), nullptr, 16);
        if (dest == 0 && netmask == 0 && gw != 0 && (bits & RTF_UP) && (bits & RTF_GATEWAY)) {
            return static_cast<std::uint32_t>(gw);
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> LastAdapterNetmaskIpv4() {
    std::optional<std::uint32_t> mask;
    AdapterList().ForEachUp([&](const ifaddrs& entry) {
        if (entry.ifa_addr->sa_family == AF_INET) {
            mask = entry.ifa_netmask ? Ipv4Of(entry.ifa_netmask) : 0;
        }
    });
    return mask;
}

std::optional<std::uint32_t> FirstAdapterIpv4() {
    std::optional<std::uint32_t> address;
    AdapterList().ForEachUp([&](const ifaddrs& entry) {
        if (!address && entry.ifa_addr->sa_family == AF_INET) {
            address = Ipv4Of(entry.ifa_addr);
        }
    });
    return address;
}

std::string Ipv4TextOfNetworkOrder(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

ResolvedIpv4 ResolveHostIpv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
    addrinfo* result = nullptr;
    ResolvedIpv4 resolved;
    resolved.error = getaddrinfo(name.c_str(), nullptr, &hints, &result);
    if (resolved.error != 0) {
        return resolved;
    }
    if (result && result->ai_addr && result->ai_family == AF_INET &&
        result->ai_addrlen >= sizeof(sockaddr_in)) {
        resolved.address = Ipv4Of(result->ai_addr);
    } else {
        resolved.error = EAI_NONAME;
    }
    freeaddrinfo(result);
    return resolved;
}

} // namespace Platform
