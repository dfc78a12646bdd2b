// The second walk of resource patching on IR made with the emitter: image
// operands fitted to the T# (view types, levels and sample indices, the split
// of a sample's address registers, unnormalized, multisample and cube
// coordinates, swizzles and number conversions) and global data share
// accesses moved to the one GdsBuffer record, with the lane rank taken out of
// append and consume counters. Guest code these cannot handle fails only its
// shader.

#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/resource.h"

namespace {
namespace image_gds_patching_test {

using namespace Shader;
using AmdGpu::ImageType;
using IR::F32;
using IR::IREmitter;
using IR::Opcode;
using IR::ScalarReg;
using IR::U32;
using IR::Value;

// The image tests write T# and S# words into the flattened user-data buffer and emit instructions
// whose handles are user-data reads of the same slots; the global data share tests need no
// descriptor. Fixture::Patch then runs discovery and patching in one go, so all IR has to be
// emitted first. Replacements are reached through an instruction emitted earlier that uses the old
// result, as the pass redirects its operand, or by searching the block for an opcode. Eval and its
// relatives fold the operands found there into numbers, and guest code that must be refused goes
// through ExpectFailure.
constexpr u32 kIdentity = 4 | 5 << 3 | 6 << 6 | 7 << 9;

// Sizes here are plain counts; Fixture::Image subtracts 1 when it packs them. The defaults
// describe a 64x32 single-layer 2D image, so a test names only the fields it varies.
struct Tsharp {
    ImageType type = ImageType::Color2D;
    u32 dfmt = 10; // 8_8_8_8
    u32 nfmt = 0;  // unorm
    u32 width = 64;
    u32 height = 32;
    u32 depth = 1;
    // Four 3-bit fields, x lowest: 4 to 7 pick r, g, b and a, while 0 and 1 give those constants.
    u32 selects = kIdentity;
};

// A one-block compute program with the info, pools and profile that the two passes need. Image
// writes to the same user data on each call, so a fixture describes one T# at a time.
struct Fixture {
    Fixture() {
        program.blocks.push_back(block);
        info.l_stage = SwStage::Compute;
        // These zeroed dwords must exist before Image and Sampler write to them by index; words
        // that neither sets stay zero.
        info.flattened_ud_buf.assign(16, 0);
    }

    // Inserts at the end of the block, so instructions stand in the order of the emitter calls.
    IREmitter Ir() { return IREmitter{*block, block->end()}; }
    U32 Ud(u32 reg) { return Ir().GetUserData(static_cast<ScalarReg>(reg)); }
    // C++ leaves the order of the four reads open, but they all precede the composite, because
    // arguments are evaluated before the call.
    Value Quad(u32 first) { return Ir().CompositeConstruct(Ud(first), Ud(first + 1), Ud(first + 2), Ud(first + 3)); }
    /// The T# in user data 0-7, the S# word 0 in 8 (8-11).
    Value Image(const Tsharp& t) {
        info.flattened_ud_buf[1] = t.dfmt << 20 | t.nfmt << 26;
        // Sizes are stored minus one, width from bit 0 and height from bit 14: 64x32 becomes 63 |
        // 31 << 14. The depth in word 4 follows the same rule.
        info.flattened_ud_buf[2] = (t.width - 1) | (t.height - 1) << 14;
        // The selects fill the low 12 bits and the type starts at bit 28.
        info.flattened_ud_buf[3] = t.selects | static_cast<u32>(t.type) << 28;
        info.flattened_ud_buf[4] = t.depth - 1;
        return Ir().ImageHandle(Quad(0), Quad(4));
    }
    Value Sampler(u32 word0 = 0) {
        // Only word 0 varies between tests; words 9-11 keep the zeros from the constructor.
        info.flattened_ud_buf[8] = word0;
        return Quad(8);
    }
    Value Coords(const Value& a, const Value& b, const Value& c, const Value& d) {
        return Ir().CompositeConstruct(a, b, c, d);
    }
    Value FloatQuad(f32 a, f32 b, f32 c, f32 d) {
        return Ir().CompositeConstruct(IREmitter::Imm32(a), IREmitter::Imm32(b), IREmitter::Imm32(c),
                                       IREmitter::Imm32(d));
    }
    // Discovery's result is handed straight to the patching pass, and both see the same profile. A
    // refused shader comes out of here as an exception, which is why the refusal tests wrap this
    // call.
    void Patch() { Optimization::ResourcePatchingPass(info, Optimization::ResourceDiscoverPass(program, profile), profile); }
    // Returns the first match in block order, or null. It serves where no user leads to the
    // replacement, as with writes, and to prove that an opcode is gone.
    const IR::Inst* Find(Opcode op) const {
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == op) {
                return &inst;
            }
        }
        return nullptr;
    }

    Info info;
    Profile profile;
    Pools pools;
    // Members are initialised in declaration order: the block comes from the pools, and the
    // program below is built from info, so both must stay above.
    IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    IR::Program program{info};
};

void ExpectFailure(const std::function<void()>& run, const std::string& message) {
    // The expected message may be any part of the exception's text. An exception of another type
    // is not caught here and leaves the function.
    try {
        run();
        ADD_FAILURE() << "no failure; expected \"" << message << "\"";
    } catch (const Gcn::UntranslatableShader& e) {
        EXPECT_NE(std::string{e.what()}.find(message), std::string::npos) << e.what();
    }
}

bool IsInst(const Value& v, const IR::Inst* inst) {
    // InstValue is asked last, since an immediate or empty value holds no instruction.
    return !v.IsImmediate() && !v.IsEmpty() && v.InstValue() == inst;
}

