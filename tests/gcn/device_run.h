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

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gcn/corpus.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
class Instance;
class Scheduler;
class PipelineCache;
} // namespace Vulkan

namespace GcnHarness {

/// What a record of an image the program reads or writes is bound to: one
/// view for a plain record, one a level for a record of the mip fall-back
/// array; the layout is General.
struct ImageBinding {
    std::vector<vk::ImageView> views;
};

/// The images and samplers of a program that uses them, made by the test:
/// each is asked for with the record's index, its T# or S# as the program
/// reads it, the record's array flag and its mip fall-back mode (0 none, 1 an
/// array of one view a level, 2 one view of the level given by `fallback_level`).
struct ImageRecord {
    u32 index = 0;
    AmdGpu::Image sharp{};
    bool is_array = false;
    bool is_written = false;
    u32 mip_fallback = 0;
    u32 fallback_level = 0;
    u32 fallback_levels = 1;
};
struct ResourceBinder {
    std::function<ImageBinding(const ImageRecord&)> image;
    std::function<vk::Sampler(u32 index, const AmdGpu::Sampler&, bool is_depth)> sampler;
};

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
    /// The image records the passes found, as the binder saw them.
    std::vector<ImageRecord> images;
};

/// The words the sink buffer starts with, so that a missing store shows.
inline constexpr u32 kUnwritten = 0xCDCDCDCD;

class DeviceRun {
public:
    explicit DeviceRun(Vulkan::Instance& instance);
    ~DeviceRun();
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    /// Translates, validates and (when both succeed) runs the program; a
    /// program with image or sampler records needs a binder.
    RunResult Run(const CorpusProgram& program, const ResourceBinder* binder = nullptr);

private:
    Vulkan::Instance& instance;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::PipelineCache> cache;
};

/// Writes the module to QM_TEST_SPV_DUMP/<name>.spv when the setting names a folder.
void DumpModule(const std::string& name, const std::vector<u32>& words);

} // namespace GcnHarness
