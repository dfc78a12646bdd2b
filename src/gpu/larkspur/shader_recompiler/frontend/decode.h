#pragma once

// The GCN instruction decoder: one call per instruction over a span of
// little-endian 32-bit words.

#include <span>
#include <stdexcept>
#include <string>

#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

// Code that does not decode; the one failure the recompiler reports to its caller.
class UndecodableShader : public std::runtime_error {
public:
    explicit UndecodableShader(const std::string& message) : std::runtime_error(message) {}
};

// A cursor over the code. Reads never go past the end: an instruction cut
// short by the end of the code is undecodable.
class GcnCodeSlice {
public:
    GcnCodeSlice(const u32* begin, const u32* end) : cursor{begin}, end{end} {}
    explicit GcnCodeSlice(std::span<const u32> code)
        : cursor{code.data()}, end{code.data() + code.size()} {}

    bool atEnd() const {
        return cursor >= end;
    }
    std::size_t remaining() const {
        return atEnd() ? 0 : static_cast<std::size_t>(end - cursor);
    }
    u32 peekU32() const;
    u32 readU32();
    u64 readU64();

private:
    const u32* cursor;
    const u32* end;
};

InstEncoding GetInstructionEncoding(u32 word);
bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode);
bool IsVop3BEncoding(Opcode opcode);

class GcnDecodeContext {
public:
    // Decodes the instruction at the cursor and moves the cursor past every word
    // it consumed. Throws UndecodableShader.
    GcnInst decodeInstruction(GcnCodeSlice& code);
    // The same into out, which is written once, in place: a program's decoded
    // instructions go straight into their list, with no copy of the 280 bytes.
    void decodeInstruction(GcnCodeSlice& code, GcnInst& out);

    static u32 getEncodingLength(InstEncoding encoding);
    static u32 getOpMapOffset(InstEncoding encoding);
    static u32 mapEncodingOp(InstEncoding encoding, Opcode opcode);
    static OperandField getOperandField(u32 code);
    static u32 getMimgModifier(Opcode opcode);

private:
    void updateInstructionMeta(InstEncoding encoding);
    void repairOperandType();

    void decodeInstruction32(InstEncoding encoding, GcnCodeSlice& code);
    void decodeInstruction64(InstEncoding encoding, GcnCodeSlice& code);
    // Reads the instruction's literal word when a source names it; true when read.
    bool decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code);
    void decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code);
    void decodeDataParallelPrimitive(InstEncoding encoding, GcnCodeSlice& code);
    // A source code that stands for an extension word the instruction does not
    // carry (SDWA and DPP outside their one source, a literal without its word)
    // makes the shader undecodable.
    void checkSourceCodes(bool literal_read, u32 count) const;

    void decodeInstructionSOP1(u32 word);
    void decodeInstructionSOP2(u32 word);
    void decodeInstructionSOPC(u32 word);
    void decodeInstructionSOPK(u32 word);
    void decodeInstructionSOPP(u32 word);
    void decodeInstructionSMRD(u32 word);
    void decodeInstructionVINTRP(u32 word);
    void decodeInstructionVOP1(u32 word);
    void decodeInstructionVOP2(u32 word);
    void decodeInstructionVOPC(u32 word);
    void decodeInstructionVOP3(u64 value);
    void decodeInstructionVOP3P(u64 value);
    void decodeInstructionDS(u64 value);
    void decodeInstructionMUBUF(u64 value);
    void decodeInstructionMTBUF(u64 value);
    void decodeInstructionMIMG(u64 value);
    void decodeInstructionEXP(u64 value);

    // The instruction being decoded (decodeInstruction's out).
    GcnInst* m_out = nullptr;
};

// A DPP extension word.
struct Dpp {
    u32 raw;
    // A control this decoder does not support is reported as a malformed DPP
    // control, and the shader is then undecodable.
    DppOperation GetOperation() const;
};

// Only the quad permute has a printable name; the others print empty.
std::string_view NameOf(DppCtrl ctrl);

} // namespace Shader::Gcn
