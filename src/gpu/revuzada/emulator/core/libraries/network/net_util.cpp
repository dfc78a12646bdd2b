/*
 * Fetches facts about the host's network through the Platform calls and keeps the last good values
 * for the console libraries. A Retrieve call refreshes a value and the matching Get returns a
 * copy, so callers retrieve first and then read. One mutex guards these stored values, while name
 * lookups use none of them.
 */
#include "emulator/core/libraries/network/net_util.h"

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net_types.h"
#include "platform/host_network.h"

namespace NetUtil {

namespace {

constexpr const char* kLogClass = "Lib.Net";

// A fetched address as dotted text; nothing changes when there is none.
bool StoreDotted(std::optional<u32> address, std::string& text) {
    if (!address) {
        return false;
    }
    text = Platform::Ipv4TextOfNetworkOrder(*address);
    return true;
}

} // namespace

bool NetUtilInternal::RetrieveEthernetAddr() {
    // The lock is held during the host query too, so readers wait until it ends.
    std::scoped_lock lock{mutex};
    const auto mac = Platform::FirstAdapterHardwareAddress();
    if (!mac) {
        return false;
    }
    ethernet_addr = *mac;
    return true;
}

bool NetUtilInternal::RetrieveDefaultGateway() {
    std::scoped_lock lock{mutex};
    return StoreDotted(Platform::DefaultGatewayIpv4(), default_gateway);
}

bool NetUtilInternal::RetrieveNetmask() {
    std::scoped_lock lock{mutex};
    return StoreDotted(Platform::LastAdapterNetmaskIpv4(), netmask);
}

bool NetUtilInternal::RetrieveIp() {
    std::scoped_lock lock{mutex};
    return StoreDotted(Platform::FirstAdapterIpv4(), ip);
}

NetUtilInternal::EthernetAddr NetUtilInternal::GetEthernetAddr() const {
    std::scoped_lock lock{mutex};
    return ethernet_addr;
}

std::string NetUtilInternal::GetDefaultGateway() const {
    std::scoped_lock lock{mutex};
    return default_gateway;
}

std::string NetUtilInternal::GetNetmask() const {
    std::scoped_lock lock{mutex};
    return netmask;
}

// Retrieving and reading lock separately, so another thread's fetch may come between the two.
std::string NetUtilInternal::GetIp() const {
    std::scoped_lock lock{mutex};
    return ip;
}

// Takes no lock, so a slow lookup does not hold up the getters. A null hostname is looked up as an
// empty name.
int NetUtilInternal::ResolveHostname(const char* hostname, Libraries::Net::OrbisNetInAddr* address) {
    const std::string name = hostname ? hostname : "";
    const auto resolved = Platform::ResolveHostIpv4(name);
    if (!resolved.address) {
        LOG_ERROR(kLogClass, "address resolution for {} failed: {}", name, resolved.error);
        return kResolveFailed;
    }
    // The address may be null when only success or failure matters; it is not written on failure.
    if (address) {
        address->inaddr_addr = *resolved.address;
    }
    LOG_DEBUG(kLogClass, "resolved address for {}: {}", name,
              Platform::Ipv4TextOfNetworkOrder(*resolved.address));
    return 0;
}

} // namespace NetUtil
