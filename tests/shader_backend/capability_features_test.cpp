// Every capability a module can declare needs its device feature: each is
// enabled by device creation on a device that reports it.

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_builder.h"
#include "renderer_vulkan/fake_device.h"
#include "support/spirv_tools.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_device_plan.h"

namespace {

using namespace Shader;
using IR::Attribute;
using QmTest::ProgramBuilder;

using Setup = std::function<void(ProgramBuilder&, Profile&)>;

// Marks the attribute as read by setting its entry in the builder's info. No instruction is added,
// so in these tests the emitter learns of the access from this table alone.
void Load(ProgramBuilder& b, Attribute attribute) {
    b.info.loads[static_cast<size_t>(attribute)] = 1;
}
// The counterpart for writes. It fills a separate table, so an attribute marked here does not
// count as loaded, and a stage that does both has to call both helpers.
void Store(ProgramBuilder& b, Attribute attribute) {
    b.info.stores[static_cast<size_t>(attribute)] = 1;
}

// Builds a 32-bit float image descriptor of the given type and flags it as both written and
// atomic, so that the module treats it as a storage image and not just as a sampled one.
ImageResource WrittenImage(AmdGpu::ImageType type) {
    ImageResource image = QmTest::InlineImage(type, AmdGpu::DataFormat::Format32,
                                              AmdGpu::NumberFormat::Float);
    image.is_written = true;
    image.is_atomic = true;
    return image;
}

/// Programs that between them declare every capability the back end knows.
std::vector<std::tuple<HwStage, SwStage, Setup>> Programs() {
    // Each tuple holds the hardware stage, the software stage and a setup that edits a fresh
    // builder and profile. Two tuples share HwStage::Vs and differ only in the software stage,
    // vertex or tessellation evaluation. A new capability in the table of the test needs a setup
    // here that triggers it, or the last loop of the test fails.
    return {
        {HwStage::Cs, SwStage::Compute,
         [](ProgramBuilder& b, Profile& p) {
             b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
             b.info.uses_fp16 = b.info.uses_fp64 = true;
             b.info.has_storage_images = b.info.has_image_gather = true;
             // A multisampled storage image is what calls for StorageImageMultisample in SPIR-V; a
             // single-sampled type here would leave that table entry undeclared.
             b.info.images.push_back(WrittenImage(AmdGpu::ImageType::Color2DMsaa));
             b.info.uses_buffer_atomic_float_min_max = true;
             b.info.uses_lane_id = b.info.uses_group_quad = b.info.uses_group_shuffle = true;
             b.info.uses_group_ballot = b.info.uses_shader_clock = true;
             b.info.uses_buffer_int64_atomics = b.info.uses_shared_int64_atomics = true;
             b.info.shared_types = 2 | 4;
             b.runtime_info.hw_info.cs_info.shared_memory_size = 1024;
             b.info.uses_dma = true;
             // Two buffers of different element width go in, 64-bit for the page table and 32-bit
             // for the fault buffer, to go with uses_dma above.
             b.AddBuffer(IR::Type::U64, true, BufferType::BdaPagetable);
             b.AddBuffer(IR::Type::U32, true, BufferType::FaultBuffer);
             b.runtime_info.fp_round_mode32 = 3;
             // The support switches belong to the profile, while the modes and uses belong to the
             // builder. Both sides are set here. The profile is this program's own copy, so the
             // switches do not carry over to the other stages.
             p.support_image_load_store_lod = 1;
             p.support_explicit_workgroup_layout = 1;
             p.support_fp32_denorm_flush = p.support_fp32_round_to_zero = 1;
             p.support_fp16_denorm_preserve = p.support_fp64_denorm_preserve = 1;
             b.runtime_info.fp_denorm_mode64 = 3;
         }},
        {HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder& b, Profile&) {
             for (const Attribute a : {Attribute::RenderTargetIndex, Attribute::ViewportIndex,
                                       Attribute::ClipDistance, Attribute::CullDistance,
                                       Attribute::PointSize}) {
                 Store(b, a);
             }
             // The BaseVertex built-in is what needs DrawParameters in SPIR-V.
             Load(b, Attribute::BaseVertex);
         }},
        {HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, Profile& p) {
             p.support_fragment_barycentric = 1;
             b.info.has_discard = true;
             // Reading the sample index needs SampleRateShading in SPIR-V, and the stencil
             // reference written below needs StencilExportEXT.
             Load(b, Attribute::SampleIndex);
             Load(b, Attribute::RenderTargetIndex);
             Load(b, Attribute::BaryCoordSmoothSample);
             Store(b, Attribute::StencilRef);
         }},
        {HwStage::Gs, SwStage::Geometry,
         [](ProgramBuilder& b, Profile&) {
             auto& gs = b.runtime_info.hw_info.gs_info;
             gs.in_primitive = 4;
             gs.out_primitive[0] = 2;
             gs.output_vertices = 3;
             gs.num_invocations = 1;
             // The viewport index is written from the geometry stage as well as from the vertex
             // stage, because SPIR-V has different capabilities for the two: MultiViewport goes
             // with geometry, ShaderViewportIndex with the stages before it.
             Store(b, Attribute::ViewportIndex);
             Store(b, Attribute::PointSize);
         }},
        {HwStage::Hs, SwStage::TessellationControl,
         [](ProgramBuilder& b, Profile&) {
             b.runtime_info.sw_info.tcs_info.num_output_cp = 3;
         }},
        {HwStage::Vs, SwStage::TessellationEval,
         [](ProgramBuilder& b, Profile&) { Store(b, Attribute::RenderTargetIndex); }},
    };
}

