// Shader-stage packets and the built-in shaders.

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"

namespace Libraries::GnmDriver {

namespace {

// Turns a caller's register record for one shader stage into PM4 register writes and pads them to
// a fixed length per stage. The Set and Update entry points share one writer per stage and differ
// only in the ContextWrite mode they pass on. Most stages go through StageArgumentsValid before
// the record is read, and some then patch resource word 1 with a modifier. The pixel stage has its
// own checks because a null record is meaningful there. The embedded shaders skip the record
// checks and feed records built on first use to the same writers. Sizes are minimums here, not
// exact values.
constexpr const char* kLog = "Lib.GnmDriver";
constexpr s32 kFailed = -1;

// Reservations.
constexpr u32 kVsLength = 29;
// A plain register write costs a header, an offset and its values. The pixel writes in Set mode
// therefore need 4 + 4 + 4 + 4 + 3 + 3 + 3 + 3 = 28 dwords, which leaves 12 for padding. A
// register added to a writer eats into that margin, and the total must not pass the length.
constexpr u32 kPsLength = 40;
constexpr u32 kCsLength = 25;
constexpr u32 kEsLength = 20;
constexpr u32 kGsLength = 29;
constexpr u32 kHsLength = 30;
constexpr u32 kLsLength = 23;

// SH offsets.
constexpr u32 kSpiShaderPgmLoPs = 0x08;
// Numbers are relative to the SH register base. The high program word directly follows the low
// one, and resource word 2 follows word 1, so one packet can write each pair.
constexpr u32 kSpiShaderPgmRsrc1Ps = 0x0A;
constexpr u32 kSpiShaderPgmLoVs = 0x48;
constexpr u32 kSpiShaderPgmRsrc1Vs = 0x4A;
constexpr u32 kSpiShaderPgmLoGs = 0x88;
constexpr u32 kSpiShaderPgmRsrc1Gs = 0x8A;
constexpr u32 kSpiShaderPgmLoEs = 0xC8;
constexpr u32 kSpiShaderPgmRsrc1Es = 0xCA;
constexpr u32 kSpiShaderPgmLoHs = 0x108;
constexpr u32 kSpiShaderPgmRsrc1Hs = 0x10A;
constexpr u32 kSpiShaderPgmLoLs = 0x148;
constexpr u32 kSpiShaderPgmRsrc1Ls = 0x14A;
constexpr u32 kSpiShaderPgmRsrc2Ls = 0x14B;
constexpr u32 kComputeNumThreadX = 0x207;
constexpr u32 kComputePgmLo = 0x20C;
constexpr u32 kComputePgmRsrc1 = 0x212;

// Context offsets.
constexpr u32 kCbShaderMask = 0x08F;
// Context registers count from a different base, so a number may recur: 0x207 is kPaClVsOutCntl
// here and kComputeNumThreadX above. Passing one to the wrong setter would silently write another
// register.
constexpr u32 kSpiVsOutConfig = 0x1B1;
constexpr u32 kSpiPsInputEna = 0x1B3;
constexpr u32 kSpiPsInControl = 0x1B6;
constexpr u32 kSpiBarycCntl = 0x1B8;
constexpr u32 kSpiShaderPosFormat = 0x1C3;
constexpr u32 kSpiShaderZFormat = 0x1C4;
constexpr u32 kDbShaderControl = 0x203;
constexpr u32 kPaClVsOutCntl = 0x207;
constexpr u32 kVgtHosMaxTessLevel = 0x286;
constexpr u32 kVgtGsOutPrimType = 0x29B;
constexpr u32 kVgtLsHsConfig = 0x2D6;
constexpr u32 kVgtTfParam = 0x2DB;
constexpr u32 kVgtGsInstanceCnt = 0x2E4;
constexpr u32 kVgtStrmoutConfig = 0x2E5;

// Fields of resource word 1 that a modifier may replace: the scalar-register
// count (bits 6-9) and the VGPR component count (bits 24-25).
constexpr u32 kModifierMask = 0x030003C0;
// Compute accepts only the scalar-register count, bits 6-9.
constexpr u32 kCsModifierMask = 0x000003C0;

// The messages of the stage families.
struct Messages {
    const char* null_record;
    const char* bad_modifier;
    const char* bad_address;
};
constexpr Messages kStageMessages{"Null pointer passed as argument", "Invalid modifier mask",
                                  "Invalid shader address"};
constexpr Messages kCsMessages{"Null pointer in shader registers.", "Invalid modifier mask.",
                               "Invalid shader address."};
// The pixel path needs only this message: a null record is valid there and it takes no modifier.
constexpr const char* kPsBadAddress = "Invalid shader address.";

// Checks 1 to 4 of every stage writer; true when the packets may be written.
bool StageArgumentsValid(const u32* cmdbuf, u32 size, u32 length, const void* record,
                         u32 program_hi, u32 modifier, u32 modifier_mask,
                         const Messages& messages) {
    // A missing buffer or a short reservation fails without a log line; the checks after this one
    // report their reason.
    if (cmdbuf == nullptr || size < length) {
        return false;
    }
    if (record == nullptr) {
        LOG_ERROR(kLog, "{}", messages.null_record);
        return false;
    }
    // Stages that take no modifier pass 0 for both value and mask, which gets through here.
    if ((modifier & ~modifier_mask) != 0) {
        LOG_ERROR(kLog, "{}", messages.bad_modifier);
        return false;
    }
    // Arguments are evaluated before the null test above can run, which is why each caller passes
    // 0 as the high word of a null record. The program registers hold the address shifted right by
    // 8, so a zero high word means the program lies below 2^40.
    if (program_hi != 0) {
        LOG_ERROR(kLog, "{}", messages.bad_address);
        return false;
    }
    return true;
}

// A modifier of 0 leaves the word alone. Otherwise the bits outside keep_mask are cleared and the
// modifier is ORed in, so it must already be limited to those bits or it would corrupt a field
// that is meant to be kept.
u32 ApplyModifier(u32 rsrc1, u32 modifier, u32 keep_mask) {
    return modifier != 0 ? (rsrc1 & keep_mask) | modifier : rsrc1;
}

// The vertex and export stages replace both fields.
u32 VsModifier(u32 rsrc1, u32 modifier) {
    // Both fields are cleared even if the modifier fills just one. With a modifier of 0x80,
    // 0x010C0040 becomes 0x000C0080 and bit 24 is lost.
    return ApplyModifier(rsrc1, modifier, 0xFCFFFC3F);
}

// The local stage keeps the VGPR component count unless the modifier sets it.
u32 LsModifier(u32 rsrc1, u32 modifier) {
    // Here 0x010C0040 with a modifier of 0x80 becomes 0x010C0080, so bit 24 stays. A modifier of
    // 0x02000080 sets the component count too and gives 0x020C0080.
    return ApplyModifier(rsrc1, modifier, (modifier & 0x03000000) != 0 ? 0xFCFFFC3F : 0xFFFFFC3F);
}

// rsrc1 is a separate argument because it may be a patched copy, while the record itself is never
// changed. The high address word comes from the record, since the embedded shader arrives here
// without the zero check. The caller must have made sure that kVsLength dwords are available.
void WriteVs(u32* cmdbuf, const VsStageRegisters& regs, u32 rsrc1, ContextWrite how) {
    Pm4Writer(cmdbuf)
        .SetSh(kSpiShaderPgmLoVs, {regs.spi_shader_pgm_lo_vs, regs.spi_shader_pgm_hi_vs})
        .SetSh(kSpiShaderPgmRsrc1Vs, {rsrc1, regs.spi_shader_pgm_rsrc2_vs})
        .SetContext(kPaClVsOutCntl, {regs.pa_cl_vs_out_cntl}, how)
        .SetContext(kSpiVsOutConfig, {regs.spi_vs_out_config}, how)
        .SetContext(kSpiShaderPosFormat, {regs.spi_shader_pos_format}, how)
        .FillTo(kVsLength);
}

// Four of these packets carry two values for neighbouring registers, so the order inside the
// braces decides which register gets which value. The mode applies to the context writes alone.
void WritePs(u32* cmdbuf, const PsStageRegisters& regs, ContextWrite how) {
    Pm4Writer(cmdbuf)
        .SetSh(kSpiShaderPgmLoPs, {regs.spi_shader_pgm_lo_ps, regs.spi_shader_pgm_hi_ps})
        .SetSh(kSpiShaderPgmRsrc1Ps, {regs.spi_shader_pgm_rsrc1_ps, regs.spi_shader_pgm_rsrc2_ps})
        .SetContext(kSpiShaderZFormat, {regs.spi_shader_z_format, regs.spi_shader_col_format}, how)
        .SetContext(kSpiPsInputEna, {regs.spi_ps_input_ena, regs.spi_ps_input_addr}, how)
        .SetContext(kSpiPsInControl, {regs.spi_ps_in_control}, how)
        .SetContext(kSpiBarycCntl, {regs.spi_baryc_cntl}, how)
        .SetContext(kDbShaderControl, {regs.db_shader_control}, how)
        .SetContext(kCbShaderMask, {regs.cb_shader_mask}, how)
        .FillTo(kPsLength);
}

s32 VsShader(u32* cmdbuf, u32 size, const VsStageRegisters* regs, u32 modifier,
             ContextWrite how) {
    if (!StageArgumentsValid(cmdbuf, size, kVsLength, regs,
                             regs != nullptr ? regs->spi_shader_pgm_hi_vs : 0, modifier,
                             kModifierMask, kStageMessages)) {
        return kFailed;
    }
    WriteVs(cmdbuf, *regs, VsModifier(regs->spi_shader_pgm_rsrc1_vs, modifier), how);
    return 0;
}

// with_mask: the 350 forms also set the colour shader mask when no shader is
// bound, always with a SetContextReg.
s32 PsShader(u32* cmdbuf, u32 size, const PsStageRegisters* regs, ContextWrite how,
             bool with_mask) {
    if (cmdbuf == nullptr || size < kPsLength) {
        return kFailed;
    }
    // A null record is a request to unbind the pixel shader, not an error. It writes a zero
    // program address and clears the depth control, then pads to the same length as a full bind,
    // so the reservation is filled either way.
    if (regs == nullptr) {
        Pm4Writer writer(cmdbuf);
        writer.SetSh(kSpiShaderPgmLoPs, {0, 0}).SetContext(kDbShaderControl, {0}, how);
        if (with_mask) {
            writer.SetContext(kCbShaderMask, {0xF});
        }
        writer.FillTo(kPsLength);
        return 0;
    }
    // Tested only now because the unbind path above has no record to read.
    if (regs->spi_shader_pgm_hi_ps != 0) {
        LOG_ERROR(kLog, "{}", kPsBadAddress);
        return kFailed;
    }
    WritePs(cmdbuf, *regs, how);
    return 0;
}

// The geometry stage has no modifier, hence the two zeros given to the validator.
s32 GsShader(u32* cmdbuf, u32 size, const GsStageRegisters* regs, ContextWrite how) {
    if (!StageArgumentsValid(cmdbuf, size, kGsLength, regs,
                             regs != nullptr ? regs->spi_shader_pgm_hi_gs : 0, 0, 0,
                             kStageMessages)) {
        return kFailed;
    }
    // The high address word is written as a literal 0, which the validation has just established.
    // In Set mode the writes take 4 + 4 + 3 + 3 + 3 = 17 of the 29 dwords.
    Pm4Writer(cmdbuf)
        .SetSh(kSpiShaderPgmLoGs, {regs->spi_shader_pgm_lo_gs, 0})
        .SetSh(kSpiShaderPgmRsrc1Gs, {regs->spi_shader_pgm_rsrc1_gs, regs->spi_shader_pgm_rsrc2_gs})
        .SetContext(kVgtStrmoutConfig, {regs->vgt_strmout_config}, how)
        .SetContext(kVgtGsOutPrimType, {regs->vgt_gs_out_prim_type}, how)
        .SetContext(kVgtGsInstanceCnt, {regs->vgt_gs_instance_cnt}, how)
        .FillTo(kGsLength);
    return 0;
}

// ls_hs_config is the one register value that comes from the caller directly instead of from the
// record.
s32 HsShader(u32* cmdbuf, u32 size, const HsStageRegisters* regs, u32 ls_hs_config,
             ContextWrite how) {
    if (!StageArgumentsValid(cmdbuf, size, kHsLength, regs,
                             regs != nullptr ? regs->spi_shader_pgm_hi_hs : 0, 0, 0,
                             kStageMessages)) {
        return kFailed;
    }
    // The maximum tessellation level goes first because the minimum is the next register up;
    // swapping the two would exchange the limits.
    Pm4Writer(cmdbuf)
        .SetSh(kSpiShaderPgmLoHs, {regs->spi_shader_pgm_lo_hs, 0})
        .SetSh(kSpiShaderPgmRsrc1Hs, {regs->spi_shader_pgm_rsrc1_hs, regs->spi_shader_pgm_rsrc2_hs})
        .SetContext(kVgtHosMaxTessLevel,
                    {regs->vgt_hos_max_tess_level, regs->vgt_hos_min_tess_level}, how)
        .SetContext(kVgtTfParam, {regs->vgt_tf_param}, how)
        .SetContext(kVgtLsHsConfig, {ls_hs_config}, how)
        .FillTo(kHsLength);
    return 0;
}

// Everything written here is an SH register, so there is no ContextWrite parameter and no Update
// variant.
s32 CsShader(u32* cmdbuf, u32 size, const CsStageRegisters* regs, u32 modifier) {
    if (!StageArgumentsValid(cmdbuf, size, kCsLength, regs,
                             regs != nullptr ? regs->compute_pgm_hi : 0, modifier,
                             kCsModifierMask, kCsMessages)) {
        return kFailed;
    }
    // The thread counts for x, y and z are consecutive registers and share one packet. The writes
    // take 4 + 4 + 5 = 13 of the 25 dwords.
    Pm4Writer(cmdbuf)
        .SetSh(kComputePgmLo, {regs->compute_pgm_lo, 0})
        .SetSh(kComputePgmRsrc1, {ApplyModifier(regs->compute_pgm_rsrc1, modifier, 0xFFFFFC3F),
                                  regs->compute_pgm_rsrc2})
        .SetSh(kComputeNumThreadX, {regs->compute_num_thread_x, regs->compute_num_thread_y,
                                    regs->compute_num_thread_z})
        .FillTo(kCsLength);
    return 0;
}

// The built-in programs' register records, each made once.
VsStageRegisters EmbeddedVsRecord() {
    const EmbeddedProgram program = GetEmbeddedProgram(EmbeddedShader::Vs);
    // Program registers count in units of 256 bytes, so the code must start on such a boundary or
    // its low eight bits are lost. An address of 0x12345678900 becomes 0x123456789, stored as low
    // word 0x23456789 and high word 1.
    const u64 address = reinterpret_cast<uintptr_t>(program.code) >> 8;
    // The values are positional, so reordering the fields of the register struct would silently
    // reassign them. The same goes for the pixel records.
    return {static_cast<u32>(address), static_cast<u32>(address >> 32), 0x000C0000, 0x00000004,
            0, 4, 0};
}

PsStageRegisters EmbeddedPsRecord(EmbeddedShader shader) {
    const EmbeddedProgram program = GetEmbeddedProgram(shader);
    const u64 address = reinterpret_cast<uintptr_t>(program.code) >> 8;
    const auto lo = static_cast<u32>(address);
    const auto hi = static_cast<u32>(address >> 32);
    // Any value other than Ps0 gets the second record, so a further embedded pixel shader would
    // need its own branch.
    if (shader == EmbeddedShader::Ps0) {
        return {lo, hi, 0x000C0000, 0x00000004, 0, 4, 2, 2, 0, 0, 0x10, 0xF};
    }
    return {lo, hi, 0x00002000, 0, 0, 2, 2, 2, 0, 0, 0x10, 0x3};
}

} // namespace

s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const VsStageRegisters* vs_regs, u32 modifier) {
    LOG_TRACE(kLog, "called");
    return VsShader(cmdbuf, size, vs_regs, modifier, ContextWrite::Set);
}

