// Guest programs of the draws through the geometry and tessellation stages,
// each 256-byte aligned and followed by its binary-info record ("OrbShdr",
// the code length in bytes shifted left by 8 at byte 8, the program hash at
// byte 16). Word 1 of the first move points at the record. The tests name the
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

// 0x100: the plain vertex program: the position and the coordinate as
// parameter 0 (u, v, u, v).
vs_quad:
  header vs_quad
  s_swappc_b64 s[0:1], s[4:5]
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  record vs_quad, 0xD001

// 0x200: (u, v, 0, 1) of parameter 0 to target 0.
ps_uv:
  header ps_uv
  s_mov_b32 m0, s0
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  v_mov_b32 v4, 0
  v_mov_b32 v5, 1.0
  exp mrt0 v2, v3, v4, v5 done vm
  s_endpgm
  record ps_uv, 0xD002

// 0x300: the export program: the vertex of the fetch shader into the
// export-to-geometry ring, the position at bytes 0 to 12 and the coordinate
// at 16 and 20 (parameter 0's x and y).
es_quad:
  header es_quad
  s_swappc_b64 s[0:1], s[4:5]
  buffer_store_dword v4, off, s[16:19], 0 glc slc
  buffer_store_dword v5, off, s[16:19], 0 offset:4 glc slc
  buffer_store_dword v6, off, s[16:19], 0 offset:8 glc slc
  buffer_store_dword v7, off, s[16:19], 0 offset:12 glc slc
  buffer_store_dword v8, off, s[16:19], 0 offset:16 glc slc
  buffer_store_dword v9, off, s[16:19], 0 offset:20 glc slc
  s_endpgm
  record es_quad, 0xD003

// Reads component \comp of the input vertex whose ring offset is in \voff
// (component c at scalar offset 256 c, parameter 0 from 1024 on) and writes
// it as component \comp of output vertex \vert: the output ring holds
// component c of vertex v at byte 4 (3 c + v), three vertices a component.
.macro gs_copy voff, comp, vert
  buffer_load_dword v20, \voff, s[8:11], s[24 + \comp] offen glc slc
  s_waitcnt vmcnt(0)
  buffer_store_dword v20, off, s[12:15], 0 offset:(4 * (3 * \comp + \vert)) glc slc
.endm

.macro gs_vertex voff, vert
  gs_copy \voff, 0, \vert
  gs_copy \voff, 1, \vert
  gs_copy \voff, 2, \vert
  gs_copy \voff, 3, \vert
  gs_copy \voff, 4, \vert
  gs_copy \voff, 5, \vert
  s_sendmsg sendmsg(MSG_GS, GS_OP_EMIT, 0)
.endm

// 0x400: the geometry program: each input triangle out again, its three
// vertices (the ring offsets of v0, v1 and v3, in dwords) with their six
// components, one strip of three.
gs_triangle:
  header gs_triangle
  s_mov_b32 s24, 0
  s_movk_i32 s25, 0x100
  s_movk_i32 s26, 0x200
  s_movk_i32 s27, 0x300
  s_movk_i32 s28, 0x400
  s_movk_i32 s29, 0x500
  v_lshlrev_b32 v10, 2, v0
  v_lshlrev_b32 v11, 2, v1
  v_lshlrev_b32 v12, 2, v3
  gs_vertex v10, 0
  gs_vertex v11, 1
  gs_vertex v12, 2
  s_sendmsg sendmsg(MSG_GS, GS_OP_CUT, 0)
  s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
  s_endpgm
  record gs_triangle, 0xD004

// 0x600: the copy program: the six components back from the output ring,
// 192 bytes (three vertices of 64 lanes) apart, the position to position 0
// and the coordinate to parameter 0.
copy_quad:
  header copy_quad
  s_movk_i32 s4, 0xC0
  s_movk_i32 s5, 0x180
  s_movk_i32 s6, 0x240
  s_movk_i32 s7, 0x300
  s_movk_i32 s8, 0x3C0
  buffer_load_dword v4, v0, s[0:3], 0 offen glc slc
  buffer_load_dword v5, v0, s[0:3], s4 offen glc slc
  buffer_load_dword v6, v0, s[0:3], s5 offen glc slc
  buffer_load_dword v7, v0, s[0:3], s6 offen glc slc
  buffer_load_dword v8, v0, s[0:3], s7 offen glc slc
  buffer_load_dword v9, v0, s[0:3], s8 offen glc slc
  s_waitcnt vmcnt(0)
  exp param0 v8, v9, off, off
  exp pos0 v4, v5, v6, v7 done
  s_endpgm
  record copy_quad, 0xD005

