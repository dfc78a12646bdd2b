#pragma once

// Writes PM4 packets into the game's dwords, in order, from a start position.
// The writers have checked the room before they start.

#include <initializer_list>

#include "common/types.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace Libraries::GnmDriver {

/// Where a context-register write goes: a SetContextReg packet, or a Nop of
/// the same length whose body names the register (the command processor skips
/// it, so the register keeps its value).
enum class ContextWrite { Set, NopCarried };

class Pm4Writer {
public:
    constexpr explicit Pm4Writer(u32* buffer, u32 position = 0) : dwords(buffer), pos(position) {}

    constexpr u32 Position() const { return pos; }

    /// A raw dword.
    constexpr Pm4Writer& Dword(u32 value) {
        dwords[pos++] = value;
        return *this;
    }
    constexpr Pm4Writer& Dwords(std::initializer_list<u32> values) {
        for (const u32 value : values) {
            dwords[pos++] = value;
        }
        return *this;
    }

    /// SetShReg of the values from SH offset reg (graphics, or compute with
    /// the shader-type bit).
    constexpr Pm4Writer& SetSh(u32 reg, std::initializer_list<u32> values,
                     AmdGpu::PM4ShaderType type = AmdGpu::PM4ShaderType::ShaderGraphics) {
        return SetRegs(AmdGpu::PM4ItOpcode::SetShReg, reg, values, type);
    }
    constexpr Pm4Writer& SetContext(u32 reg, std::initializer_list<u32> values,
                          ContextWrite how = ContextWrite::Set) {
        if (how == ContextWrite::NopCarried) {
            dwords[pos++] = AmdGpu::PM4Type3Header(AmdGpu::PM4ItOpcode::Nop,
                                                   static_cast<u32>(values.size()) + 1);
            dwords[pos++] = kCarriedContextTag + reg;
            return Dwords(values);
        }
        return SetRegs(AmdGpu::PM4ItOpcode::SetContextReg, reg, values,
                       AmdGpu::PM4ShaderType::ShaderGraphics);
    }
    constexpr Pm4Writer& SetUconfig(u32 reg, std::initializer_list<u32> values) {
        return SetRegs(AmdGpu::PM4ItOpcode::SetUconfigReg, reg, values,
                       AmdGpu::PM4ShaderType::ShaderGraphics);
    }

    /// A Nop from here to dword end - 1 (at least two dwords): its header and
    /// a 0 as its first body dword; the rest of its body keeps what it held.
    constexpr Pm4Writer& FillTo(u32 end) {
        dwords[pos] = AmdGpu::PM4Type3Header(AmdGpu::PM4ItOpcode::Nop, end - pos - 1);
        dwords[pos + 1] = 0;
        pos = end;
        return *this;
    }

    /// The body prefix of a context-register write carried in a Nop.
    static constexpr u32 kCarriedContextTag = 0xC01E0000;

private:
    constexpr Pm4Writer& SetRegs(AmdGpu::PM4ItOpcode opcode, u32 reg, std::initializer_list<u32> values,
                       AmdGpu::PM4ShaderType type) {
        dwords[pos++] =
            AmdGpu::PM4Type3Header(opcode, static_cast<u32>(values.size()) + 1, type);
        dwords[pos++] = reg;
        return Dwords(values);
    }

    u32* dwords;
    u32 pos;
};

} // namespace Libraries::GnmDriver