/// The value of a float or integer expression over immediates; a size query
/// answers dims.
double Eval(const Value& v, std::array<u32, 2> dims = {64, 32}) {
    if (v.IsImmediate()) {
        // Integers go through s32 so that 0xFFFFFFFF counts as -1, which the expected texel
        // offsets rely on.
        return v.Type() == IR::Type::F32 ? double{v.F32()} : double(static_cast<s32>(v.U32()));
    }
    const IR::Inst* inst = v.InstValue();
    // Operands are evaluated recursively, so a whole expression tree collapses into one number.
    const auto arg = [&](size_t i) { return Eval(inst->Arg(i), dims); };
    switch (inst->GetOpcode()) {
    case Opcode::FPSub32:
        // The cast rounds each step to single precision before the next one uses it, as 32-bit
        // arithmetic in the shader would.
        return f32(arg(0) - arg(1));
    case Opcode::FPMul32:
        return f32(arg(0) * arg(1));
    case Opcode::FPDiv32:
        return f32(arg(0) / arg(1));
    case Opcode::FPFloor32:
        return std::floor(arg(0));
    case Opcode::FPFma32:
        return f32(arg(0) * arg(1) + arg(2));
    case Opcode::ConvertU32F32:
        // Truncates toward zero, so 5.7 becomes 5.
        return std::trunc(arg(0));
    case Opcode::ConvertF32U32:
        return arg(0);
    case Opcode::BitCastF32U32:
    case Opcode::BitCastU32F32:
        // The number is passed on as it is and its bits are not reinterpreted, so expected values
        // are written as if the cast were absent.
        return arg(0);
    case Opcode::CompositeExtractU32x4:
        EXPECT_EQ(inst->Arg(0).InstValue()->GetOpcode(), Opcode::ImageQueryDimensions);
        // Component 0 is the width and 1 the height; any other index makes at() throw.
        return dims.at(inst->Arg(1).U32());
    default:
        // An opcode without a rule fails the test and counts as 0, so the evaluation can go on.
        ADD_FAILURE() << "no value for " << IR::NameOf(inst->GetOpcode());
        return 0;
    }
}

std::vector<double> EvalAll(const Value& v, std::array<u32, 2> dims = {64, 32}) {
    std::vector<double> out;
    // A one-component operand is a bare value and not a composite, so it gives a list of one, as
    // for 1D coordinates.
    if (v.IsImmediate()) {
        out.push_back(Eval(v, dims));
        return out;
    }
    const IR::Inst* const inst = v.InstValue();
    const Opcode op = inst->GetOpcode();
    // Only composites of two and three components are unpacked; one of four falls through to Eval
    // and fails there.
    if (op == Opcode::CompositeConstructF32x2 || op == Opcode::CompositeConstructF32x3 ||
        op == Opcode::CompositeConstructU32x2 || op == Opcode::CompositeConstructU32x3) {
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            out.push_back(Eval(inst->Arg(i), dims));
        }
    } else {
        out.push_back(Eval(v, dims));
    }
    return out;
}

// Image reads and writes

TEST(ImageArgsPatching, ReadsTakeTheCoordinatesAndLevelOfTheirViewType) {
    // Coordinates take the leading registers and the level the one right behind them. A 2D array
    // uses x, y and layer, so its level is 4; with arrayed off the layer is dropped and {1, 2}
    // remains. An unset level means that the operand must be empty.
    struct Case {
        ImageType type;
        bool arrayed;
        bool with_lod;
        std::vector<double> coords;
        std::optional<double> level;
    };
    // c0..c3 = 1, 2, 3, 4.
    for (const Case& c : {Case{ImageType::Color1D, false, true, {1}, 2},
                          Case{ImageType::Color1DArray, false, false, {1}, std::nullopt},
                          Case{ImageType::Color1DArray, true, true, {1, 2}, 3},
                          Case{ImageType::Color2D, false, true, {1, 2}, 3},
                          Case{ImageType::Color2DArray, true, true, {1, 2, 3}, 4},
                          Case{ImageType::Color2DArray, false, false, {1, 2}, std::nullopt},
                          Case{ImageType::Color3D, false, true, {1, 2, 3}, 4},
                          Case{ImageType::Cube, false, true, {1, 2, 3}, 4}}) {
        SCOPED_TRACE(static_cast<u32>(c.type) * 10 + c.arrayed);
        Fixture f;
        IR::TextureInstInfo flags{};
        flags.arrayed = c.arrayed;
        flags.with_lod = c.with_lod;
        const Value handle = f.Image({.type = c.type, .depth = 6});
        const Value coords = f.Coords(IREmitter::Imm32(1u), IREmitter::Imm32(2u), IREmitter::Imm32(3u),
                                      IREmitter::Imm32(4u));
        const Value texel = f.Ir().ImageRead(handle, coords, {}, {}, flags);
        IREmitter ir = f.Ir();
        // Emitted before patching so that it can lead to the replacement once its operand has been
        // redirected.
        const Value user = ir.CompositeExtract(texel, 0);
        f.Patch();
        const IR::Inst* const read = user.InstValue()->Arg(0).InstValue();
        ASSERT_EQ(read->GetOpcode(), Opcode::ImageRead);
        // The user must now read a new instruction, not the old one edited in place.
        EXPECT_NE(read, texel.InstValue());
        EXPECT_EQ(EvalAll(read->Arg(1)), c.coords);
        if (c.level) {
            EXPECT_EQ(Eval(read->Arg(2)), *c.level);
        } else {
            EXPECT_TRUE(read->Arg(2).IsEmpty());
        }
        // No case here is multisampled, so no sample index may appear.
        EXPECT_TRUE(read->Arg(3).IsEmpty());
    }
}

