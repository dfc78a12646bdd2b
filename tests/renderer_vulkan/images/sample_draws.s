// Pixel programs of the image sample draws, each 256-byte aligned and
// followed by its binary-info record ("OrbShdr", the code length in bytes
// shifted left by 8 at byte 8, the program hash at byte 16). Word 1 of the
// first move points at the record. The tests name the programs by their
// offsets. The pixel programs read the T# at s[0:7], the S# at s[8:11], M0
// from s12 and a value from s13, sample at parameter 0 (u, v) and export the
// result to target 0.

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

// u and v of parameter 0 to \s and \t.
.macro coordinates s, t
  s_mov_b32 m0, s12
  v_interp_p1_f32 \s, v0, attr0.x
  v_interp_p2_f32 \s, v1, attr0.x
  v_interp_p1_f32 \t, v0, attr0.y
  v_interp_p2_f32 \t, v1, attr0.y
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
  record vs_quad, 0x5D01

// 0x200: a sample at the level the coordinates' derivatives give.
ps_sample:
  header ps_sample
  coordinates v2, v3
  image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_sample, 0x5D02

// 0x300: the same with the bias s13 in the first address register.
ps_sample_b:
  header ps_sample_b
  coordinates v9, v10
  v_mov_b32 v8, s13
  image_sample_b v[4:7], v[8:10], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_sample_b, 0x5D03

// 0x400: a depth comparison with the reference s13 in the first address
// register; all four channels (w is 1.0).
ps_sample_c:
  header ps_sample_c
  coordinates v9, v10
  v_mov_b32 v8, s13
  image_sample_c v[4:7], v[8:10], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_sample_c, 0x5D04

// 0x500: the level of detail at the coordinates: (clamped, unclamped) in
// x and y, zero in z and w.
ps_get_lod:
  header ps_get_lod
  coordinates v2, v3
  image_get_lod v[4:5], v[2:3], s[0:7], s[8:11] dmask:0x3
  v_mov_b32 v6, 0
  v_mov_b32 v7, 0
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_get_lod, 0x5D05
