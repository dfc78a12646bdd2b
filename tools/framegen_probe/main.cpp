// qm-framegen-probe: prints one JSON line that tells whether AMD's ML frame
// generation (provider 4.0.1, or 4.0.2 with "--provider 4.0.2") can run on
// this machine with the chosen GPU (QM_GPU_ID, or the best one).
// Exit code 0 with the line printed, 2 for a bad command line or --help
// (the usage on standard error, nothing on standard output), 1 when the
// line could not be written.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "framegen_checks.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto provider = FramegenProbe::ParseArguments(args);
    if (!provider) {
        if (!args.empty() && args.front() != "--help" && args.front() != "-h") {
            std::fprintf(stderr, "qm-framegen-probe: %s\n", FramegenProbe::RefusalText(args).c_str());
        }
        std::fputs("Usage: qm-framegen-probe [--provider 4.0.1|4.0.2]\n"
                   "Prints one JSON line: whether AMD's ML frame generation (provider 4.0.1 by\n"
                   "default) can run on this machine with the chosen GPU (QM_GPU_ID, else the\n"
                   "best one).\n",
                   stderr);
        return 2;
    }
    const Fg401Support result = FramegenProbe::Probe(*provider, std::getenv("QM_GPU_ID"));
    const std::string line = FramegenProbe::ResultLine(result, *provider);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
        return 1;
    }
    return 0;
}
