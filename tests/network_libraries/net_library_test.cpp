// The Net and NetCtl registrations (every record under the NID of its name,
// no unintended duplicate), the socket call rule, byte order, pools, the
// hardware address, the stubs and the IPv6 address constants.

#include <cstring>
#include <map>
#include <set>
#include <string>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel_time.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/netctl.h"
#include "network_libraries/net_support.h"
#include "nid/nid.h"
#include "runtime/binding/hle_symbols.h"

namespace {

namespace Net = Libraries::Net;
namespace NetCtl = Libraries::NetCtl;

// The NID a Func_ name spells: its 16 hex digits as 8 bytes, base64 with
// '+' and '-'.
std::string NidOfFuncName(const std::string& name) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    const u64 value = std::stoull(name.substr(5), nullptr, 16);
    std::string nid;
    for (int shift = 58; shift >= 4; shift -= 6) {
        nid += alphabet[(value >> shift) & 63];
    }
    nid += alphabet[(value & 15) << 2];
    return nid;
}

std::string ExpectedNid(const std::string& name) {
    return name.rfind("Func_", 0) == 0 ? NidOfFuncName(name) : Nid::FromSymbol(name);
}

TEST(Registration, NetRecordsUnderTheirNames) {
    const std::uint32_t first = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    Net::RegisterLib(&resolver);
    const auto entries = Net::Entries();
    ASSERT_EQ(entries.size(), 219u);
    ASSERT_EQ(Core::Loader::SymbolCount() - first, 219u);
    std::set<std::string> nids;
    int debug = 0;
    int data = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        EXPECT_EQ(e.nid, ExpectedNid(e.name)) << e.name;
        EXPECT_TRUE(nids.insert(e.nid).second) << e.name << " twice";
        const auto record = Core::Loader::SymbolAt(first + static_cast<u32>(i));
        EXPECT_EQ(record.nid, e.nid);
        EXPECT_EQ(record.library, e.library);
        EXPECT_EQ(record.module, "libSceNet");
        EXPECT_EQ(record.address, reinterpret_cast<std::uint64_t>(e.address)) << e.name;
        debug += std::string(e.library) == "libSceNetDebug";
        data += e.data;
        EXPECT_EQ(record.type, e.data ? Core::Loader::SymbolType::Object
                                      : Core::Loader::SymbolType::Function);
    }
    EXPECT_EQ(debug, 2);
    EXPECT_EQ(std::string(entries.back().name), "sceNetEmulationSet") << "the debug pair last";
    EXPECT_EQ(data, 7) << "the IPv6 address constants";
    EXPECT_EQ(Core::Loader::FindSymbol(Nid::FromSymbol("sceNetSocket")),
              reinterpret_cast<std::uint64_t>(&Net::sceNetSocket));
}

TEST(Registration, NetCtlRecordsAndTheTwiceRegisteredV6Functions) {
    const std::uint32_t first = Core::Loader::SymbolCount();
    Core::Loader::SymbolsResolver resolver;
    NetCtl::RegisterLib(&resolver);
    const auto entries = NetCtl::Entries();
    ASSERT_EQ(entries.size(), 98u);
    ASSERT_EQ(Core::Loader::SymbolCount() - first, 98u);
    std::map<std::string, std::set<std::string>> libraries_of;
    std::map<std::string, const void*> address_of;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        EXPECT_EQ(e.nid, ExpectedNid(e.name)) << e.name;
        EXPECT_TRUE(libraries_of[e.nid].insert(e.library).second) << e.name;
        const auto [it, added] = address_of.emplace(e.name, e.address);
        EXPECT_EQ(it->second, e.address) << e.name << ": one function under both libraries";
        const auto record = Core::Loader::SymbolAt(first + static_cast<u32>(i));
        EXPECT_EQ(record.module, "libSceNetCtl");
        EXPECT_EQ(record.library, e.library);
    }
    // Only the five V6 functions are there twice, under libSceNetCtlV6 and libSceNetCtl.
    int twice = 0;
    for (const auto& [nid, libraries] : libraries_of) {
        if (libraries.size() == 2) {
            ++twice;
            EXPECT_EQ(libraries, (std::set<std::string>{"libSceNetCtl", "libSceNetCtlV6"}));
        }
    }
    EXPECT_EQ(twice, 5);
    EXPECT_EQ(address_of.size(), 93u);
}

