// Register packets: their effect on a register file, its changed blocks and
// the running hash that lets a pre-scan agree with the command processor.

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "video_core/amdgpu/liverpool_internal.h"

namespace AmdGpu {

namespace Detail {

u32 WriteRegisters(Regs& regs, u32 first, const u32* values, u32 count, const char* packet) {
    const u32 fit = first >= Regs::NumRegs ? 0 : std::min(count, Regs::NumRegs - first);
    if (fit != 0) {
        std::memcpy(&regs.reg_array[first], values, fit * 4);
    }
    if (fit < count) {
        LOG_WARNING("Render", "{} at register {:#x} with {} values runs past the register file; "
                    "{} dropped",
                    packet, first, count, count - fit);
    }
    return fit;
}

} // namespace Detail

namespace {

constexpr u64 kHashMultiplier = 0x9E3779B97F4A7C15ull;

} // namespace

u64 Liverpool::HashRegisterPacket(u64 hash, const u32* dwords, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        hash ^= dwords[i];
        hash *= kHashMultiplier;
        hash ^= hash >> 29;
    }
    return hash;
}

void Liverpool::ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash,
                                            RegDirty* dirty) {
    const u32* const p = &header->raw;
    const u32 n = header->Dwords();
    const u32 count = header->Count();
    const auto mark = [dirty](u32 index) {
        if (dirty != nullptr) {
            dirty->Set(index >> 5);
        }
    };
    // Fields a packet too short for its layout does not have are not written.
    const auto put = [&](u32 i, u32 index) {
        if (i < n) {
            regs[index] = p[i];
            mark(index);
        }
    };
    const auto put_low_byte = [&](u32 i, u32 index) {
        if (i < n) {
            regs[index] = (regs[index] & ~0xFFu) | (p[i] & 0xFF);
            mark(index);
        }
    };
    const auto set = [&](u32 base, const char* name) {
        const u32 first = base + (p[1] & 0xFFFF);
        const u32 written = Detail::WriteRegisters(regs, first, p + 2, count, name);
        if (dirty != nullptr && written != 0) {
            dirty->SetRange(first >> 5, (first + written - 1) >> 5);
        }
    };

    switch (static_cast<PM4ItOpcode>(header->Opcode())) {
    case PM4ItOpcode::ClearState:
        regs.SetDefaults();
        if (dirty != nullptr) {
            dirty->Clear();
            dirty->all = true;
        }
        break;
    case PM4ItOpcode::SetConfigReg:
        set(kConfigRegWindowBase, "SET_CONFIG_REG");
        break;
    case PM4ItOpcode::SetContextReg:
        set(kContextRegWindowBase, "SET_CONTEXT_REG");
        break;
    case PM4ItOpcode::SetUconfigReg:
        set(kUconfigRegWindowBase, "SET_UCONFIG_REG");
        break;
    case PM4ItOpcode::SetShReg: {
        // The compute program registers belong to the queue, not to the file.
        const u32 offset = p[1] & 0xFFFF;
        if (offset < ComputeProgram::ShOffset ||
            offset >= ComputeProgram::ShOffset + ComputeProgram::NumRegs) {
            set(kShRegWindowBase, "SET_SH_REG");
        }
        break;
    }
    case PM4ItOpcode::IndexBufferSize:
        put(1, Reg::VgtNumIndices);
        break;
    case PM4ItOpcode::IndexBase:
        put(1, Reg::VgtDmaBase);
        put_low_byte(2, Reg::VgtDmaBaseHi);
        break;
    case PM4ItOpcode::DrawIndex2:
        put(1, Reg::VgtDmaMaxSize);
        put(2, Reg::VgtDmaBase);
        put_low_byte(3, Reg::VgtDmaBaseHi);
        put(4, Reg::VgtNumIndices);
        put(5, Reg::VgtDrawInitiator);
        break;
    case PM4ItOpcode::IndexType:
        put(1, Reg::VgtDmaIndexType);
        break;
    case PM4ItOpcode::DrawIndexAuto:
        put(1, Reg::VgtNumIndices);
        put(2, Reg::VgtDrawInitiator);
        break;
    case PM4ItOpcode::NumInstances:
        put(1, Reg::VgtNumInstances);
        break;
    case PM4ItOpcode::DrawIndexOffset2:
        put(1, Reg::VgtDmaMaxSize);
        put(3, Reg::VgtNumIndices);
        put(4, Reg::VgtDrawInitiator);
        break;
    case PM4ItOpcode::EventWrite:
        if ((p[1] & 0x3F) != static_cast<u32>(EventType::SoVgtStreamoutFlush)) {
            return;
        }
        regs[Reg::CpStrmoutCntl] |= 1;
        mark(Reg::CpStrmoutCntl);
        break;
    default:
        return;
    }
    hash = HashRegisterPacket(hash, p, n);
}

} // namespace AmdGpu
