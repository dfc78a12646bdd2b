// Vertex stages with user clip planes: each enabled plane becomes one clip
// distance, the dot product of the final position with the plane's four
// coefficients, read from the clip-plane buffer the rasterizer fills (plane
// j at dwords 4j to 4j + 3). The buffer record is added to every vertex
// program, so the binding layout does not depend on the planes in use.

#include <algorithm>
#include <array>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

// Bounds the enable bits that are honoured as well as the planes read from the buffer.
constexpr u32 kNumPlanes = 6;

bool ExportsClipDistances(const HwVertexRuntimeInfo& vs) {
    // num_outputs is clamped to the array, so a larger count cannot index past its end.
    const u32 count = std::min<u32>(vs.num_outputs, static_cast<u32>(vs.outputs.size()));
    for (u32 i = 0; i < count; ++i) {
        for (const Output output : vs.outputs[i]) {
            const auto value = static_cast<u32>(output);
            if (value >= static_cast<u32>(Output::ClipDist0) &&
                value < static_cast<u32>(Output::ClipDist0) + 8) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    if (info.stage != HwStage::Vs) {
        return;
    }
    // Checked ahead of the push, because the list has a fixed capacity. This applies even when no
    // plane is enabled, since the record is added regardless.
    if (info.buffers.size() == info.buffers.capacity()) {
        throw Gcn::UntranslatableShader(
            "The vertex shader already uses {} buffers: the clip-plane buffer does not fit",
            info.buffers.capacity());
    }
    BufferResource record{};
    record.used_types = IR::Type::F32;
    record.buffer_type = BufferType::ClipPlanes;
    record.is_written = false;
    // Taken before the push, so it is the index of the new record.
    const u32 binding = static_cast<u32>(info.buffers.size());
    info.buffers.push_back(record);

    const HwVertexRuntimeInfo& vs = runtime_info.hw_info.vs_info;
    // Keeps bits 0 to 5. A mask of 0b101 later yields clip distances 0 and 2, read from dwords 0
    // and 8; distance 1 is not written.
    const u32 mask = vs.clip_plane_enable & ((1u << kNumPlanes) - 1);
    if (mask == 0) {
        return;
    }
    // The shader's own clip distances use the same outputs, so writing the planes as well would
    // clash with them.
    if (ExportsClipDistances(vs)) {
        LOG_WARNING("Render.Vulkan",
                    "Skipping user clip plane lowering: shader {:#x} exports its own clip distances",
                    info.pgm_hash);
        return;
    }

    std::array<IR::Value, 4> position{};
    IR::Block* insertion_block = nullptr;
    IR::Block::iterator insertion_point{};
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            if (it->GetOpcode() != IR::Opcode::SetAttribute ||
                it->Arg(0).Attribute() != IR::Attribute::Position0) {
                continue;
            }
            const u32 component = it->Arg(2).U32();
            if (component < position.size()) {
                // A later write to the same component replaces an earlier one. The insertion point
                // moves along and ends up right behind the last write found.
                position[component] = it->Arg(1);
                insertion_block = block;
                insertion_point = std::next(it);
            }
        }
    }
    for (const IR::Value& component : position) {
        // A component that is never written leaves no complete position to test, so no distance is
        // emitted.
        if (component.IsEmpty()) {
            return;
        }
    }

    // Emission waits until the search is over, so the new instructions do not disturb the walk.
    IR::IREmitter ir{*insertion_block, insertion_point};
    const IR::Value handle = IR::IREmitter::Imm32(binding);
    for (u32 j = 0; j < kNumPlanes; ++j) {
        if ((mask & (1u << j)) == 0) {
            continue;
        }
        const IR::Value plane =
            ir.LoadBufferF32(4, handle, IR::IREmitter::Imm32(4 * j), IR::BufferInstInfo{});
        const auto coefficient = [&](size_t i) { return IR::F32{ir.CompositeExtract(plane, i)}; };
        // Builds x*a + y*b + z*c + w*d, starting with a product and adding the other three terms
        // by fused multiply-add.
        IR::F32 distance{ir.FPMul(IR::F32{position[0]}, coefficient(0))};
        for (size_t i = 1; i < 4; ++i) {
            distance = IR::F32{ir.FPFma(IR::F32{position[i]}, coefficient(i), distance)};
        }
        // The distance keeps the plane's own number, so disabled planes leave gaps instead of
        // shifting later ones down.
        ir.SetAttribute(IR::Attribute::ClipDistance, distance, j);
    }
}

} // namespace Shader::Optimization
