// The built-in programs of sceGnmSetEmbeddedVsShader and
// sceGnmSetEmbeddedPsShader, each 256-byte aligned and followed by its shader
// trailer. The first move is written with a literal, as the library carries
// it, where the assembler would pick the inline constant.

vs_fullscreen:
  .long 0xBEEB03FF, 7           // s_mov_b32 vcc_hi, 7
  v_and_b32 v1, 1, v0
  v_lshlrev_b32 v1, 1, v1
  v_and_b32 v0, -2, v0
  v_add_i32 v1, vcc, -1, v1
  v_add_i32 v0, vcc, -1, v0
  v_cvt_f32_i32 v1, v1
  v_cvt_f32_i32 v0, v0
  v_mov_b32 v2, 0
  v_mov_b32 v3, 1.0
  exp pos0 v1, v0, v2, v3 done
  exp param0 v3, v3, v3, v3
  s_endpgm
  .ascii "OrbShdr"
  .byte 7
  .long (64 << 8) | 0x47, 0
  .quad 0x9E3779B97F4A7C15
  .long 0x1B873593

  .p2align 8
ps_clear_rgba:
  .long 0xBEEB03FF, 3           // s_mov_b32 vcc_hi, 3
  v_mov_b32 v0, 0
  v_cvt_pkrtz_f16_f32 v0, v0, v0
  s_nop 0
  exp mrt0 v0, v0, v0, v0 done compr vm
  s_endpgm
  .ascii "OrbShdr"
  .byte 7
  .long (32 << 8) | 0x43, 0
  .quad 0xC2B2AE3D27D4EB4F
  .long 0x85EBCA6B

  .p2align 8
ps_clear_rg:
  .long 0xBEEB03FF, 3           // s_mov_b32 vcc_hi, 3
  v_mov_b32 v2, 0
  exp mrt0 v2, v2, off, off done vm
  s_endpgm
  .ascii "OrbShdr"
  .byte 7
  .long (24 << 8) | 0x41, 0x04080002
  .quad 0x165667B19E3779F9
  .long 0xCC9E2D51
