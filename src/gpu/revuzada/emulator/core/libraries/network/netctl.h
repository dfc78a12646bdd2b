#pragma once

// The console's network-control library (libSceNetCtl with libSceNetCtlV6,
// libSceNetCtlForNpToolkit, libSceNetCtlAp, libSceNetCtlApIpcInt and
// libSceNetBwe): the connection state (QM_ONLINE), the network information
// codes and the NAT information from the host network information, and the
// callback registration. Every other entry point is a logged stub that
// succeeds. Nothing here contacts any host.

#include <mutex>
#include <span>

#include "common/types.h"
#include "emulator/core/libraries/network/net_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::NetCtl {

inline constexpr s32 ORBIS_NET_CTL_ERROR_CALLBACK_MAX = static_cast<s32>(0x80412103);
inline constexpr s32 ORBIS_NET_CTL_ERROR_INVALID_ADDR = static_cast<s32>(0x80412107);
inline constexpr s32 ORBIS_NET_CTL_ERROR_NOT_CONNECTED = static_cast<s32>(0x80412108);
inline constexpr s32 ORBIS_NET_CTL_ERROR_INVALID_SIZE = static_cast<s32>(0x80412111);

inline constexpr s32 ORBIS_NET_CTL_STATE_DISCONNECTED = 0;
inline constexpr s32 ORBIS_NET_CTL_STATE_IPOBTAINED = 3;
inline constexpr s32 ORBIS_NET_CTL_EVENT_TYPE_DISCONNECTED = 1;
inline constexpr s32 ORBIS_NET_CTL_EVENT_TYPE_IPOBTAINED = 3;

enum OrbisNetCtlInfoCode : s32 {
    ORBIS_NET_CTL_INFO_DEVICE = 1,
    ORBIS_NET_CTL_INFO_ETHER_ADDR = 2,
    ORBIS_NET_CTL_INFO_MTU = 3,
    ORBIS_NET_CTL_INFO_LINK = 4,
    ORBIS_NET_CTL_INFO_BSSID = 5,
    ORBIS_NET_CTL_INFO_SSID = 6,
    ORBIS_NET_CTL_INFO_WIFI_SECURITY = 7,
    ORBIS_NET_CTL_INFO_RSSI_DBM = 8,
    ORBIS_NET_CTL_INFO_RSSI_PERCENTAGE = 9,
    ORBIS_NET_CTL_INFO_CHANNEL = 10,
    ORBIS_NET_CTL_INFO_IP_CONFIG = 11,
    ORBIS_NET_CTL_INFO_DHCP_HOSTNAME = 12,
    ORBIS_NET_CTL_INFO_PPPOE_AUTH_NAME = 13,
    ORBIS_NET_CTL_INFO_IP_ADDRESS = 14,
    ORBIS_NET_CTL_INFO_NETMASK = 15,
    ORBIS_NET_CTL_INFO_DEFAULT_ROUTE = 16,
    ORBIS_NET_CTL_INFO_PRIMARY_DNS = 17,
    ORBIS_NET_CTL_INFO_SECONDARY_DNS = 18,
    ORBIS_NET_CTL_INFO_HTTP_PROXY_CONFIG = 19,
    ORBIS_NET_CTL_INFO_HTTP_PROXY_SERVER = 20,
    ORBIS_NET_CTL_INFO_HTTP_PROXY_PORT = 21,
};

union OrbisNetCtlInfo {
    u32 device;
    OrbisNetEtherAddr ether_addr;
    u32 mtu;
    u32 link;
    OrbisNetEtherAddr bssid;
    char ssid[33];
    u32 wifi_security;
    s32 rssi_dbm;
    u8 rssi_percentage;
    u8 channel;
    u32 ip_config;
    char dhcp_hostname[256];
    char pppoe_auth_name[128];
    char ip_address[16];
    char netmask[16];
    char default_route[16];
    char primary_dns[16];
    char secondary_dns[16];
    u32 http_proxy_config;
    char http_proxy_server[256];
    u16 http_proxy_port;
};
static_assert(sizeof(OrbisNetCtlInfo) == 256);

struct OrbisNetCtlNatInfo {
    u32 size;
    u32 stunStatus;
    u32 natType;
    u32 mappedAddr; ///< network byte order
};
static_assert(sizeof(OrbisNetCtlNatInfo) == 16);

/// A guest callback: the event and the user argument.
using OrbisNetCtlCallback = void (*)(int event_type, void* arg);

class NetCtlInternal {
public:
    static constexpr int kSlots = 8;

    /// The slot index (0 to 7) taken, or ORBIS_NET_CTL_ERROR_CALLBACK_MAX.
    s32 RegisterCallback(OrbisNetCtlCallback func, void* arg);
    s32 RegisterNpToolkitCallback(OrbisNetCtlCallback func, void* arg);
    /// Calls every registered function, in slot order, with the connection
    /// event (3 connected, 1 not) and its argument.
    void CheckCallback();
    void CheckNpToolkitCallback();

private:
    struct Slot {
        OrbisNetCtlCallback func = nullptr;
        void* arg = nullptr;
    };
    static s32 Take(Slot (&slots)[kSlots], OrbisNetCtlCallback func, void* arg);
    static void Call(const Slot (&slots)[kSlots]);

    Slot nptool_callbacks[kSlots];
    Slot callbacks[kSlots];
    std::mutex m_mutex;
};

extern NetCtlInternal netctl;

/// One registration record.
struct NetCtlEntry {
    const char* name;
    const char* nid;
    const char* library;
    const void* address;
};
std::span<const NetCtlEntry> Entries();
void RegisterLib(Core::Loader::SymbolsResolver* sym);

int sceNetCtlGetInfo(int code, OrbisNetCtlInfo* info);
int sceNetCtlGetNatInfo(OrbisNetCtlNatInfo* natInfo);
int sceNetCtlGetState(int* state);
int sceNetCtlGetResult(int eventType, int* errorCode);
int sceNetCtlRegisterCallback(OrbisNetCtlCallback func, void* arg, int* cid);
int sceNetCtlRegisterCallbackForNpToolkit(OrbisNetCtlCallback func, void* arg, int* cid);

} // namespace Libraries::NetCtl