/// A device that reports every feature device creation may enable.
Vulkan::DeviceDescription FullDevice() {
    Vulkan::DeviceDescription d = Vulkan::BaseDeviceDescription(0x1002);
    // The extensions are listed apart from the feature bits because the plan's flags are checked
    // as well as the bits. ShaderClockKHR, for example, counts as enabled only if
    // flags.shader_clock and shaderSubgroupClock are both set. The stencil export and the
    // load/store LOD extensions have no feature structure, so their flag is the whole check.
    for (const char* name : {"VK_KHR_shader_clock", "VK_EXT_shader_atomic_float2",
                             "VK_KHR_workgroup_memory_explicit_layout",
                             "VK_EXT_shader_stencil_export", "VK_KHR_fragment_shader_barycentric",
                             "VK_AMD_shader_image_load_store_lod"}) {
        d.extensions.emplace_back(name);
    }
    // References into d, so the assignments below change the description that is returned. A bit
    // left out here would make the matching table entry false and fail the test if a program
    // declares that capability.
    auto& r = d.reported;
    auto& f = r.features;
    f.geometryShader = f.tessellationShader = f.sampleRateShading = f.multiViewport = VK_TRUE;
    f.shaderImageGatherExtended = f.shaderStorageImageExtendedFormats = VK_TRUE;
    f.shaderStorageImageMultisample = f.shaderStorageImageReadWithoutFormat = VK_TRUE;
    f.shaderStorageImageWriteWithoutFormat = f.shaderClipDistance = VK_TRUE;
    f.shaderCullDistance = f.shaderFloat64 = f.shaderInt64 = f.shaderInt16 = VK_TRUE;
    f.shaderTessellationAndGeometryPointSize = VK_TRUE;
    r.vk11.storageBuffer16BitAccess = r.vk11.shaderDrawParameters = VK_TRUE;
    auto& v12 = r.vk12;
    v12.storageBuffer8BitAccess = v12.shaderBufferInt64Atomics = VK_TRUE;
    v12.shaderSharedInt64Atomics = v12.shaderFloat16 = v12.shaderInt8 = VK_TRUE;
    v12.bufferDeviceAddress = v12.shaderOutputLayer = v12.shaderOutputViewportIndex = VK_TRUE;
    r.vk13.shaderDemoteToHelperInvocation = VK_TRUE;
    r.atomic_float2.shaderBufferFloat32AtomicMinMax = VK_TRUE;
    r.atomic_float2.shaderImageFloat32AtomicMinMax = VK_TRUE;
    r.workgroup_layout.workgroupMemoryExplicitLayout = VK_TRUE;
    r.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess = VK_TRUE;
    r.shader_clock.shaderSubgroupClock = VK_TRUE;
    r.fragment_shader_barycentric.fragmentShaderBarycentric = VK_TRUE;
    return d;
}

