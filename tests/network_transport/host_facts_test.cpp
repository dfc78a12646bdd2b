// The host network facts, read in network namespaces that the test makes (a
// veth pair with set hardware addresses, an address and a default route), and
// the network tests once more in a namespace that holds only lo. Without the
// rights to make a namespace these tests are skipped with the reason.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "emulator/core/libraries/network/net_types.h"
#include "emulator/core/libraries/network/net_util.h"
#include "support/process.h"

namespace {

// Reads the host's network facts in namespaces with known settings by running this same test
// program again inside them. A test makes a namespace, configures it through ip, then starts the
// child test there, which prints one line per fact for the parent to parse into a map. This
// variable, set only for that child run, lets the child test do its work; in an ordinary run it
// skips. The last tests need no namespace and call the network helper directly.
constexpr const char* kChildSwitch = "QM_HOST_FACTS_CHILD";

// The link is resolved here, in the test process: handed on unresolved, /proc/self/exe would mean
// ip itself once ip came to execute it.
std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

/// iproute2's ip, or empty.
std::string IpPath() {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/ip";
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

/// A network namespace, deleted with the object.
class NetNamespace {
public:
    // The process id keeps parallel runs apart and the counter keeps namespaces of one run apart,
    // as a test may hold two at once.
    explicit NetNamespace(const std::string& tag)
        : name(fmt::format("qm-{}-{}-{}", tag, getpid(), counter++)) {}
    // Deletes only what Make created, so an object whose Make failed leaves the system alone.
    ~NetNamespace() {
        if (made) {
            QmTest::RunProcess({IpPath(), "netns", "del", name});
        }
    }

    /// Empty on success, else why it could not be made.
    std::string Make() {
        if (IpPath().empty()) {
            return "iproute2's ip is not installed";
        }
        const auto result = QmTest::RunProcess({IpPath(), "netns", "add", name});
        if (result.exit_code != 0) {
            return "no network namespace can be made here (ip netns add: " + result.err + ")";
        }
        // Set before lo is brought up, so the namespace is still deleted if that next step fails.
        made = true;
        return Ip({"link", "set", "lo", "up"});
    }

    /// Runs "ip -n NAME ARGS..."; empty on success, else the error.
    std::string Ip(std::vector<std::string> args) {
        // Make's last call, for example, becomes "ip -n NAME link set lo up".
        args.insert(args.begin(), {IpPath(), "-n", name});
        const auto result = QmTest::RunProcess(args);
        return result.exit_code == 0 ? std::string() : "ip failed: " + result.err;
    }

    // The environment is given to ip, and the program inherits it. The exit code is the program's
    // own once ip has started it.
    QmTest::ProcessResult Run(const std::vector<std::string>& argv,
                              std::map<std::string, std::string> env = {}) {
        std::vector<std::string> full = {IpPath(), "netns", "exec", name};
        full.insert(full.end(), argv.begin(), argv.end());
        QmTest::ProcessOptions options;
        options.set_env = std::move(env);
        return QmTest::RunProcess(full, options);
    }

    const std::string name;

private:
    static inline int counter = 0;
    bool made = false;
};

/// The facts as the child prints them: key=value lines.
std::map<std::string, std::string> FactsIn(NetNamespace& ns) {
    const auto result = ns.Run({SelfPath(), "--gtest_filter=HostFactsChild.Print"}, {{kChildSwitch, "1"}});
    // EXPECT rather than ASSERT, which needs a function returning void. After a failed child the
    // map holds whatever facts were printed.
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    std::map<std::string, std::string> facts;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The child's output also carries the test framework's own lines, which lack this prefix.
        // In "fact mac=02:51" the '=' is at 8, so the key is the 3 characters from 5.
        if (line.rfind("fact ", 0) == 0) {
            const auto eq = line.find('=');
            facts[line.substr(5, eq - 5)] = line.substr(eq + 1);
        }
    }
    return facts;
}

// Run inside a namespace by the tests below.
TEST(HostFactsChild, Print) {
    if (!std::getenv(kChildSwitch)) {
        GTEST_SKIP() << "runs inside a namespace made by the tests below";
    }
    NetUtil::NetUtilInternal info;
    // A failed read prints "none", so the parent can tell it from a value such as 0.0.0.0.
    const auto fact = [](const char* name, bool ok, const std::string& value) {
        std::printf("fact %s=%s\n", name, ok ? value.c_str() : "none");
    };
    const bool mac_ok = info.RetrieveEthernetAddr();
    const auto mac = info.GetEthernetAddr();
    fact("mac", mac_ok,
         fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]));
    const bool gateway_ok = info.RetrieveDefaultGateway();
    fact("gateway", gateway_ok, info.GetDefaultGateway());
    const bool netmask_ok = info.RetrieveNetmask();
    fact("netmask", netmask_ok, info.GetNetmask());
    const bool ip_ok = info.RetrieveIp();
    fact("ip", ip_ok, info.GetIp());
    Libraries::Net::OrbisNetInAddr address;
    const int resolved = info.ResolveHostname("localhost", &address);
    fact("localhost", resolved == 0, fmt::format("{:#x}", address.inaddr_addr));
    std::fflush(stdout);
}