// Only the context writes change form against sceGnmSetVsShader; SetSh takes no mode, so the
// program address and resource words are written the same way.
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const VsStageRegisters* vs_regs, u32 modifier) {
    LOG_TRACE(kLog, "called");
    return VsShader(cmdbuf, size, vs_regs, modifier, ContextWrite::NopCarried);
}

s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, ContextWrite::Set, false);
}

// Differs from sceGnmSetPsShader only when the record is null, where the colour shader mask is
// written as well.
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, ContextWrite::Set, true);
}

s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, ContextWrite::NopCarried, false);
}

s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const PsStageRegisters* ps_regs) {
    LOG_TRACE(kLog, "called");
    return PsShader(cmdbuf, size, ps_regs, ContextWrite::NopCarried, true);
}

// Modifier 0 passes the mask test and leaves resource word 1 as recorded.
s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const CsStageRegisters* cs_regs) {
    LOG_TRACE(kLog, "called");
    return CsShader(cmdbuf, size, cs_regs, 0);
}

s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const CsStageRegisters* cs_regs,
                                  u32 modifier) {
    LOG_TRACE(kLog, "called");
    return CsShader(cmdbuf, size, cs_regs, modifier);
}

// The export stage writes two SH pairs, 8 of the 20 dwords, and no context registers, so it needs
// no Update variant.
s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const EsStageRegisters* es_regs, u32 modifier) {
    LOG_TRACE(kLog, "called");
    if (!StageArgumentsValid(cmdbuf, size, kEsLength, es_regs,
                             es_regs != nullptr ? es_regs->spi_shader_pgm_hi_es : 0, modifier,
                             kModifierMask, kStageMessages)) {
        return kFailed;
    }
    // VsModifier is shared with the vertex stage, so a nonzero modifier replaces both fields here
    // too.
    Pm4Writer(cmdbuf)
        .SetSh(kSpiShaderPgmLoEs, {es_regs->spi_shader_pgm_lo_es, 0})
        .SetSh(kSpiShaderPgmRsrc1Es, {VsModifier(es_regs->spi_shader_pgm_rsrc1_es, modifier),
                                      es_regs->spi_shader_pgm_rsrc2_es})
        .FillTo(kEsLength);
    return 0;
}

