#include "emulator/core/libraries/network/net.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/net_epoll.h"
#include "emulator/core/libraries/network/net_resolver.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/sys_net.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::Net {

thread_local s32 net_errno = 0;

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr s32 kConsoleCodeBits = 0x0FFF0000;
constexpr s32 kInterruptedAlias = 167;

constexpr s32 kRecvFlags = 0x40000000;
constexpr s32 kSendFlags = 0x40020000;

std::atomic<s32> g_pool_counter{1};

// The console's IPv6 address constants, bound as data.
struct In6Addr {
    alignas(8) u8 bytes[16];
};
constexpr In6Addr kIn6Any{};
constexpr In6Addr kIn6Loopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
constexpr In6Addr kIn6LinkLocalAllNodes{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
constexpr In6Addr kIn6LinkLocalAllRouters{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};
constexpr In6Addr kIn6NodeLocalAllNodes{{0xff, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
const In6Addr g_in6addr_any = kIn6Any;
const In6Addr g_in6addr_loopback = kIn6Loopback;
const In6Addr g_sce_net_in6addr_any = kIn6Any;
const In6Addr g_sce_net_in6addr_linklocal_allnodes = kIn6LinkLocalAllNodes;
const In6Addr g_sce_net_in6addr_linklocal_allrouters = kIn6LinkLocalAllRouters;
const In6Addr g_sce_net_in6addr_loopback = kIn6Loopback;
const In6Addr g_sce_net_in6addr_nodelocal_allnodes = kIn6NodeLocalAllNodes;

struct Listed {
    const char* name;
    const char* nid;
};

// The entry points without behaviour of their own, with the constants and
// the 64-bit byte swap in their places; the last two are libSceNetDebug's.
constexpr Listed kListed[] = {
    {"in6addr_any", "ZRAJo-A-ukc"},
    {"in6addr_loopback", "XCuA-GqjA-k"},
    {"sce_net_dummy", "VZgoeBxPXUQ"},
    {"sce_net_in6addr_any", "GAtITrgxKDE"},
    {"sce_net_in6addr_linklocal_allnodes", "84MgU4MMTLQ"},
    {"sce_net_in6addr_linklocal_allrouters", "2uSWyOKYc1M"},
    {"sce_net_in6addr_loopback", "P3AeWBvPrkg"},
    {"sce_net_in6addr_nodelocal_allnodes", "PgNI+j4zxzM"},
    {"sceNetAddrConfig6GetInfo", "BTUvkWzrP68"},
    {"sceNetAddrConfig6Start", "3qG7UJy2Fq8"},
    {"sceNetAddrConfig6Stop", "P+0ePpDfUAQ"},
    {"sceNetAllocateAllRouteInfo", "PcdLABhYga4"},
    {"sceNetBandwidthControlGetDataTraffic", "xHq87H78dho"},
    {"sceNetBandwidthControlGetDefaultParam", "c8IRpl4L74I"},
    {"sceNetBandwidthControlGetIfParam", "b9Ft65tqvLk"},
    {"sceNetBandwidthControlGetPolicy", "PDkapOwggRw"},
    {"sceNetBandwidthControlSetDefaultParam", "P4zZXE7bpsA"},
    {"sceNetBandwidthControlSetIfParam", "g4DKkzV2qC4"},
    {"sceNetBandwidthControlSetPolicy", "7Z1hhsEmkQU"},
    {"sceNetClearDnsCache", "eyLyLJrdEOU"},
    {"sceNetConfigAddArp", "Ea2NaVMQNO8"},
    {"sceNetConfigAddArpWithInterface", "0g0qIuPN3ZQ"},
    {"sceNetConfigAddIfaddr", "ge7g15Sqhks"},
    {"sceNetConfigAddMRoute", "FDHr4Iz7dQU"},
    {"sceNetConfigAddRoute", "Cyjl1yzi1qY"},
    {"sceNetConfigAddRoute6", "Bu+L5r1lKRg"},
    {"sceNetConfigAddRouteWithInterface", "wIGold7Lro0"},
    {"sceNetConfigCleanUpAllInterfaces", "MzA1YrRE6rA"},
    {"sceNetConfigDelArp", "HJt+4x-CnY0"},
    {"sceNetConfigDelArpWithInterface", "xTcttXJ3Utg"},
    {"sceNetConfigDelDefaultRoute", "RuVwHEW6dM4"},
    {"sceNetConfigDelDefaultRoute6", "UMlVCy7RX1s"},
    {"sceNetConfigDelIfaddr", "0239JNsI6PE"},
    {"sceNetConfigDelIfaddr6", "hvCXMwd45oc"},
    {"sceNetConfigDelMRoute", "5Yl1uuh5i-A"},
    {"sceNetConfigDelRoute", "QO7+2E3cD-U"},
    {"sceNetConfigDelRoute6", "4wDGvfhmkmk"},
    {"sceNetConfigDownInterface", "3WzWV86AJ3w"},
    {"sceNetConfigEtherGetLinkMode", "mOUkgTaSkJU"},
    {"sceNetConfigEtherPostPlugInOutEvent", "pF3Vy1iZ5bs"},
    {"sceNetConfigEtherSetLinkMode", "QltDK6wWqF0"},
    {"sceNetConfigFlushRoute", "18KNgSvYx+Y"},
    {"sceNetConfigGetDefaultRoute", "lFJb+BlPK1c"},
    {"sceNetConfigGetDefaultRoute6", "mCLdiNIKtW0"},
    {"sceNetConfigGetIfaddr", "ejwa0hWWhDs"},
    {"sceNetConfigGetIfaddr6", "FU6NK4RHQVE"},
    {"sceNetConfigRoutingShowRoutingConfig", "vbZLomImmEE"},
    {"sceNetConfigRoutingShowtCtlVar", "a6sS6iSE0IA"},
    {"sceNetConfigRoutingStart", "eszLdtIMfQE"},
    {"sceNetConfigRoutingStop", "toi8xxcSfJ0"},
    {"sceNetConfigSetDefaultRoute", "EAl7xvi7nXg"},
    {"sceNetConfigSetDefaultRoute6", "4zLOHbt3UFk"},
    {"sceNetConfigSetDefaultScope", "yaVAdLDxUj0"},
    {"sceNetConfigSetIfaddr", "8Kh+1eidI3c"},
    {"sceNetConfigSetIfaddr6", "QJbV3vfBQ8Q"},
    {"sceNetConfigSetIfaddr6WithFlags", "POrSEl8zySw"},
    {"sceNetConfigSetIfFlags", "0sesmAYH3Lk"},
    {"sceNetConfigSetIfLinkLocalAddr6", "uNTluLfYgS8"},
    {"sceNetConfigSetIfmtu", "s31rYkpIMMQ"},
    {"sceNetConfigUnsetIfFlags", "tvdzQkm+UaY"},
    {"sceNetConfigUpInterface", "oGEBX0eXGFs"},
    {"sceNetConfigUpInterfaceWithFlags", "6HNbayHPL7c"},
    {"sceNetConfigWlanAdhocClearWakeOnWlan", "6A6EweB3Dto"},
    {"sceNetConfigWlanAdhocCreate", "ZLdJyQJUMkM"},
    {"sceNetConfigWlanAdhocGetWakeOnWlanInfo", "Yr3UeApLWTY"},
    {"sceNetConfigWlanAdhocJoin", "Xma8yHmV+TQ"},
    {"sceNetConfigWlanAdhocLeave", "K4o48GTNbSc"},
    {"sceNetConfigWlanAdhocPspEmuClearWakeOnWlan", "ZvKgNrrLCCQ"},
    {"sceNetConfigWlanAdhocPspEmuGetWakeOnWlanInfo", "1j4DZ5dXbeQ"},
    {"sceNetConfigWlanAdhocPspEmuSetWakeOnWlan", "C-+JPjaEhdA"},
    {"sceNetConfigWlanAdhocScanJoin", "7xYdUWg1WdY"},
    {"sceNetConfigWlanAdhocSetExtInfoElement", "Q7ee2Uav5f8"},
    {"sceNetConfigWlanAdhocSetWakeOnWlan", "xaOTiuxIQNY"},
    {"sceNetConfigWlanApStart", "QlRJWya+dtE"},
    {"sceNetConfigWlanApStop", "6uYcvVjH7Ms"},
    {"sceNetConfigWlanBackgroundScanQuery", "MDbg-oAj8Aw"},
    {"sceNetConfigWlanBackgroundScanStart", "cMA8f6jI6s0"},
    {"sceNetConfigWlanBackgroundScanStop", "3T5aIe-7L84"},
    {"sceNetConfigWlanDiagGetDeviceInfo", "+3KMyS93TOs"},
    {"sceNetConfigWlanDiagSetAntenna", "9oiOWQ5FMws"},
    {"sceNetConfigWlanDiagSetTxFixedRate", "fHr45B97n0U"},
    {"sceNetConfigWlanGetDeviceConfig", "PNDDxnqqtk4"},
    {"sceNetConfigWlanInfraGetRssiInfo", "Pkx0lwWVzmQ"},
    {"sceNetConfigWlanInfraLeave", "IkBCxG+o4Nk"},
    {"sceNetConfigWlanInfraScanJoin", "273-I-zD8+8"},
    {"sceNetConfigWlanScan", "-Mi5hNiWC4c"},
    {"sceNetConfigWlanSetDeviceConfig", "U1q6DrPbY6k"},
    {"sceNetControl", "lDTIbqNs0ps"},
    {"sceNetDhcpdStart", "Q6T-zIblNqk"},
    {"sceNetDhcpdStop", "xwWm8jzrpeM"},
    {"sceNetDhcpGetAutoipInfo", "KhQxhlEslo0"},
    {"sceNetDhcpGetInfo", "ix4LWXd12F0"},
    {"sceNetDhcpGetInfoEx", "DrZuCQDnm3w"},
    {"sceNetDhcpStart", "Wzv6dngR-DQ"},
    {"sceNetDhcpStop", "6AN7OlSMWk0"},
    {"sceNetDumpAbort", "+ezgWao0wo8"},
    {"sceNetDumpCreate", "bghgkeLKq1Q"},
    {"sceNetDumpDestroy", "xZ54Il-u1vs"},
    {"sceNetDumpRead", "YWTpt45PxbI"},
    {"sceNetDuplicateIpStart", "TwjkDIPdZ1Q"},
    {"sceNetDuplicateIpStop", "QCbvCx9HL30"},
    {"sceNetEpollAbort", "w21YgGGNtBk"},
    {"sceNetEtherNtostr", "v6M4txecCuo"},
    {"sceNetEtherStrton", "b-bFZvNV59I"},
    {"sceNetEventCallbackCreate", "cWGGXoeZUzA"},
    {"sceNetEventCallbackDestroy", "jzP0MoZpYnI"},
    {"sceNetEventCallbackGetError", "tB3BB8AsrjU"},
    {"sceNetEventCallbackWaitCB", "5isaotjMWlA"},
    {"sceNetFreeAllRouteInfo", "2ee14ktE1lw"},
    {"sceNetGetArpInfo", "q8j9OSdnN1Y"},
    {"sceNetGetDns6Info", "wmoIm94hqik"},
    {"sceNetGetDnsInfo", "nCL0NyZsd5A"},
    {"sceNetGetIfList", "HoV-GJyx7YY"},
    {"sceNetGetIfListOnce", "ahiOMqoYYMc"},
    {"sceNetGetIfName", "0MT2l3uIX7c"},
    {"sceNetGetIfnameNumList", "5lrSEHdqyos"},
    {"sceNetGetMemoryPoolStats", "rMyh97BU5pY"},
    {"sceNetGetNameToIndex", "+S-2-jlpaBo"},
    {"sceNetGetRandom", "G3O2j9f5z00"},
    {"sceNetGetRouteInfo", "6Nx1hIQL9h8"},
    {"sceNetGetSockInfo", "hLuXdjHnhiI"},
    {"sceNetGetSockInfo6", "Cidi9Y65mP8"},
    {"sceNetGetStatisticsInfo", "GA5ZDaLtUBE"},
    {"sceNetGetStatisticsInfoInternal", "9mIcUExH34w"},
    {"sceNetGetSystemTime", "p2vxsE2U3RQ"},
    {"sceNetInetNtopWithScopeId", "Eh+Vqkrrc00"},
    {"sceNetInetPtonWithScopeId", "b+LixqREH6A"},
    {"sceNetInfoDumpStart", "cYW1ISGlOmo"},
    {"sceNetInfoDumpStop", "XfV-XBCuhDo"},
    {"sceNetInitParam", "6MojQ8uFHEI"},
    {"sceNetIoctl", "ghqRRVQxqKo"},
    {"sceNetMemoryAllocate", "HKIa-WH0AZ4"},
    {"sceNetMemoryFree", "221fvqVs+sQ"},
    {"sceNetNtohll", "tOrRi-v3AOM"},
    {"sceNetPoolDestroy", "K7RlrTkI-mw"},
    {"sceNetPppoeStart", "QGOqGPnk5a4"},
    {"sceNetPppoeStop", "FIV95WE1EuE"},
    {"sceNetResolverAbort", "AzqoBha7js4"},
    {"sceNetResolverConnect", "JQk8ck8vnPY"},
    {"sceNetResolverConnectAbort", "bonnMiDoOZg"},
    {"sceNetResolverConnectCreate", "V5q6gvEJpw4"},
    {"sceNetResolverConnectDestroy", "QFPjG6rqeZg"},
    {"sceNetResolverStartAton", "Apb4YDxKsRI"},
    {"sceNetResolverStartAton6", "zvzWA5IZMsg"},
    {"sceNetResolverStartNtoa6", "zl35YNs9jnI"},
    {"sceNetResolverStartNtoaMultipleRecordsEx", "sT4nBQKUPqM"},
    {"sceNetSetDns6Info", "15Ywg-ZsSl0"},
    {"sceNetSetDns6InfoToKernel", "E3oH1qsdqCA"},
    {"sceNetSetDnsInfo", "B-M6KjO8-+w"},
    {"sceNetSetDnsInfoToKernel", "8s+T0bJeyLQ"},
    {"sceNetShowIfconfig", "k1V1djYpk7k"},
    {"sceNetShowIfconfigForBuffer", "j6pkkO2zJtg"},
    {"sceNetShowIfconfigWithMemory", "E8dTcvQw3hg"},
    {"sceNetShowNetstat", "WxislcDAW5I"},
    {"sceNetShowNetstatEx", "rX30iWQqqzg"},
    {"sceNetShowNetstatExForBuffer", "vjwKTGa21f0"},
    {"sceNetShowNetstatForBuffer", "mqoB+LN0pW8"},
    {"sceNetShowNetstatWithMemory", "H5WHYRfDkR0"},
    {"sceNetShowPolicy", "tk0p0JmiBkM"},
    {"sceNetShowPolicyWithMemory", "dbrSNEuZfXI"},
    {"sceNetShowRoute", "cEMX1VcPpQ8"},
    {"sceNetShowRoute6", "fCa7-ihdRdc"},
    {"sceNetShowRoute6ForBuffer", "nTJqXsbSS1I"},
    {"sceNetShowRoute6WithMemory", "TCZyE2YI1uM"},
    {"sceNetShowRouteForBuffer", "n-IAZb7QB1Y"},
    {"sceNetShowRouteWithMemory", "0-XSSp1kEFM"},
    {"sceNetSyncCreate", "6AJE2jKg-c0"},
    {"sceNetSyncDestroy", "atGfzCaXMak"},
    {"sceNetSyncGet", "sAleh-BoxLA"},
    {"sceNetSyncSignal", "Z-8Jda650Vk"},
    {"sceNetSyncWait", "NP5gxDeYhIM"},
    {"sceNetSysctl", "3zRdT3O2Kxo"},
    {"sceNetTerm", "cTGkc6-TBlI"},
    {"sceNetThreadCreate", "j-Op3ibRJaQ"},
    {"sceNetThreadExit", "KirVfZbqniw"},
    {"sceNetThreadJoin", "pRbEzaV30qI"},
    {"sceNetUsleep", "bjrzRLFali0"},
    {"Func_0E707A589F751C68", "DnB6WJ91HGg"},
    {"sceNetEmulationGet", "JK1oZe4UysY"},
    {"sceNetEmulationSet", "pfn3Fha1ydc"},
};
constexpr std::size_t kListedCount = std::size(kListed);
constexpr std::size_t kDebugEntries = 2;

const void* DataOf(std::string_view name) {
    if (name == "in6addr_any") {
        return &g_in6addr_any;
    }
    if (name == "in6addr_loopback") {
        return &g_in6addr_loopback;
    }
    if (name == "sce_net_in6addr_any") {
        return &g_sce_net_in6addr_any;
    }
    if (name == "sce_net_in6addr_linklocal_allnodes") {
        return &g_sce_net_in6addr_linklocal_allnodes;
    }
    if (name == "sce_net_in6addr_linklocal_allrouters") {
        return &g_sce_net_in6addr_linklocal_allrouters;
    }
    if (name == "sce_net_in6addr_loopback") {
        return &g_sce_net_in6addr_loopback;
    }
    if (name == "sce_net_in6addr_nodelocal_allnodes") {
        return &g_sce_net_in6addr_nodelocal_allnodes;
    }
    return nullptr;
}

// A logged stub: reads none of its arguments and logs its own name.
template <std::size_t I>
s32 NetStub() {
    constexpr std::string_view name = kListed[I].name;
    const auto level = name == "sceNetEpollAbort" ? Common::Log::Level::Trace
                                                  : Common::Log::Level::Error;
    if (Common::Log::ShouldLog(level)) {
        Common::Log::Write(kLogClass, level, __FILE__, __LINE__, kListed[I].name,
                           "(STUBBED) called");
    }
    return 0;
}

template <std::size_t... I>
std::array<const void*, sizeof...(I)> StubAddresses(std::index_sequence<I...>) {
    return {HleAddress(&NetStub<I>)...};
}

struct Behaviour {
    const char* name;
    const char* nid;
    const void* address;
};

std::vector<LibraryEntry> MakeEntries() {
    const Behaviour behaviour[] = {
        {"sceNetAccept", "PIWqhn9oSxc", HleAddress(&sceNetAccept)},
        {"sceNetBind", "bErx49PgxyY", HleAddress(&sceNetBind)},
        {"sceNetConnect", "OXXX4mUk3uk", HleAddress(&sceNetConnect)},
        {"sceNetGetpeername", "TCkRD0DWNLg", HleAddress(&sceNetGetpeername)},
        {"sceNetGetsockname", "hoOAofhhRvE", HleAddress(&sceNetGetsockname)},
        {"sceNetGetsockopt", "xphrZusl78E", HleAddress(&sceNetGetsockopt)},
        {"sceNetListen", "kOj1HiAGE54", HleAddress(&sceNetListen)},
        {"sceNetRecv", "9wO9XrMsNhc", HleAddress(&sceNetRecv)},
        {"sceNetRecvfrom", "304ooNZxWDY", HleAddress(&sceNetRecvfrom)},
        {"sceNetRecvmsg", "wvuUDv0jrMI", HleAddress(&sceNetRecvmsg)},
        {"sceNetSend", "beRjXBn-z+o", HleAddress(&sceNetSend)},
        {"sceNetSendmsg", "2eKbgcboJso", HleAddress(&sceNetSendmsg)},
        {"sceNetSendto", "gvD1greCu0A", HleAddress(&sceNetSendto)},
        {"sceNetSetsockopt", "2mKX2Spso7I", HleAddress(&sceNetSetsockopt)},
        {"sceNetShutdown", "TSM6whtekok", HleAddress(&sceNetShutdown)},
        {"sceNetSocket", "Q4qBuN-c0ZM", HleAddress(&sceNetSocket)},
        {"sceNetSocketAbort", "zJGf8xjFnQE", HleAddress(&sceNetSocketAbort)},
        {"sceNetSocketClose", "45ggEzakPJQ", HleAddress(&sceNetSocketClose)},
        {"sceNetErrnoLoc", "HQOwnfMGipQ", HleAddress(&sceNetErrnoLoc)},
        {"sceNetHtons", "iWQWrwiSt8A", HleAddress(&sceNetHtons)},
        {"sceNetNtohs", "Rbvt+5Y2iEw", HleAddress(&sceNetNtohs)},
        {"sceNetHtonl", "9T2pDF2Ryqg", HleAddress(&sceNetHtonl)},
        {"sceNetNtohl", "pQGpHYopAIY", HleAddress(&sceNetNtohl)},
        {"sceNetHtonll", "3CHi1K1wsCQ", HleAddress(&sceNetHtonll)},
        {"sceNetGetMacAddress", "6Oc0bLsIYe0", HleAddress(&sceNetGetMacAddress)},
        {"sceNetPoolCreate", "dgJBaeJnGpo", HleAddress(&sceNetPoolCreate)},
        {"sceNetInit", "Nlev7Lg8k3A", HleAddress(&sceNetInit)},
        {"sceNetEpollCreate", "SF47kB2MNTo", HleAddress(&sceNetEpollCreate)},
        {"sceNetEpollControl", "ZVw46bsasAk", HleAddress(&sceNetEpollControl)},
        {"sceNetEpollWait", "drjIbDbA7UQ", HleAddress(&sceNetEpollWait)},
        {"sceNetEpollDestroy", "Inp1lfL+Jdw", HleAddress(&sceNetEpollDestroy)},
        {"sceNetResolverCreate", "C4UgDHHPvdw", HleAddress(&sceNetResolverCreate)},
        {"sceNetResolverDestroy", "kJlYH5uMAWI", HleAddress(&sceNetResolverDestroy)},
        {"sceNetResolverGetError", "J5i3hiLJMPk", HleAddress(&sceNetResolverGetError)},
        {"sceNetResolverStartNtoa", "Nd91WaWmG2w", HleAddress(&sceNetResolverStartNtoa)},
        {"sceNetResolverStartNtoaMultipleRecords", "RCCY01Xd+58",
         HleAddress(&sceNetResolverStartNtoaMultipleRecords)},
        {"sceNetInetNtop", "9vA2aW+CHuA", HleAddress(&sceNetInetNtop)},
        {"sceNetInetPton", "8Kcp5d-q1Uo", HleAddress(&sceNetInetPton)},
        {"sceNetInetPtonEx", "Xn2TA2QhxHc", HleAddress(&sceNetInetPtonEx)},
    };
    static const auto stubs = StubAddresses(std::make_index_sequence<kListedCount>{});
    std::vector<LibraryEntry> entries;
    entries.reserve(std::size(behaviour) + kListedCount);
    for (const Behaviour& b : behaviour) {
        entries.push_back({b.name, b.nid, "libSceNet", b.address, false});
    }
    for (std::size_t i = 0; i < kListedCount; ++i) {
        const Listed& l = kListed[i];
        const char* library = i + kDebugEntries >= kListedCount ? "libSceNetDebug" : "libSceNet";
        if (const void* data = DataOf(l.name)) {
            entries.push_back({l.name, l.nid, library, data, true});
        } else if (std::string_view{l.name} == "sceNetNtohll") {
            entries.push_back({l.name, l.nid, library, HleAddress(&sceNetNtohll), false});
        } else {
            entries.push_back({l.name, l.nid, library, stubs[i], false});
        }
    }
    return entries;
}

} // namespace

std::span<const LibraryEntry> Entries() {
    static const std::vector<LibraryEntry> entries = MakeEntries();
    return entries;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    for (const LibraryEntry& e : Entries()) {
        sym->AddSymbol(e.nid, e.library, "libSceNet",
                       e.data ? Core::Loader::SymbolType::Object
                              : Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(e.address));
    }
}

int SocketCallFailed(bool& again) {
    const s64 magnitude = std::llabs(static_cast<s64>(*Libraries::Kernel::__Error()));
    again = false;
    if (magnitude & kConsoleCodeBits) {
        *sceNetErrnoLoc() = ORBIS_NET_ERETURN;
        return static_cast<int>(-magnitude);
    }
    if (magnitude == ORBIS_NET_EINTR) {
        again = true;
        return 0;
    }
    s32 value = static_cast<s32>(magnitude);
    if (value == kInterruptedAlias) {
        value = ORBIS_NET_EINTR;
    } else if (value == ORBIS_NET_ENOTSOCK) {
        value = ORBIS_NET_EBADF;
    }
    return NetError(value);
}

int NetError(s32 errno_value) {
    *sceNetErrnoLoc() = errno_value;
    return static_cast<int>(0x80410100u | static_cast<u32>(errno_value));
}

int* sceNetErrnoLoc() {
    LOG_TRACE(kLogClass, "called");
    return &net_errno;
}

int sceNetAccept(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen) {
    return SocketCall([&] { return sys_accept(s, addr, paddrlen); });
}

int sceNetBind(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen) {
    return SocketCall([&] { return sys_bind(s, addr, addrlen); });
}

int sceNetConnect(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen) {
    return SocketCall([&] { return sys_connect(s, addr, addrlen); });
}

int sceNetGetpeername(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen) {
    return SocketCall([&] { return sys_getpeername(s, addr, paddrlen); });
}

int sceNetGetsockname(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen) {
    return SocketCall([&] { return sys_getsockname(s, addr, paddrlen); });
}

int sceNetGetsockopt(OrbisNetId s, int level, int optname, void* optval, u32* optlen) {
    return SocketCall([&] { return sys_getsockopt(s, level, optname, optval, optlen); });
}

int sceNetListen(OrbisNetId s, int backlog) {
    return SocketCall([&] { return sys_listen(s, backlog); });
}

int sceNetRecv(OrbisNetId s, void* buf, u64 len, int flags) {
    return SocketCall([&] { return sys_recvfrom(s, buf, len, flags | kRecvFlags, nullptr, nullptr); });
}

int sceNetRecvfrom(OrbisNetId s, void* buf, u64 len, int flags, OrbisNetSockaddr* addr,
                   u32* paddrlen) {
    return SocketCall([&] { return sys_recvfrom(s, buf, len, flags | kRecvFlags, addr, paddrlen); });
}

int sceNetRecvmsg(OrbisNetId s, OrbisNetMsghdr* msg, int flags) {
    return SocketCall([&] { return sys_recvmsg(s, msg, flags | kRecvFlags); });
}

int sceNetSend(OrbisNetId s, const void* buf, u64 len, int flags) {
    return SocketCall([&] { return sys_sendto(s, buf, len, flags | kSendFlags, nullptr, 0); });
}

int sceNetSendmsg(OrbisNetId s, const OrbisNetMsghdr* msg, int flags) {
    return SocketCall([&] { return sys_sendmsg(s, msg, flags | kSendFlags); });
}

int sceNetSendto(OrbisNetId s, const void* buf, u64 len, int flags, const OrbisNetSockaddr* addr,
                 u32 addrlen) {
    return SocketCall([&] { return sys_sendto(s, buf, len, flags | kSendFlags, addr, addrlen); });
}

int sceNetSetsockopt(OrbisNetId s, int level, int optname, const void* optval, u32 optlen) {
    return SocketCall([&] { return sys_setsockopt(s, level, optname, optval, optlen); });
}

int sceNetShutdown(OrbisNetId s, int how) {
    return SocketCall([&] { return sys_shutdown(s, how); });
}

int sceNetSocket(const char* name, int family, int type, int protocol) {
    return SocketCall([&] { return sys_socketex(name, family, type, protocol); });
}

int sceNetSocketAbort(OrbisNetId s, int flags) {
    return SocketCall([&] { return sys_netabort(s, flags); });
}

int sceNetSocketClose(OrbisNetId s) {
    return SocketCall([&] { return sys_socketclose(s); });
}

u16 sceNetHtons(u16 host16) {
    return sys_htons(host16);
}

u16 sceNetNtohs(u16 net16) {
    return sys_htons(net16);
}

u32 sceNetHtonl(u32 host32) {
    return sys_htonl(host32);
}

u32 sceNetNtohl(u32 net32) {
    return sys_htonl(net32);
}

u64 sceNetHtonll(u64 host64) {
    return __builtin_bswap64(host64);
}

u64 sceNetNtohll(u64 net64) {
    return __builtin_bswap64(net64);
}

int sceNetGetMacAddress(Libraries::NetCtl::OrbisNetEtherAddr* addr, int) {
    if (addr == nullptr) {
        LOG_ERROR(kLogClass, "addr is null!");
        return ORBIS_NET_EINVAL;
    }
    LOG_DEBUG(kLogClass, "called");
    auto* info = Common::Singleton<NetUtil::NetUtilInternal>::Instance();
    info->RetrieveEthernetAddr();
    const auto mac = info->GetEthernetAddr();
    std::memcpy(addr->data, mac.data(), mac.size());
    return 0;
}

int sceNetPoolCreate(const char* name, int size, int flags) {
    LOG_ERROR(kLogClass, "(DUMMY) name = {} size = {} flags = {} ", name ? name : "", size, flags);
    return g_pool_counter.fetch_add(1, std::memory_order_relaxed);
}

int sceNetInit() {
    LOG_ERROR(kLogClass, "(DUMMY) called");
    return 0;
}

} // namespace Libraries::Net