TEST(HostNamespace, FactsAreWhatWasSet) {
    NetNamespace ns("facts");
    if (const std::string why = ns.Make(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Holds the other end of the veth pair, so that only qa0 and lo are in the namespace being
    // read.
    NetNamespace far("far");
    ASSERT_EQ(far.Make(), "");
    ASSERT_EQ(ns.Ip({"link", "add", "qa0", "address", "02:51:00:00:73:07", "type", "veth", "peer", "name",
                     "qb0", "address", "02:51:00:00:73:01", "netns", far.name}),
              "");
    ASSERT_EQ(ns.Ip({"addr", "add", "198.51.100.7/24", "dev", "qa0"}), "");
    ASSERT_EQ(ns.Ip({"link", "set", "qa0", "up"}), "");
    ASSERT_EQ(far.Ip({"link", "set", "qb0", "up"}), "");
    ASSERT_EQ(ns.Ip({"route", "add", "default", "via", "198.51.100.1"}), "");

    auto facts = FactsIn(ns);
    EXPECT_EQ(facts["mac"], "02:51:00:00:73:07");
    EXPECT_EQ(facts["gateway"], "198.51.100.1");
    EXPECT_EQ(facts["netmask"], "255.255.255.0");
    EXPECT_EQ(facts["ip"], "198.51.100.7");
    EXPECT_EQ(facts["localhost"], "0x100007f") << "an IPv4 address is configured: localhost resolves";

    // The netmask is the last address's; the local address stays the first.
    ASSERT_EQ(ns.Ip({"addr", "add", "203.0.113.9/32", "dev", "qa0"}), "");
    facts = FactsIn(ns);
    EXPECT_EQ(facts["netmask"], "255.255.255.255");
    EXPECT_EQ(facts["ip"], "198.51.100.7");
    // A prefix of 0 gives a mask of all zeros, which must still be reported as a value and not as
    // "none".
    ASSERT_EQ(ns.Ip({"addr", "add", "192.0.2.50/0", "dev", "qa0"}), "");
    EXPECT_EQ(FactsIn(ns)["netmask"], "0.0.0.0");
}

TEST(HostNamespace, OnlyLoopbackGivesNoFacts) {
    NetNamespace ns("lo");
    if (const std::string why = ns.Make(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    auto facts = FactsIn(ns);
    EXPECT_EQ(facts["mac"], "none");
    EXPECT_EQ(facts["gateway"], "none");
    EXPECT_EQ(facts["netmask"], "none");
    EXPECT_EQ(facts["ip"], "none") << "RetrieveIp reads the adapters and contacts nothing";
    EXPECT_EQ(facts["localhost"], "none") << "address configuration: no IPv4 address but lo";
}

TEST(HostNamespace, NetworkTestsPassWithOnlyLoopback) {
    NetNamespace ns("alone");
    if (const std::string why = ns.Make(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Keeps the last 8000 characters, where the failure summary stands: a text of 10000 starts at
    // 2000, a shorter one at 0.
    const auto tail = [](const std::string& text) {
        return text.substr(text.size() > 8000 ? text.size() - 8000 : 0);
    };
    // A filter that starts with '-' runs everything except the names after it. Without leaving out
    // HostNamespace this test would start itself again without end.
    const auto result = ns.Run({SelfPath(), "--gtest_filter=-HostNamespace.*:HostFactsChild.*"}, {});
    EXPECT_EQ(result.exit_code, 0) << tail(result.out);
    // Shows that the run reached its summary; failures show in the exit code.
    EXPECT_NE(result.out.find("[  PASSED  ]"), std::string::npos);
    // The other network test programs beside this one.
    const auto dir = std::filesystem::path(SelfPath()).parent_path();
    // A program that was not built is passed over, so this test also works when only its own
    // program exists.
    for (const char* name : {"network_link_tests", "network_firewall_env_tests", "network_transport_trace_tests"}) {
        const auto program = dir / name;
        if (!std::filesystem::exists(program)) {
            continue;
        }
        const auto other = ns.Run({program.string()}, {});
        EXPECT_EQ(other.exit_code, 0) << name << "\n" << tail(other.out);
    }
}

TEST(HostResolve, UnknownNameFailsWithTheResolverError) {
    NetUtil::NetUtilInternal info;
    // A label of 70 bytes: the resolver refuses it before any query leaves.
    const std::string name = std::string(70, 'q') + ".invalid";
    // A recognisable starting value, so that any write by the failing lookup would show.
    Libraries::Net::OrbisNetInAddr address{0x12345678};
    EXPECT_EQ(info.ResolveHostname(name.c_str(), &address), 205);
    EXPECT_EQ(address.inaddr_addr, 0x12345678u) << "nothing written on failure";
    // A null name is refused with the same code as a failed lookup.
    EXPECT_EQ(info.ResolveHostname(nullptr, &address), 205);
}

TEST(HostResolve, ExternalAddressIsWhatTheLinkSet) {
    NetUtil::NetUtilInternal info;
    EXPECT_EQ(info.GetExternalIp(), 0u);
    EXPECT_EQ(info.GetNatType(), 0u);
    info.SetExternalIp(0x0B0A000A);
    // The value comes back bit for bit: a byte swap on the way would give 0x0A000A0B.
    EXPECT_EQ(info.GetExternalIp(), 0x0B0A000Au);
}

} // namespace
