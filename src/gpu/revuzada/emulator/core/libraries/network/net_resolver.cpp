/*
 * Turns host names into IPv4 addresses for resolver handles, either during the start call or later
 * through a recorded request. Each start first passes through Started, which finds the handle's
 * Resolver and refuses while the network is off. Without the async flag the lookup blocks the
 * caller and its outcome is the return value. With it, Record stores the request, and a later
 * Resolve does the lookup, writes to the caller's memory and keeps an outcome that
 * sceNetResolverGetError reads. The request and the outcome are shared between threads under the
 * resolver's mutex.
 */
#include "emulator/core/libraries/network/net_resolver.h"

#include <cstring>

#include "common/settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_util.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
// The bit of the start flags that selects the recorded request over the blocking lookup.
constexpr s32 kAsync = 1;
// Equals the low byte of the busy code: 0xDD is 221. The offline pair matches in the same way,
// 0xE1 being 225.
constexpr s32 kBusyErrno = 221;
constexpr s32 kOfflineErrno = 225;

using Core::FileSys::HandleTable;

// Returns 0 on success; any other value means that addr was not written.
int Lookup(const std::string& hostname, OrbisNetInAddr* addr) {
    return Common::Singleton<NetUtil::NetUtilInternal>::Instance()->ResolveHostname(
        hostname.c_str(), addr);
}

} // namespace

// The address is copied byte for byte, so it keeps its network order in bytes 0 to 3 of the
// 16-byte field, and the other 12 stay zero.
void FillResolverInfo(OrbisNetResolverInfo& info, u32 address) {
    std::memset(info.addrs[0].addr, 0, sizeof(info.addrs[0].addr));
    std::memcpy(info.addrs[0].addr, &address, sizeof(address));
    info.addrs[0].af = ORBIS_NET_AF_INET;
    std::memset(info.addrs[1].addr, 0, 12);
    info.records = 1;
    info.recordsv4 = 1;
}

s32 Resolver::Record(Request request) {
    std::scoped_lock lock{m_mutex};
    // The request is never cleared, so a second asynchronous start is busy even after the first
    // has resolved.
    if (async_resolution) {
        *sceNetErrnoLoc() = kBusyErrno;
        return ORBIS_NET_ERROR_RESOLVER_BUSY;
    }
    async_resolution = std::move(request);
    return 0;
}

// Only the host name is copied. The addr pointer is kept as it is, so the caller's memory must
// stay valid until the last Resolve has written to it; the same holds for info in the overload
// below.
s32 Resolver::ResolveAsync(const char* hostname, OrbisNetInAddr* addr, int timeout, int retry,
                           int flags) {
    return Record({hostname != nullptr ? hostname : "", addr, nullptr, timeout, retry, flags});
}

s32 Resolver::ResolveAsync(const char* hostname, OrbisNetResolverInfo* info, int timeout,
                           int retry, int flags) {
    return Record({hostname != nullptr ? hostname : "", nullptr, info, timeout, retry, flags});
}

void Resolver::Resolve() {
    if (!EmulatorSettingsImpl::IsConnectedToNetwork()) {
        SetError(ORBIS_NET_ERROR_RESOLVER_OFFLINE);
        return;
    }
    std::optional<Request> request;
    {
        std::scoped_lock lock{m_mutex};
        // Copied under the lock and used after its release, so that Error does not wait for a
        // blocking lookup. SetError takes the same mutex, so it must also be called without the
        // lock held.
        request = async_resolution;
    }
    if (!request) {
        LOG_ERROR(kLogClass, "async resolution has not been set-up");
        return;
    }
    // The request stays recorded: added to an epoll again, it resolves again.
    OrbisNetInAddr address{};
    const bool resolved = Lookup(request->hostname, &address) == 0;
    // A failed lookup leaves the caller's memory as it was and changes only the stored outcome.
    if (resolved) {
        if (request->addr != nullptr) {
            *request->addr = address;
        }
        if (request->info != nullptr) {
            FillResolverInfo(*request->info, address.inaddr_addr);
        }
    }
    SetError(resolved ? 0 : ORBIS_NET_ERROR_RESOLVER_FAILED);
}

// Before the first outcome is stored this gives 0, the field's starting value.
s32 Resolver::Error() const {
    std::scoped_lock lock{m_mutex};
    return resolution_error;
}

void Resolver::SetError(s32 error) {
    std::scoped_lock lock{m_mutex};
    resolution_error = error;
}

int sceNetResolverCreate(const char* name, int poolid, int flags) {
    const std::string text = name != nullptr ? name : "";
    LOG_INFO(kLogClass, "name = {}, poolid = {}, flags = {}", text, poolid, flags);
    // Only 0 is accepted, which is why the resolver below is built with a literal 0.
    if (flags != 0) {
        return NetError(ORBIS_NET_EINVAL);
    }
    auto resolver = std::make_shared<Resolver>(text, poolid, 0);
    return HandleTable::Instance().CreateHandle(
        HandleTable::ResolverFile(std::move(resolver), text));
}

