// The float comparisons the first families leave out, on every pair of
// f = table[l & 7] and g = table[l >> 3] from +0, -0, +inf, -inf, a quiet
// NaN, 1, -2.5 and -0.5 (f32, and widened to f64): the
// ordered condition O, NLG and TRU, the signalling v_cmps forms (the same
// results as the quiet ones), a VOP3 form writing a scalar pair, and
// v_cmpx/v_cmpsx forms of f32 and f64, each narrowing EXEC for one write.
// stage: compute
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35 v36 v37 v38 v39 v40
// reference: VectorCompareOrdered
  s_mov_b32 vcc_hi, 0x5CA1B0A8
  v_and_b32 v5, 7, v0
  v_lshrrev_b32 v9, 3, v0
  v_mov_b32 v3, 0
  v_cmp_eq_u32 vcc, 0, v5
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 1, v5
  v_mov_b32 v10, 0x80000000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 2, v5
  v_mov_b32 v10, 0x7f800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 3, v5
  v_mov_b32 v10, 0xff800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 4, v5
  v_mov_b32 v10, 0x7fc00000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 5, v5
  v_mov_b32 v10, 0x3f800000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 6, v5
  v_mov_b32 v10, 0xc0200000
  v_cndmask_b32 v3, v3, v10, vcc
  v_cmp_eq_u32 vcc, 7, v5
  v_mov_b32 v10, 0xbf000000
  v_cndmask_b32 v3, v3, v10, vcc
  v_mov_b32 v4, 0
  v_cmp_eq_u32 vcc, 0, v9
  v_mov_b32 v10, 0x0
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 1, v9
  v_mov_b32 v10, 0x80000000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 2, v9
  v_mov_b32 v10, 0x7f800000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 3, v9
  v_mov_b32 v10, 0xff800000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 4, v9
  v_mov_b32 v10, 0x7fc00000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 5, v9
  v_mov_b32 v10, 0x3f800000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 6, v9
  v_mov_b32 v10, 0xc0200000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cmp_eq_u32 vcc, 7, v9
  v_mov_b32 v10, 0xbf000000
  v_cndmask_b32 v4, v4, v10, vcc
  v_cvt_f64_f32 v[6:7], v3
  v_cvt_f64_f32 v[8:9], v4
  v_cmp_o_f32 vcc, v3, v4
  v_cndmask_b32 v20, 0, 1, vcc
  v_cmp_nlg_f32 vcc, v3, v4
  v_cndmask_b32 v21, 0, 1, vcc
  v_cmp_tru_f32 vcc, v3, v4
  v_cndmask_b32 v22, 0, 1, vcc
  v_cmp_o_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v23, 0, 1, vcc
  v_cmp_nlg_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v24, 0, 1, vcc
  v_cmps_lt_f32 vcc, v3, v4
  v_cndmask_b32 v25, 0, 1, vcc
  v_cmps_o_f32 vcc, v3, v4
  v_cndmask_b32 v26, 0, 1, vcc
  v_cmps_u_f32 vcc, v3, v4
  v_cndmask_b32 v27, 0, 1, vcc
  v_cmps_neq_f32 vcc, v3, v4
  v_cndmask_b32 v28, 0, 1, vcc
  v_cmps_eq_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v29, 0, 1, vcc
  v_cmps_nge_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v30, 0, 1, vcc
  v_cmps_o_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v31, 0, 1, vcc
  v_cmp_o_f32_e64 s[20:21], v3, v4
  v_cndmask_b32_e64 v32, 0, 1, s[20:21]
  v_mov_b32 v33, 0
  v_cmpx_o_f32 vcc, v3, v4
  v_mov_b32 v33, 1
  s_mov_b64 exec, -1
  v_mov_b32 v34, 0
  v_cmpx_u_f32 vcc, v3, v4
  v_mov_b32 v34, 1
  s_mov_b64 exec, -1
  v_mov_b32 v35, 0
  v_cmpsx_le_f32 vcc, v3, v4
  v_mov_b32 v35, 1
  s_mov_b64 exec, -1
  v_mov_b32 v36, 0
  v_cmpsx_nlt_f32 vcc, v3, v4
  v_mov_b32 v36, 1
  s_mov_b64 exec, -1
  v_mov_b32 v37, 0
  v_cmpx_gt_f64 vcc, v[6:7], v[8:9]
  v_mov_b32 v37, 1
  s_mov_b64 exec, -1
  v_mov_b32 v38, 0
  v_cmpx_o_f64 vcc, v[6:7], v[8:9]
  v_mov_b32 v38, 1
  s_mov_b64 exec, -1
  v_mov_b32 v39, 0
  v_cmpsx_lg_f64 vcc, v[6:7], v[8:9]
  v_mov_b32 v39, 1
  s_mov_b64 exec, -1
  v_mov_b32 v40, 0
  v_cmpsx_tru_f64 vcc, v[6:7], v[8:9]
  v_mov_b32 v40, 1
  s_mov_b64 exec, -1
  s_endpgm