s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const GsStageRegisters* gs_regs) {
    LOG_TRACE(kLog, "called");
    return GsShader(cmdbuf, size, gs_regs, ContextWrite::Set);
}

s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const GsStageRegisters* gs_regs) {
    LOG_TRACE(kLog, "called");
    return GsShader(cmdbuf, size, gs_regs, ContextWrite::NopCarried);
}

s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const HsStageRegisters* hs_regs, u32 ls_hs_config) {
    LOG_TRACE(kLog, "called");
    return HsShader(cmdbuf, size, hs_regs, ls_hs_config, ContextWrite::Set);
}

s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const HsStageRegisters* hs_regs,
                         u32 ls_hs_config) {
    LOG_TRACE(kLog, "called");
    return HsShader(cmdbuf, size, hs_regs, ls_hs_config, ContextWrite::NopCarried);
}

s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const LsStageRegisters* ls_regs, u32 modifier) {
    LOG_TRACE(kLog, "called");
    if (!StageArgumentsValid(cmdbuf, size, kLsLength, ls_regs,
                             ls_regs != nullptr ? ls_regs->spi_shader_pgm_hi_ls : 0, modifier,
                             kModifierMask, kStageMessages)) {
        return kFailed;
    }
    // Resource word 2 is sent alone and then again after word 1, so it is written twice with
    // another local-stage register in between. Some GCN parts are known to need exactly that
    // sequence, so the first write should not be removed as a duplicate, nor the order changed.
    Pm4Writer(cmdbuf)
        .SetSh(kSpiShaderPgmLoLs, {ls_regs->spi_shader_pgm_lo_ls, 0})
        .SetSh(kSpiShaderPgmRsrc2Ls, {ls_regs->spi_shader_pgm_rsrc2_ls})
        .SetSh(kSpiShaderPgmRsrc1Ls, {LsModifier(ls_regs->spi_shader_pgm_rsrc1_ls, modifier),
                                      ls_regs->spi_shader_pgm_rsrc2_ls})
        .FillTo(kLsLength);
    return 0;
}

