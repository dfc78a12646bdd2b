// Formatted buffer stores, by the V#'s formats and by the typed instruction's
// own, through the raw lowering. By the instruction set: memory channel c
// takes the component whose destination select names c (0 when none does);
// uint packs the low bits of each integer, unorm writes round(v * (2^n - 1)),
// 16-bit floats are the nearest halves, 32-bit unorm v * 2^32, sscaled the
// float's integer value; a one-byte store leaves the other bytes of the word.
// stage: compute
// array: out 8*0
// array_expect: out 0x44332211 0xFFFF0000 0xAB 0x38003C00 0x0000C000 0x80000000 0x0007FFFD 0
// user_data: @out @out.hi 32 0x54FAC @out @out.hi 32 0x28FA5 @out @out.hi 32 0xCFAC @out @out.hi 32 0x67FAC
// workgroup: 1 1 1
// outputs: v0
// expect: 0x11
  s_mov_b32 vcc_hi, 0x5CA1A0F1
  // 8_8_8_8 uint, selects x y z w
  v_mov_b32 v0, 0x11
  v_mov_b32 v1, 0x22
  v_mov_b32 v2, 0x33
  v_mov_b32 v3, 0x44
  buffer_store_format_xyzw v[0:3], off, s[0:3], 0
  // 16_16 unorm at byte 4, selects y x z w: memory holds y then x
  v_mov_b32 v4, 1.0
  v_mov_b32 v5, 0
  buffer_store_format_xy v[4:5], off, s[4:7], 0 offset:4
  // 8 uint at byte 8
  v_mov_b32 v6, 0xAB
  buffer_store_format_x v6, off, s[8:11], 0 offset:8
  // 16_16_16_16 float at byte 12
  v_mov_b32 v7, 1.0
  v_mov_b32 v8, 0.5
  v_mov_b32 v9, -2.0
  v_mov_b32 v10, 0
  buffer_store_format_xyzw v[7:10], off, s[12:15], 0 offset:12
  // typed: 32 unorm at byte 20, 16_16 sscaled at byte 24
  v_mov_b32 v11, 0.5
  tbuffer_store_format_x v11, off, s[0:3], dfmt:4, nfmt:0, 0 offset:20
  v_mov_b32 v12, -4.0
  v_add_f32 v12, 1.0, v12
  v_mov_b32 v13, 0x40E00000
  tbuffer_store_format_xy v[12:13], off, s[0:3], dfmt:5, nfmt:3, 0 offset:24
  s_waitcnt vmcnt(0)
  s_endpgm
