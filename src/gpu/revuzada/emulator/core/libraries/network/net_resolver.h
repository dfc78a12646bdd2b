#pragma once

// The console's host-name resolver. A resolver handle either resolves a name
// to one IPv4 address at once, or records one asynchronous request that an
// epoll wait carries out on the waiting thread when it takes the resolver
// from its queue. Lookups run only with QM_ONLINE on, through the host
// network information's blocking lookup.

#include <mutex>
#include <optional>
#include <string>

#include "common/types.h"
#include "emulator/core/libraries/network/net_types.h"

namespace Libraries::Net {

using OrbisNetId = s32;

/// The console code of a start refused while the network is off.
inline constexpr s32 ORBIS_NET_ERROR_RESOLVER_OFFLINE = static_cast<s32>(0x804101E1);
/// A second asynchronous start.
inline constexpr s32 ORBIS_NET_ERROR_RESOLVER_BUSY = static_cast<s32>(0x804101DD);
/// A name that does not resolve.
inline constexpr s32 ORBIS_NET_ERROR_RESOLVER_FAILED = static_cast<s32>(0x804101CD);

class Resolver {
public:
    Resolver(std::string name, s32 pool_id, s32 flags)
        : name(std::move(name)), pool_id(pool_id), flags(flags) {}

    /// Records the one asynchronous request of the resolver's life: 0, or
    /// the busy code with net_errno 221. The host name is copied.
    s32 ResolveAsync(const char* hostname, OrbisNetInAddr* addr, int timeout, int retry,
                     int flags);
    /// The same for the multiple-record answer, filled when it resolves.
    s32 ResolveAsync(const char* hostname, OrbisNetResolverInfo* info, int timeout, int retry,
                     int flags);
    /// Carries the request out and keeps its outcome (an epoll wait).
    void Resolve();

    s32 Error() const;
    void SetError(s32 error);

private:
    struct Request {
        std::string hostname;
        OrbisNetInAddr* addr = nullptr;
        OrbisNetResolverInfo* info = nullptr;
        int timeout = 0;
        int retry = 0;
        int flags = 0;
    };

    s32 Record(Request request);

    mutable std::mutex m_mutex;
    s32 resolution_error = 0;
    std::string name;
    // Kept as the game created the resolver; nothing on this host reads them.
    [[maybe_unused]] s32 pool_id = 0;
    [[maybe_unused]] s32 flags = 0;
    std::optional<Request> async_resolution;
};

/// Fills record 0 of a multiple-record answer with one IPv4 address and
/// both counts with 1.
void FillResolverInfo(OrbisNetResolverInfo& info, u32 address);

int sceNetResolverCreate(const char* name, int poolid, int flags);
int sceNetResolverDestroy(OrbisNetId resolverid);
int sceNetResolverGetError(OrbisNetId resolverid, s32* status);
int sceNetResolverStartNtoa(OrbisNetId resolverid, const char* hostname, OrbisNetInAddr* addr,
                            int timeout, int retry, int flags);
int sceNetResolverStartNtoaMultipleRecords(OrbisNetId resolverid, const char* hostname,
                                           OrbisNetResolverInfo* info, int timeout, int retry,
                                           int flags);

} // namespace Libraries::Net
