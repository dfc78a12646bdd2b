// Guest programs of the pixel-check draws (exports and interpolation), each
// 256-byte aligned and followed by its binary-info record ("OrbShdr", the
// code length in bytes shifted left by 8 at byte 8, the program hash at byte
// 16). Word 1 of the first move points at the record. The tests name the
// programs by their offsets.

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

// 0x000: the fetch shader: a position (four floats) and a coordinate (two
// floats) through the first two V#s of the table at s[2:3].
fetch_quad:
  s_load_dwordx4 s[8:11], s[2:3], 0x0
  s_load_dwordx4 s[12:15], s[2:3], 0x4
  s_waitcnt lgkmcnt(0)
  buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
  buffer_load_format_xy v[8:9], v0, s[12:15], 0 idxen
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]
  .p2align 8

// 0x100: the position and the coordinate as parameter 0 (u, v, u, v).
vs_quad:
  header vs_quad
  s_swappc_b64 s[0:1], s[4:5]
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  record vs_quad, 0xC001

// 0x200: the position, and u - 0.5 as the fourth clip distance.
vs_clip:
  header vs_clip
  s_swappc_b64 s[0:1], s[4:5]
  v_add_f32 v10, -0.5, v8
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7
  exp pos1 off, off, off, v10 done
  s_endpgm
  record vs_clip, 0xC002

// 0x300: the position and a point size of 8.
.macro point name, size, hash
\name\():
  header \name
  s_swappc_b64 s[0:1], s[4:5]
  v_mov_b32 v10, \size
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7
  exp pos1 v10, off, off, off done
  s_endpgm
  record \name, \hash
.endm
  point vs_point, 0x41000000, 0xC003

// 0x400: the constant colour of s[0:3] to target 0.
ps_constant:
  header ps_constant
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  record ps_constant, 0xC004

// 0x500: s[0:3] packed to halves by v_cvt_pkrtz_f16_f32, exported compressed.
ps_compressed:
  header ps_compressed
  v_mov_b32 v2, s1
  v_cvt_pkrtz_f16_f32 v0, s0, v2
  v_mov_b32 v2, s3
  v_cvt_pkrtz_f16_f32 v1, s2, v2
  exp mrt0 v0, v0, v1, v1 done compr vm
  s_endpgm
  record ps_compressed, 0xC005

// 0x600: s[0:3] to target 0 and s[4:7] to target 1 (the second source of
// dual-source blending).
ps_dual:
  header ps_dual
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  v_mov_b32 v4, s4
  v_mov_b32 v5, s5
  v_mov_b32 v6, s6
  v_mov_b32 v7, s7
  exp mrt0 v0, v1, v2, v3 vm
  exp mrt1 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_dual, 0xC006

// 0x700: depth s4 and the colour of s[0:3].
ps_depth:
  header ps_depth
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  v_mov_b32 v4, s4
  exp mrtz v4, off, off, off vm
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  record ps_depth, 0xC007

// 0x800: the colour of s[0:3] from the lanes whose parameter u is below
// 0.5; the others leave EXEC before the export.
ps_valid_mask:
  header ps_valid_mask
  s_mov_b32 m0, s4
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_mov_b32 v4, s0
  v_mov_b32 v5, s1
  v_mov_b32 v6, s2
  v_mov_b32 v7, s3
  v_cmp_gt_f32 vcc, 0.5, v2
  s_mov_b64 exec, vcc
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_valid_mask, 0xC008

// 0x900: the four components of parameter 0, interpolated at the first
// barycentric pair the input enables give.
ps_interpolate:
  header ps_interpolate
  s_mov_b32 m0, s0
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_interp_p1_f32 v4, v0, attr0.z
  v_interp_p2_f32 v4, v1, attr0.z
  v_interp_p1_f32 v5, v0, attr0.w
  v_interp_p2_f32 v5, v1, attr0.w
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
  record ps_interpolate, 0xC009

// 0xA00: component y of parameter 0 read at vertex 0 by V_INTERP_MOV_F32.
ps_interp_mov:
  header ps_interp_mov
  s_mov_b32 m0, s0
  v_interp_mov_f32 v2, p0, attr0.y
  v_mov_b32 v3, 1.0
  exp mrt0 v2, v2, v2, v3 done vm
  s_endpgm
  record ps_interp_mov, 0xC00A

// 0xB00: ps_constant under a hash of its own, for a sequence of
// permutations that starts from another export format.
ps_constant_own:
  header ps_constant_own
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  record ps_constant_own, 0xC00B

// 0xC00: a fetch shader of two attributes: the position (four floats) per
// vertex through the first V# of the table at s[2:3], and a colour (four
// floats) per instance over step rate 0 through the V# of user data
// s[8:11].
fetch_instanced:
  s_load_dwordx4 s[12:15], s[2:3], 0x0
  s_waitcnt lgkmcnt(0)
  buffer_load_format_xyzw v[4:7], v0, s[12:15], 0 idxen
  buffer_load_format_xyzw v[8:11], v1, s[8:11], 0 idxen
  s_waitcnt vmcnt(0)
  s_setpc_b64 s[0:1]
  .p2align 8

