// qm-net-probe: asks the NetCtl library every information code, the NAT
// information and the hardware address, and resolves localhost, printing one
// line per answer; the strace test runs it to show what it connects to.

#include <cstdio>

#include <arpa/inet.h>

#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_resolver.h"
#include "emulator/core/libraries/network/netctl.h"

int main() {
    namespace Net = Libraries::Net;
    namespace NetCtl = Libraries::NetCtl;
    int state = -1;
    NetCtl::sceNetCtlGetState(&state);
    std::printf("state=%d\n", state);
    for (int code = 1; code <= 21; ++code) {
        NetCtl::OrbisNetCtlInfo info{};
        const int result = NetCtl::sceNetCtlGetInfo(code, &info);
        if (code == NetCtl::ORBIS_NET_CTL_INFO_IP_ADDRESS && result == 0) {
            std::printf("ip=%s\n", info.ip_address);
        }
        std::printf("code %d -> %#x\n", code, static_cast<unsigned>(result));
    }
    NetCtl::OrbisNetCtlNatInfo nat{};
    nat.size = sizeof(nat);
    std::printf("nat -> %#x\n", static_cast<unsigned>(NetCtl::sceNetCtlGetNatInfo(&nat)));
    NetCtl::OrbisNetEtherAddr mac{};
    std::printf("mac -> %d\n", Net::sceNetGetMacAddress(&mac, 0));
    const int rid = Net::sceNetResolverCreate("probe", 0, 0);
    Net::OrbisNetInAddr addr{};
    const int resolved = Net::sceNetResolverStartNtoa(rid, "localhost", &addr, 0, 0, 0);
    char text[16] = {};
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    std::printf("localhost -> %#x %s\n", static_cast<unsigned>(resolved), text);
    Net::sceNetResolverDestroy(rid);
    return 0;
}
