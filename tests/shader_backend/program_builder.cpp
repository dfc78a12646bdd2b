/*
 * Assembles small shader IR programs by hand and turns them into SPIR-V words for tests to check.
 * Blocks come from the builder's pools, are filled through an emitter, and are then placed in the
 * syntax list by calls made in program order. Emit first fills info from the instructions of the
 * listed blocks, then hands the program to the back end. The free functions supply an image
 * resource and a device profile as inputs, and check the emitted module as text.
 */
#include "program_builder.h"

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "support/spirv_tools.h"

namespace QmTest {

using namespace Shader;
using Node = IR::AbstractSyntaxNode;

ImageResource InlineImage(AmdGpu::ImageType type, AmdGpu::DataFormat data,
                          AmdGpu::NumberFormat number, u32 last_level) {
    ImageResource image;
    AmdGpu::Image sharp;
    using F = AmdGpu::Image::Fields;
    F::DataFormat.Set(sharp.words, static_cast<u32>(data));
    F::NumFormat.Set(sharp.words, static_cast<u32>(number));
    F::Type.Set(sharp.words, static_cast<u32>(type));
    F::LastLevel.Set(sharp.words, last_level);
    image.inline_cbuf = sharp.words;
    image.flatbuf_off_dw.fill(0);
    image.flatbuf_word_mask = 0;
    return image;
}

Profile LavapipeLikeProfile() {
    // Value-initialised, so a field not assigned below keeps its default, which is zero unless
    // Profile declares another.
    Profile p{};
    p.max_viewport_width = 16384;
    p.max_viewport_height = 16384;
    p.max_shared_memory_size = 32768;
    p.subgroup_size = 8;
    p.page_bits = 12;
    p.support_int8 = p.support_int16 = p.support_int64 = 1;
    p.support_float16 = p.support_float64 = 1;
    p.support_separate_denorm_behavior = p.support_separate_rounding_mode = 1;
    p.support_fp16_signed_zero_inf_nan_preserve = 1;
    p.support_fp32_signed_zero_inf_nan_preserve = 1;
    p.support_fp64_signed_zero_inf_nan_preserve = 1;
    p.support_buffer_fp32_atomic_min_max = p.support_image_fp32_atomic_min_max = 1;
    p.support_buffer_int64_atomics = p.support_shared_int64_atomics = 1;
    p.support_subgroup_clock = 1;
    p.support_stencil_export = 1;
    p.needs_buffer_offsets = 1;
    return p;
}

// The two stage arguments go to info and runtime_info in opposite orders. The initialiser of
// program takes info, so info must stay declared before it.
ProgramBuilder::ProgramBuilder(HwStage stage, SwStage l_stage)
    : info{stage, l_stage, 0x1234abcd, {}, 0}, runtime_info{l_stage, stage} {}

// The block and its instructions live in this builder's pools, so the pointer must not be used
// after the builder is gone.
IR::Block* ProgramBuilder::NewBlock() {
    return pools.block_pool.Create(pools.inst_pool);
}

// CollectInfo walks program.blocks, so a block that is only named in an If or Loop node is not
// collected.
void ProgramBuilder::Block(IR::Block* block) {
    Node node;
    node.type = Node::Type::Block;
    node.data.block = block;
    program.syntax_list.push_back(node);
    program.blocks.push_back(block);
}

// Only records the node; body still needs its own Block call. A plain selection is Block(head),
// If(cond, body, merge), Block(body), EndIf(merge), Block(merge).
void ProgramBuilder::If(const IR::U1& cond, IR::Block* body, IR::Block* merge) {
    Node node;
    node.type = Node::Type::If;
    node.data.if_node.cond = cond;
    node.data.if_node.body = body;
    node.data.if_node.merge = merge;
    program.syntax_list.push_back(node);
}

void ProgramBuilder::EndIf(IR::Block* merge) {
    Node node;
    node.type = Node::Type::EndIf;
    node.data.end_if.merge = merge;
    program.syntax_list.push_back(node);
}

void ProgramBuilder::Loop(IR::Block* body, IR::Block* continue_block, IR::Block* merge) {
    Node node;
    node.type = Node::Type::Loop;
    node.data.loop.body = body;
    node.data.loop.continue_block = continue_block;
    node.data.loop.merge = merge;
    program.syntax_list.push_back(node);
}

// Nothing here compares header and merge with the preceding Loop node; the caller has to pass
// matching blocks.
void ProgramBuilder::Repeat(const IR::U1& cond, IR::Block* header, IR::Block* merge) {
    Node node;
    node.type = Node::Type::Repeat;
    node.data.repeat.cond = cond;
    node.data.repeat.loop_header = header;
    node.data.repeat.merge = merge;
    program.syntax_list.push_back(node);
}

// Both block parameters have the same type, so swapping merge and skip still compiles.
void ProgramBuilder::Break(const IR::U1& cond, IR::Block* merge, IR::Block* skip) {
    Node node;
    node.type = Node::Type::Break;
    node.data.break_node.cond = cond;
    node.data.break_node.merge = merge;
    node.data.break_node.skip = skip;
    program.syntax_list.push_back(node);
}

void ProgramBuilder::Return() {
    Node node;
    node.type = Node::Type::Return;
    program.syntax_list.push_back(node);
}

IR::Inst* ProgramBuilder::Phi(
    IR::Block* block, IR::Type type,
    std::initializer_list<std::pair<IR::Block*, IR::Value>> operands) {
    // Inserting at begin() keeps phis ahead of ordinary instructions, as SPIR-V requires, even if
    // the block is already filled. A second phi lands before the first.
    IR::Inst* const phi = &*block->PrependNewInst(block->begin(), IR::Opcode::Phi);
    phi->SetFlags(type);
    for (const auto& [predecessor, value] : operands) {
        phi->AddPhiOperand(predecessor, value);
    }
    // A loop's back-edge value may not exist yet at this call; the caller can add it later through
    // the returned instruction.
    return phi;
}

u32 ProgramBuilder::AddBuffer(IR::Type used_types, bool is_written, BufferType type) {
    BufferResource& buffer = info.buffers.emplace_back();
    buffer.used_types = used_types;
    buffer.is_written = is_written;
    buffer.buffer_type = type;
    // The handle is the index of the new entry: the first buffer in an empty list gives 1 - 1 = 0.
    return static_cast<u32>(info.buffers.size() - 1);
}

void ProgramBuilder::CollectInfo() {
    // The info collection's own visit, except for constant reads: the tests
    // declare the flat buffer themselves.
    for (IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() != IR::Opcode::ReadConst) {
                Optimization::Visit(info, inst);
            }
        }
    }
}

std::vector<u32> ProgramBuilder::Emit(const Profile& profile, Backend::Bindings& bindings) {
    // Runs on every Emit, so blocks and instructions must be complete by now.
    CollectInfo();
    return Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
}

std::vector<u32> ProgramBuilder::Emit(const Profile& profile) {
    // Starts from default bindings and drops the updated ones; use the other overload to keep
    // them.
    Backend::Bindings bindings;
    return Emit(profile, bindings);
}

std::string ValidText(const std::vector<u32>& words) {
    const auto valid = SpirvTest::Validate(words);
    // A non-fatal check: an invalid module fails the test, but its disassembly is still returned.
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    return SpirvTest::Disassemble(words, false).output;
}

// Matches substrings anywhere in the text, ignoring order and count, so an absent entry also fails
// when it is merely part of a longer line.
void ExpectText(const std::string& text, std::span<const char* const> present,
                std::span<const char* const> absent) {
    for (const char* line : present) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
    for (const char* line : absent) {
        EXPECT_EQ(text.find(line), std::string::npos) << "unexpected: " << line;
    }
}

} // namespace QmTest
