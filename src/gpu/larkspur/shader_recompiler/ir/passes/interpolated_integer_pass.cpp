/*
 * Scales an interpolated parameter by slightly more than one wherever a floor, truncation or
 * float-to-integer conversion takes it directly, so a value just below an integer does not drop a
 * whole step. One walk over the blocks finds these instructions and swaps their operand in place.
 * Shaders that were changed are counted in a shared atomic, which limits the reports.
 */
#include <atomic>
#include <cstdio>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

/// Shaders of the process that the pass changed.
std::atomic<u32> logged{0};

constexpr u32 kMaxLogged = 32;
/// 1 + 2^-16: lifts a parameter interpolated to just below an integer over it.
constexpr f32 kNudge = 0x1.0001p0f;

bool TruncatesToInteger(IR::Opcode op) {
    switch (op) {
    case IR::Opcode::FPFloor32:
    case IR::Opcode::FPTrunc32:
    case IR::Opcode::ConvertS32F32:
    case IR::Opcode::ConvertU32F32:
        return true;
    default:
        return false;
    }
}

// The kind is tested first, because InstValue needs an instruction. A parameter that passes
// through other arithmetic first does not match.
bool IsInterpolatedParameter(const IR::Value& value) {
    if (value.Kind() != IR::Type::Opaque ||
        value.InstValue()->GetOpcode() != IR::Opcode::GetAttribute) {
        return false;
    }
    const auto attribute = static_cast<u64>(value.InstValue()->Arg(0).Attribute());
    return attribute >= static_cast<u64>(IR::Attribute::Param0) &&
           attribute <= static_cast<u64>(IR::Attribute::Param31);
}

} // namespace

void InterpolatedIntegerPass(IR::Program& program) {
    u32 truncations = 0;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (!TruncatesToInteger(inst.GetOpcode()) || !IsInterpolatedParameter(inst.Arg(0))) {
                continue;
            }
            IR::IREmitter ir{*block, block->Instructions().iterator_to(inst)};
            // An input of 2.9999998 becomes about 3.00005 and truncates to 3, not 2.
            inst.SetArg(0, ir.FPMul(IR::F32{inst.Arg(0)}, IR::IREmitter::Imm32(kNudge)));
            ++truncations;
        }
    }
    // Testing truncations first keeps unchanged shaders from using up the report limit.
    if (truncations != 0 && logged.fetch_add(1) < kMaxLogged) {
        std::printf("Shader: interpolated integer fix, %u truncations in %016llx\n", truncations,
                    static_cast<unsigned long long>(program.info.pgm_hash));
    }
}

} // namespace Shader::Optimization
