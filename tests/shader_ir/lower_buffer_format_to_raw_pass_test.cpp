// The formatted buffer accesses become raw accesses of the element's width:
// the access, the unpacking or packing by number format, the conversion and
// the swizzle as the typed instruction or the V# gives them, and zeros with
// no store for formats without a host form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "video_core/amdgpu/resource.h"

namespace {

using namespace Shader;
using IR::Opcode;

/// A V# word 3: selects x, y, z, w, number and data format.
u32 Word3(u32 x, u32 y, u32 z, u32 w, u32 nfmt, u32 dfmt) {
    // Selects take three bits each from bit 0, the number format starts at bit 12 and the data
    // format at bit 15. Word3(4, 5, 6, 7, 0, 10) gives 0xFAC | 0x50000 = 0x50FAC. Nothing is
    // masked, so an argument too large for its field spills into the next one.
    return x | y << 3 | z << 6 | w << 9 | nfmt << 12 | dfmt << 15;
}

// One-block program with a single formatted buffer at binding 0. A test constructs it with the V#
// word under test, calls Load or Store once, which emits the access and runs the pass, and then
// inspects the resulting block through the query methods.
struct Lowering {
    explicit Lowering(u32 word3) {
        BufferResource buffer;
        // Only the last word varies between tests. The first three stay filled in, so the "null
        // V#" case below differs from the others by its zero word 3 alone.
        buffer.inline_cbuf = {0x1000, 16u << 16, 64, word3};
        buffer.flatbuf_off_dw = {0, 0, 0, 0};
        buffer.is_formatted = true;
        b.info.buffers.push_back(buffer);
    }

    /// A load of binding 0 whose four components go to v0 to v3.
    void Load(IR::BufferInstInfo flags = {}) {
        IR::IREmitter ir = b.At(0);
        // Set for each access, even when the caller leaves the flags at zero. With zero formats in
        // the flags the tests expect the V#'s own format to be used.
        flags.is_typed = 1;
        const IR::Value value = ir.LoadBufferFormat(ir.Imm32(0u), ir.Imm32(5u), flags);
        // Each component gets its own register so that Written can start from a register and
        // follow the value back to what the pass produced.
        for (u32 i = 0; i < 4; ++i) {
            ir.SetVectorReg(static_cast<IR::VectorReg>(i), IR::F32{ir.CompositeExtract(value, i)});
        }
        b.Edges({});
        b.Run(Optimization::LowerBufferFormatToRaw, QmTest::Ssa::Before);
    }

    /// A store to binding 0 of (v0, v1, v2, v3).
    void Store(IR::BufferInstInfo flags = {}) {
        IR::IREmitter ir = b.At(0);
        flags.is_typed = 1;
        const auto v = [&](u32 i) {
            return ir.GetVectorReg<IR::F32>(static_cast<IR::VectorReg>(i));
        };
        // C++ leaves the evaluation order of these arguments open, so the four register reads may
        // be emitted in any order. The store tests look at opcodes and shuffle indices and do not
        // depend on it.
        ir.StoreBufferFormat(ir.Imm32(0u), ir.Imm32(5u),
                             ir.CompositeConstruct(v(0), v(1), v(2), v(3)), flags);
        b.Edges({});
        b.Run(Optimization::LowerBufferFormatToRaw, QmTest::Ssa::Before);
    }

