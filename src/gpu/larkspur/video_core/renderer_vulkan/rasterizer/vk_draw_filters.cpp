// The draw road's three small decisions: special draws routed to their
// transfers (FilterDraw), draws without any kept output dropped
// (SkipOutputlessDraw), and render passes labelled for the GPU profiler
// (MarkPass).

#include "video_core/renderer_vulkan/rasterizer/vk_draw_filters.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <xxhash.h>

#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "platform/environment.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan::DrawFilters {

using namespace DrawReg;

namespace {

// The mode sits in bits 4 to 6 of the register, so 0x50 gives 5, FmaskDecompress.
ColorMode ModeOf(const AmdGpu::Regs& regs) {
    return static_cast<ColorMode>((regs[CbColorControl] >> 4) & 7);
}

} // namespace

// Each plane needs its dirty and valid override bits, a format other than zero, and read and write
// bases that are both set and differ. Equal bases are ordinary in-place depth use and give false.
// One plane that qualifies is enough.
bool IsDepthStencilCopy(const AmdGpu::Regs& regs) {
    const u32 override_bits = regs[DbRenderOverride];
    const bool depth_copy = (override_bits & ForceZDirty) && (override_bits & ForceZValid) &&
                            regs[DbZReadBase] != 0 && (regs[DbZInfo] & 3) != 0 &&
                            regs[DbZWriteBase] != 0 && regs[DbZWriteBase] != regs[DbZReadBase];
    const bool stencil_copy = (override_bits & ForceStencilDirty) &&
                              (override_bits & ForceStencilValid) && regs[DbStencilReadBase] != 0 &&
                              (regs[DbStencilInfo] & 1) != 0 && regs[DbStencilWriteBase] != 0 &&
                              regs[DbStencilWriteBase] != regs[DbStencilReadBase];
    return depth_copy || stencil_copy;
}

// The order decides which operation wins when several match: a resolve with primitive type 0 is
// still a resolve. The depth-stencil copy comes last and also needs colour output disabled, so a
// draw that writes colour with the same override bits stays ordinary.
SpecialDraw SpecialDrawOf(const AmdGpu::Regs& regs) {
    const ColorMode mode = ModeOf(regs);
    if (mode == ColorMode::FmaskDecompress) {
        return SpecialDraw::FmaskDecompress;
    }
    if (mode == ColorMode::Resolve) {
        return SpecialDraw::Resolve;
    }
    if (mode == ColorMode::EliminateFastClear) {
        return SpecialDraw::EliminateFastClear;
    }
    if (regs[VgtPrimitiveType] == 0) {
        return SpecialDraw::PrimitiveNone;
    }
    if (mode == ColorMode::Disable && IsDepthStencilCopy(regs)) {
        return SpecialDraw::DepthStencilCopy;
    }
    return SpecialDraw::None;
}

bool PassesFilters(const AmdGpu::Regs& regs) {
    return SpecialDrawOf(regs) == SpecialDraw::None;
}

// Goes by what the shader info declares, not by what is bound. Image atomics are tested apart from
// plain image writes, so either flag alone keeps a draw from counting as outputless.
bool WritesMemory(std::span<const Shader::Info* const> stages) {
    for (const Shader::Info* info : stages) {
        if (info == nullptr) {
            continue;
        }
        if (info->uses_dma) {
            return true;
        }
        for (const auto& buffer : info->buffers) {
            if (buffer.is_written) {
                return true;
            }
        }
        for (const auto& image : info->images) {
            if (image.is_written || image.is_atomic) {
                return true;
            }
        }
    }
    return false;
}

bool HasBoundTarget(const std::array<u32, 9>& slots, u32 mrt_mask) {
    if (slots[8] != ~0u) {
        return true;
    }
    // The count runs to the highest set bit, so gaps in the mask are still looked at: mask 0x5 has
    // 29 leading zeros, which gives 3, and slots 0, 1 and 2 are tested although bit 1 is clear.
    const u32 count = mrt_mask == 0 ? 0 : 32 - static_cast<u32>(std::countl_zero(mrt_mask));
    for (u32 i = 0; i < count && i < 8; ++i) {
        if (slots[i] != ~0u) {
            return true;
        }
    }
    return false;
}

