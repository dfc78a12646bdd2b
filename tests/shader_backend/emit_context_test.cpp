// The emit context's declarations: resources and their binding numbers, the
// push-data block and the values read from it, shared memory, storage image
// formats, and the interface variables of every stage. Every module passes
// spirv-val; the forms are checked in spirv-dis text.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_builder.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/backend/spirv/spirv_resources.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/motion_vectors.h"
#include "support/spirv_tools.h"
#include "video_core/amdgpu/resource.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using QmTest::ProgramBuilder;

using QmTest::ExpectText;
using QmTest::InlineImage;
using QmTest::ValidText;

// The array behind an initializer list lives until the end of the caller's full expression, so the
// span is valid for this call but must not be kept.
void ExpectLines(const std::string& text, std::initializer_list<const char*> lines) {
    ExpectText(text, std::span<const char* const>(lines.begin(), lines.size()));
}

// Relies on the Param attributes being consecutive values: Param(30) is Param0 + 30. The range of
// n is not checked here.
Attribute Param(u32 n) {
    return static_cast<Attribute>(static_cast<u64>(Attribute::Param0) + n);
}

// One Bindings object goes through both Emit calls and each moves it on, so the two stages use one
// descriptor set without sharing a number. The order of the calls decides the numbers checked
// below.
TEST(EmitContext, BindingsContinueAcrossTheStagesOfAPipeline) {
    Backend::Bindings bindings;
    // The fragment stage, compiled first: two buffers, a three-level image in
    // mip fall-back mode (one descriptor per level) and a sampler.
    ProgramBuilder fs{HwStage::Fs, SwStage::Fragment};
    fs.AddBuffer(IR::Type::U32, false);
    fs.AddBuffer(IR::Type::F32, true);
    // The last argument is the last mip level, so 2 gives levels 0 to 2. In fall-back mode they
    // take bindings 2, 3 and 4, which is why the sampler lands on 5.
    ImageResource image = InlineImage(AmdGpu::ImageType::Color2D,
                                      AmdGpu::DataFormat::Format8_8_8_8,
                                      AmdGpu::NumberFormat::Unorm, 2);
    image.mip_fallback = 1;
    fs.info.images.push_back(image);
    fs.info.samplers.emplace_back();
    IR::Block* const fs_block = fs.NewBlock();
    fs.Block(fs_block);
    fs.Return();
    const std::string fs_text = ValidText(fs.Emit(QmTest::LavapipeLikeProfile(), bindings));
    // Numbers are given to the buffers first, then the image, then the sampler. The first buffer
    // is not written, so it carries NonWritable.
    ExpectLines(fs_text, {"OpDecorate %ssbo_1 Binding 0", "OpDecorate %ssbo_2 Binding 1",
                          "OpDecorate %fs_img0 Binding 2", "OpDecorate %fs_samp0 Binding 5",
                          "OpDecorate %ssbo_1 NonWritable", "%fs_img0 = OpVariable"});
    EXPECT_NE(fs_text.find("OpTypeArray"), std::string::npos);
    // The fields are the next binding (2 buffers + 3 levels + 1 sampler = 6), the number of
    // buffers so far and the next user-data slot.
    EXPECT_EQ(bindings, (Backend::Bindings{6, 2, 0}));

    // The vertex stage continues where the fragment stage ended.
    ProgramBuilder vs{HwStage::Vs, SwStage::Vertex};
    vs.AddBuffer(IR::Type::U32, false);
    IR::Block* const vs_block = vs.NewBlock();
    vs.Block(vs_block);
    vs.Return();
    const std::string vs_text = ValidText(vs.Emit(QmTest::LavapipeLikeProfile(), bindings));
    // The buffer names follow the running buffer count as well: after two buffers in the fragment
    // stage this one is ssbo_3.
    ExpectLines(vs_text, {"OpDecorate %ssbo_3 Binding 6", "OpDecorate %ssbo_3 DescriptorSet 0"});
    EXPECT_EQ(bindings, (Backend::Bindings{7, 3, 0}));
}

TEST(EmitContext, OneBufferReadAsTwoTypesHasTwoViewsOnOneBinding) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    // Both types are four bytes wide, so an index means the same place in either view and one
    // dword offset serves both.
    const u32 buffer = b.AddBuffer(IR::Type::U32 | IR::Type::F32, false);
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        const IR::Value u = ir.LoadBufferU32(1, IREmitter::Imm32(buffer), IREmitter::Imm32(10u), {});
        const IR::Value f = ir.LoadBufferF32(1, IREmitter::Imm32(buffer), IREmitter::Imm32(10u), {});
        (void)u;
        (void)f;
    });
    const std::string text = ValidText(b.Emit());
    // Both views add the one dword offset.
    const std::regex dword_off{"OpIAdd %u32_id %u32_id_10 %buf0_dword_off"};
    // There must be exactly two additions, one for each load. Fewer would mean that one view reads
    // without the buffer's offset.
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), dword_off),
                            std::sregex_iterator()),
              2)
        << text;
    // The two variables have the same name, which the disassembler tells apart with the suffix _0.
    // Both must sit on binding 0.
    const std::regex binding{"OpDecorate %ssbo_1(_0)? Binding 0"};
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), binding),
                            std::sregex_iterator()),
              2)
        << text;
}

