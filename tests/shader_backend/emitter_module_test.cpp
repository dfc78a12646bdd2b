// The emitters' modules checked with spirv-val and read back with spirv-dis:
// the paths of devices unlike the test device (faked profiles with the AMD
// extensions, float atomics, image level-of-detail access, explicit shared
// layouts and the shader clock), the instruction shapes the device cannot
// show, and the reports that fail a shader.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using QmTest::ExpectText;
using QmTest::ProgramBuilder;
using QmTest::ValidText;

IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}

void ExpectLines(const std::string& text, std::initializer_list<const char*> present,
                 std::initializer_list<const char*> absent = {}) {
    ExpectText(text, std::span<const char* const>(present.begin(), present.size()),
               std::span<const char* const>(absent.begin(), absent.size()));
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

/// A compute program storing the u32 that `body` makes to buffer 0.
template <typename Body>
std::string ComputeText(const Profile& profile, Body&& body) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        ir.StoreBufferU32(1, Imm(out), Imm(0), body(ir), {});
    });
    return ValidText(b.Emit(profile));
}

Profile AmdProfile() {
    Profile p = QmTest::LavapipeLikeProfile();
    p.support_trinary_minmax = 1;
    p.support_gcn_shader = 1;
    return p;
}

TEST(EmitterModules, TrinaryInstructionsWithTheAmdExtension) {
    const auto body = [](IREmitter& ir) {
        const IR::U32 a{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
        const IR::U32 b{ir.IAdd(a, Imm(3))};
        const IR::F32 f{ir.ConvertUToF(32, 32, a)};
        const IR::F32 g{ir.FPMedTri(f, ir.FPMinTri(f, f, f), ir.FPMaxTri(f, f, f))};
        return ir.IAdd(ir.IAdd(ir.SMinTri(a, b, a), ir.UMaxTri(a, b, a)),
                       ir.IAdd(ir.SMedTri(a, b, b), ir.ConvertFToU(32, g)));
    };
    const std::string amd = ComputeText(AmdProfile(), body);
    ExpectLines(amd, {"OpExtInstImport \"SPV_AMD_shader_trinary_minmax\"", "SMin3AMD", "UMax3AMD",
                      "SMid3AMD", "FMid3AMD", "FMin3AMD", "FMax3AMD"});
    const std::string plain = ComputeText(QmTest::LavapipeLikeProfile(), body);
    ExpectLines(plain, {"SMin", "UMax", "FMax"}, {"SPV_AMD_shader_trinary_minmax", "3AMD"});
}

} // namespace