// The third register is the level here and the fourth the sample index. An immediate level of 0 is
// dropped with a log line, the sample index 3 is still taken from behind it, and with_lod is
// cleared so that the flags match the operands.
TEST(ImageArgsPatching, MipReadOnMultisampledImageSkipsAZeroLevel) {
    Fixture f;
    IR::TextureInstInfo flags{};
    flags.with_lod = 1;
    const Value handle = f.Image({.type = ImageType::Color2DMsaa});
    const Value texel = f.Ir().ImageRead(
        handle, f.Coords(IREmitter::Imm32(5u), IREmitter::Imm32(6u), IREmitter::Imm32(0u), IREmitter::Imm32(3u)),
        {}, {}, flags);
    const Value user = f.Ir().CompositeExtract(texel, 0);
    ::testing::internal::CaptureStderr();
    f.Patch();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Encountered a _mip instruction with MSAA image, and mipid is 0, skipping LoD"),
              std::string::npos)
        << log;
    const IR::Inst* const read = user.InstValue()->Arg(0).InstValue();
    EXPECT_EQ(EvalAll(read->Arg(1)), (std::vector<double>{5, 6}));
    EXPECT_TRUE(read->Arg(2).IsEmpty());
    EXPECT_EQ(Eval(read->Arg(3)), 3);
    EXPECT_FALSE(read->Flags<IR::TextureInstInfo>().with_lod);
}

// A level of 1 is refused outright. A level read from user data is refused as well, since it
// cannot be shown to be 0 while patching.
TEST(ImageArgsPatching, MipOnMultisampledImageWithAnotherLevelFailsTheShader) {
    for (const bool immediate : {true, false}) {
        Fixture f;
        IR::TextureInstInfo flags{};
        flags.with_lod = 1;
        const Value handle = f.Image({.type = ImageType::Color2DMsaa});
        const Value level = immediate ? Value{IREmitter::Imm32(1u)} : Value{f.Ud(12)};
        f.Ir().ImageRead(handle, f.Coords(IREmitter::Imm32(5u), IREmitter::Imm32(6u), level, IREmitter::Imm32(3u)), {},
                         {}, flags);
        ExpectFailure([&] { f.Patch(); },
                      "Unreachable code!\nEncountered a _mip instruction with MSAA image, and mipid is non-zero");
    }
}

// An arrayed multisampled view with a level stops at an assertion, not at the message about the
// mip level that the non-arrayed view gives.
TEST(ImageArgsPatching, LevelOnAMultisampledArrayFailsTheShader) {
    Fixture f;
    IR::TextureInstInfo flags{};
    flags.with_lod = 1;
    flags.arrayed = 1;
    const Value handle = f.Image({.type = ImageType::Color2DMsaaArray, .depth = 2});
    f.Ir().ImageRead(handle, f.Coords(IREmitter::Imm32(5u), IREmitter::Imm32(6u), IREmitter::Imm32(1u), IREmitter::Imm32(0u)),
                     {}, {}, flags);
    ExpectFailure([&] { f.Patch(); }, "Assertion Failed!");
}

