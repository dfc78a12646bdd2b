// The stages that hand their vertices on through memory on the guest write
// attributes instead: export-stage ring stores and local-stage LDS writes
// become output writes, geometry-stage ring reads become reads of the input
// vertices, and geometry ring writes become the outputs the copy shader
// would have exported from those ring offsets.
//
// Ring accesses are the buffer operations with both glc and slc set. Guest
// code of a shape the rewrite cannot follow fails the shader.

#include "common/logging/log.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/position.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

using Gcn::UntranslatableShader;
using IR::Attribute;
using IR::IREmitter;
using IR::Opcode;

bool IsRingAccess(const IR::Inst& inst) {
    const auto info = inst.Flags<IR::BufferInstInfo>();
    return info.glc != 0 && info.slc != 0;
}

/// An attribute write from a byte offset: 16 bytes per attribute, Position0
/// first on the export ring, Param0 first in LDS.
void WriteAttribute(IREmitter& ir, Attribute first, u32 offset, const IR::F32& value) {
    ir.SetAttribute(first + offset / 16, value, (offset / 4) % 4);
}

void EliminateExportRing(IR::Program& program, const RuntimeInfo& runtime_info) {
    const u32 item_size = runtime_info.hw_info.es_info.vertex_data_size;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            if (inst.GetOpcode() != Opcode::StoreBufferU32 || !IsRingAccess(inst)) {
                continue;
            }
            const u32 offset = inst.Flags<IR::BufferInstInfo>().imm_offset;
            if (offset >= 4 * item_size) {
                throw UntranslatableShader(
                    "Export ring store at byte {} is past the ring item of {} dwords", offset,
                    item_size);
            }
            IREmitter ir{*block, it};
            const IR::F32 value = ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(2)});
            if (offset < 16) {
                ir.SetAttribute(Attribute::Position0, value, (offset / 4) % 4);
            } else {
                WriteAttribute(ir, Attribute::Param0, offset - 16, value);
            }
            inst.Invalidate();
        }
    }
}

void EliminateLocalShare(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            const Opcode op = inst.GetOpcode();
            if (op != Opcode::WriteSharedU32 && op != Opcode::WriteSharedU64) {
                continue;
            }
            const IR::Value address = inst.Arg(0);
            if (!address.IsImmediate()) {
                throw UntranslatableShader("Local-stage LDS write at a computed address");
            }
            const u32 offset = address.U32();
            IREmitter ir{*block, it};
            if (op == Opcode::WriteSharedU32) {
                WriteAttribute(ir, Attribute::Param0, offset,
                               ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(1)}));
            } else {
                const IR::Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
                WriteAttribute(ir, Attribute::Param0, offset,
                               ir.BitCast<IR::F32, IR::U32>(IR::U32{ir.CompositeExtract(words, 0)}));
                WriteAttribute(ir, Attribute::Param0, offset + 4,
                               ir.BitCast<IR::F32, IR::U32>(IR::U32{ir.CompositeExtract(words, 1)}));
            }
            inst.Invalidate();
        }
    }
}

u32 ImmediateAddress(const IR::Inst& inst, u32 component, const char* what) {
    const IR::U32 value = IR::GetBufferAddressComponent(&inst, component);
    if (!value.IsImmediate()) {
        throw UntranslatableShader("Geometry ring read with a computed {}", what);
    }
    return value.U32();
}

void EliminateGeometryRings(IR::Program& program, const RuntimeInfo& runtime_info) {
    Info& info = program.info;
    const HwGeometryRuntimeInfo& gs = runtime_info.hw_info.gs_info;
    info.gs_copy_data = ParseCopyShader(gs.CopyShaderWords());
    const CopyShaderData& copy = info.gs_copy_data;

    u32 item_size = gs.out_vertex_data_size;
    if (copy.num_comps != 0 && item_size < copy.num_comps) {
        LOG_WARNING("Render.Vulkan",
                    "VERT_ITEMSIZE {} is different than actual number of dwords per vertex {}",
                    item_size, copy.num_comps);
        item_size = copy.num_comps;
    }
    const u32 max_vertex_count = gs.output_vertices;

    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            const Opcode op = inst.GetOpcode();
            if ((op != Opcode::StoreBufferU32 && op != Opcode::LoadBufferU32) ||
                !IsRingAccess(inst)) {
                continue;
            }
            IREmitter ir{*block, it};
            if (op == Opcode::LoadBufferU32) {
                const bool indexed = inst.Flags<IR::BufferInstInfo>().index_enabled != 0;
                const u32 vertex_offset = ImmediateAddress(inst, indexed ? 0 : 1, "vertex offset");
                const u32 ring_offset = ImmediateAddress(inst, 2, "ring offset");
                const Attribute attribute = ring_offset < 1024
                                                ? Attribute::Position0
                                                : Attribute::Param0 + (ring_offset / 1024 - 1);
                const IR::F32 value =
                    ir.GetAttribute(attribute, (ring_offset / 256) % 4, vertex_offset / 4);
                inst.ReplaceUsesWith(ir.BitCast<IR::U32, IR::F32>(value));
                continue;
            }

            // An output-vertex write. The ring holds component c of output
            // vertex v at byte 4 (c * max_vertex_count + v); the copy shader
            // reads component c at 16 times the byte of its vertex 0. The
            // component stride is the guest's maximum vertex count: the copy
            // shader's spread of ring offsets equals it only when it reads
            // two components.
            const u32 offset = inst.Flags<IR::BufferInstInfo>().imm_offset;
            const u32 vertex_stride = 4 * max_vertex_count;
            const u32 ring_size = vertex_stride * item_size;
            if (ring_size == 0) {
                throw UntranslatableShader(
                    "Geometry ring write with {} output vertices of {} dwords", max_vertex_count,
                    item_size);
            }
            const u32 within = offset < vertex_stride ? offset : offset % vertex_stride;
            u32 slot = offset - within;
            if (slot >= ring_size) {
                slot %= ring_size;
            }
            const auto entry = copy.attr_map.find(16 * slot);
            if (entry == copy.attr_map.end()) {
                throw UntranslatableShader(
                    "Geometry ring write at byte {} has no copy-shader export (ring offset {})",
                    offset, 16 * slot);
            }
            const auto [attribute, component] = entry->second;
            const IR::F32 value = ir.BitCast<IR::F32, IR::U32>(IR::U32{inst.Arg(2)});
            if (attribute >= Attribute::Position0 && attribute <= Attribute::Position3) {
                IR::ExportPosition(ir, gs, false, attribute, component, value);
            } else {
                ir.SetAttribute(attribute, value, component);
            }
            inst.Invalidate();
        }
    }
}

} // namespace

void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info) {
    IR::Program& rewritten = program;
    switch (program.info.stage) {
    case HwStage::Es:
        EliminateExportRing(rewritten, runtime_info);
        break;
    case HwStage::Ls:
        EliminateLocalShare(rewritten);
        break;
    case HwStage::Gs:
        EliminateGeometryRings(rewritten, runtime_info);
        break;
    default:
        break;
    }
}

} // namespace Shader::Optimization