int sceNetResolverDestroy(OrbisNetId resolverid) {
    LOG_DEBUG(kLogClass, "called rid = {}", resolverid);
    auto& table = HandleTable::Instance();
    // Makes sure the id belongs to a resolver before the table entry is deleted.
    if (!table.GetResolver(resolverid)) {
        LOG_ERROR(kLogClass, "invalid resolverid {}", resolverid);
        return NetError(ORBIS_NET_EBADF);
    }
    table.DeleteHandle(resolverid);
    return 0;
}

// The return value tells only whether the query worked; the resolver's own outcome goes to status.
int sceNetResolverGetError(OrbisNetId resolverid, s32* status) {
    if (status == nullptr) {
        LOG_ERROR(kLogClass, "status == nullptr");
        return NetError(ORBIS_NET_EINVAL);
    }
    const auto resolver = HandleTable::Instance().GetResolver(resolverid);
    if (!resolver) {
        LOG_ERROR(kLogClass, "invalid resolverid {}", resolverid);
        return NetError(ORBIS_NET_EBADF);
    }
    *status = resolver->Error();
    LOG_INFO(kLogClass, "called rid = {}, error = {:#x}", resolverid, static_cast<u32>(*status));
    return 0;
}

namespace {

// The checks every start makes: a valid id, and the network switched on.
std::shared_ptr<Resolver> Started(OrbisNetId resolverid, int& result) {
    // The shared pointer keeps the resolver alive for the rest of the start, even if another
    // thread destroys the handle meanwhile.
    auto resolver = HandleTable::Instance().GetResolver(resolverid);
    if (!resolver) {
        LOG_ERROR(kLogClass, "invalid resolverid {}", resolverid);
        result = NetError(ORBIS_NET_EBADF);
        return nullptr;
    }
    if (!EmulatorSettingsImpl::IsConnectedToNetwork()) {
        // Stored in the resolver as well, so a later sceNetResolverGetError reports the refusal.
        // The id is checked first, so a bad id gives EBADF even when offline.
        resolver->SetError(ORBIS_NET_ERROR_RESOLVER_OFFLINE);
        *sceNetErrnoLoc() = kOfflineErrno;
        result = ORBIS_NET_ERROR_RESOLVER_OFFLINE;
        return nullptr;
    }
    return resolver;
}

// The outcome goes back through the return value and the net errno; the resolver's stored error is
// not changed.
int LookUpNow(const char* hostname, OrbisNetInAddr* addr) {
    if (Lookup(hostname != nullptr ? hostname : "", addr) != 0) {
        *sceNetErrnoLoc() = NetUtil::NetUtilInternal::kResolveFailed;
        return ORBIS_NET_ERROR_RESOLVER_FAILED;
    }
    return 0;
}

} // namespace

int sceNetResolverStartNtoa(OrbisNetId resolverid, const char* hostname, OrbisNetInAddr* addr,
                            int timeout, int retry, int flags) {
    LOG_INFO(kLogClass,
             "called, resolverid = {}, hostname = {}, timeout = {}, retry = {}, flags = {}",
             resolverid, hostname != nullptr ? hostname : "", timeout, retry, flags);
    int result = 0;
    const auto resolver = Started(resolverid, result);
    if (!resolver) {
        return result;
    }
    if (flags & kAsync) {
        return resolver->ResolveAsync(hostname, addr, timeout, retry, flags);
    }
    return LookUpNow(hostname, addr);
}

int sceNetResolverStartNtoaMultipleRecords(OrbisNetId resolverid, const char* hostname,
                                           OrbisNetResolverInfo* info, int timeout, int retry,
                                           int flags) {
    LOG_WARNING(kLogClass, "redirected to sceNetResolverStartNtoa");
    if (info == nullptr) {
        return NetError(ORBIS_NET_EINVAL);
    }
    // This case is not passed on to sceNetResolverStartNtoa: it would record a pointer to the
    // local address below, which is gone before the request runs.
    if (flags & kAsync) {
        // The answer is written when the epoll wait resolves the request;
        // until then it holds no record.
        int result = 0;
        const auto resolver = Started(resolverid, result);
        if (!resolver) {
            return result;
        }
        result = resolver->ResolveAsync(hostname, info, timeout, retry, flags);
        // A refused start leaves info alone, since the same record may already belong to the
        // earlier request.
        if (result == 0) {
            info->records = 0;
            info->recordsv4 = 0;
        }
        return result;
    }
    OrbisNetInAddr address{};
    const int result = sceNetResolverStartNtoa(resolverid, hostname, &address, timeout, retry, flags);
    if (result == 0) {
        FillResolverInfo(*info, address.inaddr_addr);
    }
    return result;
}

} // namespace Libraries::Net
