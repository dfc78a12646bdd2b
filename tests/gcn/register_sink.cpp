/*
 * Turns register names into descriptors and back, and builds a program step that emits IR to store
 * those registers. Calling RegisterSink changes no program: it only packs its arguments into a
 * closure, and the work happens when that closure runs. It then claims a buffer slot first, since
 * the slot's index goes into each emitted store, and walks the blocks for Epilogue instructions.
 * ReadWord gives the stores a 32-bit value for each kind of register.
 */
#include "gcn/register_sink.h"

#include <charconv>

#include <fmt/format.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"

namespace GcnHarness {

// On false, out keeps its old value, since it is assigned only once the whole text has been
// accepted.
bool SinkRegister::Parse(std::string_view text, SinkRegister& out) {
    using enum Kind;
    if (text == "scc" || text == "vcc_lo" || text == "vcc_hi" || text == "exec") {
        out = {text == "scc" ? Scc : text == "vcc_lo" ? VccLo : text == "vcc_hi" ? VccHi : Exec, 0};
        return true;
    }
    if (text.size() < 2 || (text[0] != 'v' && text[0] != 's')) {
        return false;
    }
    u32 index = 0;
    const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), index);
    // The end check refuses trailing characters, as in "v3x". A sign fails too, because from_chars
    // takes no minus for an unsigned type. Leading zeros pass, so "v007" becomes index 7 and Name
    // gives back "v7".
    if (error != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    if ((text[0] == 'v' && index > 255) || (text[0] == 's' && index > 103)) {
        return false;
    }
    out = {text[0] == 'v' ? Vgpr : Sgpr, index};
    return true;
}

std::string SinkRegister::Name() const {
    switch (kind) {
    case Kind::Vgpr:
        return fmt::format("v{}", index);
    case Kind::Sgpr:
        return fmt::format("s{}", index);
    case Kind::Scc:
        return "scc";
    case Kind::VccLo:
        return "vcc_lo";
    case Kind::VccHi:
        return "vcc_hi";
    case Kind::Exec:
        return "exec";
    }
    return "?";
}

namespace {

Shader::IR::U32 ReadWord(Shader::IR::IREmitter& ir, const SinkRegister& reg) {
    using Shader::IR::IREmitter;
    using Shader::IR::U32;
    // The stores take U32 values, so one-bit flags are widened to 1 or 0 here.
    const auto as_word = [&ir](const Shader::IR::U1& flag) {
        return U32{ir.Select(flag, IREmitter::Imm32(1u), IREmitter::Imm32(0u))};
    };
    switch (reg.kind) {
    case SinkRegister::Kind::Vgpr:
        return ir.GetVectorReg<U32>(static_cast<Shader::IR::VectorReg>(reg.index));
    case SinkRegister::Kind::Sgpr:
        return ir.GetScalarReg<U32>(static_cast<Shader::IR::ScalarReg>(reg.index));
    case SinkRegister::Kind::Scc:
        return as_word(ir.GetScc());
    case SinkRegister::Kind::VccLo:
        return ir.GetVccLo();
    case SinkRegister::Kind::VccHi:
        return ir.GetVccHi();
    case SinkRegister::Kind::Exec:
        return as_word(ir.GetExec());
    }
    return IREmitter::Imm32(0u);
}

} // namespace

Shader::StructuredStep RegisterSink(std::vector<SinkRegister> registers, u32 group_size,
                                    u32* buffer_index) {
    // The step owns its register list but keeps only the pointer to the index, so the pointee must
    // still be alive when the step runs.
    return [registers = std::move(registers), group_size, buffer_index](Shader::IR::Program& program) {
        using namespace Shader;
        using IR::IREmitter;
        Info& info = program.info;
        if (info.buffers.size() == info.buffers.capacity()) {
            throw Gcn::UntranslatableShader("No buffer slot is left for the register sink");
        }
        // Taken before the append, so it is the new record's index: with three buffers present,
        // the sink becomes number 3.
        const u32 handle = static_cast<u32>(info.buffers.size());
        BufferResource& buffer = info.buffers.emplace_back();
        buffer.used_types = IR::Type::U32;
        buffer.is_written = true;
        *buffer_index = handle;
        const u32 count = static_cast<u32>(registers.size());
        for (IR::Block* const block : program.blocks) {
            for (auto it = block->begin(); it != block->end(); ++it) {
                if (it->GetOpcode() != IR::Opcode::Epilogue) {
                    continue;
                }
                IREmitter ir{*block, it};
                // For example, workgroup 2 of size 64 with local index 5 gives 133. With three
                // registers the base is 399, and register 1 lands in word 400.
                const IR::U32 invocation{ir.IAdd(
                    ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex), IREmitter::Imm32(group_size)),
                    ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex))};
                const IR::U32 base{ir.IMul(invocation, IREmitter::Imm32(count))};
                for (u32 i = 0; i < count; ++i) {
                    const IR::U32 value = ReadWord(ir, registers[i]);
                    ir.StoreBufferU32(1, IREmitter::Imm32(handle), ir.IAdd(base, IREmitter::Imm32(i)), value,
                                      {});
                }
            }
        }
    };
}

} // namespace GcnHarness
