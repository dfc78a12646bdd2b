/*
 * Answers the console's network control calls from the emulator's connection setting and the
 * host's network facts. A table of names, ids and libraries is turned once into entries that pair
 * each row with an implemented function or with a logging stub, and RegisterLib hands these to the
 * symbol resolver. The info calls refresh a value in the shared NetUtilInternal and copy it into
 * the game's record. Callback registrations go to the global netctl object, which keeps two
 * separate sets of slots under one mutex and reports the current connection state to them when
 * checked.
 */
#include "emulator/core/libraries/network/netctl.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>

#include "common/settings.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "emulator/core/libraries/network/net_util.h"
#include "runtime/binding/hle_symbols.h"

namespace Libraries::NetCtl {

// The one object that both registration entry points below store their callbacks in.
NetCtlInternal netctl;

namespace {

constexpr const char* kLogClass = "Lib.NetCtl";
constexpr u32 kMtu = 1500;
constexpr std::size_t kTextSize = 16;
// The address text reported when the host's own cannot be fetched.
constexpr const char* kLoopback = "127.0.0.1";
// Reported as both the primary and the secondary DNS server; the host's own setting is not asked.
constexpr const char* kDns = "1.1.1.1";

// Reads the setting anew at each call, so a change shows in the next answer. It does not test the
// host's real connection.
bool Connected() {
    return EmulatorSettingsImpl::IsConnectedToNetwork();
}

// The same process-wide instance that the resolver uses for its lookups.
NetUtil::NetUtilInternal& HostInfo() {
    return *Common::Singleton<NetUtil::NetUtilInternal>::Instance();
}

// A bounded copy of at most 16 bytes, always terminated.
void CopyText(char* to, const std::string& text) {
    // Longer text is cut to 15 bytes. The target must have room for 16, since its size is not
    // passed in.
    const std::size_t n = text.size() < kTextSize - 1 ? text.size() : kTextSize - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// One export of a library: the same name and nid may appear again under another library.
struct Row {
    const char* name;
    const char* nid;
    const char* library;
};

// A row's position is also its index in the stub array, and both sizes follow from this table. A
// new row gets a stub by itself; it needs a branch in BehaviourOf only when it has an
// implementation.
constexpr Row kRows[] = {
    {"sceNetBweCheckCallbackIpcInt", "XtClSOC1xcU", "libSceNetBwe"},
    {"sceNetBweClearEventIpcInt", "YALqoY4aeY0", "libSceNetBwe"},
    {"sceNetBweFinishInternetConnectionTestIpcInt", "ouyROWhGUbM", "libSceNetBwe"},
    {"sceNetBweGetInfoIpcInt", "G4vltQ0Vs+0", "libSceNetBwe"},
    {"sceNetBweRegisterCallbackIpcInt", "GqETL5+INhU", "libSceNetBwe"},
    {"sceNetBweSetInternetConnectionTestResultIpcInt", "mEUt-phGd5E", "libSceNetBwe"},
    {"sceNetBweStartInternetConnectionTestBandwidthTestIpcInt", "pQLJV5SEAqk", "libSceNetBwe"},
    {"sceNetBweStartInternetConnectionTestIpcInt", "c+aYh130SV0", "libSceNetBwe"},
    {"sceNetBweUnregisterCallbackIpcInt", "0lViPaTB-R8", "libSceNetBwe"},
    {"sceNetCtlGetInfoV6", "Jy1EO5GdlcM", "libSceNetCtlV6"},
    {"sceNetCtlGetResultV6", "H5yARg37U5g", "libSceNetCtlV6"},
    {"sceNetCtlGetStateV6", "+lxqIKeU9UY", "libSceNetCtlV6"},
    {"sceNetCtlRegisterCallbackV6", "1NE9OWdBIww", "libSceNetCtlV6"},
    {"sceNetCtlUnregisterCallbackV6", "hIUVeUNxAwc", "libSceNetCtlV6"},
    {"sceNetCtlCheckCallback", "iQw3iQPhvUQ", "libSceNetCtl"},
    {"sceNetCtlCheckCallbackForLibIpcInt", "UF6H6+kjyQs", "libSceNetCtl"},
    {"sceNetCtlClearEventForLibIpcInt", "vv6g8zoanL4", "libSceNetCtl"},
    {"sceNetCtlClearEventIpcInt", "8OJ86vFucfo", "libSceNetCtl"},
    {"sceNetCtlConnectConfIpcInt", "HCD46HVTyQg", "libSceNetCtl"},
    {"sceNetCtlConnectIpcInt", "ID+Gq3Ddzbg", "libSceNetCtl"},
    {"sceNetCtlConnectWithRetryIpcInt", "aPpic8K75YA", "libSceNetCtl"},
    {"sceNetCtlDisableBandwidthManagementIpcInt", "9y4IcsJdTCc", "libSceNetCtl"},
    {"sceNetCtlDisconnectIpcInt", "qOefcpoSs0k", "libSceNetCtl"},
    {"sceNetCtlEnableBandwidthManagementIpcInt", "x9bSmRSE+hc", "libSceNetCtl"},
    {"sceNetCtlGetBandwidthInfoIpcInt", "eCUIlA2t5CE", "libSceNetCtl"},
    {"sceNetCtlGetEtherLinkMode", "2EfjPXVPk3s", "libSceNetCtl"},
    {"sceNetCtlGetIfStat", "teuK4QnJTGg", "libSceNetCtl"},
    {"sceNetCtlGetInfo", "obuxdTiwkF8", "libSceNetCtl"},
    {"sceNetCtlGetInfoIpcInt", "xstcTqAhTys", "libSceNetCtl"},
    {"sceNetCtlGetInfoV6", "Jy1EO5GdlcM", "libSceNetCtl"},
    {"sceNetCtlGetInfoV6IpcInt", "arAQRFlwqaA", "libSceNetCtl"},
    {"sceNetCtlGetNatInfo", "JO4yuTuMoKI", "libSceNetCtl"},
    {"sceNetCtlGetNatInfoIpcInt", "x+cnsAxKSHo", "libSceNetCtl"},
    {"sceNetCtlGetNetEvConfigInfoIpcInt", "hhTsdv99azU", "libSceNetCtl"},
    {"sceNetCtlGetResult", "0cBgduPRR+M", "libSceNetCtl"},
    {"sceNetCtlGetResultIpcInt", "NEtnusbZyAs", "libSceNetCtl"},
    {"sceNetCtlGetResultV6", "H5yARg37U5g", "libSceNetCtl"},
    {"sceNetCtlGetResultV6IpcInt", "vdsTa93atXY", "libSceNetCtl"},
    {"sceNetCtlGetScanInfoBssidForSsidListScanIpcInt", "wP0Ab2maR1Y", "libSceNetCtl"},
    {"sceNetCtlGetScanInfoBssidIpcInt", "Wn-+887Lt2s", "libSceNetCtl"},
    {"sceNetCtlGetScanInfoByBssidIpcInt", "FEdkOG1VbQo", "libSceNetCtl"},
    {"sceNetCtlGetScanInfoForSsidListScanIpcInt", "irV8voIAHDw", "libSceNetCtl"},
    {"sceNetCtlGetScanInfoForSsidScanIpcInt", "L97eAHI0xxs", "libSceNetCtl"},
    {"sceNetCtlGetState", "uBPlr0lbuiI", "libSceNetCtl"},
    {"sceNetCtlGetState2IpcInt", "JXlI9EZVjf4", "libSceNetCtl"},
    {"sceNetCtlGetStateIpcInt", "gvnJPMkSoAY", "libSceNetCtl"},
    {"sceNetCtlGetStateV6", "+lxqIKeU9UY", "libSceNetCtl"},
    {"sceNetCtlGetStateV6IpcInt", "O8Fk4w5MWss", "libSceNetCtl"},
    {"sceNetCtlGetWifiType", "BXW9b3R1Nw4", "libSceNetCtl"},
    {"sceNetCtlInit", "gky0+oaNM4k", "libSceNetCtl"},
    {"sceNetCtlIsBandwidthManagementEnabledIpcInt", "YtAnCkTR0K4", "libSceNetCtl"},
    {"sceNetCtlRegisterCallback", "UJ+Z7Q+4ck0", "libSceNetCtl"},
    {"sceNetCtlRegisterCallbackForLibIpcInt", "WRvDk2syatE", "libSceNetCtl"},
    {"sceNetCtlRegisterCallbackIpcInt", "rqkh2kXvLSw", "libSceNetCtl"},
    {"sceNetCtlRegisterCallbackV6", "1NE9OWdBIww", "libSceNetCtl"},
    {"sceNetCtlRegisterCallbackV6IpcInt", "ipqlpcIqRsQ", "libSceNetCtl"},
    {"sceNetCtlScanIpcInt", "reIsHryCDx4", "libSceNetCtl"},
    {"sceNetCtlSetErrorNotificationEnabledIpcInt", "LJYiiIS4HB0", "libSceNetCtl"},
    {"sceNetCtlSetStunWithPaddingFlagIpcInt", "DjuqqqV08Nk", "libSceNetCtl"},
    {"sceNetCtlTerm", "Z4wwCFiBELQ", "libSceNetCtl"},
    {"sceNetCtlUnregisterCallback", "Rqm2OnZMCz0", "libSceNetCtl"},
    {"sceNetCtlUnregisterCallbackForLibIpcInt", "urWaUWkEGZg", "libSceNetCtl"},
    {"sceNetCtlUnregisterCallbackIpcInt", "by9cbB7JGJE", "libSceNetCtl"},
    {"sceNetCtlUnregisterCallbackV6", "hIUVeUNxAwc", "libSceNetCtl"},
    {"sceNetCtlUnregisterCallbackV6IpcInt", "Hjxpy28aID8", "libSceNetCtl"},
    {"sceNetCtlUnsetStunWithPaddingFlagIpcInt", "1HSvkN9oxO4", "libSceNetCtl"},
    {"Func_D8DCB6973537A3DC", "2Ny2lzU3o9w", "libSceNetCtl"},
    {"sceNetCtlCheckCallbackForNpToolkit", "u5oqtlIP+Fw", "libSceNetCtlForNpToolkit"},
    {"sceNetCtlClearEventForNpToolkit", "saYB0b2ZWtI", "libSceNetCtlForNpToolkit"},
    {"sceNetCtlRegisterCallbackForNpToolkit", "wIsKy+TfeLs", "libSceNetCtlForNpToolkit"},
    {"sceNetCtlUnregisterCallbackForNpToolkit", "2oUqKR5odGc", "libSceNetCtlForNpToolkit"},
    {"sceNetCtlApCheckCallback", "19Ec7WkMFfQ", "libSceNetCtlAp"},
    {"sceNetCtlApClearEvent", "meFMaDpdsVI", "libSceNetCtlAp"},
    {"sceNetCtlApGetConnectInfo", "hfkLVdXmfnU", "libSceNetCtlAp"},
    {"sceNetCtlApGetInfo", "LXADzTIzM9I", "libSceNetCtlAp"},
    {"sceNetCtlApGetResult", "4jkLJc954+Q", "libSceNetCtlAp"},
    {"sceNetCtlApGetState", "AKZOzsb9whc", "libSceNetCtlAp"},
    {"sceNetCtlApInit", "FdN+edNRtiw", "libSceNetCtlAp"},
    {"sceNetCtlApRegisterCallback", "pmjobSVHuY0", "libSceNetCtlAp"},
    {"sceNetCtlApStop", "r-pOyN6AhsM", "libSceNetCtlAp"},
    {"sceNetCtlApTerm", "cv5Y2efOTeg", "libSceNetCtlAp"},
    {"sceNetCtlApUnregisterCallback", "NpTcFtaQ-0E", "libSceNetCtlAp"},
    {"sceNetCtlApAppInitWpaKey", "R-4a9Yh4tG8", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApAppInitWpaKeyForQa", "5oLJoOVBbGU", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApAppStartWithRetry", "YtTwZ3pa4aQ", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApAppStartWithRetryPid", "sgWeDrEt24U", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRestart", "amqSGH8l--s", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpCheckCallback", "DufQZgH5ISc", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpClearEvent", "qhZbOi+2qLY", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpGetInfo", "VQl16Q+qXeY", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpGetResult", "3pxwYqHzGcw", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpGetState", "LEn8FGztKWc", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpRegisterCallback", "ofGsK+xoAaM", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpStart", "mjFgpqNavHg", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpStartConf", "HMvaHoZWsn8", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpStartWithRetry", "9Dxg7XSlr2s", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpStop", "6uvAl4RlEyk", "libSceNetCtlApIpcInt"},
    {"sceNetCtlApRpUnregisterCallback", "8eyH37Ns8tk", "libSceNetCtlApIpcInt"},
};
constexpr std::size_t kRowCount = std::size(kRows);

// The first row of an entry point's name: one function serves every library
// it is registered under.
constexpr std::size_t FirstRowOf(std::size_t i) {
    // Looks only at earlier rows, so a name that appears once gives its own index.
    // sceNetCtlGetInfoV6 stands in rows 9 and 29, and both give 9.
    for (std::size_t j = 0; j < i; ++j) {
        if (std::string_view{kRows[j].name} == kRows[i].name) {
            return j;
        }
    }
    return i;
}

// The row index is a template argument, so each stub is a separate function that knows its name
// without being passed any argument.
template <std::size_t I>
int NetCtlStub() {
    constexpr std::string_view name = kRows[I].name;
    const bool checks = name == "sceNetCtlCheckCallback" ||
                        name == "sceNetCtlCheckCallbackForNpToolkit";
    // The two callback checks log at Debug and the other stubs at Error, so repeated checks do not
    // fill the error log.
    const auto level = checks ? Common::Log::Level::Debug : Common::Log::Level::Error;
    if (Common::Log::ShouldLog(level)) {
        Common::Log::Write(kLogClass, level, __FILE__, __LINE__, kRows[I].name,
                           "(STUBBED) called");
    }
    // Callers see success, although nothing was done and no output was written.
    return 0;
}

template <std::size_t... I>
std::array<const void*, sizeof...(I)> StubAddresses(std::index_sequence<I...>) {
    // Expands to one address per row in table order, so element i belongs to row i. Rows 9 and 29
    // both get the address of NetCtlStub<9>.
    return {HleAddress(&NetCtlStub<FirstRowOf(I)>)...};
}

// Maps a row's name to its implementation. The match is on the whole name, so
// sceNetCtlGetInfoIpcInt does not get the function of sceNetCtlGetInfo. Null tells MakeEntries to
// use the stub.
const void* BehaviourOf(std::string_view name) {
    if (name == "sceNetCtlGetInfo") {
        return HleAddress(&sceNetCtlGetInfo);
    }
    if (name == "sceNetCtlGetNatInfo") {
        return HleAddress(&sceNetCtlGetNatInfo);
    }
    if (name == "sceNetCtlGetResult") {
        return HleAddress(&sceNetCtlGetResult);
    }
    if (name == "sceNetCtlGetState") {
        return HleAddress(&sceNetCtlGetState);
    }
    if (name == "sceNetCtlRegisterCallback") {
        return HleAddress(&sceNetCtlRegisterCallback);
    }
    if (name == "sceNetCtlRegisterCallbackForNpToolkit") {
        return HleAddress(&sceNetCtlRegisterCallbackForNpToolkit);
    }
    return nullptr;
}

std::vector<NetCtlEntry> MakeEntries() {
    // The index sequence runs from 0 to kRowCount - 1, which keeps stubs[i] in step with kRows[i]
    // in the loop below.
    static const auto stubs = StubAddresses(std::make_index_sequence<kRowCount>{});
    std::vector<NetCtlEntry> entries;
    entries.reserve(kRowCount);
    for (std::size_t i = 0; i < kRowCount; ++i) {
        // Looked up by name for each row, so a name listed under several libraries gets the same
        // implementation in all of them.
        const void* behaviour = BehaviourOf(kRows[i].name);
        entries.push_back({kRows[i].name, kRows[i].nid, kRows[i].library,
                           behaviour != nullptr ? behaviour : stubs[i]});
    }
    return entries;
}

} // namespace

// Takes the lowest free slot and returns its index, which becomes the callback id. A null func
// marks a free slot, so callers must not pass one: the slot would be handed out and still count as
// free. Callers hold m_mutex.
s32 NetCtlInternal::Take(Slot (&slots)[kSlots], OrbisNetCtlCallback func, void* arg) {
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].func == nullptr) {
            slots[i] = {func, arg};
            return i;
        }
    }
    return ORBIS_NET_CTL_ERROR_CALLBACK_MAX;
}