    // Opcodes in block order, as they stand after the pass if Load or Store has run.
    std::vector<Opcode> Opcodes() const {
        std::vector<Opcode> ops;
        for (const IR::Inst& inst : b.program.blocks[0]->Instructions()) {
            ops.push_back(inst.GetOpcode());
        }
        return ops;
    }
    bool Has(Opcode op) const {
        const auto ops = Opcodes();
        return std::find(ops.begin(), ops.end(), op) != ops.end();
    }
    // Gives the first match in block order, or null when there is none, so callers must check
    // before they dereference. The pointer refers into the program and is valid only while this
    // object lives.
    const IR::Inst* Find(Opcode op) const {
        for (const IR::Inst& inst : b.program.blocks[0]->Instructions()) {
            if (inst.GetOpcode() == op) {
                return &inst;
            }
        }
        return nullptr;
    }
    /// The value that reaches v[reg].
    IR::Value Written(u32 reg) const {
        for (const IR::Inst& inst : b.program.blocks[0]->Instructions()) {
            if (inst.GetOpcode() == Opcode::SetVectorRegister &&
                inst.Arg(0).VectorReg() == static_cast<IR::VectorReg>(reg)) {
                return inst.Arg(1);
            }
        }
        // An empty value means that the register is never written.
        return {};
    }
    /// The shuffle indices behind the load's result.
    std::vector<u32> ShuffleIndices() const {
        const IR::Inst* shuffle = Find(Opcode::CompositeShuffleF32x4);
        std::vector<u32> indices;
        if (shuffle != nullptr) {
            // Arguments 0 and 1 are the two source vectors and 2 to 5 the indices. Indices 0 to 3
            // pick from the first vector and 4 to 7 from the second, so a V# select of 4 (x) is
            // also the index of the loaded x. Without a shuffle the list stays empty and the
            // callers' comparisons fail cleanly.
            for (size_t i = 2; i < 6; ++i) {
                indices.push_back(shuffle->Arg(i).U32());
            }
        }
        return indices;
    }

