#pragma once

// PM4 type-3 packets as the game's command buffers carry them: the header
// layout and the opcodes that the graphics libraries write.
//
// Header: bits 31-30 the packet type (3), bits 29-16 the number of body dwords
// minus one, bits 15-8 the opcode, bit 1 the shader type (1 for compute), bit 0
// the predicate flag. A packet spans its count field + 2 dwords.

#include "common/types.h"

namespace AmdGpu {

enum class PM4ItOpcode : u32 {
    Nop = 0x10,
    SetBase = 0x11,
    ClearState = 0x12,
    IndexBufferSize = 0x13,
    DispatchDirect = 0x15,
    DispatchIndirect = 0x16,
    SetPredication = 0x20,
    CondExec = 0x22,
    DrawIndirect = 0x24,
    DrawIndexIndirect = 0x25,
    IndexBase = 0x26,
    DrawIndex2 = 0x27,
    ContextControl = 0x28,
    IndexType = 0x2A,
    DrawIndirectMulti = 0x2C,
    DrawIndexAuto = 0x2D,
    NumInstances = 0x2F,
    IndirectBufferConst = 0x33,
    StrmoutBufferUpdate = 0x34,
    DrawIndexOffset2 = 0x35,
    WriteData = 0x37,
    DrawIndexIndirectMulti = 0x38,
    MemSemaphore = 0x39,
    WaitRegMem = 0x3C,
    IndirectBuffer = 0x3F,
    CopyData = 0x40,
    PfpSyncMe = 0x42,
    EventWrite = 0x46,
    EventWriteEop = 0x47,
    EventWriteEos = 0x48,
    ReleaseMem = 0x49,
    DmaData = 0x50,
    AcquireMem = 0x58,
    Rewind = 0x59,
    SetConfigReg = 0x68,
    SetContextReg = 0x69,
    SetShReg = 0x76,
    SetQueueReg = 0x78,
    SetUconfigReg = 0x79,
    WriteConstRam = 0x81,
    DumpConstRam = 0x83,
    IncrementCeCounter = 0x84,
    IncrementDeCounter = 0x85,
    WaitOnCeCounter = 0x86,
    WaitOnDeCounterDiff = 0x88,
    GetLodStats = 0x8E,
    DrawIndexIndirectCountMulti = 0x9D,
};

enum class PM4ShaderType : u32 {
    ShaderGraphics = 0,
    ShaderCompute = 1,
};

enum class PM4Predicate : u32 {
    PredDisable = 0,
    PredEnable = 1,
};

/// The header of a type-3 packet with body_dwords dwords after it (1 or more).
constexpr u32 PM4Type3Header(PM4ItOpcode opcode, u32 body_dwords,
                             PM4ShaderType type = PM4ShaderType::ShaderGraphics,
                             PM4Predicate predicate = PM4Predicate::PredDisable) {
    return (3u << 30) | (((body_dwords - 1) & 0x3FFF) << 16) |
           ((static_cast<u32>(opcode) & 0xFF) << 8) | (static_cast<u32>(type) << 1) |
           static_cast<u32>(predicate);
}

/// Register windows of the SET_*_REG packets: a packet's first body dword is
/// the register's dword offset from its window's base.
constexpr u32 kConfigRegWindowBase = 0x2000;
constexpr u32 kShRegWindowBase = 0x2C00;
constexpr u32 kContextRegWindowBase = 0xA000;
constexpr u32 kUconfigRegWindowBase = 0xC000;

} // namespace AmdGpu