// Reports the present state, not a change: each registered callback gets an event on every call,
// even when the connection is as before. The event is chosen once, so all callbacks of one pass
// see the same one.
void NetCtlInternal::Call(const Slot (&slots)[kSlots]) {
    const int event = Connected() ? ORBIS_NET_CTL_EVENT_TYPE_IPOBTAINED
                                  : ORBIS_NET_CTL_EVENT_TYPE_DISCONNECTED;
    for (const Slot& slot : slots) {
        if (slot.func != nullptr) {
            slot.func(event, slot.arg);
        }
    }
}

// The lock covers both the search and the store, so two threads cannot be given the same slot.
s32 NetCtlInternal::RegisterCallback(OrbisNetCtlCallback func, void* arg) {
    std::scoped_lock lock{m_mutex};
    return Take(callbacks, func, arg);
}

// Uses its own slot array, so a full set of ordinary callbacks does not block this one. Ids from
// the two sets can be equal: the first registration in each gets 0.
s32 NetCtlInternal::RegisterNpToolkitCallback(OrbisNetCtlCallback func, void* arg) {
    std::scoped_lock lock{m_mutex};
    return Take(nptool_callbacks, func, arg);
}

void NetCtlInternal::CheckCallback() {
    // Stays locked while the callbacks run, so a registration from another thread waits until they
    // have returned.
    std::scoped_lock lock{m_mutex};
    Call(callbacks);
}

