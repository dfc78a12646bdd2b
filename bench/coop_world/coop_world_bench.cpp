// The shared world of two player processes over the relay's weather (10 %
// loss, 5 % duplicates, 10 % reordered): qm-coop-world --bench-kills runs, on
// each of a kill's two roads in a world of its own, the session to its hello,
// then the host kills each of N enemies and the guest's memory is read until
// it shows the kill; after each kill a prober's datagram goes through the
// relay and back. The roads: the service's world holding the party's log (the
// peer frames between the players cut), and the host's log with no world at
// the service (peer frames only). One iteration is one such run; its figures
// are the counters (milliseconds), the manual time is the host's log's kill
// median.
//
//   build/bench/bin/coop_world_bench
//
// QM_COOP_WORLD_BENCH_KILLS sets the number of kills (200).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/report_main.h"

namespace {

/// "bench NAME: WORD A/B median_us M p99_us P" lines by name.
struct Figures {
    long long done = -1;
    long long median_us = -1;
    long long p99_us = -1;
};

std::filesystem::path Program() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / QM_COOP_WORLD_FROM_BENCH;
}

std::map<std::string, Figures> RunWorld(int kills, std::string& output, int& status) {
    char folder[] = "/tmp/qm-coop-world-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        status = -1;
        return {};
    }
    const std::string command = "'" + Program().string() + "' --seed 1 --work '" + folder + "' --bench-kills " +
                                std::to_string(kills) + " 2>'" + folder + "/harness.log'";
    std::map<std::string, Figures> figures;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof(line), pipe) != nullptr) {
            output += line;
            std::istringstream in(line);
            std::string bench, name, word, ratio, key;
            if (!(in >> bench >> name) || bench != "bench" || name.empty() || name.back() != ':') {
                continue;
            }
            Figures got;
            in >> word >> ratio;
            got.done = std::atoll(ratio.c_str());
            while (in >> key) {
                long long value = -1;
                in >> value;
                if (key == "median_us") {
                    got.median_us = value;
                } else if (key == "p99_us") {
                    got.p99_us = value;
                }
            }
            name.pop_back();
            figures[name] = got;
        }
        status = ::pclose(pipe);
    } else {
        status = -1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return figures;
}

void BM_KillToGuestMemory(benchmark::State& state) {
    const char* given = std::getenv("QM_COOP_WORLD_BENCH_KILLS");
    const int kills = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 200;
    for (auto _ : state) {
        std::string output;
        int status = 0;
        const auto figures = RunWorld(kills, output, status);
        const auto service = figures.find("kill-via-service-world");
        const auto host = figures.find("kill-via-host-log");
        const auto trip = figures.find("relay-round-trip");
        if (service == figures.end() || host == figures.end() || trip == figures.end() ||
            host->second.median_us < 0 || service->second.median_us < 0) {
            state.SkipWithError(("qm-coop-world gave no figures (status " + std::to_string(status) + "): " + output)
                                    .c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(host->second.median_us) / 1e6);
        state.counters["kills"] = static_cast<double>(kills);
        const auto put = [&](const std::string& prefix, const Figures& got) {
            state.counters[prefix + "_median_ms"] = static_cast<double>(got.median_us) / 1000.0;
            state.counters[prefix + "_p99_ms"] = static_cast<double>(got.p99_us) / 1000.0;
        };
        state.counters["host_log_seen"] = static_cast<double>(host->second.done);
        put("host_log", host->second);
        state.counters["server_world_seen"] = static_cast<double>(service->second.done);
        put("server_world", service->second);
        state.counters["relay_back"] = static_cast<double>(trip->second.done);
        put("relay", trip->second);
    }
}
BENCHMARK(BM_KillToGuestMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

QM_BENCHMARK_MAIN();
