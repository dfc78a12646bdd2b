#include "fixture_model.h"

#include <fstream>

#include "common/types.h"
#include "support/spirv_tools.h"

#include "host_shaders/model_pass_comp.h"

namespace ProviderTest {

namespace {

// model_11 of the row-guard contract: %4 "main" over %17 (global id) and
// %25, row count %95 = 480, entry block %5 branching to the body.
const char* const kModel11 = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %4 "main" %17 %25
               OpExecutionMode %4 LocalSize 64 1 1
               OpDecorate %17 BuiltIn GlobalInvocationId
               OpDecorate %23 Block
               OpMemberDecorate %23 0 Offset 0
               OpDecorate %22 ArrayStride 4
               OpDecorate %25 DescriptorSet 2
               OpDecorate %25 Binding 0
          %2 = OpTypeVoid
          %3 = OpTypeFunction %2
          %6 = OpTypeInt 32 0
         %15 = OpTypeVector %6 3
         %16 = OpTypePointer Input %15
         %17 = OpVariable %16 Input
         %93 = OpTypeBool
         %95 = OpConstant %6 480
         %30 = OpConstant %6 0
         %99 = OpConstant %6 7
         %22 = OpTypeRuntimeArray %6
         %23 = OpTypeStruct %22
         %24 = OpTypePointer StorageBuffer %23
         %25 = OpVariable %24 StorageBuffer
         %26 = OpTypePointer StorageBuffer %6
          %4 = OpFunction %2 None %3
          %5 = OpLabel
               OpBranch %40
         %40 = OpLabel
         %41 = OpLoad %15 %17
         %42 = OpCompositeExtract %6 %41 0
         %43 = OpAccessChain %26 %25 %30 %42
               OpStore %43 %42
               OpReturn
               OpFunctionEnd
)";

// The 4.1.1 pre pass of the quad-bounds contract: %71/%72 the global x and
// y, %80 the bounds from push constants, %83/%85 the checks, a quad swap.
const char* const kPrepass411 = R"(
               OpCapability Shader
               OpCapability GroupNonUniform
               OpCapability GroupNonUniformQuad
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %4 "main" %60 %65 %66
               OpExecutionMode %4 LocalSize 256 1 1
               OpDecorate %60 BuiltIn GlobalInvocationId
               OpDecorate %63 Block
               OpMemberDecorate %63 0 Offset 0
               OpDecorate %64 ArrayStride 4
               OpDecorate %67 Block
               OpMemberDecorate %67 0 Offset 0
               OpDecorate %66 DescriptorSet 2
               OpDecorate %66 Binding 0
          %2 = OpTypeVoid
          %3 = OpTypeFunction %2
          %6 = OpTypeInt 32 0
          %7 = OpTypeVector %6 2
          %8 = OpTypeVector %6 3
          %9 = OpTypeBool
         %10 = OpTypePointer Input %8
         %60 = OpVariable %10 Input
         %63 = OpTypeStruct %7
         %11 = OpTypePointer PushConstant %63
         %65 = OpVariable %11 PushConstant
         %12 = OpTypePointer PushConstant %7
         %64 = OpTypeRuntimeArray %6
         %67 = OpTypeStruct %64
         %13 = OpTypePointer StorageBuffer %67
         %66 = OpVariable %13 StorageBuffer
         %14 = OpTypePointer StorageBuffer %6
         %20 = OpConstant %6 0
         %21 = OpConstant %6 3
          %4 = OpFunction %2 None %3
          %5 = OpLabel
         %70 = OpLoad %8 %60
         %71 = OpCompositeExtract %6 %70 0
         %72 = OpCompositeExtract %6 %70 1
         %73 = OpAccessChain %12 %65 %20
         %80 = OpLoad %7 %73
         %81 = OpCompositeExtract %6 %80 0
         %84 = OpCompositeExtract %6 %80 1
         %83 = OpULessThan %9 %71 %81
         %85 = OpULessThan %9 %72 %84
         %86 = OpLogicalAnd %9 %83 %85
         %87 = OpGroupNonUniformQuadSwap %6 %21 %71 %20
               OpSelectionMerge %91 None
               OpBranchConditional %86 %90 %91
         %90 = OpLabel
         %92 = OpAccessChain %14 %66 %20 %71
               OpStore %92 %87
               OpBranch %91
         %91 = OpLabel
               OpReturn
               OpFunctionEnd
)";