void NetCtlInternal::CheckNpToolkitCallback() {
    std::scoped_lock lock{m_mutex};
    Call(nptool_callbacks);
}

std::span<const NetCtlEntry> Entries() {
    // Built at the first call, and the language makes that initialization thread-safe. The vector
    // is not changed afterwards, so the returned span stays valid while the program runs.
    static const std::vector<NetCtlEntry> entries = MakeEntries();
    return entries;
}

// Each entry is registered under its own library name, but the module name is libSceNetCtl for all
// of them, the libSceNetBwe rows included.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    for (const NetCtlEntry& e : Entries()) {
        sym->AddSymbol(e.nid, e.library, "libSceNetCtl", Core::Loader::SymbolType::Function,
                       reinterpret_cast<std::uint64_t>(e.address));
    }
}

// Writes the one field that code selects. The connection is checked before the pointer, so a null
// info while offline gives the not-connected error. Past these two checks the result is 0, even
// when the host has no value or the code is unknown, so only the log shows that nothing was
// fetched.
int sceNetCtlGetInfo(int code, OrbisNetCtlInfo* info) {
    LOG_DEBUG(kLogClass, "code = {}", code);
    if (!Connected()) {
        return ORBIS_NET_CTL_ERROR_NOT_CONNECTED;
    }
    if (info == nullptr) {
        return ORBIS_NET_CTL_ERROR_INVALID_ADDR;
    }
    auto& host = HostInfo();
    switch (code) {
    case ORBIS_NET_CTL_INFO_DEVICE:
        info->device = 0;
        break;
    case ORBIS_NET_CTL_INFO_ETHER_ADDR:
        // Refreshes the shared value before reading it. When the host has no adapter address, the
        // field keeps what the caller had there.
        if (host.RetrieveEthernetAddr()) {
            const auto mac = host.GetEthernetAddr();
            std::memcpy(info->ether_addr.data, mac.data(), mac.size());
        }
        break;
    case ORBIS_NET_CTL_INFO_MTU:
        info->mtu = kMtu;
        break;
    case ORBIS_NET_CTL_INFO_LINK:
        info->link = 1;
        break;
    case ORBIS_NET_CTL_INFO_IP_CONFIG:
        info->ip_config = 1;
        LOG_DEBUG(kLogClass, "ip config: {}", info->ip_config);
        break;
    case ORBIS_NET_CTL_INFO_DHCP_HOSTNAME:
        // No field is written for this code.
        LOG_DEBUG(kLogClass, "dhcp hostname: none");
        break;
    case ORBIS_NET_CTL_INFO_IP_ADDRESS:
        // The local address of the host's adapters; nothing is contacted.
        CopyText(info->ip_address, kLoopback);
        if (host.RetrieveIp()) {
            CopyText(info->ip_address, host.GetIp());
        } else {
            LOG_WARNING(kLogClass, "local ip: failed to retrieve");
        }
        break;
    case ORBIS_NET_CTL_INFO_NETMASK:
        // Unlike the local address there is no fallback text here: on failure the field is left as
        // it was. The default route below behaves the same way.
        if (host.RetrieveNetmask()) {
            CopyText(info->netmask, host.GetNetmask());
            LOG_DEBUG(kLogClass, "netmask: {}", info->netmask);
        } else {
            LOG_WARNING(kLogClass, "netmask: failed to retrieve");
        }
        break;
    case ORBIS_NET_CTL_INFO_DEFAULT_ROUTE:
        if (host.RetrieveDefaultGateway()) {
            CopyText(info->default_route, host.GetDefaultGateway());
            LOG_DEBUG(kLogClass, "default gateway: {}", info->default_route);
        } else {
            LOG_WARNING(kLogClass, "default gateway: failed to retrieve");
        }
        break;
    case ORBIS_NET_CTL_INFO_PRIMARY_DNS:
        CopyText(info->primary_dns, kDns);
        LOG_DEBUG(kLogClass, "http primary dns: {}", info->primary_dns);
        break;
    case ORBIS_NET_CTL_INFO_SECONDARY_DNS:
        CopyText(info->secondary_dns, kDns);
        LOG_DEBUG(kLogClass, "http secondary dns: {}", info->secondary_dns);
        break;
    case ORBIS_NET_CTL_INFO_HTTP_PROXY_CONFIG:
        info->http_proxy_config = 0;
        LOG_DEBUG(kLogClass, "http proxy config: {}", info->http_proxy_config);
        break;
    case ORBIS_NET_CTL_INFO_HTTP_PROXY_SERVER:
        // A terminator in the first byte makes the server name an empty string.
        info->http_proxy_server[0] = '\0';
        LOG_DEBUG(kLogClass, "http proxy server: none");
        break;
    case ORBIS_NET_CTL_INFO_HTTP_PROXY_PORT:
        info->http_proxy_port = 0;
        LOG_DEBUG(kLogClass, "http proxy config: {}", info->http_proxy_port);
        break;
    default:
        LOG_ERROR(kLogClass, "{} unsupported code", code);
        break;
    }
    return 0;
}