TEST(EmitContext, BufferOffsetsAndUserDataComeFromThePushData) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    // Offsets are one byte each, 16 to a four-component member, so 18 buffers need a second
    // member. Buffer 17 is byte 17 - 16 = 1 there, which is bits 8 to 15 of the first component.
    for (int i = 0; i < 18; ++i) {
        b.AddBuffer(IR::Type::U32, false);
    }
    QmTest::BuildCompute(b, [](IREmitter& ir) {
        // From slot 3 on, the three registers take slots 3, 4 and 5. Four slots fill a member and
        // slot 0 is in member 4, so slot 5 is component 1 of member 5.
        for (const u32 reg : {0u, 2u, 5u}) {
            (void)ir.GetUserData(static_cast<IR::ScalarReg>(reg));
        }
    });
    Backend::Bindings bindings{0, 0, 3};
    const std::string text = ValidText(b.Emit(QmTest::LavapipeLikeProfile(), bindings));
    // Buffer 17's byte offset is byte 1 of component 0 of member 9.
    const std::regex offset{
        "%(\\w+) = OpAccessChain %_ptr_PushConstant_u32_id %push_data %u32_id_9 %u32_id_0\n"
        "\\s*%(\\w+) = OpLoad %u32_id %\\1\n"
        "\\s*%buf17_off = OpBitFieldUExtract %u32_id %\\2 %u32_id_8 %u32_id_8"};
    // The back references tie the three instructions together: the load has to use the pointer
    // made just before it, and the extract the word just loaded. Other offsets in the module
    // cannot satisfy the pattern piece by piece.
    EXPECT_TRUE(std::regex_search(text, offset)) << text;
    // Register 5 of a stage whose user data starts at slot 3 is slot 5:
    // component 1 of member 5, "ud_regs1".
    const std::regex user_data{
        "%(\\w+) = OpAccessChain %_ptr_PushConstant_u32_id %push_data %u32_id_5 %u32_id_1\n"
        "\\s*%ud_5 = OpLoad %u32_id %\\1"};
    EXPECT_TRUE(std::regex_search(text, user_data)) << text;
    EXPECT_EQ(bindings, (Backend::Bindings{18, 18, 6}));
}

TEST(EmitContext, SharedMemoryViews) {
    struct Case {
        // A bit set of the types in use: 2 is the 32-bit view and 4 the 64-bit one.
        u8 types;
        // Copied to the profile as the device's support for the explicit workgroup layout.
        u8 explicit_layout;
        std::vector<const char*> lines;
        std::vector<const char*> absent;
    };
    // The array length is the whole area over the element size: (512 + 128) / 4 = 160 dwords or
    // (512 + 128) / 8 = 80 quadwords. The first case has no extension support and must still pass,
    // since a single type has nothing to alias.
    const Case cases[] = {
        // One type: a bare array, sized from the runtime info and the extra bytes.
        {2, 0, {"%shared_mem_u32 = OpVariable", "OpTypeArray %u32_id %u32_id_160"},
         {"Aliased", "WorkgroupMemoryExplicitLayoutKHR"}},
        // More than one: aliased blocks over the same memory.
        {2 | 4, 1,
         {"OpDecorate %shared_mem_u32 Aliased", "OpDecorate %shared_mem_u64 Aliased",
          "OpCapability WorkgroupMemoryExplicitLayoutKHR",
          "OpExtension \"SPV_KHR_workgroup_memory_explicit_layout\"",
          "OpTypeArray %u64_id %u32_id_80"},
         {}},
    };
    for (const Case& c : cases) {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        b.info.shared_types = c.types;
        b.info.extra_shared_memory_size = 128;
        b.runtime_info.hw_info.cs_info.shared_memory_size = 512;
        QmTest::BuildCompute(b, [](IREmitter&) {});
        Profile profile = QmTest::LavapipeLikeProfile();
        profile.support_explicit_workgroup_layout = c.explicit_layout;
        ExpectText(ValidText(b.Emit(profile)), c.lines, c.absent);
    }
    // Blocks of two widths over one area on a device without the explicit
    // layout: the shader is refused, not handed on without the capability.
    {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        b.info.shared_types = 2 | 4;
        b.runtime_info.hw_info.cs_info.shared_memory_size = 512;
        QmTest::BuildCompute(b, [](IREmitter&) {});
        Profile profile = QmTest::LavapipeLikeProfile();
        profile.support_explicit_workgroup_layout = 0;
        EXPECT_THROW(b.Emit(profile), Gcn::UntranslatableShader);
    }
    // Shared memory belongs to compute programs only.
    ProgramBuilder vs{HwStage::Vs, SwStage::Vertex};
    vs.info.shared_types = 2;
    EXPECT_THROW(vs.Emit(), Gcn::UntranslatableShader);
}

