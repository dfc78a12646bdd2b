// The network information, online and offline, under strace: the probe
// answers every code and connects to nothing but loopback (1.1.1.1 least of
// all).

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host_lookup.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// run holds the probe's output, and its exit code too, because strace ends with the status of the
// program it ran. trace holds the connect calls.
struct Traced {
    QmTest::ProcessResult run;
    std::string trace;
};

Traced RunTraced(const std::string& online) {
    QmTest::TempDir dir;
    const std::string trace_file = (dir / "trace.txt").string();
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_ONLINE", online}};
    Traced traced;
    // -f follows threads and children as well, so a connect made by a helper thread is not missed.
    // -o keeps strace's lines in a file, apart from the probe's output that the tests search.
    traced.run = QmTest::RunProcess({QM_STRACE, "-f", "-qq", "-e", "trace=connect", "-o",
                                     trace_file, QmTest::BuiltProgram("qm-net-probe")},
                                    options);
    traced.trace = QmTest::ReadFile(trace_file);
    return traced;
}

void ExpectOnlyLoopbackConnects(const std::string& trace) {
    EXPECT_EQ(trace.find("1.1.1.1"), std::string::npos) << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Other socket families, such as AF_UNIX, are let through.
        if (line.find("connect(") != std::string::npos && line.find("AF_INET") != std::string::npos) {
            EXPECT_NE(line.find("inet_addr(\"127."), std::string::npos) << line;
        }
    }
}

TEST(NetworkInformationUnderStrace, Online) {
    const Traced t = RunTraced("1");
    ASSERT_EQ(t.run.exit_code, 0) << t.run.out << t.run.err;
    EXPECT_NE(t.run.out.find("state=3\n"), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find("ip="), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find("code 14 -> 0\n"), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find("nat -> 0\n"), std::string::npos) << t.run.out;
    // What localhost gives depends on the machine, so the expected line is picked by asking the
    // host first. Either way the probe has to answer.
    const char* localhost = QmTest::HostResolvesLocalhost() ? "localhost -> 0 127.0.0.1\n"
                                                            : "localhost -> 0x804101cd 0.0.0.0\n";
    EXPECT_NE(t.run.out.find(localhost), std::string::npos) << t.run.out;
    ExpectOnlyLoopbackConnects(t.trace);
}

TEST(NetworkInformationUnderStrace, Offline) {
    const Traced t = RunTraced("0");
    ASSERT_EQ(t.run.exit_code, 0) << t.run.out << t.run.err;
    EXPECT_NE(t.run.out.find("state=0\n"), std::string::npos) << t.run.out;
    EXPECT_NE(t.run.out.find("code 14 -> 0x80412108\n"), std::string::npos) << t.run.out;
    // 0xE1 is 225, the errno that the offline resolver test expects after a refused start.
    EXPECT_NE(t.run.out.find("localhost -> 0x804101e1"), std::string::npos) << t.run.out;
    // Being offline does not lift the check: the same loopback rule holds.
    ExpectOnlyLoopbackConnects(t.trace);
}

} // namespace
