// Buffer atomics in a 64-invocation workgroup. With GLC the instruction
// returns the value before the operation in VDATA, without it VDATA stays:
// 64 lanes adding 1 get back 0..63 in some order and leave 64. CMPSWAP
// takes its data from VDATA and its compare value from VDATA+1 (here the
// lane id, so only lane 5 swaps in 105). Float min/max of the lane ids,
// 64-bit signed min of lane - 32 and unsigned max of (lane, lane).
// stage: compute
// array: cnt+8 0 0 0x42C80000 0xBF800000 0 0 0 0 5 0
// array_expect: cnt 64 64 0 0x427C0000 0xFFFFFFE0 0xFFFFFFFF 63 63 105 0
// user_data: 0 0 0 0 @cnt @cnt.hi 64 0x27FAC
// workgroup: 64 1 1
// outputs: v1 v2 v8
// permutation: v1
// reference: BufferAtomics
  s_mov_b32 vcc_hi, 0x5CA1A024
  v_mov_b32 v1, 1
  v_mov_b32 v2, 1
  buffer_atomic_add v1, off, s[4:7], 0 glc
  buffer_atomic_add v2, off, s[4:7], 0 offset:4
  v_cvt_f32_u32 v3, v0
  v_mov_b32 v10, v3
  buffer_atomic_fmin v3, off, s[4:7], 0 offset:8
  buffer_atomic_fmax v10, off, s[4:7], 0 offset:12
  v_subrev_i32 v4, vcc, 32, v0
  v_ashrrev_i32 v5, 31, v4
  buffer_atomic_smin_x2 v[4:5], off, s[4:7], 0 offset:16
  v_mov_b32 v6, v0
  v_mov_b32 v7, v0
  buffer_atomic_umax_x2 v[6:7], off, s[4:7], 0 offset:24
  v_add_i32 v8, vcc, 100, v0
  v_mov_b32 v9, v0
  buffer_atomic_cmpswap v[8:9], off, s[4:7], 0 offset:32
  s_waitcnt vmcnt(0)
  s_endpgm
