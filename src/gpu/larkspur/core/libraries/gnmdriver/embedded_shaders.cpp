// The built-in GCN programs of sceGnmSetEmbeddedVsShader and
// sceGnmSetEmbeddedPsShader. Each is followed by the trailer that the shader
// toolchain appends to every program: "OrbShdr", version 7, the code length in
// bytes (bits 8-31) with the program's kind in the low byte, a further word, a
// 64-bit hash and a checksum.

#include "core/libraries/gnmdriver/gnmdriver.h"

namespace Libraries::GnmDriver {

namespace {

constexpr u32 kTrailerMagic0 = 0x5362724F; // "OrbS"
constexpr u32 kTrailerMagic1 = 0x07726468; // "hdr", version 7

// A full-screen rectangle from the vertex index in v0: x = 2 * (index & 1) - 1,
// y = (index & ~1) - 1, z = 0, w = 1, and the one parameter (1, 1, 1, 1).
alignas(256) constexpr u32 kVsProgram[] = {
    0xBEEB03FF, 0x00000007, // s_mov_b32 vcc_hi, 7 (as a literal)
    0x36020081,             // v_and_b32 v1, 1, v0
    0x34020281,             // v_lshlrev_b32 v1, 1, v1
    0x360000C2,             // v_and_b32 v0, -2, v0
    0x4A0202C1,             // v_add_i32 v1, vcc, -1, v1
    0x4A0000C1,             // v_add_i32 v0, vcc, -1, v0
    0x7E020B01,             // v_cvt_f32_i32 v1, v1
    0x7E000B00,             // v_cvt_f32_i32 v0, v0
    0x7E040280,             // v_mov_b32 v2, 0
    0x7E0602F2,             // v_mov_b32 v3, 1.0
    0xF80008CF, 0x03020001, // exp pos0 v1, v0, v2, v3 done
    0xF800020F, 0x03030303, // exp param0 v3, v3, v3, v3
    0xBF810000,             // s_endpgm
    kTrailerMagic0, kTrailerMagic1, (64 << 8) | 0x47, 0, 0x7F4A7C15, 0x9E3779B9, 0x1B873593,
};

// Zero into all four channels of colour target 0, as 16-bit floats.
alignas(256) constexpr u32 kPs0Program[] = {
    0xBEEB03FF, 0x00000003, // s_mov_b32 vcc_hi, 3 (as a literal)
    0x7E000280,             // v_mov_b32 v0, 0
    0x5E000100,             // v_cvt_pkrtz_f16_f32 v0, v0, v0
    0xBF800000,             // s_nop 0
    0xF8001C0F, 0x00000000, // exp mrt0 v0, v0, v0, v0 done compr vm
    0xBF810000,             // s_endpgm
    kTrailerMagic0, kTrailerMagic1, (32 << 8) | 0x43, 0, 0x27D4EB4F, 0xC2B2AE3D, 0x85EBCA6B,
};

// Zero into the first two channels of colour target 0.
alignas(256) constexpr u32 kPs1Program[] = {
    0xBEEB03FF, 0x00000003, // s_mov_b32 vcc_hi, 3 (as a literal)
    0x7E040280,             // v_mov_b32 v2, 0
    0xF8001803, 0x02020202, // exp mrt0 v2, v2 done vm (channel mask 0x3)
    0xBF810000,             // s_endpgm
    kTrailerMagic0, kTrailerMagic1, (24 << 8) | 0x41, 0x04080002, 0x9E3779F9, 0x165667B1,
    0xCC9E2D51,
};

constexpr u32 kTrailerDwords = 7;

template <std::size_t N>
constexpr EmbeddedProgram Program(const u32 (&code)[N]) {
    return {code, static_cast<u32>(N - kTrailerDwords), static_cast<u32>(N)};
}

} // namespace

EmbeddedProgram GetEmbeddedProgram(EmbeddedShader shader) {
    switch (shader) {
    case EmbeddedShader::Vs:
        return Program(kVsProgram);
    case EmbeddedShader::Ps0:
        return Program(kPs0Program);
    case EmbeddedShader::Ps1:
        return Program(kPs1Program);
    }
    return {};
}

} // namespace Libraries::GnmDriver
