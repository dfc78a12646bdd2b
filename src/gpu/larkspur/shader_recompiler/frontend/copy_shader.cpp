#include "shader_recompiler/frontend/copy_shader.h"

#include <array>
#include <optional>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader {
namespace {

using Gcn::GcnInst;
using Gcn::InstOperand;
using Gcn::Opcode;
using Gcn::OperandField;
using Gcn::UntranslatableShader;

// s_mov_b32 vcc_hi with a literal.
constexpr u32 kFirstWord = 0xBEEB03FF;
constexpr u32 kNumVgprs = 64;
constexpr u32 kFirstPositionTarget = 12;
constexpr u32 kFirstParamTarget = 32;

/// A positive inline integer constant (1 to 64).
u32 PositiveInlineConstant(const InstOperand& operand, const char* mnemonic) {
    if (operand.field != OperandField::SignedConstIntPos) {
        throw UntranslatableShader(
            "Copy shader {} takes an operand that is no positive inline constant", mnemonic);
    }
    return operand.code - 128;
}

class Parser {
public:
    CopyShaderData Run(std::span<const u32> code) {
        if (code.empty() || code.front() != kFirstWord) {
            throw UntranslatableShader("First instruction is not s_mov_b32 vcc_hi, #imm");
        }
        Gcn::GcnDecodeContext decoder;
        Gcn::GcnCodeSlice slice{code};
        while (!slice.atEnd()) {
            Step(decoder.decodeInstruction(slice));
        }
        if (highest_target >= kFirstParamTarget) {
            data.num_attrs = highest_target - (kFirstParamTarget - 1);
        }
        if (data.attr_map.size() >= 2) {
            data.output_vertices =
                (data.attr_map.rbegin()->first - data.attr_map.begin()->first) / 64;
        }
        return std::move(data);
    }

private:
    std::optional<u32>& Sgpr(const InstOperand& operand) {
        return sgprs.at(operand.code & 0xFF);
    }

    std::optional<u32> SourceValue(const InstOperand& operand) {
        switch (operand.field) {
        case OperandField::LiteralConst:
            return operand.code;
        case OperandField::ConstZero:
            return 0u;
        case OperandField::SignedConstIntPos:
            return operand.code - 128;
        case OperandField::SignedConstIntNeg:
            return 192 - operand.code;
        case OperandField::ScalarGPR:
        case OperandField::VccLo:
        case OperandField::VccHi:
        case OperandField::M0:
            return Sgpr(operand);
        default:
            return std::nullopt;
        }
    }

    void Step(const GcnInst& inst) {
        switch (inst.opcode) {
        case Opcode::S_MOVK_I32:
            Sgpr(inst.dst[0]) = static_cast<u32>(static_cast<s32>(inst.control.sopk.simm));
            break;
        case Opcode::S_ADDK_I32: {
            std::optional<u32>& value = Sgpr(inst.dst[0]);
            if (value) {
                *value += static_cast<u32>(static_cast<s32>(inst.control.sopk.simm));
            }
            break;
        }
        case Opcode::S_MOV_B32:
            Sgpr(inst.dst[0]) = SourceValue(inst.src[0]);
            break;
        case Opcode::S_LSHL_B32: {
            const u32 value = PositiveInlineConstant(inst.src[0], "s_lshl_b32");
            const u32 shift = PositiveInlineConstant(inst.src[1], "s_lshl_b32");
            Sgpr(inst.dst[0]) = value << (shift % 32);
            break;
        }
        case Opcode::S_BFM_B32: {
            const u32 width = PositiveInlineConstant(inst.src[0], "s_bfm_b32");
            const u32 offset = PositiveInlineConstant(inst.src[1], "s_bfm_b32");
            const u32 mask = width >= 32 ? ~0u : (1u << width) - 1;
            Sgpr(inst.dst[0]) = offset >= 32 ? 0u : mask << offset;
            break;
        }
        case Opcode::BUFFER_LOAD_DWORD: {
            const u32 vgpr = inst.src[1].code;
            if (vgpr >= kNumVgprs) {
                throw UntranslatableShader("offsets array for geometry shaders is too short");
            }
            u32 offset = static_cast<u32>(inst.control.mubuf.offset);
            const InstOperand& soffset = inst.src[3];
            if (soffset.field != OperandField::ConstZero) {
                const std::optional<u32> value = SourceValue(soffset);
                if (!value) {
                    throw UntranslatableShader(
                        "Copy shader ring load takes its offset from a register never set");
                }
                offset += *value;
            }
            ring_offsets[vgpr] = offset;
            ++data.num_comps;
            break;
        }
        case Opcode::EXP: {
            const u32 target = static_cast<u32>(inst.control.exp.target);
            for (u32 i = 0; i < 4; ++i) {
                if ((inst.control.exp.en & (1u << i)) == 0) {
                    continue;
                }
                const u32 vgpr = inst.src[i].code;
                if (vgpr >= kNumVgprs || !ring_offsets[vgpr]) {
                    continue;  // not a component read from the ring
                }
                data.attr_map[*ring_offsets[vgpr]] = {static_cast<IR::Attribute>(target), i};
                highest_target = std::max(highest_target, target);
            }
            break;
        }
        default:
            break;
        }
    }

    CopyShaderData data;
    std::array<std::optional<u32>, 256> sgprs{};
    std::array<std::optional<u32>, kNumVgprs> ring_offsets{};
    u32 highest_target = kFirstPositionTarget;
};

} // namespace

CopyShaderData ParseCopyShader(std::span<const u32> code) {
    return Parser{}.Run(code);
}

} // namespace Shader
