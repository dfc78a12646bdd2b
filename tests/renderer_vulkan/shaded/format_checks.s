// Guest programs of the vertex-format draws, each 256-byte aligned and
// followed by its binary-info record ("OrbShdr", the code length in bytes
// shifted left by 8 at byte 8, the program hash at byte 16). Word 1 of the
// first move points at the record. The tests name the programs by their
// offsets.

.macro record name, hash
  .p2align 3
\name\()_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((\name\()_end - \name) << 8) | 0x47, 0
  .quad \hash
  .long 0
  .p2align 8
.endm

.macro header name
  .long 0xBEEB03FF, (\name\()_end - \name - 8) / 8
.endm

// 0x000: the fetch shader: a position (four floats) per vertex through the
// first V# of the table at s[2:3], and the attribute under test per
// instance (the plain instance index) through the second.
fetch_attribute:
  s_load_dwordx4 s[8:11], s[2:3], 0x0
  s_load_dwordx4 s[12:15], s[2:3], 0x4
  s_waitcnt lgkmcnt(0)
  buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
  buffer_load_format_xyzw v[8:11], v3, s[12:15], 0 idxen
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]
  .p2align 8

// 0x100: the position moved right by a 32nd per instance (one pixel of a
// 64-pixel target) and the attribute as parameter 0.
vs_attribute:
  header vs_attribute
  s_swappc_b64 s[0:1], s[4:5]
  v_cvt_f32_u32 v12, v3
  v_mul_f32 v12, 0x3D000000, v12
  v_add_f32 v4, v4, v12
  exp param0 v8, v9, v10, v11
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  record vs_attribute, 0xF001

// 0x200: the four components of parameter 0 as vertex 0 gave them.
ps_parameter:
  header ps_parameter
  s_mov_b32 m0, s0
  v_interp_mov_f32 v2, p0, attr0.x
  v_interp_mov_f32 v3, p0, attr0.y
  v_interp_mov_f32 v4, p0, attr0.z
  v_interp_mov_f32 v5, p0, attr0.w
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
  record ps_parameter, 0xF002

// 0x300-0x600: s[0:3] packed to 16-bit pairs and exported compressed: the
// normalised packings of floats (unsigned, signed) and the integer packings
// of unsigned and signed integers.
ps_pknorm_u16:
  header ps_pknorm_u16
  v_mov_b32 v2, s1
  v_cvt_pknorm_u16_f32 v0, s0, v2
  v_mov_b32 v2, s3
  v_cvt_pknorm_u16_f32 v1, s2, v2
  exp mrt0 v0, v0, v1, v1 done compr vm
  s_endpgm
  record ps_pknorm_u16, 0xF003

ps_pknorm_i16:
  header ps_pknorm_i16
  v_mov_b32 v2, s1
  v_cvt_pknorm_i16_f32 v0, s0, v2
  v_mov_b32 v2, s3
  v_cvt_pknorm_i16_f32 v1, s2, v2
  exp mrt0 v0, v0, v1, v1 done compr vm
  s_endpgm
  record ps_pknorm_i16, 0xF004

ps_pk_u16:
  header ps_pk_u16
  v_mov_b32 v2, s1
  v_cvt_pk_u16_u32 v0, s0, v2
  v_mov_b32 v2, s3
  v_cvt_pk_u16_u32 v1, s2, v2
  exp mrt0 v0, v0, v1, v1 done compr vm
  s_endpgm
  record ps_pk_u16, 0xF005

ps_pk_i16:
  header ps_pk_i16
  v_mov_b32 v2, s1
  v_cvt_pk_i16_i32 v0, s0, v2
  v_mov_b32 v2, s3
  v_cvt_pk_i16_i32 v1, s2, v2
  exp mrt0 v0, v0, v1, v1 done compr vm
  s_endpgm
  record ps_pk_i16, 0xF006
