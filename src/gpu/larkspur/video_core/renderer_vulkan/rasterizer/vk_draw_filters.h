#pragma once

// The decisions of the draw filters that need no rasterizer: which
// register states are special operations, whether a draw's shaders write
// memory or its targets are bound, and the GPU profiler's pass key and label.

#include <array>
#include <span>
#include <string>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace AmdGpu {
struct Regs;
}

namespace Shader {
struct Info;
}

namespace Vulkan::DrawFilters {

/// DB_RENDER_OVERRIDE forces a depth or a stencil surface copy from the read
/// to a different write base.
bool IsDepthStencilCopy(const AmdGpu::Regs& regs);

/// What FilterDraw makes of a draw of the register state: an ordinary draw,
/// or the special operation it stands for, tested in this order.
enum class SpecialDraw {
    None,
    FmaskDecompress,     ///< colour mode 5: skipped
    Resolve,             ///< colour mode 3: colour target 0 resolved into 1
    EliminateFastClear,  ///< colour mode 2: the fast-clear colour written
    PrimitiveNone,       ///< primitive type none: skipped
    DepthStencilCopy,    ///< colour output off and a depth or stencil copy forced
};
SpecialDraw SpecialDrawOf(const AmdGpu::Regs& regs);

/// FilterDraw's answer without its side effects: true exactly when the draw
/// is an ordinary one (SpecialDrawOf gives None). The draw entry sends a
/// draw down the draw pipe by this test.
bool PassesFilters(const AmdGpu::Regs& regs);

/// A stage reaches guest memory directly, or writes a buffer or an image, or
/// performs an image atomic (null stages are skipped).
bool WritesMemory(std::span<const Shader::Info* const> stages);

/// The depth slot or one of colour slots 0 to the MRT mask's highest bit
/// holds an image (slots: colour 0 to 7, then depth; all ones empty).
bool HasBoundTarget(const std::array<u32, 9>& slots, u32 mrt_mask);

/// What a pass is labelled by: its size, the shader pair and the formats
/// (eUndefined for an empty slot) of its depth and colour attachments.
struct PassInfo {
    u16 width = 0;
    u16 height = 0;
    u64 vs_hash = 0;
    u64 ps_hash = 0;
    vk::Format depth = vk::Format::eUndefined;
    bool has_depth = false;
    u32 num_colors = 0;  ///< at most 8
    std::array<vk::Format, 8> colors{};
    std::array<bool, 8> has_color{};
};

/// The fourteen words of the pass key.
std::array<u64, 14> PassKeyWords(const PassInfo& pass);
/// XXH3-64 of the key's 112 bytes.
u64 PassKey(const PassInfo& pass);
/// "pass {w}x{h} [{colours}] depth {name} vs {hash} ps {hash}".
std::string PassLabel(const PassInfo& pass);
/// Vulkan-Hpp's name of the format ("invalid ( hex )" for one it does not know).
std::string FormatName(vk::Format format);

} // namespace Vulkan::DrawFilters