// Words 4 to 11 hold the colour slots and the last two stay zero. A 1920x1080 pass has
// 0x43800000780 as word 0, the height in the upper half.
std::array<u64, 14> PassKeyWords(const PassInfo& pass) {
    std::array<u64, 14> words{};
    words[0] = u64{pass.width} | (u64{pass.height} << 32);
    words[1] = pass.vs_hash;
    words[2] = pass.ps_hash;
    words[3] = pass.has_depth ? static_cast<u64>(static_cast<s64>(static_cast<s32>(pass.depth)))
                              : 0;
    for (u32 i = 0; i < pass.num_colors && i < 8; ++i) {
        // The added one keeps a bound image of format eUndefined, which is 0, apart from an empty
        // slot: the first gives 1, the second 0.
        words[4 + i] = pass.has_color[i] ? static_cast<u64>(static_cast<u32>(pass.colors[i])) + 1
                                         : 0;
    }
    return words;
}

// Hashes the word array and not PassInfo itself, whose padding bytes between fields have no
// defined value and could give equal passes different keys.
u64 PassKey(const PassInfo& pass) {
    const std::array<u64, 14> words = PassKeyWords(pass);
    return XXH3_64bits(words.data(), sizeof(words));
}

std::string FormatName(vk::Format format) {
    return vk::to_string(format);
}

// Each colour adds its name and a space, so two slots with the second empty read "[R8G8B8A8Unorm -
// ]". Empty slots keep their dash so that the position still tells the slot number.
std::string PassLabel(const PassInfo& pass) {
    std::string colors;
    for (u32 i = 0; i < pass.num_colors && i < 8; ++i) {
        colors += pass.has_color[i] ? FormatName(pass.colors[i]) : "-";
        colors += ' ';
    }
    return fmt::format("pass {}x{} [{}] depth {} vs {:016x} ps {:016x}", pass.width, pass.height,
                       colors, pass.has_depth ? FormatName(pass.depth) : std::string{"-"},
                       pass.vs_hash, pass.ps_hash);
}

} // namespace Vulkan::DrawFilters

namespace Vulkan {

using namespace DrawReg;

// True lets the caller go on with an ordinary draw; false means the draw has been dealt with here,
// by a transfer or by a marker alone. The choice comes from SpecialDrawOf, as in FilterDrawPasses,
// so the two answers agree for the same registers. A new special case belongs there and needs a
// case here too.
bool Rasterizer::FilterDraw() {
    using DrawFilters::SpecialDraw;
    switch (DrawFilters::SpecialDrawOf(Regs())) {
    case SpecialDraw::None:
        return true;
    case SpecialDraw::FmaskDecompress:
        LOG_TRACE("Render.Vulkan", "FMask decompression pass skipped");
        ScopedMarkerInsert("FmaskDecompress", false);
        return false;
    case SpecialDraw::Resolve:
        LOG_TRACE("Render.Vulkan", "Resolve pass");
        Resolve();
        return false;
    case SpecialDraw::EliminateFastClear:
        EliminateFastClear();
        return false;
    case SpecialDraw::PrimitiveNone:
        LOG_TRACE("Render.Vulkan", "Primitive type 'None' skipped");
        ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    case SpecialDraw::DepthStencilCopy:
        LOG_TRACE("Render.Vulkan", "Performing depth-stencil override copy");
        DepthStencilCopy();
        return false;
    }
    // Reached only by a value outside the enumerators, since each case returns; such a draw counts
    // as ordinary.
    return true;
}

bool Rasterizer::FilterDrawPasses() const {
    return DrawFilters::PassesFilters(Regs());
}

namespace {

// Shared by all callers in the process. The mutex guards the set of shader pairs already reported;
// skip is set once in the constructor and only read afterwards, so it needs no lock.
struct OutputlessReport {
    bool skip = true;
    std::mutex mutex;
    std::set<std::pair<u64, u64>> seen;

