#pragma once

// Resource-table programs built in IR over tables in host memory: a test makes
// pointers and reads with the emitter, flattens, and checks each read's flat
// dword against the table word it names. The runtime's fault handler is
// installed, so walker loads through bad pointers take the real fault path.

#include <array>
#include <cstdint>
#include <mutex>

#include <gtest/gtest.h>

#include "core/signal_dispatch/signal_dispatch.h"
#include "runtime/fault/fault.h"
#include "shader_ir/program_builder.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/srt.h"

namespace QmTest {

inline void InstallRuntimeFaultHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(runtime_fault_install(), 0);
        runtime_fault_set_gpu_enabled(1);
    });
}

struct SrtProgram {
    SrtProgram() { InstallRuntimeFaultHandler(); }

    Shader::IR::IREmitter Ir(size_t block = 0) { return builder.At(block); }
    Shader::IR::U32 Imm(u32 value) { return Shader::IR::IREmitter::Imm32(value); }

    /// The pointer held in user-data registers reg and reg + 1.
    Shader::IR::Value Root(u32 reg, size_t block = 0) {
        auto ir = Ir(block);
        return ir.CompositeConstruct(ir.GetUserData(static_cast<Shader::IR::ScalarReg>(reg)),
                                     ir.GetUserData(static_cast<Shader::IR::ScalarReg>(reg + 1)));
    }
    Shader::IR::Inst* Read(const Shader::IR::Value& pointer, const Shader::IR::U32& offset,
                           size_t block = 0) {
        return Ir(block).ReadConst(pointer, offset).InstValue();
    }
    Shader::IR::Inst* Read(const Shader::IR::Value& pointer, u32 offset, size_t block = 0) {
        return Read(pointer, Imm(offset), block);
    }
    /// The pointer stored at dwords k and k + 1 of the table behind pointer.
    Shader::IR::Value Child(const Shader::IR::Value& pointer, u32 k) {
        auto ir = Ir();
        const Shader::IR::U32 low = ir.ReadConst(pointer, Imm(k));
        const Shader::IR::U32 high = ir.ReadConst(pointer, Imm(k + 1));
        return ir.CompositeConstruct(low, high);
    }

    void SetPointer(u32 reg, const void* pointer, u32 high_bits = 0) {
        const auto address = reinterpret_cast<std::uint64_t>(pointer);
        user_data[reg] = static_cast<u32>(address);
        user_data[reg + 1] = static_cast<u32>(address >> 32) | high_bits;
        info().user_data = user_data;
    }

    /// Flattens (which runs the walker once) with the user data as set.
    void Flatten() {
        info().user_data = user_data;
        Shader::Optimization::FlattenExtendedUserdataPass(builder.program);
    }
    void Refresh() {
        info().user_data = user_data;
        info().RefreshFlatBuf();
    }

    static u16 Offset(const Shader::IR::Inst* read) {
        return Shader::Optimization::GetFlatbufOffset(read);
    }
    u32 Flat(const Shader::IR::Inst* read) {
        const u16 offset = Offset(read);
        EXPECT_NE(offset, 0) << "the read was not flattened";
        return info().flattened_ud_buf.at(offset);
    }

    Shader::Info& info() { return builder.info; }

    ProgramBuilder builder{1};
    std::array<u32, 16> user_data{};
};

/// A table of words i + base.
template <size_t N>
std::array<u32, N> Table(u32 base) {
    std::array<u32, N> table{};
    for (size_t i = 0; i < N; ++i) {
        table[i] = base + static_cast<u32>(i);
    }
    return table;
}

/// Stores a pointer into two dwords of a table.
inline void StorePointer(u32* at, const void* pointer, u32 high_bits = 0) {
    const auto address = reinterpret_cast<std::uint64_t>(pointer);
    at[0] = static_cast<u32>(address);
    at[1] = static_cast<u32>(address >> 32) | high_bits;
}

} // namespace QmTest