TEST(EmitContext, StorageImageFormats) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    struct Case {
        DataFormat data;
        NumberFormat number;
        spv::ImageFormat format;
    };
    // Where SPIR-V has no format for a number type, one with the same layout stands in: 32-bit
    // Unorm becomes R32ui, 16-bit Uscaled becomes R16ui, and Ubnorm is treated as Unorm.
    const Case cases[] = {
        {DataFormat::Format32, NumberFormat::Sint, spv::ImageFormat::R32i},
        {DataFormat::Format32, NumberFormat::Float, spv::ImageFormat::R32f},
        {DataFormat::Format32, NumberFormat::Unorm, spv::ImageFormat::R32ui},
        {DataFormat::Format16, NumberFormat::Uscaled, spv::ImageFormat::R16ui},
        {DataFormat::Format8_8_8_8, NumberFormat::Uint, spv::ImageFormat::Rgba8ui},
        {DataFormat::Format8_8_8_8, NumberFormat::Ubnorm, spv::ImageFormat::Rgba8},
        {DataFormat::Format16_16_16_16, NumberFormat::Unorm, spv::ImageFormat::Rgba16},
        {DataFormat::Format32_32_32_32, NumberFormat::Float, spv::ImageFormat::Rgba32f},
        {DataFormat::Format32_32_32_32, NumberFormat::Uint, spv::ImageFormat::Rgba32ui},
        {DataFormat::Format11_11_10, NumberFormat::Float, spv::ImageFormat::R11fG11fB10f},
    };
    for (const Case& c : cases) {
        const ImageResource image = InlineImage(AmdGpu::ImageType::Color2D, c.data, c.number);
        // An empty Info is enough, because the inline image brings its descriptor along and
        // nothing has to be fetched from user data.
        Info info;
        EXPECT_EQ(Backend::SPIRV::GetFormat(image.GetSharp(info)), c.format)
            << static_cast<u32>(c.data) << " " << static_cast<u32>(c.number);
    }
    // A format the table lacks fails the shader that uses it atomically.
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    ImageResource atomic = InlineImage(AmdGpu::ImageType::Color2D, DataFormat::Format5_6_5,
                                       NumberFormat::Unorm);
    // An atomic image needs a known format in its declaration, unlike the merely written images of
    // the next test, which are declared with the format Unknown.
    atomic.is_atomic = true;
    atomic.is_written = true;
    b.info.images.push_back(atomic);
    QmTest::BuildCompute(b, [](IREmitter&) {});
    // A try block is used in place of EXPECT_THROW so that the message can be compared. If Emit
    // returns, ADD_FAILURE fails the test; an exception of another type leaves the body and
    // googletest reports it.
    try {
        b.Emit();
        ADD_FAILURE() << "no failure";
    } catch (const Gcn::UntranslatableShader& e) {
        EXPECT_STREQ(e.what(),
                     "Unknown storage format data_format=Format5_6_5, num_format=Unorm");
    }
}

TEST(EmitContext, ImageDeclarations) {
    struct Case {
        AmdGpu::ImageType type;
        bool is_array;
        bool is_written;
        AmdGpu::NumberFormat number;
        // After the sampled type and the dimension, the operands of OpTypeImage are depth,
        // arrayed, multisampled, sampled and format. For sampled, 1 is an image used with a
        // sampler and 2 a storage image.
        const char* line;
    };
    using T = AmdGpu::ImageType;
    using N = AmdGpu::NumberFormat;
    // is_written turns the sampled operand from 1 to 2. The component type follows the number
    // format: u32 for Uint, i32 for Sint, f32 for Unorm and Float. A cube is declared as an
    // arrayed 2D image.
    const Case cases[] = {
        {T::Color2D, false, false, N::Unorm, "OpTypeImage %f32_id 2D 0 0 0 1 Unknown"},
        {T::Cube, true, false, N::Float, "OpTypeImage %f32_id 2D 0 1 0 1 Unknown"},
        // Without the array flag an array descriptor is its first layer, as
        // the texture cache views it.
        {T::Color2DArray, false, true, N::Uint, "OpTypeImage %u32_id 2D 0 0 0 2 Unknown"},
        {T::Color2DArray, true, true, N::Uint, "OpTypeImage %u32_id 2D 0 1 0 2 Unknown"},
        {T::Color1DArray, false, false, N::Float, "OpTypeImage %f32_id 1D 0 0 0 1 Unknown"},
        {T::Color1D, false, false, N::Sint, "OpTypeImage %i32_id 1D 0 0 0 1 Unknown"},
        {T::Color3D, false, true, N::Float, "OpTypeImage %f32_id 3D 0 0 0 2 Unknown"},
        {T::Color2DMsaaArray, false, false, N::Unorm, "OpTypeImage %f32_id 2D 0 0 1 1 Unknown"},
    };
    for (const Case& c : cases) {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        ImageResource image = InlineImage(c.type, AmdGpu::DataFormat::Format8_8_8_8, c.number);
        image.is_array = c.is_array;
        image.is_written = c.is_written;
        b.info.images.push_back(image);
        // The resources are put into info by hand here, so this flag has to be kept in step with
        // is_written.
        b.info.has_storage_images = c.is_written;
        QmTest::BuildCompute(b, [](IREmitter&) {});
        const std::string text = ValidText(b.Emit());
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
        EXPECT_NE(text.find("%cs_img0 = OpVariable"), std::string::npos);
    }
    // An arrayed multisampled image has no SPIR-V form here.
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    ImageResource image = InlineImage(T::Color2DMsaaArray, AmdGpu::DataFormat::Format32, N::Float);
    // The same image type passes above as a plain multisampled image when this flag is false.
    image.is_array = true;
    b.info.images.push_back(image);
    QmTest::BuildCompute(b, [](IREmitter&) {});
    EXPECT_THROW(b.Emit(), Gcn::UntranslatableShader);
}

