// NetCtl with QM_ONLINE off: information is refused, the state is
// disconnected, NAT information still answers.

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/netctl.h"

namespace {

namespace NetCtl = Libraries::NetCtl;

TEST(NetCtlOffline, NotConnected) {
    NetCtl::OrbisNetCtlInfo info{};
    for (int code = 0; code <= 22; ++code) {
        EXPECT_EQ(NetCtl::sceNetCtlGetInfo(code, &info), NetCtl::ORBIS_NET_CTL_ERROR_NOT_CONNECTED)
            << code;
    }
    int state = -1;
    ASSERT_EQ(NetCtl::sceNetCtlGetState(&state), 0);
    EXPECT_EQ(state, NetCtl::ORBIS_NET_CTL_STATE_DISCONNECTED);
    NetCtl::OrbisNetCtlNatInfo nat{};
    nat.size = sizeof(nat);
    EXPECT_EQ(NetCtl::sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_NE(nat.mappedAddr, 0u);
}

} // namespace
