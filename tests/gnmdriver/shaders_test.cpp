// The shader-stage writers against the test builder's packets (minimum
// sizes, modifiers, null pixel records in both forms, context writes carried
// in Nops by the Update forms), their messages, and the built-in programs
// against llvm-mc's assembly of them.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "writer_cases.h"

namespace {

using namespace Libraries::GnmDriver;
using namespace GnmTest;
namespace Op = QmTest::Pm4::Op;
namespace Reg = QmTest::Pm4::Reg;

// The values differ from field to field, so two registers swapped by a writer show up as a
// mismatch. The third value, 0x030003FF, has bits 0 to 9 and 24 to 25 set, which makes both the
// bits that a modifier clears and those that it keeps visible.
constexpr VsStageRegisters kVs{0x1000, 0, 0x030003FF, 0x22, 0x33, 0x44, 0x55};
// Twelve values. PsPackets reads them through the record's fields, so they can be changed here
// without touching the expected packets.
constexpr PsStageRegisters kPs{0x2000, 0, 0x11, 0x12, 0x13, 0x14, 0x15,
                               0x16,   0x17, 0x18, 0x19, 0x1A};
// The last three values are the thread counts 64, 2 and 1, which the Cs cases repeat as literals.
// A change here must be made there too.
constexpr CsStageRegisters kCs{0x3000, 0, 0x030003FF, 0x32, 64, 2, 1};
constexpr EsStageRegisters kEs{0x4000, 0, 0x030003FF, 0x42};
constexpr LsStageRegisters kLs{0x5000, 0, 0x030003FF, 0x52};
// GsPackets and HsPackets spell the values of kGs and kHs as literals, so the records and those
// two functions have to change together.
constexpr GsStageRegisters kGs{0x6000, 0, 0x61, 0x62, 0x63, 0x64, 0x65};
constexpr HsStageRegisters kHs{0x7000, 0, 0x71, 0x72, 0x73, 0x74, 0x75};
// A record whose high address word is 1 is refused with -1. The low word holds address bits 8 to
// 39, so this stands for an address with bit 40 set.
constexpr VsStageRegisters kVsHigh{0, 1, 0, 0, 0, 0, 0};

// The context writes of Set (real) and Update (carried in Nops).
void Context(Builder& e, bool carried, u32 reg, std::initializer_list<u32> values) {
    // Both branches take the same register and values, which lets one packet function describe the
    // Set and the Update form of a writer. The SH register writes do not pass through here and are
    // real in both forms.
    if (carried) {
        e.CarriedContext(reg, values);
    } else {
        e.SetContext(reg, values);
    }
}

// The caller passes rsrc1 apart from the record because a modifier changes that word and no other.
// In the Set form the packets take 4 + 4 + 3 + 3 + 3 = 17 dwords, and the Nop fills the remaining
// 12 of the 29 that the writer needs as its minimum.
void VsPackets(Builder& e, const VsStageRegisters& r, u32 rsrc1, bool carried) {
    e.SetSh(Reg::SpiShaderPgmLoVs, {r.spi_shader_pgm_lo_vs, r.spi_shader_pgm_hi_vs})
        .SetSh(Reg::SpiShaderPgmRsrc1Vs, {rsrc1, r.spi_shader_pgm_rsrc2_vs});
    Context(e, carried, Reg::PaClVsOutCntl, {r.pa_cl_vs_out_cntl});
    Context(e, carried, Reg::SpiVsOutConfig, {r.spi_vs_out_config});
    Context(e, carried, Reg::SpiShaderPosFormat, {r.spi_shader_pos_format});
    e.NopTo(29);
}

// Two SH pairs (8 dwords), two context pairs (8) and four single context writes (12) make 28
// dwords in the Set form, so the filler to dword 40 is again 12 long. The order of the writes is
// part of what is compared.
void PsPackets(Builder& e, const PsStageRegisters& r, bool carried) {
    e.SetSh(Reg::SpiShaderPgmLoPs, {r.spi_shader_pgm_lo_ps, r.spi_shader_pgm_hi_ps})
        .SetSh(Reg::SpiShaderPgmRsrc1Ps, {r.spi_shader_pgm_rsrc1_ps, r.spi_shader_pgm_rsrc2_ps});
    Context(e, carried, Reg::SpiShaderZFormat, {r.spi_shader_z_format, r.spi_shader_col_format});
    Context(e, carried, Reg::SpiPsInputEna, {r.spi_ps_input_ena, r.spi_ps_input_addr});
    Context(e, carried, Reg::SpiPsInControl, {r.spi_ps_in_control});
    Context(e, carried, Reg::SpiBarycCntl, {r.spi_baryc_cntl});
    Context(e, carried, Reg::DbShaderControl, {r.db_shader_control});
    Context(e, carried, Reg::CbShaderMask, {r.cb_shader_mask});
    e.NopTo(40);
}

// What a pixel writer leaves for a null record: a zero program address and a zero DbShaderControl,
// then a filler to the same 40 dwords as with a record. The 350 forms set with_mask, the older
// ones do not.
void NullPsPackets(Builder& e, bool carried, bool with_mask) {
    e.SetSh(Reg::SpiShaderPgmLoPs, {0, 0});
    Context(e, carried, Reg::DbShaderControl, {0});
    if (with_mask) {
        // This write goes straight to SetContext and not through Context, because the mask is a
        // real context write even in the Update 350 form, where DbShaderControl is carried in a
        // Nop.
        e.SetContext(Reg::CbShaderMask, {0xF});
    }
    e.NopTo(40);
}

// The Set form has 8 dwords of SH writes and 9 of context writes, 17 in all, followed by 12 dwords
// of Nop up to the minimum of 29.
void GsPackets(Builder& e, bool carried) {
    e.SetSh(Reg::SpiShaderPgmLoGs, {0x6000, 0}).SetSh(Reg::SpiShaderPgmRsrc1Gs, {0x61, 0x62});
    Context(e, carried, Reg::VgtStrmoutConfig, {0x63});
    Context(e, carried, Reg::VgtGsOutPrimType, {0x64});
    Context(e, carried, Reg::VgtGsInstanceCnt, {0x65});
    e.NopTo(29);
}

// The record's last two values, 0x74 and 0x75, are written as a pair ahead of 0x73, so the packet
// order differs from the record's order. 0xABC is not in kHs: it is the extra argument that the Hs
// and UpdateHs cases pass. The packets take 18 dwords before the filler in the Set form.
void HsPackets(Builder& e, bool carried) {
    e.SetSh(Reg::SpiShaderPgmLoHs, {0x7000, 0}).SetSh(Reg::SpiShaderPgmRsrc1Hs, {0x71, 0x72});
    Context(e, carried, Reg::VgtHosMaxTessLevel, {0x74, 0x75});
    Context(e, carried, Reg::VgtTfParam, {0x73});
    Context(e, carried, Reg::VgtLsHsConfig, {0xABC});
    e.NopTo(30);
}

// An empty fixture whose parameter carries the whole case: the buffer, the call, the expected
// result and the packets to expect.
class StageWriters : public testing::TestWithParam<WriterCase> {};
TEST_P(StageWriters, WriteTheBuildersPackets) {
    RunWriterCase(GetParam());
}

// A size one below the minimum gives -1, and a larger one still ends at the minimum: VsLongBuffer
// passes 100 and expects packets up to dword 29. A nonzero VS modifier replaces bits 6 to 9 and 24
// to 25 of rsrc1, so 0x40 turns 0x030003FF into 0x3F | 0x40 = 0x7F, while a modifier of 0 leaves
// the word as it is. A modifier with bit 10 set, 0x400, is refused. A null record is an error for
// VS and CS but a valid request for PS.
INSTANTIATE_TEST_SUITE_P(
    Stages, StageWriters,
    testing::Values(
        WriterCase{"VsLongBuffer", 100, [](u32* b) { return sceGnmSetVsShader(b, 100, &kVs, 0); },
                   0, [](Builder& e) { VsPackets(e, kVs, 0x030003FF, false); }},
        WriterCase{"VsMinimum", 29, [](u32* b) { return sceGnmSetVsShader(b, 29, &kVs, 0); }, 0,
                   [](Builder& e) { VsPackets(e, kVs, 0x030003FF, false); }},
        WriterCase{"VsShort", 29, [](u32* b) { return sceGnmSetVsShader(b, 28, &kVs, 0); }, -1,
                   {}},
        WriterCase{"VsModifier", 29, [](u32* b) { return sceGnmSetVsShader(b, 29, &kVs, 0x40); },
                   0, [](Builder& e) { VsPackets(e, kVs, 0x0000007F, false); }},
        WriterCase{"VsBadModifier", 29,
                   [](u32* b) { return sceGnmSetVsShader(b, 29, &kVs, 0x400); }, -1, {}},
        WriterCase{"VsNullRecord", 29,
                   [](u32* b) { return sceGnmSetVsShader(b, 29, nullptr, 0); }, -1, {}},
        WriterCase{"VsHighAddress", 29,
                   [](u32* b) { return sceGnmSetVsShader(b, 29, &kVsHigh, 0); }, -1, {}},
        WriterCase{"UpdateVsCarriesContext", 30,
                   [](u32* b) { return sceGnmUpdateVsShader(b, 30, &kVs, 0x01000000); }, 0,
                   [](Builder& e) { VsPackets(e, kVs, 0x0100003F, true); }},
        WriterCase{"Ps", 44, [](u32* b) { return sceGnmSetPsShader(b, 44, &kPs); }, 0,
                   [](Builder& e) { PsPackets(e, kPs, false); }},
        WriterCase{"Ps350SameWithARecord", 40, [](u32* b) { return sceGnmSetPsShader350(b, 40, &kPs); },
                   0, [](Builder& e) { PsPackets(e, kPs, false); }},
        WriterCase{"PsShort", 40, [](u32* b) { return sceGnmSetPsShader(b, 39, &kPs); }, -1, {}},
        WriterCase{"PsNullRecord", 40, [](u32* b) { return sceGnmSetPsShader(b, 40, nullptr); }, 0,
                   [](Builder& e) { NullPsPackets(e, false, false); }},
        WriterCase{"Ps350NullRecord", 40,
                   [](u32* b) { return sceGnmSetPsShader350(b, 40, nullptr); }, 0,
                   [](Builder& e) { NullPsPackets(e, false, true); }},
        WriterCase{"UpdatePs", 40, [](u32* b) { return sceGnmUpdatePsShader(b, 40, &kPs); }, 0,
                   [](Builder& e) { PsPackets(e, kPs, true); }},
        WriterCase{"UpdatePsNullRecord", 40,
                   [](u32* b) { return sceGnmUpdatePsShader(b, 40, nullptr); }, 0,
                   [](Builder& e) { NullPsPackets(e, true, false); }},
        WriterCase{"UpdatePs350NullRecord", 40,
                   [](u32* b) { return sceGnmUpdatePsShader350(b, 40, nullptr); }, 0,
                   [](Builder& e) { NullPsPackets(e, true, true); }},
        WriterCase{"Cs", 25, [](u32* b) { return sceGnmSetCsShader(b, 25, &kCs); }, 0,
                   [](Builder& e) {
                       // Three SH packets of 4, 4 and 5 dwords make 13, and the Nop adds 12 to
                       // reach 25.
                       e.SetSh(Reg::ComputePgmLo, {0x3000, 0})
                           .SetSh(Reg::ComputePgmRsrc1, {0x030003FF, 0x32})
                           .SetSh(Reg::ComputeNumThreadX, {64, 2, 1})
                           .NopTo(25);
                   }},
        WriterCase{"CsNullRecord", 25, [](u32* b) { return sceGnmSetCsShader(b, 25, nullptr); }, -1,
                   {}},
        WriterCase{"CsModifier", 25,
                   [](u32* b) { return sceGnmSetCsShaderWithModifier(b, 25, &kCs, 0x80); }, 0,
                   [](Builder& e) {
                       // The CS modifier replaces bits 6 to 9 but leaves bits 24 and 25 alone:
                       // 0x030003FF becomes 0x0300003F, and with 0x80 it is 0x030000BF. That is
                       // also why the next case, a modifier in bit 24, is refused here although VS
                       // accepts it.
                       e.SetSh(Reg::ComputePgmLo, {0x3000, 0})
                           .SetSh(Reg::ComputePgmRsrc1, {0x030000BF, 0x32})
                           .SetSh(Reg::ComputeNumThreadX, {64, 2, 1})
                           .NopTo(25);
                   }},
        WriterCase{"CsModifierWithVgprBits", 25,
                   [](u32* b) { return sceGnmSetCsShaderWithModifier(b, 25, &kCs, 0x01000000); },
                   -1, {}},
        WriterCase{"Es", 20, [](u32* b) { return sceGnmSetEsShader(b, 20, &kEs, 0x02000040); }, 0,
                   [](Builder& e) {
                       // ES follows the VS rule: 0x030003FF is cut to 0x3F, then 0x02000040 is put
                       // in, which gives 0x0200007F. Bit 24 of the record is gone because the
                       // modifier supplies that pair of bits.
                       e.SetSh(Reg::SpiShaderPgmLoEs, {0x4000, 0})
                           .SetSh(Reg::SpiShaderPgmRsrc1Es, {0x0200007F, 0x42})
                           .NopTo(20);
                   }},
        WriterCase{"EsShort", 20, [](u32* b) { return sceGnmSetEsShader(b, 19, &kEs, 0); }, -1,
                   {}},
        WriterCase{"Ls", 23, [](u32* b) { return sceGnmSetLsShader(b, 23, &kLs, 0x40); }, 0,
                   [](Builder& e) {
                       // The second resource word goes out twice, first alone and then next to the
                       // first word, so the packets take 4 + 3 + 4 = 11 dwords. The modifier 0x40
                       // has nothing in bits 24 and 25, and LS then keeps the record's:
                       // 0x0300007F, where VS would give 0x7F.
                       e.SetSh(Reg::SpiShaderPgmLoLs, {0x5000, 0})
                           .SetSh(Reg::SpiShaderPgmRsrc2Ls, {0x52})
                           .SetSh(Reg::SpiShaderPgmRsrc1Ls, {0x0300007F, 0x52})
                           .NopTo(23);
                   }},
        WriterCase{"LsVgprModifier", 23,
                   [](u32* b) { return sceGnmSetLsShader(b, 23, &kLs, 0x01000040); }, 0,
                   [](Builder& e) {
                       // With bit 24 in the modifier, LS does replace the record's bits 24 and 25,
                       // so 0x03 in the top byte becomes 0x01. Together with the case before, this
                       // fixes when the record's bits survive.
                       e.SetSh(Reg::SpiShaderPgmLoLs, {0x5000, 0})
                           .SetSh(Reg::SpiShaderPgmRsrc2Ls, {0x52})
                           .SetSh(Reg::SpiShaderPgmRsrc1Ls, {0x0100007F, 0x52})
                           .NopTo(23);
                   }},
        WriterCase{"Gs", 29, [](u32* b) { return sceGnmSetGsShader(b, 29, &kGs); }, 0,
                   [](Builder& e) { GsPackets(e, false); }},
        WriterCase{"UpdateGs", 29, [](u32* b) { return sceGnmUpdateGsShader(b, 29, &kGs); }, 0,
                   [](Builder& e) { GsPackets(e, true); }},
        WriterCase{"Hs", 30, [](u32* b) { return sceGnmSetHsShader(b, 30, &kHs, 0xABC); }, 0,
                   [](Builder& e) { HsPackets(e, false); }},
        WriterCase{"UpdateHs", 30, [](u32* b) { return sceGnmUpdateHsShader(b, 30, &kHs, 0xABC); },
                   0, [](Builder& e) { HsPackets(e, true); }},
        WriterCase{"UpdateHsShort", 30,
                   [](u32* b) { return sceGnmUpdateHsShader(b, 29, &kHs, 0); }, -1, {}}),
    CaseName);

// The message a refused call logs.
std::string LoggedBy(const std::function<int()>& call, int expected) {
    // The capture has to start before the call and be ended before the next one starts, since
    // googletest allows one stderr capture at a time. The result is checked with EXPECT, so a
    // mismatch still reaches the line that ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(), expected);
    return testing::internal::GetCapturedStderr();
}

// The plain TEST can share the name StageWriters with the parameterized fixture because the
// instantiated suite is registered with its prefix, as Stages/StageWriters.
TEST(StageWriters, LogWhyTheyRefuse) {
    // 40 dwords is the largest minimum among the writers called here, that of the pixel forms.
    u32 buffer[40]{};
    const VsStageRegisters vs_high{0, 1, 0, 0, 0, 0, 0};
    const CsStageRegisters cs_high{0, 1, 0, 0, 0, 0, 0};
    // The members that are not listed become zero, so the high address word is the one thing the
    // writer can object to.
    const PsStageRegisters ps_high{0, 1};
    struct Refusal {
        std::function<int()> call;
        const char* message;
    };
    // The ends of the messages matter. The VS texts for the modifier and the address stop with a
    // line break, the CS and PS ones with a full stop, so a message from the wrong family would
    // not be found.
    const Refusal refusals[] = {
        {[&] { return sceGnmSetVsShader(buffer, 29, nullptr, 0); }, "Null pointer passed as argument"},
        {[&] { return sceGnmSetVsShader(buffer, 29, &kVs, 0x400); }, "Invalid modifier mask\n"},
        {[&] { return sceGnmSetVsShader(buffer, 29, &vs_high, 0); }, "Invalid shader address\n"},
        {[&] { return sceGnmSetCsShader(buffer, 25, nullptr); }, "Null pointer in shader registers."},
        {[&] { return sceGnmSetCsShaderWithModifier(buffer, 25, &kCs, 0x01000000); },
         "Invalid modifier mask."},
        {[&] { return sceGnmSetCsShader(buffer, 25, &cs_high); }, "Invalid shader address."},
        {[&] { return sceGnmSetPsShader(buffer, 40, &ps_high); }, "Invalid shader address."},
        {[&] { return sceGnmUpdateGsShader(buffer, 29, nullptr); }, "Null pointer passed as argument"},
    };
    for (const Refusal& r : refusals) {
        // The message is looked up inside the captured text, so whatever the logger puts around it
        // does not matter.
        EXPECT_NE(LoggedBy(r.call, -1).find(r.message), std::string::npos) << r.message;
    }
    // A short buffer gives the same -1 as the other refusals but without a message, so the
    // captured text must be empty.
    EXPECT_EQ(LoggedBy([&] { return sceGnmSetVsShader(buffer, 28, &kVs, 0); }, -1), "");
}

// The built-in programs as llvm-mc assembled them, 256 bytes apart.
std::vector<u32> AssembledPrograms() {
    // The path comes from the environment. Without the variable or the file the stream does not
    // open, the byte string stays empty and the caller gets an empty vector, which its first
    // assertion reports.
    const char* path = std::getenv("QM_EMBEDDED_SHADERS");
    std::ifstream file(path != nullptr ? path : "", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    // The division drops up to three trailing bytes that do not fill a dword, and the copy takes
    // the same rounded length, so it stays inside both buffers.
    std::vector<u32> dwords(bytes.size() / 4);
    std::memcpy(dwords.data(), bytes.data(), dwords.size() * 4);
    return dwords;
}

TEST(EmbeddedShaders, EqualTheAssemblersCodeAndTrailers) {
    const std::vector<u32> assembled = AssembledPrograms();
    // This catches a missing file before the loop starts. The last program needs 128 + 6 + 7 = 141
    // dwords, so the exact bound is checked again for each program below.
    ASSERT_GE(assembled.size(), 128u) << "the assembled programs are missing";
    struct Expected {
        EmbeddedShader shader;
        // Offsets count dwords: the spacing of 256 bytes gives 0, 64 and 128.
        u32 offset_dwords;
        u32 code_dwords;
        // The code length in bytes sits above the low byte. For 16 dwords that is 64, so the word
        // is 0x4047; 8 dwords give 0x2043 and 6 give 0x1841.
        u32 length_word;
    };
    const Expected programs[] = {{EmbeddedShader::Vs, 0, 16, (64 << 8) | 0x47},
                                 {EmbeddedShader::Ps0, 64, 8, (32 << 8) | 0x43},
                                 {EmbeddedShader::Ps1, 128, 6, (24 << 8) | 0x41}};
    for (const Expected& p : programs) {
        const EmbeddedProgram program = GetEmbeddedProgram(p.shader);
        // The address registers take the address shifted right by 8, so a program that is not
        // aligned to 256 bytes could not be expressed in them.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(program.code) % 256, 0u);
        EXPECT_EQ(program.code_dwords, p.code_dwords);
        // The trailer adds 7 dwords to the code. This and the next check are ASSERTs because the
        // loop indexes both arrays up to this total.
        ASSERT_EQ(program.total_dwords, p.code_dwords + 7);
        ASSERT_LE(p.offset_dwords + program.total_dwords, assembled.size());
        for (u32 i = 0; i < program.total_dwords; ++i) {
            u32 ours = program.code[i];
            u32 theirs = assembled[p.offset_dwords + i];
            if (p.shader == EmbeddedShader::Ps1 && i == 4) {
                // The export's third and fourth sources are off (mask 0x3); the
                // library repeats v2 in their bytes where llvm-mc writes 0.
                ours &= 0xFFFF;
                // The low 16 bits hold the first two sources, which are still compared. The mask
                // applies to dword 4 of Ps1 alone.
                theirs &= 0xFFFF;
            }
            EXPECT_EQ(ours, theirs) << "program " << static_cast<u32>(p.shader) << " dword " << i;
        }
        // Seven letters and the byte 0x07 make the 8 bytes compared, which are the trailer's first
        // two dwords. The length word follows as its third.
        EXPECT_EQ(std::memcmp(program.code + p.code_dwords, "OrbShdr\x07", 8), 0);
        EXPECT_EQ(program.code[p.code_dwords + 2], p.length_word);
    }
    // The trailers' hashes differ.
    const auto hash = [](EmbeddedShader s) {
        // The hash is read from trailer dwords 4 (low half) and 5 (high half). The high half is
        // widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
        const EmbeddedProgram p = GetEmbeddedProgram(s);
        return (u64{p.code[p.code_dwords + 5]} << 32) | p.code[p.code_dwords + 4];
    };
    EXPECT_NE(hash(EmbeddedShader::Vs), hash(EmbeddedShader::Ps0));
    EXPECT_NE(hash(EmbeddedShader::Ps0), hash(EmbeddedShader::Ps1));
}

// The register record a built-in program is bound with.
u32 ProgramLo(EmbeddedShader s) {
    // Bits 8 to 39 of the address; the cast drops what lies above. For 0x123456789A00 the shift
    // gives 0x123456789A and the cast leaves 0x3456789A.
    return static_cast<u32>(reinterpret_cast<uintptr_t>(GetEmbeddedProgram(s).code) >> 8);
}
u32 ProgramHi(EmbeddedShader s) {
    // Bits 40 and up, the part that ProgramLo cuts off: 0x12 for the same address.
    return static_cast<u32>(reinterpret_cast<uintptr_t>(GetEmbeddedProgram(s).code) >> 40);
}

class EmbeddedWriters : public testing::TestWithParam<WriterCase> {};
TEST_P(EmbeddedWriters, WriteTheBuiltInRecords) {
    RunWriterCase(GetParam());
}

// The third argument is the program id: 0 for VS, 0 and 1 for PS. The next id up gives 0x8EEE00FF,
// which differs from the -1 of a short buffer, so a caller can tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Embedded, EmbeddedWriters,
    testing::Values(
        WriterCase{"Vs", 29, [](u32* b) { return sceGnmSetEmbeddedVsShader(b, 29, 0, 0xFFFF); }, 0,
                   [](Builder& e) {
                       // The record is built when the case runs because the program's address is
                       // not a constant. The call passes 0xFFFF as its last argument, and rsrc1 is
                       // still expected as 0x000C0000, so that argument must leave no trace in the
                       // packets.
                       const VsStageRegisters r{ProgramLo(EmbeddedShader::Vs),
                                                ProgramHi(EmbeddedShader::Vs), 0x000C0000, 4, 0,
                                                4, 0};
                       VsPackets(e, r, 0x000C0000, false);
                   }},
        WriterCase{"Ps0", 40, [](u32* b) { return sceGnmSetEmbeddedPsShader(b, 40, 0, 0); }, 0,
                   [](Builder& e) {
                       const PsStageRegisters r{ProgramLo(EmbeddedShader::Ps0),
                                                ProgramHi(EmbeddedShader::Ps0),
                                                0x000C0000, 4, 0, 4, 2, 2, 0, 0, 0x10, 0xF};
                       PsPackets(e, r, false);
                   }},
        WriterCase{"Ps1", 40, [](u32* b) { return sceGnmSetEmbeddedPsShader(b, 40, 1, 0); }, 0,
                   [](Builder& e) {
                       // This record differs from that of Ps0 in more than the address; its last
                       // value is 0x3, where Ps0 has 0xF.
                       const PsStageRegisters r{ProgramLo(EmbeddedShader::Ps1),
                                                ProgramHi(EmbeddedShader::Ps1),
                                                0x00002000, 0, 0, 2, 2, 2, 0, 0, 0x10, 0x3};
                       PsPackets(e, r, false);
                   }},
        WriterCase{"UnknownPs", 40, [](u32* b) { return sceGnmSetEmbeddedPsShader(b, 40, 2, 0); },
                   static_cast<int>(0x8EEE00FF), {}},
        WriterCase{"UnknownVs", 29, [](u32* b) { return sceGnmSetEmbeddedVsShader(b, 29, 1, 0); },
                   static_cast<int>(0x8EEE00FF), {}},
        WriterCase{"ShortVsBuffer", 29,
                   [](u32* b) { return sceGnmSetEmbeddedVsShader(b, 28, 0, 0); }, -1, {}},
        WriterCase{"ShortPsBuffer", 40,
                   [](u32* b) { return sceGnmSetEmbeddedPsShader(b, 39, 0, 0); }, -1, {}}),
    CaseName);

TEST(EmbeddedWriters, RefuseANullBuffer) {
    // Size and program id are valid in both calls, which leaves the null buffer as the reason for
    // the refusal.
    EXPECT_EQ(sceGnmSetEmbeddedVsShader(nullptr, 29, 0, 0), -1);
    EXPECT_EQ(sceGnmSetEmbeddedPsShader(nullptr, 40, 1, 0), -1);
    u32 buffer[40]{};
    // The message names the id that was asked for. LoggedBy checks the returned code as well.
    EXPECT_NE(LoggedBy([&] { return sceGnmSetEmbeddedPsShader(buffer, 40, 2, 0); },
                       static_cast<int>(0x8EEE00FF))
                  .find("Unknown shader id 2"),
              std::string::npos);
}

} // namespace