// One stage's interface: the program writes or reads what the case sets up.
struct InterfaceCase {
    // Becomes part of the googletest name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    HwStage stage;
    SwStage l_stage;
    // Called before Emit, with the emitter placed in the program's single block. Builder and
    // profile are passed by reference, so what the case changes in them reaches Emit.
    std::function<void(ProgramBuilder&, IREmitter&, Profile&)> setup;
    std::vector<const char*> lines;
    // Text that must not appear anywhere in the disassembly. A part of a name is enough:
    // fs_in_attr4 rules out the variable and its decorations alike.
    std::vector<const char*> absent;
};

// Each case pairs a setup with the declarations it must lead to. Many are about locations, of
// which a stage has 32, numbered 0 to 31: clip distances passed as an attribute take location 0,
// and the motion data takes 30 and 31, so the parameters can collide with them.
std::vector<InterfaceCase> InterfaceCases() {
    return {
        {"FragmentInputsWithClipDistances", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& fs = b.runtime_info.hw_info.fs_info;
             // Five inputs are announced, but the loop below gives a param_index to four. Reading
             // the fifth has to work without an fs_in_attr4 being declared.
             fs.num_inputs = 5;
             // The clip distances of the stage before come in at location 0, which moves the
             // parameters up by one: param_index 3 is read at location 4.
             fs.clip_plane_discard = 1;
             for (u8 i = 0; i < 4; ++i) {
                 fs.inputs[i].param_index = i;
             }
             b.info.fs_interpolation[1].type = Qualifier::Flat;
             b.info.fs_interpolation[2].type = Qualifier::NoPerspective;
             b.info.fs_interpolation[2].sampling = Qualifier::Centroid;
             b.info.fs_interpolation[3].type = Qualifier::Smooth;
             // The Sample decoration is what requires the SampleRateShading capability in the
             // expected lines.
             b.info.fs_interpolation[3].sampling = Qualifier::Sample;
             b.info.fs_interpolation[0].type = Qualifier::Smooth;
             for (u32 i = 0; i < 5; ++i) {
                 ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Param(i), 0), i % 4);
             }
         },
         {"OpDecorate %fs_in_attr0 Location 1", "OpDecorate %fs_in_attr3 Location 4",
          "OpDecorate %cldist_attr0 Location 0", "OpDecorate %fs_in_attr1 Flat",
          "OpDecorate %fs_in_attr2 NoPerspective", "OpDecorate %fs_in_attr2 Centroid",
          "OpDecorate %fs_in_attr3 Sample", "OpDecorate %frag_color0 Location 0",
          "OpExecutionMode %main OriginUpperLeft", "OpCapability SampleRateShading"},
         {"fs_in_attr4", "DepthReplacing"}},
        {"FragmentPerVertexInputOfTheKhrExtension", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile& profile) {
             // With this support the input is declared as an array of three vectors, one for each
             // vertex of the triangle, and its name gets the suffix _p.
             profile.support_fragment_barycentric = 1;
             auto& fs = b.runtime_info.hw_info.fs_info;
             fs.num_inputs = 1;
             b.info.fs_interpolation[0].type = Qualifier::PerVertex;
             // The second number is the component and the last one the vertex; the AMD case below
             // shows the same 2 as the operand of InterpolateAtVertexAMD.
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Param(0), 1, 2), 0);
         },
         {"%fs_in_attr0_p = OpVariable", "OpDecorate %fs_in_attr0_p PerVertexKHR",
          "OpTypeArray %f32vec4_id %u32_id_3", "OpCapability FragmentBarycentricKHR"},
         {}},
        {"FragmentPerVertexInputOfTheAmdExtension", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile& profile) {
             // Here the input stays a single variable and an extended instruction picks the
             // vertex, so the suffixed array must be absent.
             profile.support_explicit_vertex_parameter = 1;
             auto& fs = b.runtime_info.hw_info.fs_info;
             fs.num_inputs = 1;
             b.info.fs_interpolation[0].type = Qualifier::PerVertex;
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Param(0), 1, 2), 0);
         },
         {"OpDecorate %fs_in_attr0 ExplicitInterpAMD", "InterpolateAtVertexAMD %fs_in_attr0 %u32_id_2",
          "OpExtension \"SPV_AMD_shader_explicit_vertex_parameter\""},
         {"fs_in_attr0_p"}},
        {"FragmentDepthAndDualSource", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             // With dual source blending both outputs are at location 0 and differ in their Index,
             // so target 1 does not get a location of its own.
             b.runtime_info.hw_info.fs_info.dual_source_blend = 1;
             ir.SetAttribute(Attribute::RenderTarget0, IREmitter::Imm32(0.5f), 0);
             ir.SetAttribute(Attribute::RenderTarget1, IREmitter::Imm32(0.25f), 3);
             ir.SetAttribute(Attribute::Depth, IREmitter::Imm32(1.0f), 0);
         },
         {"OpDecorate %frag_color0 Location 0", "OpDecorate %frag_color0 Index 0",
          "OpDecorate %frag_color1 Location 0", "OpDecorate %frag_color1 Index 1",
          "OpExecutionMode %main DepthReplacing", "OpDecorate %gl_FragDepth BuiltIn FragDepth"},
         {}},
        {"FragmentIntegerTargetsAndFragCoord", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& fs = b.runtime_info.hw_info.fs_info;
             // The number type sits in word0 from bit 6 and decides the output variable's
             // component type. The IR writes floats either way, so the declared type has to come
             // from the color buffer.
             fs.color_buffers[0].word0 = 5u << 6; // Sint
             fs.color_buffers[1].word0 = 4u << 6; // Uint
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::FragCoord, 0), 0);
             ir.SetAttribute(Attribute::RenderTarget1, ir.GetAttribute(Attribute::FragCoord, 3), 1);
         },
         {"%frag_color0 = OpVariable %_ptr_Output_i32vec4_id Output",
          "%frag_color1 = OpVariable %_ptr_Output_u32vec4_id Output",
          "OpDecorate %gl_FragCoord BuiltIn FragCoord", "%f32_id_1920 = OpConstant %f32_id 1920"},
         {"ReadClock"}},
        {"FragmentMotionVector", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             // The motion vector goes out at location 7 and is made from two inputs at locations
             // 30 and 31. A shader that uses one of these itself gets no motion vector: the next
             // two cases take location 7 with an output and location 30 with an input.
             b.runtime_info.hw_info.fs_info.motion_output = 1;
             ir.SetAttribute(Attribute::RenderTarget0, IREmitter::Imm32(1.0f), 0);
         },
         {"OpDecorate %motion_vector Location 7", "OpDecorate %motion_in_cur Location 30",
          "OpDecorate %motion_in_prev Location 31", "OpDecorate %gl_FragCoord BuiltIn FragCoord"},
         {}},
        {"FragmentWritingTarget7HasNoMotionVector", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             b.runtime_info.hw_info.fs_info.motion_output = 1;
             ir.SetAttribute(Attribute::RenderTarget7, IREmitter::Imm32(1.0f), 0);
         },
         {"OpDecorate %frag_color7 Location 7"},
         {"motion_vector", "motion_in_cur"}},
        {"FragmentReadingLocation30HasNoMotionVector", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& fs = b.runtime_info.hw_info.fs_info;
             fs.motion_output = 1;
             fs.num_inputs = 1;
             fs.inputs[0].param_index = 30;
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Param(0), 0), 0);
         },
         {"OpDecorate %fs_in_attr0 Location 30"},
         {"motion_vector", "motion_in_cur"}},
        {"VertexClipDistancesAsAttribute", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder&, IREmitter& ir, Profile& profile) {
             // Emulation passes the clip distances on as an ordinary output at location 0 and
             // shifts the parameters up by one. It is the same shift the fragment stage makes with
             // clip_plane_discard, and the two sides have to agree.
             profile.needs_clip_distance_emulation = 1;
             ir.SetAttribute(Param(0), IREmitter::Imm32(1.0f), 0);
             ir.SetAttribute(Param(1), IREmitter::Imm32(2.0f), 1);
             ir.SetAttribute(Attribute::ClipDistance, IREmitter::Imm32(0.5f), 2);
             ir.SetAttribute(Attribute::Position0, IREmitter::Imm32(1.0f), 3);
         },
         {"OpDecorate %cldist_attr0 Location 0", "OpDecorate %out_attr0 Location 1",
          "OpDecorate %out_attr1 Location 2", "OpCapability DrawParameters",
          "OpDecorate %gl_VertexIndex BuiltIn VertexIndex"},
         {"BuiltIn ClipDistance"}},
        // The lane index is an integer built-in: Flat only where the stage
        // interpolates its inputs (a Flat input of a vertex stage is invalid).
        {"VertexLaneIdIsNotFlat", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder&, IREmitter& ir, Profile&) {
             // Attributes take floats, so the integer lane index is passed on as its bits.
             ir.SetAttribute(Param(0), ir.BitCast<IR::F32, IR::U32>(ir.LaneId()), 0);
             ir.SetAttribute(Attribute::Position0, IREmitter::Imm32(1.0f), 3);
         },
         {"OpDecorate %gl_SubgroupInvocationID BuiltIn SubgroupLocalInvocationId"},
         {"OpDecorate %gl_SubgroupInvocationID Flat"}},
        {"FragmentLaneIdIsFlat", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder&, IREmitter& ir, Profile&) {
             ir.SetAttribute(Attribute::RenderTarget0, ir.BitCast<IR::F32, IR::U32>(ir.LaneId()),
                             0);
         },
         {"OpDecorate %gl_SubgroupInvocationID Flat"},
         {}},
        {"VertexClipDistancesAndLayer", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder&, IREmitter& ir, Profile&) {
             // Without emulation the same write goes to the ClipDistance built-in. The
             // capabilities in the expected lines follow from the attributes written here.
             ir.SetAttribute(Attribute::ClipDistance, IREmitter::Imm32(0.5f), 2);
             ir.SetAttribute(Attribute::CullDistance, IREmitter::Imm32(0.5f), 0);
             ir.SetAttribute(Attribute::RenderTargetIndex, IREmitter::Imm32(0.0f), 0);
             ir.SetAttribute(Attribute::ViewportIndex, IREmitter::Imm32(0.0f), 0);
             ir.SetAttribute(Attribute::PointSize, IREmitter::Imm32(2.0f), 0);
         },
         {"OpDecorate %gl_ClipDistance BuiltIn ClipDistance", "OpCapability ShaderLayer",
          "OpCapability ShaderViewportIndex", "OpCapability ClipDistance",
          "OpCapability CullDistance", "OpDecorate %gl_PointSize BuiltIn PointSize"},
         {"cldist_attr0"}},
        {"VertexMotionOutputs", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             b.runtime_info.hw_info.vs_info.motion_output = 1;
             // Parameter 29 is the highest that leaves locations 30 and 31 free, so motion stays
             // on. It brings in the physical addressing model, because data is read through a
             // device address.
             ir.SetAttribute(Param(29), IREmitter::Imm32(1.0f), 0);
         },
         {"OpDecorate %motion_cur Location 30", "OpDecorate %motion_prev Location 31",
          "OpMemoryModel PhysicalStorageBuffer64 GLSL450",
          "OpCapability PhysicalStorageBufferAddresses"},
         {}},
        {"VertexParameter30TurnsMotionOff", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             b.runtime_info.hw_info.vs_info.motion_output = 1;
             // One parameter higher, location 30 is taken. Motion is dropped and the module goes
             // back to logical addressing.
             ir.SetAttribute(Param(30), IREmitter::Imm32(1.0f), 0);
         },
         {"OpDecorate %out_attr30 Location 30", "OpMemoryModel Logical GLSL450"},
         {"motion_cur", "PhysicalStorageBufferAddresses"}},
        {"VertexShiftedParameter29TurnsMotionOff", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder& b, IREmitter& ir, Profile& profile) {
             profile.needs_clip_distance_emulation = 1;
             b.runtime_info.hw_info.vs_info.motion_output = 1;
             // With the shift for the clip distances, 29 + 1 = 30: the collision has to be found
             // on the final location, not on the parameter number.
             ir.SetAttribute(Param(29), IREmitter::Imm32(1.0f), 0);
             ir.SetAttribute(Attribute::ClipDistance, IREmitter::Imm32(1.0f), 0);
         },
         {"OpDecorate %out_attr29 Location 30"},
         {"motion_cur"}},
        {"LocalStageOutputs", HwStage::Ls, SwStage::Vertex,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             // 40 bytes are two and a half vectors of 16, so the expected array is rounded up to
             // 3.
             b.runtime_info.hw_info.ls_info.ls_stride = 40;
             ir.SetAttribute(Param(2), IREmitter::Imm32(1.0f), 1);
         },
         {"OpDecorate %out_attrs Location 0", "OpTypeArray %f32vec4_id %u32_id_3"},
         {"out_attr2"}},
        {"HullPassThrough", HwStage::Hs, SwStage::TessellationControl,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& tcs = b.runtime_info.sw_info.tcs_info;
             tcs.num_input_cp = 3;
             // With one output control point and three input ones, the expected OutputVertices is
             // 3, the input count. In the next case, with four output control points, it is 4.
             tcs.num_output_cp = 1;
             tcs.ls_stride = 32;
             // 32 bytes are two vectors, which take locations 0 and 1, so the first patch constant
             // comes at location 2.
             tcs.output_cp_stride = 32;
             b.info.stores_tess_level_outer = true;
             b.info.uses_patches = 1;
             ir.SetPatch(IR::Patch::TessellationLodLeft, IREmitter::Imm32(1.0f));
             // The components of the patch constants begin at value 6, so 7 is component 1 of
             // patch constant 0. uses_patches has one bit for each patch constant.
             ir.SetPatch(static_cast<IR::Patch>(7), IREmitter::Imm32(1.0f));
             ir.SetTcsGenericAttribute(
                 ir.GetTessGenericAttribute(IREmitter::Imm32(0u), IREmitter::Imm32(1u),
                                            IREmitter::Imm32(2u)),
                 IREmitter::Imm32(1u), IREmitter::Imm32(2u));
             (void)ir.GetAttributeU32(Attribute::PackedHullInvocationInfo);
         },
         {"OpExecutionMode %main OutputVertices 3", "OpDecorate %patch_out0 Location 2",
          "OpDecorate %patch_out0 Patch", "OpDecorate %gl_TessLevelOuter Patch",
          "OpDecorate %in_attrs Location 0", "OpCapability Tessellation"},
         {}},
        {"HullWithFourThreads", HwStage::Hs, SwStage::TessellationControl,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& tcs = b.runtime_info.sw_info.tcs_info;
             tcs.num_input_cp = 3;
             tcs.num_output_cp = 4;
             tcs.ls_stride = 32;
             tcs.output_cp_stride = 32;
             (void)ir.GetAttributeU32(Attribute::InvocationId);
         },
         {"OpExecutionMode %main OutputVertices 4"},
         {}},
        {"DomainStage", HwStage::Vs, SwStage::TessellationEval,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& tes = b.runtime_info.sw_info.tes_info;
             // The three register values stand for the modes expected below: quads, fractional odd
             // spacing and counter-clockwise order.
             tes.tess_type = 2;
             tes.tess_partitioning = 2;
             tes.tess_topology = 3;
             // One vector for each control point takes location 0, so patch constant 0 would be at
             // 1 and patch constant 1 is at 2. Bit 1 of uses_patches marks the latter, and value
             // 10 = 6 + 4 * 1 is its component 0.
             tes.output_cp_stride = 16;
             b.info.uses_patches = 2;
             ir.SetAttribute(Param(0), ir.GetPatch(static_cast<IR::Patch>(10)), 0);
             ir.SetAttribute(Attribute::Position0,
                             ir.GetAttribute(Attribute::TessellationEvaluationPointV), 0);
         },
         {"OpExecutionMode %main Quads", "OpExecutionMode %main SpacingFractionalOdd",
          "OpExecutionMode %main VertexOrderCcw", "OpDecorate %patch_in1 Location 2",
          "OpDecorate %patch_in1 Patch", "OpDecorate %gl_TessCoord BuiltIn TessCoord"},
         {}},
        {"GeometryInputs", HwStage::Gs, SwStage::Geometry,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             auto& gs = b.runtime_info.hw_info.gs_info;
             gs.in_primitive = 4;
             // This size has to give exactly two parameter inputs, gs_in_attr0 and gs_in_attr1,
             // beside the position, which comes in through gl_in.
             gs.in_vertex_data_size = 12;
             gs.out_primitive[0] = 2;
             gs.output_vertices = 3;
             gs.num_invocations = 2;
             b.info.gs_copy_data.num_attrs = 1;
             // Geometry inputs have a value for each vertex: this reads component 2 of vertex 1.
             ir.SetAttribute(Param(0), ir.GetAttribute(Param(1), 2, 1), 0);
             ir.SetAttribute(Attribute::Position0, ir.GetAttribute(Attribute::Position0, 1, 2), 1);
         },
         {"%gl_in = OpVariable", "OpDecorate %gs_in_attr0 Location 0",
          "OpDecorate %gs_in_attr1 Location 1", "OpTypeArray %f32vec4_id %u32_id_3",
          "OpExecutionMode %main Triangles", "OpExecutionMode %main OutputTriangleStrip",
          "OpExecutionMode %main OutputVertices 3", "OpExecutionMode %main Invocations 2",
          "OpCapability Geometry", "OpDecorate %out_attr0 Location 0"},
         {"gs_in_attr2"}},
        {"ComputeWorkgroupIndex", HwStage::Cs, SwStage::Compute,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             const u32 out = b.AddBuffer(IR::Type::U32, true);
             // SPIR-V has no built-in for the flat workgroup index, so it is computed from the
             // workgroup id and the number of workgroups.
             ir.StoreBufferU32(1, IREmitter::Imm32(out), IREmitter::Imm32(0u),
                               ir.GetAttributeU32(Attribute::WorkgroupIndex), {});
         },
         {"%workgroup_index = OpIAdd", "OpDecorate %gl_NumWorkGroups BuiltIn NumWorkgroups"},
         {}},
    };
}

