#pragma once

// A benchmark program's main whose standard output holds only the report
// (so that --benchmark_format=json gives JSON): what the runtime, the device
// and the program's logger print on their way go to standard error.
// Include it in the one file that holds main.

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <streambuf>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace QmBench {

/// Runs the benchmarks the command line names, the report on standard
/// output and everything else printed to it on standard error; 1 when the
/// streams cannot be set up so.
inline int RunReportingOnStdout(int& argc, char** argv) {
    std::fflush(stdout);
    const int report_fd = ::dup(STDOUT_FILENO);
    if (report_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return 1;
    }
    __gnu_cxx::stdio_filebuf<char> report{report_fd, std::ios::out};
    std::streambuf* const console = std::cout.rdbuf(&report);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        std::cout.rdbuf(console);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout.flush();
    std::cout.rdbuf(console);
    return 0;
}

} // namespace QmBench

/// BENCHMARK_MAIN, the report alone on standard output.
#define QM_BENCHMARK_MAIN()                                                                        \
    int main(int argc, char** argv) {                                                              \
        return QmBench::RunReportingOnStdout(argc, argv);                                          \
    }                                                                                              \
    int main(int, char**)
