#pragma once

// What the host says about its network adapters, routes and names. Adapters
// are taken in the order the kernel lists them (getifaddrs); the loopback
// adapter and adapters that are not up never count.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

/// The hardware address of the first up, non-loopback adapter that has one.
std::optional<std::array<std::uint8_t, 6>> FirstAdapterHardwareAddress();

/// The gateway of the first default IPv4 route (/proc/net/route), network byte order.
std::optional<std::uint32_t> DefaultGatewayIpv4();

/// The netmask of the last IPv4 address of the up, non-loopback adapters,
/// network byte order.
std::optional<std::uint32_t> LastAdapterNetmaskIpv4();

/// The first IPv4 address of the up, non-loopback adapters, network byte order.
std::optional<std::uint32_t> FirstAdapterIpv4();

/// Dotted text of an IPv4 address in network byte order.
std::string Ipv4TextOfNetworkOrder(std::uint32_t address);

struct ResolvedIpv4 {
    std::optional<std::uint32_t> address; ///< network byte order; empty on failure
    int error = 0;                        ///< the resolver's error number on failure
};

/// The first IPv4 address of a host name (getaddrinfo with no service, IPv4,
/// address-configuration and IPv4-mapped flags). A result without an IPv4
/// address counts as a failure.
ResolvedIpv4 ResolveHostIpv4(const std::string& name);

} // namespace Platform