// Index 4 + i takes component i of the stored value, the shuffle's second operand, and 0 takes
// from the first operand. Swapping r and b is its own inverse, so {6, 5, 4, 7} comes back
// unchanged. With R001 only x has a channel to go to, so the other three get index 0.
TEST(ImageArgsPatching, StoresApplyTheInverseOfTheDescriptorsSelects) {
    struct Case {
        u32 selects;
        std::array<u32, 4> indices;
    };
    constexpr u32 kBgra = 6 | 5 << 3 | 4 << 6 | 7 << 9;
    constexpr u32 kR001 = 4 | 0 << 3 | 0 << 6 | 1 << 9;
    for (const Case& c : {Case{kBgra, {6, 5, 4, 7}}, Case{kR001, {4, 0, 0, 0}}}) {
        SCOPED_TRACE(c.selects);
        Fixture f;
        const Value handle = f.Image({.selects = c.selects});
        const Value value = f.FloatQuad(0.1f, 0.2f, 0.3f, 0.4f);
        f.Ir().ImageWrite(handle, f.Coords(IREmitter::Imm32(1u), IREmitter::Imm32(2u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                          {}, {}, value, {});
        f.Patch();
        const IR::Inst* const write = f.Find(Opcode::ImageWrite);
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(EvalAll(write->Arg(1)), (std::vector<double>{1, 2}));
        const IR::Inst* const shuffle = write->Arg(4).InstValue();
        ASSERT_EQ(shuffle->GetOpcode(), Opcode::CompositeShuffleF32x4);
        EXPECT_TRUE(IsInst(shuffle->Arg(1), value.InstValue()));
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(shuffle->Arg(2 + i).U32(), c.indices[i]) << i;
        }
    }
}

// Format 40 with number type 9 is the one called srgb bc6 in the sample tests. Samples of it are
// converted, but a store is refused, and the message names the conversion that stands in the way.
TEST(ImageArgsPatching, WriteNeedingGammaToLinearFailsTheShader) {
    Fixture f;
    const Value handle = f.Image({.dfmt = 40, .nfmt = 9});
    f.Ir().ImageWrite(handle, f.Coords(IREmitter::Imm32(1u), IREmitter::Imm32(2u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                      {}, {}, f.FloatQuad(0, 0, 0, 0), {});
    ExpectFailure([&] { f.Patch(); }, "GammaToLinear");
}

// The shader both reads and writes this image, and the selects and the number conversion have to
// appear as instructions behind the read, in that order.
TEST(ImageArgsPatching, ReadsOfWrittenImagesAreSwizzledAndConverted) {
    Fixture f;
    constexpr u32 kBgra = 6 | 5 << 3 | 4 << 6 | 7 << 9;
    // 32-bit unorm: Uint32ToUnorm.
    const Value handle = f.Image({.dfmt = 4, .nfmt = 0, .selects = kBgra});
    const Value coords = f.Coords(IREmitter::Imm32(1u), IREmitter::Imm32(2u), IREmitter::Imm32(0u), IREmitter::Imm32(0u));
    const Value texel = f.Ir().ImageRead(handle, coords, {}, {}, {});
    const Value user = f.Ir().CompositeExtract(texel, 0);
    // Image is called again with the same fields, so it rewrites equal words and both handles
    // describe one T#. Discovery must merge them into a single record that is marked as written.
    f.Ir().ImageWrite(f.Image({.dfmt = 4, .nfmt = 0, .selects = kBgra}), coords, {}, {},
                      f.FloatQuad(0, 0, 0, 0), {});
    f.Patch();
    // The read goes through the select shuffle and then the conversion.
    const IR::Inst* const shuffle = f.Find(Opcode::CompositeShuffleF32x4);
    ASSERT_NE(shuffle, nullptr);
    EXPECT_EQ(shuffle->Arg(1).InstValue()->GetOpcode(), Opcode::ImageRead);
    // The user must not read the shuffle directly, because the conversion has to stand between the
    // two.
    EXPECT_FALSE(IsInst(user.InstValue()->Arg(0), shuffle)) << "the conversion is missing";
    EXPECT_EQ(f.info.images.size(), 1u);
    EXPECT_TRUE(f.info.images[0].is_written);
}

// Samples

struct Sample {
    IR::TextureInstInfo flags{};
    Tsharp tsharp{};
    u32 sampler_word0 = 0;
    // The address registers in the order the guest passes them; those a test leaves out are 0.
    std::array<f32, 13> regs{};
};

/// The replacement of the ImageSampleRaw of s (through the user of its result).
const IR::Inst* PatchSample(Fixture& f, const Sample& s) {
    const Value handle = f.Image(s.tsharp);
    const Value sampler = f.Sampler(s.sampler_word0);
    const auto& r = s.regs;
    // The 13 registers go in as three groups of four and a last one alone. What each one means is
    // settled only by the flags, when the pass splits them.
    const Value raw = f.Ir().ImageSampleRaw(handle, sampler, f.FloatQuad(r[0], r[1], r[2], r[3]),
                                            f.FloatQuad(r[4], r[5], r[6], r[7]),
                                            f.FloatQuad(r[8], r[9], r[10], r[11]), IREmitter::Imm32(r[12]),
                                            s.flags);
    const Value user = f.Ir().CompositeExtract(raw, 0);
    f.Patch();
    // A number conversion puts more instructions behind the sample, so this may be the last of
    // them and not the sample itself. Null means that an immediate took the result's place.
    const Value outcome = user.InstValue()->Arg(0);
    return outcome.IsImmediate() ? nullptr : outcome.InstValue();
}

// The image is the same in each case, so the flags alone choose the operation. A bias stays with
// the implicit level, while a level of zero becomes an explicit one; derivatives and gathers have
// operations of their own.
TEST(ImageSamplePatching, FormsBecomeTheirSampleOperations) {
    struct Case {
        const char* name;
        IR::TextureInstInfo flags;
        Opcode op;
    };
    IR::TextureInstInfo plain{}, bias{}, lod{}, lz{}, dref{}, grad{}, gather{}, gather_c{};
    bias.with_bias = 1;
    lod.with_lod = 1;
    lz.level_zero = 1;
    dref.depth_compare = 1;
    grad.with_derivatives = 1;
    gather.gather = 1;
    gather_c.gather = 1;
    gather_c.depth_compare = 1;
    for (const Case& c : {Case{"plain", plain, Opcode::ImageSampleImplicitLod},
                          Case{"B", bias, Opcode::ImageSampleImplicitLod},
                          Case{"L", lod, Opcode::ImageSampleExplicitLod},
                          Case{"LZ", lz, Opcode::ImageSampleExplicitLod},
                          Case{"C", dref, Opcode::ImageSampleDrefImplicitLod},
                          Case{"D", grad, Opcode::ImageGradient},
                          Case{"GATHER4", gather, Opcode::ImageGather},
                          Case{"GATHER4_C", gather_c, Opcode::ImageGatherDref}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Sample s;
        s.flags = c.flags;
        // All registers are filled, so each form finds its operands however many registers it
        // takes.
        s.regs = {0.5f, 0.25f, 0.125f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f};
        const IR::Inst* const op = PatchSample(f, s);
        ASSERT_NE(op, nullptr);
        ASSERT_EQ(op->GetOpcode(), c.op);
        // Searched for in the whole block, since following the user would miss a raw sample left
        // behind without users.
        EXPECT_EQ(f.Find(Opcode::ImageSampleRaw), nullptr);
    }
}

// The cases fix this order: offsets before the depth reference, the reference before the
// derivatives, the derivatives and the bias before the coordinates, and the level last. Operand 2
// carries the bias, the level, the reference or the first derivative, depending on the operation.
TEST(ImageSamplePatching, RegistersAreSplitInTheHardwaresOrder) {
    {
        // B: register 0 is the bias, 1-2 the coordinates.
        Fixture f;
        Sample s;
        s.flags.with_bias = 1;
        s.regs = {1.5f, 0.25f, 0.75f};
        const IR::Inst* const op = PatchSample(f, s);
        EXPECT_EQ(EvalAll(op->Arg(1)), (std::vector<double>{0.25, 0.75}));
        EXPECT_EQ(Eval(op->Arg(2)), 1.5);
    }
    {
        // L: the level is the register after the coordinates.
        Fixture f;
        Sample s;
        s.flags.with_lod = 1;
        s.regs = {0.25f, 0.75f, 3.0f};
        const IR::Inst* const op = PatchSample(f, s);
        EXPECT_EQ(EvalAll(op->Arg(1)), (std::vector<double>{0.25, 0.75}));
        EXPECT_EQ(Eval(op->Arg(2)), 3.0);
    }
    {
        // LZ: level 0.0.
        Fixture f;
        Sample s;
        s.flags.level_zero = 1;
        // The third register holds 3.0 so that a level taken from it by mistake would show.
        s.regs = {0.25f, 0.75f, 3.0f};
        const IR::Inst* const op = PatchSample(f, s);
        EXPECT_EQ(Eval(op->Arg(2)), 0.0);
    }
    {
        // C_O on 2D: 0 offsets (0x3F3F is (-1, -1)), 1 depth reference, 2-3
        // coordinates.
        Fixture f;
        Sample s;
        s.flags.with_offsets = 1;
        s.flags.depth_compare = 1;
        // Each offset is a signed 6-bit field, x at bit 0 and y at bit 8, so 0x3F in both reads as
        // -1. The word is bit-cast because the registers are passed as floats.
        s.regs = {std::bit_cast<f32>(0x3F3Fu), 0.5f, 0.25f, 0.75f};
        const IR::Inst* const op = PatchSample(f, s);
        ASSERT_EQ(op->GetOpcode(), Opcode::ImageSampleDrefImplicitLod);
        EXPECT_EQ(EvalAll(op->Arg(1)), (std::vector<double>{0.25, 0.75}));
        EXPECT_EQ(Eval(op->Arg(2)), 0.5);
        // The depth reference has an operand of its own, so the offsets sit in operand 4; without
        // a reference they are in operand 3, as the test with runtime offsets shows.
        EXPECT_EQ(EvalAll(op->Arg(4)), (std::vector<double>{-1, -1}));
    }
    {
        // D on 2D: derivatives (0, 1) and (2, 3), coordinates 4-5.
        Fixture f;
        Sample s;
        s.flags.with_derivatives = 1;
        s.regs = {1, 2, 3, 4, 0.25f, 0.75f};
        const IR::Inst* const op = PatchSample(f, s);
        ASSERT_EQ(op->GetOpcode(), Opcode::ImageGradient);
        EXPECT_EQ(EvalAll(op->Arg(1)), (std::vector<double>{0.25, 0.75}));
        EXPECT_EQ(EvalAll(op->Arg(2)), (std::vector<double>{1, 2}));
        EXPECT_EQ(EvalAll(op->Arg(3)), (std::vector<double>{3, 4}));
    }
    {
        // C_D on 2D: 0 depth reference, derivatives (1, 2) and (3, 4),
        // coordinates 5-6; the reference rides behind the coordinates so
        // that the comparison is not lost.
        Fixture f;
        Sample s;
        s.flags.with_derivatives = 1;
        s.flags.depth_compare = 1;
        s.regs = {0.5f, 1, 2, 3, 4, 0.25f, 0.75f};
        const IR::Inst* const op = PatchSample(f, s);
        ASSERT_EQ(op->GetOpcode(), Opcode::ImageGradient);
        EXPECT_EQ(EvalAll(op->Arg(1)), (std::vector<double>{0.25, 0.75, 0.5}));
        EXPECT_EQ(EvalAll(op->Arg(2)), (std::vector<double>{1, 2}));
        EXPECT_EQ(EvalAll(op->Arg(3)), (std::vector<double>{3, 4}));
    }
}

// Offsets from user data cannot be unpacked while patching, so the extraction itself must be in
// the IR: 6 bits, signed, from bit 0 for x and from bit 8 for y.
TEST(ImageSamplePatching, RuntimeOffsetsAreExtractedAsSignedFields) {
    Fixture f;
    Sample s;
    s.flags.with_offsets = 1;
    const Value handle = f.Image(s.tsharp);
    const Value sampler = f.Sampler();
    IREmitter ir = f.Ir();
    // Registers are floats here, and the bit cast is what lets the pass get back to the packed
    // integer word.
    const F32 offset = ir.BitCast<F32>(f.Ud(12));
    const Value raw = ir.ImageSampleRaw(handle, sampler,
                                        ir.CompositeConstruct(offset, IREmitter::Imm32(0.5f), IREmitter::Imm32(0.5f),
                                                              IREmitter::Imm32(0.0f)),
                                        f.FloatQuad(0, 0, 0, 0), f.FloatQuad(0, 0, 0, 0), IREmitter::Imm32(0.0f),
                                        s.flags);
    const Value user = f.Ir().CompositeExtract(raw, 0);
    f.Patch();
    const IR::Inst* const op = user.InstValue()->Arg(0).InstValue();
    const IR::Inst* const offsets = op->Arg(3).InstValue();
    ASSERT_EQ(offsets->GetOpcode(), Opcode::CompositeConstructU32x2);
    for (u32 k = 0; k < 2; ++k) {
        const IR::Inst* const field = offsets->Arg(k).InstValue();
        EXPECT_EQ(field->GetOpcode(), Opcode::BitFieldSExtract);
        EXPECT_EQ(field->Arg(1).U32(), 8 * k);
        EXPECT_EQ(field->Arg(2).U32(), 6u);
    }
}

TEST(ImageSamplePatching, RefusedOperandsFailTheShader) {
    {
        // An offset that is neither an immediate nor a reinterpreted word.
        Fixture f;
        Sample s;
        s.flags.with_offsets = 1;
        const Value handle = f.Image(s.tsharp);
        const Value sampler = f.Sampler();
        IREmitter ir = f.Ir();
        // The sum is a true float result, so no packed word stands behind it from which fields
        // could be extracted.
        const F32 offset{ir.FPAdd(IREmitter::Imm32(1.0f), IR::F32{ir.BitCast<F32>(f.Ud(12))})};
        ir.ImageSampleRaw(handle, sampler,
                          ir.CompositeConstruct(offset, IREmitter::Imm32(0.5f), IREmitter::Imm32(0.5f),
                                                IREmitter::Imm32(0.0f)),
                          f.FloatQuad(0, 0, 0, 0), f.FloatQuad(0, 0, 0, 0), IREmitter::Imm32(0.0f), s.flags);
        ExpectFailure([&] { f.Patch(); }, "Assertion Failed!");
    }
    {
        // L with CL.
        Fixture f;
        Sample s;
        s.flags.with_lod = 1;
        s.flags.with_lod_clamp = 1;
        ExpectFailure([&] { PatchSample(f, s); }, "Assertion Failed!");
    }
    {
        // Offsets on a view type without an offset rule.
        Fixture f;
        Sample s;
        s.flags.with_offsets = 1;
        s.flags.arrayed = 1;
        s.tsharp.type = ImageType::Color2DMsaaArray;
        ExpectFailure([&] { PatchSample(f, s); }, "Unreachable code!");
    }
}

// Texel coordinates are divided by the image size for ordinary sampling: 16 / 64 and 8 / 32 both
// give 0.25, whether the flag or the S# asks for it. A multisampled image is read and not sampled,
// so it needs the opposite: 0.5 * 64 = 32, while coordinates already in texels are only truncated,
// 5.7 to 5 and 3.2 to 3.
TEST(ImageSamplePatching, UnnormalizedAndMultisampleCoordinates) {
    struct Case {
        const char* name;
        ImageType type;
        bool unnormalized_flag;
        u32 sampler_word0;
        std::array<f32, 2> at;
        std::array<u32, 2> dims;
        std::vector<double> expect;
        Opcode op;
    };
    for (const Case& c :
         {Case{"unnormalized flag", ImageType::Color2D, true, 0, {16, 8}, {64, 32}, {0.25, 0.25},
               Opcode::ImageSampleImplicitLod},
          Case{"S# bit 15", ImageType::Color2D, false, 1u << 15, {16, 8}, {64, 32}, {0.25, 0.25},
               Opcode::ImageSampleImplicitLod},
          Case{"msaa normalized", ImageType::Color2DMsaa, false, 0, {0.5f, 0.5f}, {64, 64}, {32, 32},
               Opcode::ImageRead},
          Case{"msaa unnormalized", ImageType::Color2DMsaa, true, 0, {5.7f, 3.2f}, {64, 64}, {5, 3},
               Opcode::ImageRead}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Sample s;
        s.flags.unnormalized = c.unnormalized_flag;
        s.tsharp.type = c.type;
        // The size is used twice, here for the T# and below as Eval's answer to size queries in
        // the patched code. The two must agree for the expected numbers to hold.
        s.tsharp.width = c.dims[0];
        s.tsharp.height = c.dims[1];
        s.sampler_word0 = c.sampler_word0;
        s.regs[0] = c.at[0];
        s.regs[1] = c.at[1];
        const IR::Inst* const op = PatchSample(f, s);
        ASSERT_EQ(op->GetOpcode(), c.op);
        EXPECT_EQ(EvalAll(op->Arg(1), c.dims), c.expect);
        if (c.op == Opcode::ImageRead) {
            // A sample names neither a level nor a sample index for such a read, so the level
            // stays empty and the index is 0.
            EXPECT_TRUE(op->Arg(2).IsEmpty());
            EXPECT_EQ(Eval(op->Arg(3)), 0);
        }
    }
}

// Face coordinates arrive offset by 1, so 1.25 becomes 0.25 and 1.75 becomes 0.75. The third
// register counts 8 per cube with the face in the remainder, while layers count 6 per cube: 13 is
// cube 1, face 5, which makes layer 1 * 6 + 5 = 11.
TEST(ImageSamplePatching, CubeFaceCoordinatesBecomeArrayLayers) {
    Fixture f;
    Sample s;
    s.tsharp.type = ImageType::Cube;
    s.regs = {1.25f, 1.75f, 13.0f};
    const IR::Inst* const op = PatchSample(f, s);
    ASSERT_EQ(op->GetOpcode(), Opcode::ImageSampleImplicitLod);
    EXPECT_EQ(EvalAll(op->Arg(1)), (std::vector<double>{0.25, 0.75, 11.0}));
    // A 2D array passes its layer unchanged.
    Fixture g;
    Sample t;
    t.tsharp.type = ImageType::Color2DArray;
    t.flags.arrayed = 1;
    t.regs = {0.25f, 0.75f, 13.0f};
    EXPECT_EQ(EvalAll(PatchSample(g, t)->Arg(1)), (std::vector<double>{0.25, 0.75, 13.0}));
}

TEST(ImageSamplePatching, ForcedDegammaAndNumberConversions) {
    struct Case {
        const char* name;
        u32 dfmt;
        u32 nfmt;
        u32 sampler_word0;
        bool converted; ///< the result is not the sample itself
    };
    // Bit 20 of the S# word forces degamma. An sRGB 8888 image needs no further step for it, while
    // sRGB BC6 gets a conversion with or without the bit. Uscaled and 32-bit unorm images are
    // converted for the sake of their number format alone.
    for (const Case& c : {Case{"unorm 8888", 10, 0, 0, false},
                          Case{"unorm 8888 degamma", 10, 0, 1u << 20, true},
                          Case{"srgb 8888 degamma", 10, 9, 1u << 20, false},
                          Case{"srgb bc6", 40, 9, 0, true},
                          Case{"srgb bc6 degamma", 40, 9, 1u << 20, true},
                          Case{"uscaled", 10, 2, 0, true},
                          Case{"unorm 32", 4, 0, 0, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Sample s;
        s.tsharp.dfmt = c.dfmt;
        s.tsharp.nfmt = c.nfmt;
        s.sampler_word0 = c.sampler_word0;
        const IR::Inst* const outcome = PatchSample(f, s);
        const IR::Inst* const sample = f.Find(Opcode::ImageSampleImplicitLod);
        ASSERT_NE(sample, nullptr);
        // The outcome is what the user reads after patching. If that is the sample itself, nothing
        // was inserted behind it.
        EXPECT_EQ(outcome != sample, c.converted);
    }
    // Degamma of a BC6 sRGB image works on the unconverted sample: the same
    // sequence as for a unorm image, and no sign of the gamma conversion.
    const auto sequence = [](u32 dfmt, u32 nfmt) {
        Fixture f;
        Sample s;
        s.tsharp.dfmt = dfmt;
        s.tsharp.nfmt = nfmt;
        s.sampler_word0 = 1u << 20;
        PatchSample(f, s);
        std::vector<Opcode> ops;
        // Only opcodes are collected, not operands, so the two lists can match although their T#
        // words differ.
        for (const IR::Inst& inst : f.block->Instructions()) {
            ops.push_back(inst.GetOpcode());
        }
        return ops;
    };
    EXPECT_EQ(sequence(40, 9), sequence(10, 0));
}

// Global data share

TEST(GdsPatching, AccessesShareOneGdsRecord) {
    Fixture f;
    IREmitter ir = f.Ir();
    ir.WriteShared(32, IREmitter::Imm32(7u), IREmitter::Imm32(8u), true);
    ir.WriteShared(32, IREmitter::Imm32(9u), IREmitter::Imm32(12u), true);
    // The 2 arrives unscaled as the element index of the atomic, whose addend is 1.
    const U32 counter = ir.DataAppend(IREmitter::Imm32(2u));
    ir.SetVectorReg(static_cast<IR::VectorReg>(0), counter);
    f.Patch();
    ASSERT_EQ(f.info.buffers.size(), 1u);
    const BufferResource& gds = f.info.buffers[0];
    EXPECT_EQ(gds.buffer_type, BufferType::GdsBuffer);
    EXPECT_TRUE(gds.is_written);
    EXPECT_EQ(gds.flatbuf_word_mask, 0);
    EXPECT_EQ(gds.used_types, IR::Type::U32);
    // Both stores have to be there and name buffer 0; the same index in the atomic below shows
    // that all three accesses share the record.
    u32 stores = 0;
    for (const IR::Inst& inst : f.block->Instructions()) {
        if (inst.GetOpcode() == Opcode::StoreBufferU32) {
            EXPECT_EQ(inst.Arg(0).U32(), 0u);
            ++stores;
        }
        EXPECT_NE(inst.GetOpcode(), Opcode::WriteSharedU32);
        EXPECT_NE(inst.GetOpcode(), Opcode::DataAppend);
    }
    EXPECT_EQ(stores, 2u);
    const IR::Inst* const add = f.Find(Opcode::BufferAtomicIAdd32);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->Arg(0).U32(), 0u);
    EXPECT_EQ(add->Arg(1).U32(), 2u);
    EXPECT_EQ(add->Arg(2).U32(), 1u);
}

// An element index is either an immediate or a byte offset shifted right by the log2 of the
// element size, so 6 >> 1 gives 3. Any other opcode fails the check.
u32 EvalU(const Value& v) {
    if (v.IsImmediate()) {
        return v.U32();
    }
    const IR::Inst* const inst = v.InstValue();
    EXPECT_EQ(inst->GetOpcode(), Opcode::ShiftRightLogical32);
    return EvalU(inst->Arg(0)) >> EvalU(inst->Arg(1));
}

TEST(GdsPatching, AccessesBecomeBufferOperationsAtElementIndices) {
    struct Case {
        const char* name;
        std::function<Value(IREmitter&)> emit;
        Opcode replacement;
        // The byte offset divided by the access size: 6 / 2 = 3, 20 / 4 = 5, 24 / 8 = 3, 16 / 8 =
        // 2 and 12 / 4 = 3.
        u32 element;
        // U32 is expected even when the only access is 16 or 64 bits wide; the width of the access
        // is added to it.
        IR::Type used;
    };
    for (const Case& c : {
             Case{"load u16 at 6",
                  [](IREmitter& ir) { return ir.LoadShared(16, false, IREmitter::Imm32(6u), true); },
                  Opcode::LoadBufferU16, 3, IR::Type::U32 | IR::Type::U16},
             Case{"load u32 at 20",
                  [](IREmitter& ir) { return ir.LoadShared(32, false, IREmitter::Imm32(20u), true); },
                  Opcode::LoadBufferU32, 5, IR::Type::U32},
             Case{"load u64 at 24",
                  [](IREmitter& ir) { return ir.LoadShared(64, false, IREmitter::Imm32(24u), true); },
                  Opcode::LoadBufferU64, 3, IR::Type::U32 | IR::Type::U64},
             Case{"add u64 at 16",
                  [](IREmitter& ir) {
                      return Value{ir.SharedAtomicIAdd(IREmitter::Imm32(16u), IREmitter::Imm64(u64{1}), true)};
                  },
                  Opcode::BufferAtomicIAdd64, 2, IR::Type::U32 | IR::Type::U64},
             Case{"umax at 12",
                  [](IREmitter& ir) {
                      // The false asks for an unsigned maximum, hence UMax in the replacement.
                      return Value{ir.SharedAtomicIMax(IREmitter::Imm32(12u), IREmitter::Imm32(3u), false, true)};
                  },
                  Opcode::BufferAtomicUMax32, 3, IR::Type::U32},
         }) {
        SCOPED_TRACE(c.name);
        Fixture f;
        IREmitter ir = f.Ir();
        const Value result = c.emit(ir);
        f.Patch();
        EXPECT_FALSE(result.InstValue()->HasUses());
        const IR::Inst* const op = f.Find(c.replacement);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(EvalU(op->Arg(1)), c.element);
        ASSERT_EQ(f.info.buffers.size(), 1u);
        EXPECT_EQ(f.info.buffers[0].used_types, c.used);
    }
}

// DS_INC and DS_DEC on the GDS keep their limit, which the buffer steps wrap at.
TEST(GdsPatching, IncrementsAndDecrementsKeepTheirLimit) {
    for (const bool increment : {true, false}) {
        SCOPED_TRACE(increment ? "increment" : "decrement");
        Fixture f;
        IREmitter ir = f.Ir();
        // A register read has no value known while patching, so the check at the end proves that
        // the limit itself is passed on and not replaced by a step of 1.
        const U32 limit = ir.GetVectorReg(IR::VectorReg{7});
        if (increment) {
            ir.SharedAtomicInc(IREmitter::Imm32(8u), limit, true);
        } else {
            ir.SharedAtomicDec(IREmitter::Imm32(8u), limit, true);
        }
        f.Patch();
        const IR::Inst* const op =
            f.Find(increment ? Opcode::BufferAtomicInc32 : Opcode::BufferAtomicDec32);
        ASSERT_NE(op, nullptr);
        // Byte 8 is element 2 of 32-bit words.
        EXPECT_EQ(EvalU(op->Arg(1)), 2u);
        EXPECT_EQ(op->Arg(2), Value{limit});
    }
}

/// The lane rank of the execute mask: low count of the high count of 0.
U32 LaneRank(IREmitter& ir, const IR::U1& exec) {
    // Ballot gives a 64-bit mask, split here because each count works on 32 bits. The high count
    // starts from 0 and the low count adds to it, so the total is the number of active lanes below
    // this one.
    const Value halves = ir.UnpackUint2x32(ir.Ballot(exec));
    const U32 high = ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 1)}, IREmitter::Imm32(0u), true);
    return ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 0)}, high, false);
}

