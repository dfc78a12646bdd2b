#pragma once

// One corpus program on the test device by the pipeline cache's road: the
// program in 256-byte aligned host memory (guest addresses are host addresses
// here), a fake compute queue record of the command processor pointing at it,
// the Info and RuntimeInfo from the cache's stage set-up, the profile the
// cache filled from the device, TranslateProgram with the register sink,
// EmitSPIRV, spirv-val, CompileSPV, a compute pipeline bound through
// BindResources, one dispatch and the sink read back. The program's code and
// its arrays sit in one low arena (below 2^40, so that a V# or a program
// address holds them); every buffer record the passes found is bound from its
// V#: the bytes it covers copied into a device buffer, bound at the
// 256-byte boundary below the base with the rest as the buffer's offset in
// the push data, and copied back after the dispatch.

#include <memory>
#include <string>
#include <vector>

#include "gcn/corpus.h"

namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
class Instance;
class Scheduler;
class PipelineCache;
} // namespace Vulkan

namespace GcnHarness {

struct RunResult {
    /// Empty when the program translated; else the recompiler's per-shader failure.
    std::string failure;
    std::vector<u32> spirv;
    int validation_exit = -1;
    std::string validation_output;
    /// Words of the sink: invocation k's output i at k * outputs + i.
    std::vector<u32> words;
    /// The header's arrays after the dispatch, in header order.
    std::vector<std::vector<u32>> arrays;
};

/// The words the sink buffer starts with, so that a missing store shows.
inline constexpr u32 kUnwritten = 0xCDCDCDCD;

class DeviceRun {
public:
    explicit DeviceRun(Vulkan::Instance& instance);
    ~DeviceRun();
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    /// Translates, validates and (when both succeed) runs the program.
    RunResult Run(const CorpusProgram& program);

private:
    Vulkan::Instance& instance;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::PipelineCache> cache;
};

/// Writes the module to QM_TEST_SPV_DUMP/<name>.spv when the setting names a folder.
void DumpModule(const std::string& name, const std::vector<u32>& words);

} // namespace GcnHarness
