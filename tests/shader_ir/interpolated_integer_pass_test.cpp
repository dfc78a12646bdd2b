#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace Shader::IR;
using QmTest::Ssa;

/// Runs the pass and returns what it printed.
std::string Nudge(QmTest::ProgramBuilder& b) {
    ::testing::internal::CaptureStdout();
    b.Run(Shader::Optimization::InterpolatedIntegerPass, Ssa::After);
    return ::testing::internal::GetCapturedStdout();
}

// The only test of this file that changes shaders: the process-wide count of
// printed lines starts here.
TEST(InterpolatedIntegerPass, ParametersAreNudgedAndTheFirst32ShadersPrinted) {
    QmTest::ProgramBuilder b{1};
    b.info.pgm_hash = 0x1234;
    IREmitter ir = b.At(0);
    const F32 param = ir.GetAttribute(Attribute::Param0 + 3);
    ir.SetVirtualReg(VirtualReg{0, Type::F32}, ir.FPTrunc(param));
    ir.SetVirtualReg(VirtualReg{1, Type::U32}, ir.ConvertFToU(32, param));
    ir.SetVirtualReg(VirtualReg{2, Type::F32}, ir.FPFloor(ir.GetAttribute(Attribute::Position0)));
    ir.SetVirtualReg(VirtualReg{3, Type::F32}, ir.FPCeil(param));
    EXPECT_EQ(Nudge(b), "Shader: interpolated integer fix, 2 truncations in 0000000000001234\n");
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetAttribute Param3, #0, #0
  %1 = FPMul32 %0, #1.0000153f
  %2 = FPTrunc32 %1
  SetVirtualRegister r0.F32, %2
  %3 = FPMul32 %0, #1.0000153f
  %4 = ConvertU32F32 %3
  SetVirtualRegister r1.U32, %4
  %5 = GetAttribute Position0, #0, #0
  %6 = FPFloor32 %5
  SetVirtualRegister r2.F32, %6
  %7 = FPCeil32 %0
  SetVirtualRegister r3.F32, %7
)");

    // A shader the pass does not change neither prints nor counts.
    QmTest::ProgramBuilder unchanged{1};
    IREmitter other = unchanged.At(0);
    const F32 position = other.GetAttribute(Attribute::Position0);
    other.SetVirtualReg(VirtualReg{0, Type::F32}, other.FPTrunc(position));
    EXPECT_EQ(Nudge(unchanged), "");

    // 31 more changed shaders print, the 33rd and later do not.
    std::string printed;
    for (int i = 0; i < 40; ++i) {
        QmTest::ProgramBuilder next{1};
        IREmitter e = next.At(0);
        e.SetVirtualReg(VirtualReg{0, Type::F32}, e.FPTrunc(e.GetAttribute(Attribute::Param0)));
        printed += Nudge(next);
    }
    size_t lines = 0;
    for (const char ch : printed) {
        lines += ch == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lines, 31u);
}

} // namespace