class InterfaceTest : public ::testing::TestWithParam<InterfaceCase> {};

// Runs once for each entry of InterfaceCases. The motion address is global state, so it is set
// before Emit and put back afterwards.
TEST_P(InterfaceTest, DeclaresItsStagesVariables) {
    const InterfaceCase& c = GetParam();
    // Set for every case, so that a missing motion output comes from the case's own setup. The
    // modules are not run here, so nothing is read at this address.
    MotionVectors::positions_address = 0x100000;
    ProgramBuilder b{c.stage, c.l_stage};
    if (c.l_stage == SwStage::Compute) {
        b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
    }
    IR::Block* const block = b.NewBlock();
    IREmitter ir = ProgramBuilder::At(block);
    ir.Prologue();
    Profile profile = QmTest::LavapipeLikeProfile();
    c.setup(b, ir, profile);
    b.Block(block);
    b.Return();
    const std::string text = ValidText(b.Emit(profile));
    // Put back before the text is compared, so later tests start from 0 whatever the comparison
    // finds.
    MotionVectors::positions_address = 0;
    ExpectText(text, c.lines, c.absent);
}

// The last argument names each test after its case, where googletest would otherwise use a running
// index.
INSTANTIATE_TEST_SUITE_P(Stages, InterfaceTest, ::testing::ValuesIn(InterfaceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmitContext, StageInterfacesThatFailTheShader) {
    struct Case {
        const char* name;
        HwStage stage;
        SwStage l_stage;
        std::function<void(ProgramBuilder&, IREmitter&, Profile&)> setup;
        // Compared in full, so a change to the wording in the emitter has to be made here as well.
        const char* message;
    };
    const Case cases[] = {
        {"ThreeTargetsWithDualSource", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             // The two blend sources share one location, which leaves no meaning for the third
             // target written below.
             b.runtime_info.hw_info.fs_info.dual_source_blend = 1;
             for (const Attribute target : {Attribute::RenderTarget0, Attribute::RenderTarget1,
                                            Attribute::RenderTarget2}) {
                 ir.SetAttribute(target, IREmitter::Imm32(0.5f), 0);
             }
         },
         "Dual source blending enabled, there must be at most two MRT exports"},
        {"ShiftedParameter31", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder&, IREmitter& ir, Profile& profile) {
             // Emulation shifts the parameter to 31 + 1 = 32, one past the last location.
             profile.needs_clip_distance_emulation = 1;
             ir.SetAttribute(Param(31), IREmitter::Imm32(1.0f), 0);
             ir.SetAttribute(Attribute::ClipDistance, IREmitter::Imm32(1.0f), 0);
         },
         "out_attr31 needs location 32, past the 32 a stage has"},
        {"FragmentInputPastTheLocations", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, IREmitter&, Profile&) {
             auto& fs = b.runtime_info.hw_info.fs_info;
             fs.num_inputs = 2;
             fs.clip_plane_discard = 1;
             // The same limit on the input side: the clip distances take location 0 and push this
             // input to 32.
             fs.inputs[0].param_index = 31;
         },
         "fs_in_attr0 needs location 32, past the 32 a stage has"},
        {"GeometryTriangleFan", HwStage::Gs, SwStage::Geometry,
         [](ProgramBuilder& b, IREmitter&, Profile&) {
             // One above the 4 that stands for triangles in the GeometryInputs case; it must be
             // refused, not mapped to a near match.
             b.runtime_info.hw_info.gs_info.in_primitive = 5;
         },
         "Unknown input primitive type 5"},
        {"ReadOfAnUndeclaredInput", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder&, IREmitter& ir, Profile&) {
             // The setup leaves num_inputs alone, so the stage declares no parameter that this
             // read could use.
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Param(3), 0), 0);
         },
         "The shader accesses Param3, which its stage does not provide"},
        {"PatchOutOfRange", HwStage::Vs, SwStage::TessellationEval,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             b.runtime_info.sw_info.tes_info.tess_type = 1;
             // Components begin at value 6, so this is component 120, the first of patch constant
             // 30.
             ir.SetAttribute(Param(0), ir.GetPatch(static_cast<IR::Patch>(6 + 4 * 30)), 0);
         },
         "Patch constant Component120 is out of range"},
        {"Int64AtomicsWithoutTheDevice", HwStage::Cs, SwStage::Compute,
         [](ProgramBuilder& b, IREmitter&, Profile& profile) {
             b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
             b.info.uses_buffer_int64_atomics = true;
             profile.support_buffer_int64_atomics = 0;
         },
         "Shader requires support for atomic Int64 buffer operations that your Vulkan instance "
         "does not advertise"},
        {"ClassTestLeftOver", HwStage::Cs, SwStage::Compute,
         [](ProgramBuilder& b, IREmitter& ir, Profile&) {
             // The emitter has no code for the class test itself. One that is still in the program
             // at this point has to stop the shader.
             b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
             (void)ir.FPCmpClass32(IREmitter::Imm32(1.0f), IREmitter::Imm32(5u));
         },
         "Unreachable code!"},
    };
    for (const Case& c : cases) {
        // The cases share one test body, so the trace puts the case's name into the failure
        // output.
        SCOPED_TRACE(c.name);
        ProgramBuilder b{c.stage, c.l_stage};
        IR::Block* const block = b.NewBlock();
        IREmitter ir = ProgramBuilder::At(block);
        Profile profile = QmTest::LavapipeLikeProfile();
        c.setup(b, ir, profile);
        b.Block(block);
        b.Return();
        try {
            b.Emit(profile);
            ADD_FAILURE() << "no failure";
        } catch (const Gcn::UntranslatableShader& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(EmitContext, DefGivesTheSharedConstantsOfImmediates) {
    Info info{HwStage::Cs, SwStage::Compute, 1, {}, 0};
    RuntimeInfo runtime_info{SwStage::Compute, HwStage::Cs};
    Backend::Bindings bindings;
    Backend::SPIRV::EmitContext ctx{QmTest::LavapipeLikeProfile(), runtime_info, info, bindings};
    // Def must return the id the context already holds, so that an immediate does not bring in a
    // second constant of the same value.
    EXPECT_EQ(ctx.Def(IR::Value{true}), ctx.true_value);
    EXPECT_EQ(ctx.Def(IR::Value{false}), ctx.false_value);
    // An empty value has no constant and gives the null id.
    EXPECT_EQ(ctx.Def(IR::Value{}), Spirv::Id{});
    EXPECT_EQ(ctx.Def(IR::Value{0u}), ctx.u32_zero_value);
    EXPECT_EQ(ctx.Def(IR::Value{u64{1}}), ctx.u64_one_value);
    EXPECT_EQ(ctx.Def(IR::Value{0.0f}), ctx.f32_zero_value);
    // There is no shared member for strings, so two calls are compared with each other: equal text
    // has to give one id.
    EXPECT_EQ(ctx.Def(IR::Value{"text"}), ctx.Def(IR::Value{"text"}));
}

} // namespace