bool WriteBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out{path, std::ios::binary};
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

std::string Name(int n, bool portable) {
    return std::string{"pass-"} + (n < 10 ? "0" : "") + std::to_string(n) +
           (portable ? ".portable.spv" : ".spv");
}

} // namespace

std::string WriteFixtureModel(const std::filesystem::path& root, const std::string& sizeClass,
                              const std::string& preset, uint64_t weightBytes) {
    const SpirvTest::Assembled model11 = SpirvTest::Assemble(kModel11);
    if (model11.words.empty()) {
        return "model_11 does not assemble: " + model11.output;
    }
    const std::filesystem::path dir = root / "general" / sizeClass / preset;
    for (int n = 0; n <= 14; ++n) {
        for (bool portable : {false, true}) {
            const bool ok = n == 12 ? WriteBytes(dir / Name(n, portable), model11.words.data(),
                                                 model11.words.size() * 4)
                                    : WriteBytes(dir / Name(n, portable), MODEL_PASS_COMP,
                                                 sizeof MODEL_PASS_COMP);
            if (!ok) {
                return "cannot write " + (dir / Name(n, portable)).string();
            }
        }
    }
    for (const char* space : {"nonlinear", "srgb", "pq"}) {
        for (int n : {1, 14}) {
            for (bool portable : {false, true}) {
                const auto path = root / "colors" / sizeClass / preset / space / Name(n, portable);
                if (!WriteBytes(path, MODEL_PASS_COMP, sizeof MODEL_PASS_COMP)) {
                    return "cannot write " + path.string();
                }
            }
        }
    }
    std::vector<unsigned char> initializers(kFixtureInitializerBytes);
    for (std::size_t i = 0; i < initializers.size(); ++i) {
        initializers[i] = static_cast<unsigned char>(i * 7);
    }
    std::vector<unsigned char> weights(weightBytes);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        weights[i] = static_cast<unsigned char>(255 - i);
    }
    if (!WriteBytes(dir / "initializers.bin", initializers.data(), initializers.size()) ||
        !WriteBytes(dir / "weights.bin", weights.data(), weights.size())) {
        return "cannot write the model's data";
    }
    return {};
}

std::string WriteFixtureModel411(const std::filesystem::path& root, const std::string& sizeClass,
                                 const std::string& preset) {
    const SpirvTest::Assembled pre = SpirvTest::Assemble(kPrepass411);
    if (pre.words.empty()) {
        return "4.1.1 pre pass does not assemble: " + pre.output;
    }
    const std::filesystem::path base = root / "fsr411";
    const std::filesystem::path dir = base / "general" / sizeClass / preset;
    const auto write = [&](const std::filesystem::path& path, int n) {
        return n == 1 ? WriteBytes(path, pre.words.data(), pre.words.size() * 4)
                      : WriteBytes(path, MODEL_PASS_COMP, sizeof MODEL_PASS_COMP);
    };
    for (int n = 0; n <= 27; ++n) {
        if (!write(dir / Name(n, false), n)) {
            return "cannot write " + (dir / Name(n, false)).string();
        }
    }
    for (const char* space : {"nonlinear", "srgb", "pq"}) {
        for (int n : {1, 27}) {
            if (!write(base / "colors" / sizeClass / preset / space / Name(n, false), n)) {
                return "cannot write a colour variant";
            }
        }
    }
    std::vector<unsigned char> initializers(kFixtureInitializerBytes, 0x5A);
    if (!WriteBytes(dir / "initializers.bin", initializers.data(), initializers.size())) {
        return "cannot write the model's data";
    }
    return {};
}

} // namespace ProviderTest