// Describes the NAT from what the host object already knows and sends nothing. The mapped address
// is the external address if one has been set, else the local address, else loopback.
int sceNetCtlGetNatInfo(OrbisNetCtlNatInfo* natInfo) {
    if (natInfo == nullptr) {
        return ORBIS_NET_CTL_ERROR_INVALID_ADDR;
    }
    // The caller must fill in size before the call; it has to match exactly, and a mismatch leaves
    // the record unchanged.
    if (natInfo->size != sizeof(OrbisNetCtlNatInfo)) {
        return ORBIS_NET_CTL_ERROR_INVALID_SIZE;
    }
    auto& host = HostInfo();
    natInfo->natType = host.GetNatType();
    // Zero means that no external address has been set, so it also decides the STUN status.
    if (const u32 external = host.GetExternalIp(); external != 0) {
        natInfo->stunStatus = 1;
        natInfo->mappedAddr = external;
    } else {
        natInfo->stunStatus = 0;
        natInfo->mappedAddr = htonl(INADDR_LOOPBACK);
        in_addr local{};
        // The text is parsed only after a successful fetch, and only a result of 1 counts as an
        // address. Otherwise the loopback value above stays.
        if (host.RetrieveIp() && ::inet_pton(AF_INET, host.GetIp().c_str(), &local) == 1) {
            natInfo->mappedAddr = local.s_addr;
        }
    }
    LOG_DEBUG(kLogClass, "stun_status={} nat_type={} mapped_addr={:#x}", natInfo->stunStatus,
              natInfo->natType, natInfo->mappedAddr);
    return 0;
}

