// Vector comparisons, each lane's result bit turned into a word by
// v_cndmask_b32: signed and unsigned integers on a = lane * s0 and b = a ^ s1,
// ordered and unordered f32 comparisons on f = lane - 32 (a quiet NaN in the
// lanes l & 7 == 7), a class test with the mask of the finite classes
// (masks are immediates; s_movk_i32 gives one), and v_cmpx narrowing EXEC to the lanes
// below 40 for one write before EXEC is restored.
// stage: compute
// user_data: 0x9E3779B9 0x7F4A7C15 0x7FC00000 0x40400000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v20 v21
// reference: VectorCompare
  s_mov_b32 vcc_hi, 0x5CA1A00D
  v_mul_lo_u32 v1, v0, s0
  v_xor_b32 v2, s1, v1
  v_subrev_i32 v13, vcc, 32, v0
  v_cvt_f32_i32 v13, v13
  v_and_b32 v14, 7, v0
  v_mov_b32 v15, s2
  v_cmp_eq_u32 vcc, 7, v14
  v_cndmask_b32 v13, v13, v15, vcc
  v_mov_b32 v16, s3
  s_movk_i32 s24, 0x1F8
  v_cmp_lt_i32_e64 s[20:21], v1, v2
  v_cndmask_b32_e64 v3, 0, 1, s[20:21]
  v_cmp_ge_u32_e64 s[20:21], v1, v2
  v_cndmask_b32_e64 v4, 0, 1, s[20:21]
  v_cmp_eq_u32_e64 s[20:21], 3, v14
  v_cndmask_b32_e64 v5, 0, 1, s[20:21]
  v_cmp_lt_f32_e64 s[20:21], v13, v16
  v_cndmask_b32_e64 v6, 0, 1, s[20:21]
  v_cmp_nge_f32_e64 s[20:21], v13, v16
  v_cndmask_b32_e64 v7, 0, 1, s[20:21]
  v_cmp_u_f32_e64 s[20:21], v13, v13
  v_cndmask_b32_e64 v8, 0, 1, s[20:21]
  v_cmp_lg_f32_e64 s[20:21], v13, v16
  v_cndmask_b32_e64 v9, 0, 1, s[20:21]
  v_cmp_neq_f32_e64 s[20:21], v13, v16
  v_cndmask_b32_e64 v10, 0, 1, s[20:21]
  v_cmp_class_f32_e64 s[20:21], v13, s24
  v_cndmask_b32_e64 v11, 0, 1, s[20:21]
  v_cmp_gt_i32 vcc, 0, v13
  v_cndmask_b32 v12, v14, v0, vcc
  v_mov_b32 v20, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_gt_u32 vcc, 40, v0
  v_mov_b32 v20, 0x77
  s_mov_b64 exec, s[30:31]
  v_cndmask_b32 v21, 0, 1, vcc
  s_endpgm
