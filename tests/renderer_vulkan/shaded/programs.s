// Guest programs of the shaded-draw tests, each followed by its binary-info
// record ("OrbShdr", the code length in bytes shifted left by 8 at byte 8,
// the program hash at byte 16) and 256-byte aligned. Word 1 of the first move
// points at the record: its dword index is 2 * word 1 + 2.

// 0x000: a vertex program that calls the fetch shader at s[4:5] (its V#
// table at s[2:3]) and exports the position (v[4:7]) and the texture
// coordinate (v[8:9]) as parameter 0.
vs_textured:
  .long 0xBEEB03FF, (vs_textured_end - vs_textured - 8) / 8
  s_swappc_b64 s[0:1], s[4:5]
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  .p2align 3
vs_textured_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((vs_textured_end - vs_textured) << 8) | 0x47, 0
  .quad 0x000000000000B501
  .long 0

  .p2align 8
// 0x100: a pixel program that samples the T# of s[0:7] with the S# of
// s[8:11] at parameter 0, multiplies by the four constants of the buffer of
// s[12:15] and exports the colour to target 0.
ps_textured:
  .long 0xBEEB03FF, (ps_textured_end - ps_textured - 8) / 8
  s_mov_b32 m0, s16
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  s_buffer_load_dwordx4 s[20:23], s[12:15], 0x0
  image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0) lgkmcnt(0)
  v_mul_f32 v4, s20, v4
  v_mul_f32 v5, s21, v5
  v_mul_f32 v6, s22, v6
  v_mul_f32 v7, s23, v7
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  .p2align 3
ps_textured_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_textured_end - ps_textured) << 8) | 0x47, 0
  .quad 0x000000000000B502
  .long 0

  .p2align 8
// 0x200: the fetch shader: a position (four floats) and a texture
// coordinate (two floats) through the first two V#s of the table at s[2:3].
fetch_textured:
  s_load_dwordx4 s[8:11], s[2:3], 0x0
  s_load_dwordx4 s[12:15], s[2:3], 0x4
  s_waitcnt lgkmcnt(0)
  buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
  buffer_load_format_xy v[8:9], v0, s[12:15], 0 idxen
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]

  .p2align 8
// 0x300: a pixel program that exports the constant colour of s[0:3].
ps_constant:
  .long 0xBEEB03FF, (ps_constant_end - ps_constant - 8) / 8
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  .p2align 3
ps_constant_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_constant_end - ps_constant) << 8) | 0x47, 0
  .quad 0x000000000000B503
  .long 0
  .p2align 8
// 0x400: a compute program that stores the 16 bytes of the buffer of
// s[0:3] through the formatted buffer of s[4:7], one element per thread:
// the form of an image clear.
cs_clear:
  .long 0xBEEB03FF, (cs_clear_end - cs_clear - 8) / 8
  buffer_load_dwordx4 v[4:7], off, s[0:3], 0
  s_waitcnt vmcnt(0)
  buffer_store_format_xyzw v[4:7], v0, s[4:7], 0 idxen
  s_endpgm
  .p2align 3
cs_clear_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_clear_end - cs_clear) << 8) | 0x47, 0
  .quad 0x000000000000C501
  .long 0
  .p2align 8
// 0x500: a compute program that reads the formatted buffer of s[0:3] and
// writes the formatted buffer of s[4:7], one element per thread: the form
// of a copy between two images.
cs_copy:
  .long 0xBEEB03FF, (cs_copy_end - cs_copy - 8) / 8
  buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen
  s_waitcnt vmcnt(0)
  buffer_store_format_xyzw v[4:7], v0, s[4:7], 0 idxen
  s_endpgm
  .p2align 3
cs_copy_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((cs_copy_end - cs_copy) << 8) | 0x47, 0
  .quad 0x000000000000C502
  .long 0
  .p2align 8
// 0x600: a pixel program that exports the constant colour of s[0:3] turned:
// red from s2, green from s0, blue from s1, alpha from s3.
ps_constant_turned:
  .long 0xBEEB03FF, (ps_constant_turned_end - ps_constant_turned - 8) / 8
  v_mov_b32 v0, s2
  v_mov_b32 v1, s0
  v_mov_b32 v2, s1
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  .p2align 3
ps_constant_turned_end:
  .ascii "OrbShdr"
  .byte 7
  .long ((ps_constant_turned_end - ps_constant_turned) << 8) | 0x47, 0
  .quad 0x000000000000B504
  .long 0
  .p2align 8