    OutputlessReport() {
        skip = Platform::Environment::Bit("QM_SKIP_EMPTY_DRAWS", true);
    }
};

// Built on the first call, which is when the environment is read; a later change of the variable
// has no effect.
OutputlessReport& Outputless() {
    static OutputlessReport report;
    return report;
}

// Gives 0 for a stage that is absent or beyond the span, so a draw without a fragment shader is
// reported and labelled with ps 0.
u64 StageHash(std::span<const Shader::Info* const> stages, Shader::SwStage stage) {
    const size_t index = static_cast<size_t>(stage);
    return index < stages.size() && stages[index] != nullptr ? stages[index]->pgm_hash : 0;
}

} // namespace

bool Rasterizer::SkipOutputlessDraw(const GraphicsPipeline* pipeline) {
    return SkipOutputlessDraw(pipeline->GetStages(), pipeline->GetKey().mrt_mask);
}

// True tells the caller to drop the draw. With skipping off but statistics on, the checks still
// run so that the draw is reported as "drawn", and the result is false.
bool Rasterizer::SkipOutputlessDraw(std::span<const Shader::Info* const> stages, u32 mrt_mask) {
    OutputlessReport& report = Outputless();
    const bool stats = QmStats::Enabled();
    if (!report.skip && !stats) {
        return false;
    }
    // Either kind of effect keeps the draw: a depth-only pass has a bound target, and a shader
    // that only writes a buffer needs none.
    if (DrawFilters::HasBoundTarget(TargetSlots(), mrt_mask) || DrawFilters::WritesMemory(stages)) {
        return false;
    }
    if (!stats) {
        return report.skip;
    }
    const u64 vs_hash = StageHash(stages, Shader::SwStage::Vertex);
    const u64 ps_hash = StageHash(stages, Shader::SwStage::Fragment);
    std::scoped_lock lock{report.mutex};
    // The insertion succeeds once per shader pair, so a draw repeated in each frame prints one
    // line. Later draws of the pair with other registers print nothing more.
    if (report.seen.emplace(vs_hash, ps_hash).second) {
        const AmdGpu::Regs& regs = Regs();
        const AmdGpu::ColorBuffer cb0 = regs.ColorTarget(0);
        const u32 control = regs[DbDepthControl];
        const u32 instances = regs[VgtNumInstances];
        std::printf("Empty draw (%s): vs %016llx ps %016llx, %u indices x %u instances, mrt_mask "
                    "%#x, color mode %u, cb0 %s mask %#x, depth test %u (valid %u), stencil %u "
                    "(valid %u)\n",
                    report.skip ? "skipped" : "drawn", static_cast<unsigned long long>(vs_hash),
                    static_cast<unsigned long long>(ps_hash), regs[VgtNumIndices],
                    instances == 0 ? 1u : instances, mrt_mask,
                    (regs[CbColorControl] >> 4) & 7,
                    cb0.base_address != 0 && AmdGpu::ColorBuffer::Fields::Format.Get(cb0.info) != 0
                        ? "set"
                        : "unset",
                    regs[CbTargetMask] & 0xF, (control >> 1) & 1,
                    regs[DbZReadBase] != 0 && (regs[DbZInfo] & 3) != 0 ? 1u : 0u, control & 1,
                    regs[DbStencilReadBase] != 0 && (regs[DbStencilInfo] & 1) != 0 ? 1u : 0u);
        std::fflush(stdout);
    }
    return report.skip;
}

void Rasterizer::MarkPass(const GraphicsPipeline* pipeline, const RenderState& state) {
    MarkPass(pipeline->GetStages(), state);
}

// Writes a GPU timestamp under the key of the pass that is about to start. Does nothing without a
// profiler, and the label work is left out while the scheduler keeps the current pass for this
// state.
void Rasterizer::MarkPass(std::span<const Shader::Info* const> stages, const RenderState& state) {
    GpuProfiler* const profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) {
        return;
    }
    if (scheduler.KeepsPass(state)) {
        return;
    }
    DrawFilters::PassInfo pass;
    pass.width = state.width;
    pass.height = state.height;
    pass.vs_hash = StageHash(stages, Shader::SwStage::Vertex);
    pass.ps_hash = StageHash(stages, Shader::SwStage::Fragment);
    // Writes the format only for a slot that holds an image, so an empty one leaves eUndefined in
    // PassInfo.
    const auto format_of = [this](u32 slot, vk::Format& format) {
        if (slot == ~0u) {
            return false;
        }
        VideoCore::Image& image = texture_cache->GetImage(Common::SlotId{slot});
        texture_cache->TouchImage(image);
        format = image.info.pixel_format;
        return true;
    };
    const std::array<u32, 9> slots = TargetSlots();
    pass.has_depth = format_of(slots[kDepthTarget], pass.depth);
    pass.num_colors = std::min<u32>(state.num_color_attachments, 8);
    for (u32 i = 0; i < pass.num_colors; ++i) {
        pass.has_color[i] = format_of(slots[i], pass.colors[i]);
    }
    const u64 key = DrawFilters::PassKey(pass);
    // The label text is built only the first time a key appears; later passes with the same size,
    // shaders and formats pay for the hash and a lookup.
    if (!profiler->names.contains(key)) {
        profiler->names.emplace(key, DrawFilters::PassLabel(pass));
    }
    profiler->WriteTimestamp(key);
}

} // namespace Vulkan