TEST(CapabilityFeatures, DeviceCreationEnablesTheFeatureOfEveryCapability) {
    const Vulkan::DeviceDescription device = FullDevice();
    // The plan is made first because its flags are an input to BuildEnabledFeatures. The assertion
    // that follows stops the test if planning failed, since everything after it reads those flags.
    const Vulkan::DevicePlan plan = Vulkan::PlanDevice(device, {}, {});
    ASSERT_FALSE(plan.missing_extension || plan.missing_feature || plan.failure);
    Vulkan::EnabledFeatures on;
    Vulkan::BuildEnabledFeatures(on, device.reported, plan.flags);
    const auto& f = on.features2.features;
    const auto& flags = plan.flags;
    const bool vulkan13 = device.api_version >= VK_API_VERSION_1_3;

    // Capability -> whether what it needs is enabled. The float-control,
    // subgroup and query capabilities rest on properties, not features.
    const std::map<std::string, bool> needs = {
        {"Shader", true},
        {"Image1D", true},
        {"Sampled1D", true},
        {"ImageQuery", true},
        {"Int8", on.vk12.shaderInt8 != 0},
        {"Int16", f.shaderInt16 != 0},
        {"Int64", f.shaderInt64 != 0},
        {"StorageBuffer8BitAccess", on.vk12.storageBuffer8BitAccess != 0},
        {"StorageBuffer16BitAccess", on.vk11.storageBuffer16BitAccess != 0},
        {"Float16", on.vk12.shaderFloat16 != 0},
        {"Float64", f.shaderFloat64 != 0},
        {"StorageImageExtendedFormats", f.shaderStorageImageExtendedFormats != 0},
        // Vulkan 1.3 allows both with a format that supports the access.
        {"StorageImageReadWithoutFormat", f.shaderStorageImageReadWithoutFormat != 0 || vulkan13},
        {"StorageImageWriteWithoutFormat",
         f.shaderStorageImageWriteWithoutFormat != 0 || vulkan13},
        {"StorageImageMultisample", f.shaderStorageImageMultisample != 0},
        {"ImageReadWriteLodAMD", flags.image_load_store_lod},
        {"ImageGatherExtended", f.shaderImageGatherExtended != 0},
        {"AtomicFloat32MinMaxEXT",
         flags.shader_atomic_float2 && on.atomic_float2.shaderBufferFloat32AtomicMinMax != 0},
        {"GroupNonUniform", true},
        {"GroupNonUniformQuad", true},
        {"GroupNonUniformShuffle", true},
        {"GroupNonUniformBallot", true},
        {"ShaderClockKHR", flags.shader_clock && on.shader_clock.shaderSubgroupClock != 0},
        {"Geometry", f.geometryShader != 0},
        {"DrawParameters", on.vk11.shaderDrawParameters != 0},
        {"FragmentBarycentricKHR",
         flags.fragment_shader_barycentric &&
             on.fragment_shader_barycentric.fragmentShaderBarycentric != 0},
        {"InterpolationFunction", true},
        {"SampleRateShading", f.sampleRateShading != 0},
        {"StencilExportEXT", flags.shader_stencil_export},
        {"Tessellation", f.tessellationShader != 0},
        {"ShaderLayer", on.vk12.shaderOutputLayer != 0},
        {"ShaderViewportIndex", on.vk12.shaderOutputViewportIndex != 0},
        {"MultiViewport", f.multiViewport != 0},
        {"PhysicalStorageBufferAddresses", on.vk12.bufferDeviceAddress != 0},
        {"WorkgroupMemoryExplicitLayoutKHR",
         flags.workgroup_memory_explicit_layout &&
             on.workgroup_layout.workgroupMemoryExplicitLayout != 0},
        {"WorkgroupMemoryExplicitLayout16BitAccessKHR",
         on.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess != 0},
        {"Int64Atomics",
         on.vk12.shaderBufferInt64Atomics != 0 && on.vk12.shaderSharedInt64Atomics != 0},
        {"DemoteToHelperInvocation", on.vk13.shaderDemoteToHelperInvocation != 0},
        {"ClipDistance", f.shaderClipDistance != 0},
        {"CullDistance", f.shaderCullDistance != 0},
        {"DenormFlushToZero", true},
        {"DenormPreserve", true},
        {"RoundingModeRTZ", true},
        {"SignedZeroInfNanPreserve", true},
    };

    // A set, because several stages declare the same capability, such as Shader; each name is then
    // checked once.
    std::set<std::string> declared;
    for (const auto& [stage, l_stage, setup] : Programs()) {
        // Builder and profile are created anew in each round, so no setup sees what an earlier one
        // changed.
        ProgramBuilder b{stage, l_stage};
        Profile profile = QmTest::LavapipeLikeProfile();
        setup(b, profile);
        // The body is one empty block and a return. Whatever is declared beyond that comes from
        // the info, runtime info and profile that the setup filled in, not from instructions.
        IR::Block* const block = b.NewBlock();
        b.Block(block);
        b.Return();
        const auto words = b.Emit(profile);
        const auto valid = SpirvTest::Validate(words);
        // A failed validation is reported without ending the test, so the remaining stages still
        // add their capabilities.
        EXPECT_EQ(valid.exit_code, 0) << valid.output;
        const std::string text = SpirvTest::Disassemble(words, false).output;
        // Captures the name after the opcode: "OpCapability Int64" adds "Int64" to the set. The
        // regex has to outlive the iterator, which keeps a pointer to it, and the insertion copies
        // the match into a string of its own, so the set does not depend on text.
        static const std::regex kCapability{"OpCapability (\\w+)"};
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kCapability);
             it != std::sregex_iterator(); ++it) {
            declared.insert((*it)[1]);
        }
    }
    for (const std::string& capability : declared) {
        const auto it = needs.find(capability);
        // This has to be an assertion that stops the test, because the next line dereferences the
        // iterator. A capability newly declared by the back end ends up here until the table gets
        // an entry for it.
        ASSERT_NE(it, needs.end()) << capability << " has no entry in the table";
        EXPECT_TRUE(it->second) << capability << ": its feature is not enabled";
    }
    // The geometry program writes the point size, which needs a feature of its own.
    EXPECT_NE(f.shaderTessellationAndGeometryPointSize, 0u);
    // Every entry of the table was reached by the programs above.
    for (const auto& [capability, enabled] : needs) {
        // The reverse check keeps the table from holding entries that were never exercised: an
        // entry whose value is true still fails if no program declared it.
        EXPECT_TRUE(declared.contains(capability)) << capability << " was never declared";
    }
}

} // namespace
