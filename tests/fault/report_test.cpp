/*
 * Runs the qm-fault-probe program once per test and judges it from outside, by its exit code,
 * stdout and stderr, since a fatal fault ends the process that raises it. RunProbe starts the
 * child with a controlled QM_WRITE_LOG setting and hands back the captured result. The table of
 * ReportCase covers which faults are reported and how the first line names them. The remaining
 * tests cover the guest's address text and the write log, both as part of a fault report and in a
 * scenario that exits normally.
 */
#include <gtest/gtest.h>
#include <regex>
#include <string>

#include "support/process.h"
#include "text_count.h"

namespace {

struct ReportCase {
    const char* scenario;
    // A child ended by a signal is expected as 128 plus the signal number, so the sent-signal case
    // expects 128 + 11 = 139.
    int exit_code;
    const char* fault_line;  // regex over the whole first line of stderr; null: no report
    const char* out;         // text expected on stdout, or null
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.scenario;
}

using FaultTest::CountOf;

// The scenario is the probe's single argument, and env adds variables for the child alone.
QmTest::ProcessResult RunProbe(const std::string& scenario,
                               std::map<std::string, std::string> env = {}) {
    QmTest::ProcessOptions options;
    options.set_env = std::move(env);
    // A QM_WRITE_LOG inherited from the shell that runs the tests would add write log lines to
    // stderr, so it is removed by default.
    options.unset_env = {"QM_WRITE_LOG"};
    for (const auto& [name, value] : options.set_env) {
        // A variable that the test sets itself is taken off the removal list, so that the two
        // lists never name the same variable.
        std::erase(options.unset_env, name);
    }
    return QmTest::RunProcess({QmTest::BuiltProgram("qm-fault-probe"), scenario}, options);
}

class FatalReport : public testing::TestWithParam<ReportCase> {};

TEST_P(FatalReport, ReportsOnceAndEnds) {
    const auto& param = GetParam();
    const auto result = RunProbe(param.scenario);
    EXPECT_EQ(result.exit_code, param.exit_code) << result.err;
    // Checked before the early return below, so cases without a report can still ask for text on
    // stdout, as "library handler" does.
    if (param.out != nullptr) {
        EXPECT_NE(result.out.find(param.out), std::string::npos) << result.out;
    }
    // No report means neither the line on stderr nor the crash report call announced on stdout.
    if (param.fault_line == nullptr) {
        EXPECT_EQ(CountOf(result.err, "Fault: "), 0) << result.err;
        EXPECT_EQ(CountOf(result.out, "crash report called"), 0) << result.out;
        return;
    }
    // Exactly one of each: in the two-threads case, too, a second report would raise the count to
    // 2 and fail.
    EXPECT_EQ(CountOf(result.err, "Fault: "), 1) << result.err;
    EXPECT_EQ(CountOf(result.out, "crash report called"), 1) << result.out;
    // The fault line has to be the very first output on stderr; anything printed before it would
    // be compared instead.
    const std::string first = result.err.substr(0, result.err.find('\n'));
    // regex_match needs the pattern to cover the whole line, so extra text at either end fails.
    // Parentheses meant literally, as in (nil), are therefore escaped in the table.
    EXPECT_TRUE(std::regex_match(first, std::regex(param.fault_line)))
        << first << "\n  does not match " << param.fault_line;
    // The leading newline makes the block start on a line of its own below the fault line. Values
    // have a fixed width of 16 digits, so rax = 0 has to appear as sixteen zeros.
    const std::regex registers(
        "\n  rax=[0-9a-f]{16} rbx=[0-9a-f]{16} rcx=[0-9a-f]{16} rdx=[0-9a-f]{16}\n"
        "  rsi=[0-9a-f]{16} rdi=[0-9a-f]{16} rbp=[0-9a-f]{16} rsp=[0-9a-f]{16}\n");
    EXPECT_TRUE(std::regex_search(result.err, registers)) << result.err;
}

// The thread number differs from run to run, so only its form can be checked.
constexpr const char* kThread = R"( \(thread [0-9]+\))";

// Where the faulting module matters, the pattern names it: the program itself or
// libqm_fault_probe_lib.so. The offset stays open because it changes with each build, and cases
// whose location is not the point accept any text there.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, FatalReport,
    testing::Values(
        ReportCase{"program-read", 3,
                   R"(Fault: read access to \(nil\) at qm-fault-probe\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   "status line before the fault\n"},
        ReportCase{"program-divide", 3,
                   R"(Fault: exception 0xc0000094 at qm-fault-probe\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        ReportCase{"illegal", 3,
                   R"(Fault: exception 0xc000001d at qm-fault-probe\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        ReportCase{"stack-overflow", 3,
                   R"(Fault: exception 0xc00000fd at qm-fault-probe\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        ReportCase{"guest-thread-stack-overflow", 3,
                   R"(Fault: exception 0xc00000fd at qm-fault-probe\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        // Another library's fault goes to the handler that library set up.
        ReportCase{"library-handler-read", 7, nullptr, "library handler"},
        ReportCase{"library-handler-divide", 7, nullptr, "library handler"},
        // With no handler of its own it ends as an unhandled fault.
        ReportCase{"library-read", 3,
                   R"(Fault: read access to \(nil\) at libqm_fault_probe_lib\.so\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        ReportCase{"library-divide", 3,
                   R"(Fault: exception 0xc0000094 at libqm_fault_probe_lib\.so\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        // The predicate of guest memory claims the library's code.
        ReportCase{"guest-predicate", 3,
                   R"(Fault: read access to \(nil\) at libqm_fault_probe_lib\.so\+0x[0-9a-f]+ \(thread [0-9]+\))",
                   nullptr},
        // Guest code in a guest mapping is the game's, even while another
        // thread holds the memory map's lock: not another library's fault.
        ReportCase{"guest-map-locked", 3,
                   R"(Fault: read access to \(nil\) at .* \(thread [0-9]+\))", "guest code at 0x"},
        // A signal sent by kill() or raise() is not a fault: default action.
        ReportCase{"sent-signal", 128 + 11, nullptr, nullptr},
        ReportCase{"two-threads", 3, R"(Fault: read access to \(nil\) at .* \(thread [0-9]+\))",
                   nullptr},
        // Resumed the first time only: the point is used up.
        ReportCase{"recover-twice", 3, R"(Fault: read access to \(nil\) at .* \(thread [0-9]+\))",
                   "recovered"}),
    [](const testing::TestParamInfo<ReportCase>& info) {
        // GoogleTest does not accept hyphens in parameter names, so "library-read" becomes
        // "libraryread". Scenarios must still differ once their hyphens are gone.
        std::string name = info.param.scenario;
        std::erase(name, '-');
        return name;
    });

TEST(FatalReport, GuestFaultNamesTheDataAddressAndTheGuestOffset) {
    const auto result = RunProbe("guest-read");
    EXPECT_EQ(result.exit_code, 3) << result.err;
    std::smatch slot;
    // The probe prints the address that the guest code is about to read, which changes between
    // runs, so the expected line is built from the probe's own output.
    ASSERT_TRUE(std::regex_search(result.out, slot, std::regex("data import at (0x[0-9a-f]+)")))
        << result.out;
    const std::string expected = "Fault: read access to " + slot[1].str() + " at guest offset 0x10";
    // rfind with position 0 can match at the start alone, which makes this a "starts with" test
    // that does not search the rest of the output.
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    EXPECT_TRUE(std::regex_search(result.err, std::regex(std::string("^.*") + kThread + "\n")));
}

TEST(FatalReport, WriteLogIsDumpedAfterTheFaultLine) {
    const auto result = RunProbe("write-log-dump", {{"QM_WRITE_LOG", "1"}});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    std::smatch block;
    // The capture leaves out the 0x prefix; stoull below reads the bare digits as base 16.
    ASSERT_TRUE(std::regex_search(result.out, block, std::regex("block at 0x([0-9a-f]+)")))
        << result.out;
    const unsigned long long base = std::stoull(block[1].str(), nullptr, 16);
    // Formats like the dump does, with a 0x prefix and no padding.
    auto hex = [](unsigned long long v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%#llx", v);
        return std::string(text);
    };
    // The logged write lies 16 bytes into the block: for a block at 0x7f0000001000 that is
    // 0x7f0000001010.
    const std::string written = hex(base + 16);
    // The order of this array is the order expected on stderr. The word at base + 16 is expected
    // to read 0 although the log holds a write of 0x5300000000 there: the bracketed lines show
    // memory, the others what was logged.
    const std::string expected[] = {
        "Write log: rax=" + hex(base) + "\n",
        "Write log: pattern fence " + written + " +8 first 0x5300000000 tid ",
        "Write log: [" + hex(base) + "] = 0x1122334455667788\n",
        "Write log: [" + hex(base + 16) + "] = 0\n",
        "Write log: in block fence " + written + " +8 first 0x5300000000 tid ",
        "Write log: value 0x53 fence " + written + " +8 first 0x5300000000 tid ",
        "Write log: near fence " + written + " +8 first 0x5300000000 tid ",
        "Write log: 1 writes logged\n",
    };
    // Searching starts at the fault line, so dump lines printed before it would not count.
    std::size_t at = result.err.find("Fault: ");
    ASSERT_NE(at, std::string::npos) << result.err;
    for (const auto& line : expected) {
        const std::size_t found = result.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n"
                                            << result.err;
        // Each hit moves the start of the next search forward, which is what checks the order.
        // After a miss the position stays, so the remaining lines are still looked for.
        if (found != std::string::npos) {
            at = found;
        }
    }
    // The bracketed lines are the memory words of the block; two of the 18 are checked by value
    // above.
    EXPECT_EQ(CountOf(result.err, "Write log: ["), 18) << result.err;
}

TEST(FatalReport, WriteLogStaysSilentWhenOff) {
    const auto result = RunProbe("write-log-dump");
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(CountOf(result.err, "Write log:"), 0) << result.err;
}

struct ModeCase {
    const char* name;
    const char* value;  // null: unset
    // What the probe prints about its calls, compared as one piece of text.
    const char* counts;
    // Equals the sum of the calls that count: with "1" it is note 1 + record 1 = 2, with "2" it is
    // intent 1 + record 1 = 2. With logging off, record is still 1 but no dump may follow.
    int dumped;  // writes the dump reports, or -1 for no dump
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteLogMode : public testing::TestWithParam<ModeCase> {};

TEST_P(WriteLogMode, SelectsWhatIsRecorded) {
    const auto& param = GetParam();
    std::map<std::string, std::string> env;
    // A null value leaves the map empty, so RunProbe removes the variable and the child sees it as
    // unset, which is a different case from "0".
    if (param.value != nullptr) {
        env["QM_WRITE_LOG"] = param.value;
    }
    const auto result = RunProbe("write-log-modes", env);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(param.counts), std::string::npos) << result.out;
    if (param.dumped < 0) {
        EXPECT_EQ(CountOf(result.err, "Write log:"), 0) << result.err;
    } else {
        const std::string last = "Write log: " + std::to_string(param.dumped) + " writes logged\n";
        EXPECT_NE(result.err.find(last), std::string::npos) << result.err;
        EXPECT_EQ(CountOf(result.err, "Write log: ["), 0) << "rax 0 skips the words";
    }
}

// The setting is read as a leading number: "2x" behaves like "2", and "on", which has none,
// behaves like "0".
INSTANTIATE_TEST_SUITE_P(
    Env, WriteLogMode,
    testing::Values(ModeCase{"Unset", nullptr, "note=0 intent=0 record=1 enabled=0", -1},
                    ModeCase{"Zero", "0", "note=0 intent=0 record=1 enabled=0", -1},
                    ModeCase{"One", "1", "note=1 intent=0 record=1 enabled=1", 2},
                    ModeCase{"Two", "2", "note=0 intent=1 record=1 enabled=0", 2},
                    ModeCase{"LeadingNumber", "2x", "note=0 intent=1 record=1 enabled=0", 2},
                    ModeCase{"NotANumber", "on", "note=0 intent=0 record=1 enabled=0", -1}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

} // namespace