    QmTest::ProgramBuilder b{1};
};

// Runs each format twice, once described by the instruction's flags and once by the V#, and
// expects the same access, unpacking and conversion from both.
TEST(LowerBufferFormatToRaw, LoadsTakeTheElementWidthAndUnpackByNumberFormat) {
    struct Case {
        const char* name;
        u32 dfmt, nfmt;
        Opcode access;
        Opcode unpack; // Void: none
        Opcode conversion; // Void: none
    };
    const Case cases[] = {
        {"8 unorm", 1, 0, Opcode::LoadBufferU8, Opcode::UnpackUnorm4x8, Opcode::Void},
        {"8 float reads as uint", 1, 7, Opcode::LoadBufferU8, Opcode::UnpackUint4x8, Opcode::Void},
        {"16 float", 2, 7, Opcode::LoadBufferU16, Opcode::UnpackHalf2x16, Opcode::Void},
        {"8_8 snorm", 3, 1, Opcode::LoadBufferU16, Opcode::UnpackSnorm4x8, Opcode::Void},
        {"16_16 uscaled", 5, 2, Opcode::LoadBufferU32, Opcode::UnpackUint2x16,
         Opcode::ConvertF32U32},
        {"10_11_11 float", 6, 7, Opcode::LoadBufferU32, Opcode::UnpackUfloat10_11_11,
         Opcode::Void},
        {"11_11_10 float", 7, 7, Opcode::LoadBufferU32, Opcode::UnpackUfloat10_11_11,
         Opcode::Void},
        {"10_10_10_2 unorm", 8, 0, Opcode::LoadBufferU32, Opcode::UnpackUnorm2_10_10_10,
         Opcode::Void},
        {"2_10_10_10 sscaled", 9, 3, Opcode::LoadBufferU32, Opcode::UnpackSint2_10_10_10,
         Opcode::ConvertF32S32},
        {"8_8_8_8 snorm nz", 10, 6, Opcode::LoadBufferU32, Opcode::UnpackSint4x8,
         Opcode::ConvertF32S32},
        {"16_16_16_16 sint", 12, 5, Opcode::LoadBufferU32x2, Opcode::UnpackSint2x16,
         Opcode::Void},
        {"32 float", 4, 7, Opcode::LoadBufferF32, Opcode::Void, Opcode::Void},
        {"32_32 unorm divides by 2^32", 11, 0, Opcode::LoadBufferF32x2, Opcode::Void,
         Opcode::ConvertF32U32},
        {"32_32_32 uint", 13, 4, Opcode::LoadBufferF32x3, Opcode::Void, Opcode::Void},
        {"32_32_32_32 sscaled", 14, 3, Opcode::LoadBufferF32x4, Opcode::Void,
         Opcode::ConvertF32S32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool typed : {false, true}) {
            SCOPED_TRACE(typed ? "typed" : "from the V#");
            // The typed run leaves the V#'s formats at zero, so the expected opcodes can only come
            // from the flags. The selects stay x, y, z, w in both runs.
            Lowering l{typed ? Word3(4, 5, 6, 7, 0, 0) : Word3(4, 5, 6, 7, c.nfmt, c.dfmt)};
            IR::BufferInstInfo flags{};
            if (typed) {
                flags.data_format = c.dfmt;
                flags.number_format = c.nfmt;
            }
            l.Load(flags);
            EXPECT_TRUE(l.Has(c.access));
            // Void skips the check; it does not assert that the block has no unpacking. The same
            // holds for the conversion below.
            if (c.unpack != Opcode::Void) {
                EXPECT_TRUE(l.Has(c.unpack));
            }
            if (c.conversion != Opcode::Void) {
                EXPECT_TRUE(l.Has(c.conversion));
            }
            EXPECT_FALSE(l.Has(Opcode::LoadBufferFormatF32));
            // The swizzle must be present even for identity selects; its indices are compared in
            // the next test.
            ASSERT_EQ(l.ShuffleIndices().size(), 4u);
        }
    }
}

// The V# selects name components in the format's order, and the pass remaps them to the order the
// unpacking yields. For 10_10_10_2, (4, 5, 6, 7) becomes (7, 6, 5, 4); for 11_11_10 only 4 and 6
// trade places. The last case uses reversed selects, so an identity shuffle would not pass by
// accident.
TEST(LowerBufferFormatToRaw, SelectsFollowTheDataFormat) {
    struct Case {
        const char* name;
        u32 word3;
        std::vector<u32> expected;
    };
    const Case cases[] = {
        // Alpha of a one-component format reads red: (r, r, 0, 1).
        {"8 with (R, A, 0, 1)", Word3(4, 7, 0, 1, 0, 1), {4, 4, 0, 1}},
        {"10_10_10_2 reverses", Word3(4, 5, 6, 7, 0, 8), {7, 6, 5, 4}},
        {"11_11_10 exchanges x and z", Word3(4, 5, 6, 7, 7, 7), {6, 5, 4, 7}},
        {"8_8_8_8 keeps them", Word3(7, 6, 5, 4, 0, 10), {7, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lowering l{c.word3};
        l.Load();
        EXPECT_EQ(l.ShuffleIndices(), c.expected);
    }
}

// Data format 11 is 32_32, so the load yields two components and the pass has to fill in z and w
// itself.
TEST(LowerBufferFormatToRaw, MissingComponentsAreZeroBeforeTheSwizzle) {
    Lowering l{Word3(4, 5, 6, 7, 0, 11)};
    l.Load();
    const IR::Inst* shuffle = l.Find(Opcode::CompositeShuffleF32x4);
    ASSERT_NE(shuffle, nullptr);
    // Argument 1 is the vector that indices 4 to 7 address, that is the loaded value before the
    // swizzle. Its x must be an instruction's result, while z and w are immediates.
    const IR::Inst* value = shuffle->Arg(1).InstValue();
    ASSERT_EQ(value->GetOpcode(), Opcode::CompositeConstructF32x4);
    EXPECT_TRUE(value->Arg(2).IsImmediate());
    EXPECT_EQ(value->Arg(2).F32(), 0.0f);
    EXPECT_TRUE(value->Arg(3).IsImmediate());
    EXPECT_FALSE(value->Arg(0).IsImmediate());
}

// For each such format a load must still define all four registers, with zeros, and a store must
// leave none of the listed store opcodes behind. The warning is checked on the load only.
TEST(LowerBufferFormatToRaw, FormatsWithoutAHostFormReadZerosAndStoreNothing) {
    struct Case {
        const char* name;
        u32 word3;
        const char* warning;
    };
    const Case cases[] = {
        {"null V#", 0, "Skipping lowering for null buffer sharp"},
        {"reserved data format 15", Word3(4, 5, 6, 7, 0, 15), "without a host form"},
        {"32-bit snorm", Word3(4, 5, 6, 7, 1, 4), "without a host form"},
        {"8_8_8_8 float", Word3(4, 5, 6, 7, 7, 10), "without a host form"},
        {"10_11_11 unorm", Word3(4, 5, 6, 7, 0, 6), "without a host form"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Lowering l{c.word3};
            // Capturing has to start before Load, since the warning is written while the pass
            // runs.
            testing::internal::CaptureStderr();
            l.Load();
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
            for (u32 i = 0; i < 4; ++i) {
                const IR::Value written = l.Written(i);
                // From here the chain is walked backwards: register write, optional bit cast,
                // component extract, constructed vector. The vector's four arguments must be 0.0.
                ASSERT_FALSE(written.IsImmediate());
                const IR::Inst* extract = written.InstValue();
                // A float reaches the register through its bit pattern.
                if (extract->GetOpcode() == Opcode::BitCastU32F32) {
                    extract = extract->Arg(0).InstValue();
                }
                const IR::Inst* zeros = extract->Arg(0).InstValue();
                ASSERT_EQ(zeros->GetOpcode(), Opcode::CompositeConstructF32x4);
                for (size_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(zeros->Arg(k).F32(), 0.0f);
                }
            }
            EXPECT_FALSE(l.Has(Opcode::LoadBufferU32));
        }
        {
            Lowering l{c.word3};
            testing::internal::CaptureStderr();
            l.Store();
            // The text is dropped, but the call is needed: it ends the capture, and GoogleTest
            // allows only one stderr capture at a time.
            testing::internal::GetCapturedStderr();
            for (const Opcode op : l.Opcodes()) {
                EXPECT_TRUE(op != Opcode::StoreBufferFormatF32 && op != Opcode::StoreBufferU32 &&
                            op != Opcode::StoreBufferU8 && op != Opcode::StoreBufferU16)
                    << static_cast<int>(op);
            }
        }
    }
}

// A load maps memory to registers through the selects, so a store needs the inverse: for each
// memory component, the register component whose select names it. With selects (4, 0, 0, 1) only
// memory x is named, by the first component, which gives {4, 0, 0, 0}. Constant selects 0 and 1
// name no memory component.
TEST(LowerBufferFormatToRaw, StoresInvertTheSwizzleAndPack) {
    struct Case {
        const char* name;
        u32 word3;
        Opcode pack;
        Opcode store;
        std::vector<u32> inverse;
    };
    const Case cases[] = {
        // (G, R, B, A): memory holds y then x.
        {"16_16 swapped", Word3(5, 4, 6, 7, 0, 5), Opcode::PackUnorm2x16, Opcode::StoreBufferU32,
         {5, 4, 6, 7}},
        // Alpha never named: written as 0.0.
        {"8_8_8_8 without alpha", Word3(4, 5, 6, 0, 4, 10), Opcode::PackUint4x8,
         Opcode::StoreBufferU32, {4, 5, 6, 0}},
        {"8 unorm", Word3(4, 0, 0, 1, 0, 1), Opcode::PackUnorm4x8, Opcode::StoreBufferU8,
         {4, 0, 0, 0}},
        {"8_8 sint", Word3(4, 5, 0, 1, 5, 3), Opcode::PackSint4x8, Opcode::StoreBufferU16,
         {4, 5, 0, 0}},
        {"16_16_16_16 float", Word3(4, 5, 6, 7, 7, 12), Opcode::PackHalf2x16,
         Opcode::StoreBufferU32x2, {4, 5, 6, 7}},
        {"32_32_32_32 float", Word3(4, 5, 6, 7, 7, 14), Opcode::Void, Opcode::StoreBufferF32x4,
         {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lowering l{c.word3};
        l.Store();
        // The 32-bit float case stores its components directly and has no packing opcode to look
        // for.
        if (c.pack != Opcode::Void) {
            EXPECT_TRUE(l.Has(c.pack));
        }
        EXPECT_TRUE(l.Has(c.store));
        EXPECT_FALSE(l.Has(Opcode::StoreBufferFormatF32));
        const IR::Inst* shuffle = l.Find(Opcode::CompositeShuffleF32x4);
        ASSERT_NE(shuffle, nullptr);
        std::vector<u32> inverse;
        // Same argument layout as in ShuffleIndices: 4 to 7 take a component of the stored value,
        // 0 takes a zero.
        for (size_t i = 2; i < 6; ++i) {
            inverse.push_back(shuffle->Arg(i).U32());
        }
        EXPECT_EQ(inverse, c.inverse);
    }
}

} // namespace