// 0x700: the local program: the vertex of the fetch shader into LDS for the
// hull, the position at bytes 0 to 12 (parameter 0) and the coordinate at
// 16 and 20 (parameter 1).
ls_quad:
  header ls_quad
  s_swappc_b64 s[0:1], s[4:5]
  v_mov_b32 v1, 0
  ds_write_b32 v1, v4
  ds_write_b32 v1, v5 offset:4
  ds_write_b32 v1, v6 offset:8
  ds_write_b32 v1, v7 offset:12
  ds_write_b32 v1, v8 offset:16
  ds_write_b32 v1, v9 offset:20
  s_endpgm
  record ls_quad, 0xD006

// 0x800: the pass-through hull program: the tessellation constants' V# in
// s[0:3]; one patch constant at the output base (word 3), and the four
// factors of a triangle (three edges and the inside) all word 4 of the
// constants, read when the program runs, to the factor buffer at s4.
hs_pass:
  header hs_pass
  s_buffer_load_dword s8, s[0:3], 0x3
  s_buffer_load_dword s9, s[0:3], 0x4
  s_waitcnt lgkmcnt(0)
  v_mov_b32 v2, s8
  v_mov_b32 v3, 1.0
  ds_write_b32 v2, v3
  v_mov_b32 v4, s9
  v_mov_b32 v5, s9
  v_mov_b32 v6, s9
  v_mov_b32 v7, s9
  buffer_store_dwordx4 v[4:7], off, s[12:15], s4
  s_endpgm
  record hs_pass, 0xD007

// Component \comp of control point \cp (stride 32 bytes) from the hull's
// outputs at the output base in v10, into \dst.
.macro ds_point dst, cp, comp
  ds_read_b32 \dst, v10 offset:(32 * \cp + 4 * \comp)
.endm

// 0x900: the domain program: the tessellation constants' V# in s[0:3]; the
// point at (u, v) = (v0, v1) of the patch, u for control point 0, v for
// point 1 and 1 - u - v for point 2, of their positions' x and y and their
// coordinates, with z 0 and w 1.
ds_triangle:
  header ds_triangle
  s_buffer_load_dword s8, s[0:3], 0x3
  s_waitcnt lgkmcnt(0)
  v_mov_b32 v10, s8
  v_sub_f32 v2, 1.0, v0
  v_sub_f32 v2, v2, v1
  ds_point v11, 0, 0
  ds_point v12, 0, 1
  ds_point v13, 0, 4
  ds_point v14, 0, 5
  ds_point v15, 1, 0
  ds_point v16, 1, 1
  ds_point v17, 1, 4
  ds_point v18, 1, 5
  ds_point v19, 2, 0
  ds_point v20, 2, 1
  ds_point v21, 2, 4
  ds_point v22, 2, 5
  s_waitcnt lgkmcnt(0)
  v_mul_f32 v30, v0, v11
  v_mac_f32 v30, v1, v15
  v_mac_f32 v30, v2, v19
  v_mul_f32 v31, v0, v12
  v_mac_f32 v31, v1, v16
  v_mac_f32 v31, v2, v20
  v_mul_f32 v32, v0, v13
  v_mac_f32 v32, v1, v17
  v_mac_f32 v32, v2, v21
  v_mul_f32 v33, v0, v14
  v_mac_f32 v33, v1, v18
  v_mac_f32 v33, v2, v22
  v_mov_b32 v34, 0
  v_mov_b32 v35, 1.0
  exp param0 v32, v33, v32, v33
  exp pos0 v30, v31, v34, v35 done
  s_endpgm
  record ds_triangle, 0xD008

// 0xA00: the position, and u - 0.5 as the fourth clip distance.
vs_clip:
  header vs_clip
  s_swappc_b64 s[0:1], s[4:5]
  v_add_f32 v10, -0.5, v8
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7
  exp pos1 off, off, off, v10 done
  s_endpgm
  record vs_clip, 0xD009

// 0xB00: the constant colour of s[0:3] to target 0.
ps_constant:
  header ps_constant
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  record ps_constant, 0xD00A