// Being offline is a normal answer here, with result 0 and the disconnected state, whereas
// sceNetCtlGetInfo returns an error for it.
int sceNetCtlGetState(int* state) {
    if (state == nullptr) {
        return ORBIS_NET_CTL_ERROR_INVALID_ADDR;
    }
    const bool connected = Connected();
    *state = connected ? ORBIS_NET_CTL_STATE_IPOBTAINED : ORBIS_NET_CTL_STATE_DISCONNECTED;
    LOG_DEBUG(kLogClass, "connected = {}", connected);
    return 0;
}

// The event type is only logged; each event reports error code 0.
int sceNetCtlGetResult(int eventType, int* errorCode) {
    if (errorCode == nullptr) {
        return ORBIS_NET_CTL_ERROR_INVALID_ADDR;
    }
    LOG_DEBUG(kLogClass, "(STUBBED) called eventType = {} ", eventType);
    *errorCode = 0;
    return 0;
}

namespace {
// Splits the slot number into the console's two answers: a result of 0 with the id in cid, or the
// error code with cid untouched. This relies on Take's error code being negative as an s32,
// because slot numbers start at 0.
int Registered(s32 slot, int* cid) {
    if (slot < 0) {
        return slot;
    }
    *cid = slot;
    return 0;
}
} // namespace

int sceNetCtlRegisterCallback(OrbisNetCtlCallback func, void* arg, int* cid) {
    // A null func has to be refused here, because Take treats it as the mark of a free slot.
    if (func == nullptr || cid == nullptr) {
        return ORBIS_NET_CTL_ERROR_INVALID_ADDR;
    }
    return Registered(netctl.RegisterCallback(func, arg), cid);
}

int sceNetCtlRegisterCallbackForNpToolkit(OrbisNetCtlCallback func, void* arg, int* cid) {
    if (func == nullptr || cid == nullptr) {
        return ORBIS_NET_CTL_ERROR_INVALID_ADDR;
    }
    // The id counts within the toolkit's own slots, so it may equal an id given by
    // sceNetCtlRegisterCallback.
    return Registered(netctl.RegisterNpToolkitCallback(func, arg), cid);
}

} // namespace Libraries::NetCtl