TEST(SocketCallRule, ErrnoToConsoleCodes) {
    struct Case {
        s32 kernel_errno;
        int code;
        s32 net_errno;
    };
    const Case cases[] = {
        {38, static_cast<int>(0x80410109), 9},
        {167, static_cast<int>(0x80410104), 4},
        {22, static_cast<int>(0x80410116), 22},
        {static_cast<s32>(0x80410109), static_cast<int>(0x80410109), 205},
        {static_cast<s32>(0x8041010E), static_cast<int>(0x8041010E), 205},
    };
    for (const Case& c : cases) {
        Net::net_errno = 0;
        const int code = Net::SocketCall([&]() -> s64 {
            NetTest::SetErrno(c.kernel_errno);
            return -1;
        });
        EXPECT_EQ(code, c.code) << c.kernel_errno;
        EXPECT_EQ(Net::net_errno, c.net_errno) << c.kernel_errno;
    }
    // An interrupted call is made again until it ends otherwise.
    int calls = 0;
    EXPECT_EQ(Net::SocketCall([&]() -> s64 {
                  if (++calls < 3) {
                      NetTest::SetErrno(4);
                      return -1;
                  }
                  return 12;
              }),
              12);
    EXPECT_EQ(calls, 3);
}

TEST(NetEntryPoints, ByteOrderPoolsAndInit) {
    EXPECT_EQ(Net::sceNetHtons(0x1234), 0x3412);
    EXPECT_EQ(Net::sceNetNtohs(0x3412), 0x1234);
    EXPECT_EQ(Net::sceNetHtonl(0x01020304u), 0x04030201u);
    EXPECT_EQ(Net::sceNetNtohl(0x04030201u), 0x01020304u);
    EXPECT_EQ(Net::sceNetHtonll(0x0102030405060708ull), 0x0807060504030201ull);
    // The 64-bit swap back is the inverse.
    for (u64 value : {0ull, 1ull, 0x0102030405060708ull, ~0ull, 0x8000000000000001ull}) {
        EXPECT_EQ(Net::sceNetNtohll(Net::sceNetHtonll(value)), value);
    }
    EXPECT_EQ(Net::sceNetNtohll(0x0807060504030201ull), 0x0102030405060708ull);
    const int first = Net::sceNetPoolCreate("a", 1, 0);
    EXPECT_EQ(Net::sceNetPoolCreate(nullptr, 2, 3), first + 1);
    EXPECT_EQ(Net::sceNetInit(), 0);
}

TEST(NetEntryPoints, MacAddress) {
    Net::net_errno = 77;
    const std::string err = NetTest::StderrOf(
        [] { EXPECT_EQ(Net::sceNetGetMacAddress(nullptr, 0), 22); });
    EXPECT_NE(err.find("addr is null!"), std::string::npos);
    EXPECT_EQ(Net::net_errno, 77);
    NetCtl::OrbisNetEtherAddr mac{};
    EXPECT_EQ(Net::sceNetGetMacAddress(&mac, 0), 0);
}

TEST(NetEntryPoints, StubsLogTheirOwnNameAndIn6ConstantsAreData) {
    Core::Loader::SymbolsResolver resolver;
    Net::RegisterLib(&resolver);
    int stubs = 0;
    for (const auto& e : Net::Entries()) {
        const std::string name = e.name;
        if (e.data) {
            in6_addr host{};
            std::memcpy(&host, e.address, sizeof(host));
            char text[INET6_ADDRSTRLEN];
            ASSERT_NE(inet_ntop(AF_INET6, &host, text, sizeof(text)), nullptr);
            const std::map<std::string, std::string> expected = {
                {"in6addr_any", "::"},
                {"in6addr_loopback", "::1"},
                {"sce_net_in6addr_any", "::"},
                {"sce_net_in6addr_linklocal_allnodes", "ff02::1"},
                {"sce_net_in6addr_linklocal_allrouters", "ff02::2"},
                {"sce_net_in6addr_loopback", "::1"},
                {"sce_net_in6addr_nodelocal_allnodes", "ff01::1"},
            };
            EXPECT_EQ(text, expected.at(name));
            EXPECT_EQ(reinterpret_cast<const void*>(Core::Loader::FindDataSymbol(e.nid)),
                      e.address);
            continue;
        }
        if (name.rfind("sceNetConfig", 0) != 0 && name != "sce_net_dummy" &&
            name != "Func_0E707A589F751C68" && name != "sceNetEmulationSet") {
            continue;
        }
        ++stubs;
        const auto stub = reinterpret_cast<s32 (*)()>(const_cast<void*>(e.address));
        const std::string err = NetTest::StderrOf([&] { EXPECT_EQ(stub(), 0) << name; });
        EXPECT_NE(err.find(" " + name + ": (STUBBED) called"), std::string::npos) << err;
    }
    EXPECT_GT(stubs, 60);
}

} // namespace