// Only id 0 exists. An unknown id returns ORBIS_GNM_ERROR_FAILURE, whereas a bad buffer or size
// returns kFailed. The last argument is ignored.
s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size < kVsLength) {
        return kFailed;
    }
    if (shader_id != 0) {
        LOG_ERROR(kLog, "Unknown shader id {}", shader_id);
        return ORBIS_GNM_ERROR_FAILURE;
    }
    // Built once, on the first call that passes the checks, and C++ makes that initialisation
    // thread-safe. The record keeps the program's address, so the embedded code must stay in place
    // for as long as the process uses it.
    static const VsStageRegisters record = EmbeddedVsRecord();
    WriteVs(cmdbuf, record, record.spi_shader_pgm_rsrc1_vs, ContextWrite::Set);
    return 0;
}

s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size < kPsLength) {
        return kFailed;
    }
    // The id indexes a two-entry array below, so this bound must move together with the number of
    // records.
    if (shader_id > 1) {
        LOG_ERROR(kLog, "Unknown shader id {}", shader_id);
        return ORBIS_GNM_ERROR_FAILURE;
    }
    // Both records are made on the first valid call, whichever id it asks for. Their order has to
    // follow the ids: 0 for Ps0, 1 for Ps1.
    static const PsStageRegisters records[2] = {EmbeddedPsRecord(EmbeddedShader::Ps0),
                                                EmbeddedPsRecord(EmbeddedShader::Ps1)};
    WritePs(cmdbuf, records[shader_id], ContextWrite::Set);
    return 0;
}

} // namespace Libraries::GnmDriver
