// Guest programs of the memory-order frames: draws that read what the
// command buffer writes between them (constants, vertices, indices,
// textures) and the dispatches that write it. Each program is 256-byte
// aligned and followed by its binary-info record ("OrbShdr", the code length
// in bytes shifted left by 8 at byte 8, the program hash at byte 16); word 1
// of the first move points at the record. The tests name the programs by
// their offsets.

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
  record vs_quad, 0xE001

// 0x200: vs_quad with a point size of 64.
vs_point:
  header vs_point
  s_swappc_b64 s[0:1], s[4:5]
  v_mov_b32 v10, 0x42800000
  exp param0 v8, v9, v8, v9
  exp pos0 v4, v5, v6, v7
  exp pos1 v10, off, off, off done
  s_endpgm
  record vs_point, 0xE002

// 0x300: the four components of parameter 0 to target 0 (M0 in s0).
ps_parameter:
  header ps_parameter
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
  record ps_parameter, 0xE003

// 0x400: the first four floats of the buffer of s[0:3] to target 0.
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
  record ps_buffer, 0xE004

// 0x500: the T# of s[0:7] sampled with the S# of s[8:11] at parameter 0
// (u, v) to target 0 (M0 in s12).
ps_texture:
  header ps_texture
  s_mov_b32 m0, s12
  v_interp_p1_f32 v2, v0, attr0.x
  v_interp_p2_f32 v2, v1, attr0.x
  v_interp_p1_f32 v3, v0, attr0.y
  v_interp_p2_f32 v3, v1, attr0.y
  image_sample v[4:7], v[2:3], s[0:7], s[8:11] dmask:0xf
  s_waitcnt vmcnt(0)
  exp mrt0 v4, v5, v6, v7 done vm
  s_endpgm
  record ps_texture, 0xE005

// 0x600: the constant colour of s[0:3] to target 0.
ps_constant:
  header ps_constant
  v_mov_b32 v0, s0
  v_mov_b32 v1, s1
  v_mov_b32 v2, s2
  v_mov_b32 v3, s3
  exp mrt0 v0, v1, v2, v3 done vm
  s_endpgm
  record ps_constant, 0xE006

// 0x700: each thread stores s4 into dword 64 * s5 + v0 (s5 the group id,
// v0 the thread's index in its group of 64) of the buffer of s[0:3].
cs_store:
  header cs_store
  v_mov_b32 v1, s4
  s_lshl_b32 s6, s5, 6
  v_add_i32 v3, vcc, s6, v0
  v_lshlrev_b32 v2, 2, v3
  buffer_store_dword v1, v2, s[0:3], 0 offen
  s_endpgm
  record cs_store, 0xE007

// 0x800: the same dword of each thread takes s4 by an atomic exchange.
cs_swap:
  header cs_swap
  v_mov_b32 v1, s4
  s_lshl_b32 s6, s5, 6
  v_add_i32 v3, vcc, s6, v0
  v_lshlrev_b32 v2, 2, v3
  buffer_atomic_swap v1, v2, s[0:3], 0 offen
  s_endpgm
  record cs_swap, 0xE008