// The guest counter moves once for the whole wave, and each lane adds its rank to get a slot of
// its own. The buffer atomic adds 1 per lane, so its results already differ between lanes and the
// rank would count twice. The pass therefore has to recognise the rank and put 0 in its place.
TEST(GdsPatching, TheLaneRankIsTakenOutOfCounterUsers) {
    {
        // DataAppend + rank: the rank becomes 0.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 counter = ir.DataAppend(IREmitter::Imm32(0u));
        // The rank has to be taken over the mask that the counter itself uses, so the mask is read
        // back from the counter's second operand.
        const IR::U1 exec{counter.InstValue()->Arg(1)};
        const U32 rank = LaneRank(ir, exec);
        const U32 sum{ir.IAdd(counter, rank)};
        ir.SetVectorReg(static_cast<IR::VectorReg>(0), sum);
        f.Patch();
        const IR::Inst* const add = sum.InstValue();
        EXPECT_EQ(add->Arg(0).InstValue()->GetOpcode(), Opcode::BufferAtomicIAdd32);
        EXPECT_TRUE(add->Arg(1).IsImmediate());
        EXPECT_EQ(add->Arg(1).U32(), 0u);
    }
    {
        // DataConsume - 1 - rank: accepted.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 counter = ir.DataConsume(IREmitter::Imm32(0u));
        const IR::U1 exec{counter.InstValue()->Arg(1)};
        const U32 rank = LaneRank(ir, exec);
        // A consume returns the count from before the subtraction, so the last filled slot is one
        // below it. This -1 therefore stays, and only the rank becomes 0.
        const U32 less{ir.IAdd(counter, IREmitter::Imm32(-1))};
        const U32 last{ir.ISub(less, rank)};
        ir.SetVectorReg(static_cast<IR::VectorReg>(0), last);
        f.Patch();
        EXPECT_EQ(less.InstValue()->Arg(0).InstValue()->GetOpcode(), Opcode::BufferAtomicISub32);
        EXPECT_EQ(last.InstValue()->Arg(1).U32(), 0u);
    }
    {
        // The same -1 on an append counter fails.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 counter = ir.DataAppend(IREmitter::Imm32(0u));
        const IR::U1 exec{counter.InstValue()->Arg(1)};
        const U32 rank = LaneRank(ir, exec);
        const U32 less{ir.IAdd(counter, IREmitter::Imm32(-1))};
        ir.SetVectorReg(static_cast<IR::VectorReg>(0), U32{ir.ISub(less, rank)});
        ExpectFailure([&] { f.Patch(); }, "Unexpected constant offset -1 to DataConsume result");
    }
    {
        // High count of the counter whose one masked-count user is the low
        // count: the low count's users read the atomic's result.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 counter = ir.DataAppend(IREmitter::Imm32(0u));
        const IR::U1 exec{counter.InstValue()->Arg(1)};
        const Value halves = ir.UnpackUint2x32(ir.Ballot(exec));
        // The counter goes in as the starting value of the count, so low already equals the
        // counter plus the rank, without an add.
        const U32 high = ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 1)}, counter, true);
        const U32 low = ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 0)}, high, false);
        // Gives low a user, through which the test can see that the atomic has taken its place.
        const U32 twice{ir.IMul(low, IREmitter::Imm32(2u))};
        f.Patch();
        EXPECT_EQ(twice.InstValue()->Arg(0).InstValue()->GetOpcode(), Opcode::BufferAtomicIAdd32);
    }
    {
        // An add of something that is not the lane rank fails.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 counter = ir.DataAppend(IREmitter::Imm32(0u));
        // A user-data word can hold any value, so putting 0 in its place, as is done for a rank,
        // would change the result.
        ir.SetVectorReg(static_cast<IR::VectorReg>(0), U32{ir.IAdd(counter, f.Ud(3))});
        ExpectFailure([&] { f.Patch(); }, "Assertion Failed!");
    }
}

// The 64-bit add in the table of accesses is accepted, but a 64-bit maximum is refused and the
// message names its opcode. The first true makes it signed, hence SMax.
TEST(GdsPatching, SixtyFourBitAtomicsOtherThanAddFailTheShader) {
    Fixture f;
    IREmitter ir = f.Ir();
    ir.SharedAtomicIMax(IREmitter::Imm32(8u), IREmitter::Imm64(u64{1}), true, true);
    ExpectFailure([&] { f.Patch(); }, "Unreachable code!\nUnexpected opcode SharedAtomicSMax64");
}

} // namespace image_gds_patching_test
} // namespace