// 0xD00: the position moved right by half the instance id and the colour
// as parameter 0.
vs_instanced:
  header vs_instanced
  s_swappc_b64 s[0:1], s[4:5]
  v_cvt_f32_u32 v12, v3
  v_mul_f32 v12, 0.5, v12
  v_add_f32 v4, v4, v12
  exp param0 v8, v9, v10, v11
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  record vs_instanced, 0xC00D

// 0xE00-0x1000: image reads at parameter 0 (u, v) of the T# of s[0:7] with
// the S# of s[8:11] (M0 in s12), the result exported to target 0: a
// sample, a gather of the red component, and a load at (4u, 4v).
ps_image_sample:
  header ps_image_sample
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_image_sample, 0xC00E

ps_image_gather:
  header ps_image_gather
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  image_gather4 v[4:7], v[2:3], s[0:7], s[8:11] dmask:0x1
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_image_gather, 0xC00F

ps_image_load:
  header ps_image_load
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_mul_f32 v2, 4.0, v2
  v_mul_f32 v3, 4.0, v3
  v_cvt_u32_f32 v2, v2
  v_cvt_u32_f32 v3, v3
  image_load v[4:7], v[2:3], s[0:7] dmask:0xf unorm
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_image_load, 0xC010

// 0x1100: a sample with the texel offsets 0x3F3F, (-1, -1).
ps_image_sample_o:
  header ps_image_sample_o
  s_mov_b32 m0, s12
  v_interp_p1_f32 v9, v0, attr0.x
  v_interp_p2_f32 v9, v1, attr0.x
  v_interp_p1_f32 v10, v0, attr0.y
  v_interp_p2_f32 v10, v1, attr0.y
  v_mov_b32 v8, 0x3F3F
  image_sample_o v[4:7], v[8:10], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_image_sample_o, 0xC011

// 0x1200-0x1400: gathers of the green, blue and alpha components.
.macro gather name, mask, hash
\name\():
  header \name
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  image_gather4 v[4:7], v[2:3], s[0:7], s[8:11] dmask:\mask
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record \name, \hash
.endm
  gather ps_image_gather_g, 0x2, 0xC012
  gather ps_image_gather_b, 0x4, 0xC013
  gather ps_image_gather_a, 0x8, 0xC014

// 0x1500: vs_quad with the valid-mask bit on its position export, which
// only a pixel shader's export acts on.
vs_quad_vm:
  header vs_quad_vm
  s_swappc_b64 s[0:1], s[4:5]
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7 done vm
  s_endpgm
  record vs_quad_vm, 0xC015

// 0x1600: the position (four floats) of the vertex read by the program
// itself through the V# of s[8:11], and a zero parameter 0.
vs_pulled:
  header vs_pulled
  buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen
  v_mov_b32 v8, 0
  s_waitcnt vmcnt(0)
  exp param0 v8, v8, v8, v8
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  record vs_pulled, 0xC016

// 0x1700: the colour held by the constant buffer of s[0:3].
ps_buffer:
  header ps_buffer
  s_buffer_load_dwordx4 s[4:7], s[0:3], 0x0
  s_waitcnt lgkmcnt(0)
  v_mov_b32 v0, s4
  v_mov_b32 v1, s5
  v_mov_b32 v2, s6
  v_mov_b32 v3, s7
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  record ps_buffer, 0xC017

// 0x1800: a compute program that reads the formatted buffer of s[0:3] and
// writes the formatted buffer of s[4:7], one element per thread.
cs_copy:
  header cs_copy
  buffer_load_format_xyzw v[4:7], v0, s[0:3], 0 idxen
  s_waitcnt vmcnt(0)
  buffer_store_format_xyzw v[4:7], v0, s[4:7], 0 idxen
  s_endpgm
  record cs_copy, 0xC018

// 0x1900: the position and a point size of 64.
  point vs_point_large, 0x42800000, 0xC019

// 0x1A00-0x1B00: compute programs whose threads each put s4 into dword
// 64 * s5 + v0 (s5 the group id, v0 the thread's index in its group of 64)
// of the buffer of s[0:3]: by a store, and by an atomic exchange.
.macro fill name, op, hash
\name\():
  header \name
  v_mov_b32 v1, s4
  s_lshl_b32 s6, s5, 6
  v_add_i32 v3, vcc, s6, v0
  v_lshlrev_b32 v2, 2, v3
  \op v1, v2, s[0:3], 0 offen
  s_endpgm
  record \name, \hash
.endm
  fill cs_store, buffer_store_dword, 0xC01A
  fill cs_swap, buffer_atomic_swap, 0xC01B
