#pragma once

// What the console libraries know about the host's network: an adapter's
// hardware address, the default gateway, the netmask and the local IPv4
// address (each fetched from the host on request, nothing cached), the
// external address that the server link sets when the server welcomes this
// game, the NAT type, and a blocking host-name lookup. One process-wide
// instance: Common::Singleton<NetUtil::NetUtilInternal>::Instance().

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "common/singleton.h"
#include "common/types.h"

namespace Libraries::Net {
struct OrbisNetInAddr;
}

namespace NetUtil {

class NetUtilInternal {
public:
    /// The resolver's network error number for a name that does not resolve.
    static constexpr int kResolveFailed = 205;

    using EthernetAddr = std::array<u8, 6>;

    /// Each fetches one fact into the object; false (the previous value kept)
    /// when the host has none.
    bool RetrieveEthernetAddr();
    bool RetrieveDefaultGateway();
    bool RetrieveNetmask();
    /// The first up, non-loopback IPv4 address; nothing is contacted.
    bool RetrieveIp();

    /// The last fetched values, copied under the lock.
    EthernetAddr GetEthernetAddr() const;
    std::string GetDefaultGateway() const;
    std::string GetNetmask() const;
    std::string GetIp() const;

    /// Network byte order; 0 until the server link sets it.
    u32 GetExternalIp() const {
        return external_ip.load(std::memory_order_relaxed);
    }
    void SetExternalIp(u32 address) {
        external_ip.store(address, std::memory_order_relaxed);
    }
    u32 GetNatType() const {
        return nat_type.load(std::memory_order_relaxed);
    }

    /// 0 with the first IPv4 address in `address`, or kResolveFailed.
    int ResolveHostname(const char* hostname, Libraries::Net::OrbisNetInAddr* address);

private:
    EthernetAddr ethernet_addr{};
    std::string default_gateway;
    std::string netmask;
    std::string ip;
    std::atomic<u32> external_ip{0};
    std::atomic<u32> nat_type{0};
    mutable std::mutex mutex;
};

} // namespace NetUtil
