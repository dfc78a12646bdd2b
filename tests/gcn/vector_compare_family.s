// Every vector comparison the translator knows on Bonaire, each result bit
// made a word: f32 and f64 (ordered, unordered and the negated forms) on
// f = (l & 7) - 3 and g = (l >> 3) - 4, a quiet NaN where l & 7 or l >> 3 is
// 7 (so NaN meets numbers and NaN, and equal numbers meet); signed and
// unsigned words on a = lane * s0 and b = a ^ s1 (b = a in the lanes
// l & 7 == 5); signed and unsigned pairs {a, b} and {b, a}. Then v_cmpx forms,
// each narrowing EXEC to the lanes that pass for one write before EXEC is
// restored.
// stage: compute
// user_data: 0x9E3779B9 0x7F4A7C15 0x7FC00000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35 v36 v37 v38 v39 v40 v41 v42 v43 v44 v45 v46 v47 v48 v49 v50 v51 v52 v53 v54 v55 v56 v57 v58 v59 v60 v61 v62 v63 v64 v65 v66 v67 v68 v69 v70 v71 v72 v73 v74 v75 v76 v77 v78 v79 v80 v81 v82 v83
// reference: VectorCompareFamily
  s_mov_b32 vcc_hi, 0x5CA1B008
  v_mul_lo_u32 v1, v0, s0
  v_xor_b32 v2, s1, v1
  v_and_b32 v5, 7, v0
  v_cmp_eq_u32 vcc, 5, v5
  v_cndmask_b32 v2, v2, v1, vcc
  v_mov_b32 v10, s2
  v_subrev_i32 v3, vcc, 3, v5
  v_cvt_f32_i32 v3, v3
  v_cmp_eq_u32 vcc, 7, v5
  v_cndmask_b32 v3, v3, v10, vcc
  v_lshrrev_b32 v9, 3, v0
  v_subrev_i32 v4, vcc, 4, v9
  v_cvt_f32_i32 v4, v4
  v_cmp_eq_u32 vcc, 7, v9
  v_cndmask_b32 v4, v4, v10, vcc
  v_cvt_f64_f32 v[6:7], v3
  v_cvt_f64_f32 v[8:9], v4
  v_mov_b32 v12, v2
  v_mov_b32 v13, v1
  v_cmp_f_f32 vcc, v3, v4
  v_cndmask_b32 v20, 0, 1, vcc
  v_cmp_lt_f32 vcc, v3, v4
  v_cndmask_b32 v21, 0, 1, vcc
  v_cmp_eq_f32 vcc, v3, v4
  v_cndmask_b32 v22, 0, 1, vcc
  v_cmp_le_f32 vcc, v3, v4
  v_cndmask_b32 v23, 0, 1, vcc
  v_cmp_gt_f32 vcc, v3, v4
  v_cndmask_b32 v24, 0, 1, vcc
  v_cmp_lg_f32 vcc, v3, v4
  v_cndmask_b32 v25, 0, 1, vcc
  v_cmp_ge_f32 vcc, v3, v4
  v_cndmask_b32 v26, 0, 1, vcc
  v_cmp_u_f32 vcc, v3, v4
  v_cndmask_b32 v27, 0, 1, vcc
  v_cmp_nge_f32 vcc, v3, v4
  v_cndmask_b32 v28, 0, 1, vcc
  v_cmp_ngt_f32 vcc, v3, v4
  v_cndmask_b32 v29, 0, 1, vcc
  v_cmp_nle_f32 vcc, v3, v4
  v_cndmask_b32 v30, 0, 1, vcc
  v_cmp_neq_f32 vcc, v3, v4
  v_cndmask_b32 v31, 0, 1, vcc
  v_cmp_nlt_f32 vcc, v3, v4
  v_cndmask_b32 v32, 0, 1, vcc
  v_cmp_lt_i32 vcc, v1, v2
  v_cndmask_b32 v33, 0, 1, vcc
  v_cmp_eq_i32 vcc, v1, v2
  v_cndmask_b32 v34, 0, 1, vcc
  v_cmp_le_i32 vcc, v1, v2
  v_cndmask_b32 v35, 0, 1, vcc
  v_cmp_gt_i32 vcc, v1, v2
  v_cndmask_b32 v36, 0, 1, vcc
  v_cmp_ne_i32 vcc, v1, v2
  v_cndmask_b32 v37, 0, 1, vcc
  v_cmp_ge_i32 vcc, v1, v2
  v_cndmask_b32 v38, 0, 1, vcc
  v_cmp_f_u32 vcc, v1, v2
  v_cndmask_b32 v39, 0, 1, vcc
  v_cmp_lt_u32 vcc, v1, v2
  v_cndmask_b32 v40, 0, 1, vcc
  v_cmp_eq_u32 vcc, v1, v2
  v_cndmask_b32 v41, 0, 1, vcc
  v_cmp_le_u32 vcc, v1, v2
  v_cndmask_b32 v42, 0, 1, vcc
  v_cmp_gt_u32 vcc, v1, v2
  v_cndmask_b32 v43, 0, 1, vcc
  v_cmp_ne_u32 vcc, v1, v2
  v_cndmask_b32 v44, 0, 1, vcc
  v_cmp_ge_u32 vcc, v1, v2
  v_cndmask_b32 v45, 0, 1, vcc
  v_cmp_t_u32 vcc, v1, v2
  v_cndmask_b32 v46, 0, 1, vcc
  v_cmp_f_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v47, 0, 1, vcc
  v_cmp_lt_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v48, 0, 1, vcc
  v_cmp_eq_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v49, 0, 1, vcc
  v_cmp_le_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v50, 0, 1, vcc
  v_cmp_gt_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v51, 0, 1, vcc
  v_cmp_lg_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v52, 0, 1, vcc
  v_cmp_ge_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v53, 0, 1, vcc
  v_cmp_u_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v54, 0, 1, vcc
  v_cmp_nge_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v55, 0, 1, vcc
  v_cmp_ngt_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v56, 0, 1, vcc
  v_cmp_nle_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v57, 0, 1, vcc
  v_cmp_neq_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v58, 0, 1, vcc
  v_cmp_nlt_f64 vcc, v[6:7], v[8:9]
  v_cndmask_b32 v59, 0, 1, vcc
  v_cmp_f_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v60, 0, 1, vcc
  v_cmp_lt_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v61, 0, 1, vcc
  v_cmp_eq_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v62, 0, 1, vcc
  v_cmp_le_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v63, 0, 1, vcc
  v_cmp_gt_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v64, 0, 1, vcc
  v_cmp_ne_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v65, 0, 1, vcc
  v_cmp_ge_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v66, 0, 1, vcc
  v_cmp_t_i64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v67, 0, 1, vcc
  v_cmp_lt_u64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v68, 0, 1, vcc
  v_cmp_eq_u64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v69, 0, 1, vcc
  v_cmp_gt_u64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v70, 0, 1, vcc
  v_cmp_ne_u64 vcc, v[1:2], v[12:13]
  v_cndmask_b32 v71, 0, 1, vcc
  v_mov_b32 v72, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_lt_f32 vcc, v3, v4
  v_mov_b32 v72, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v73, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_nlg_f32 vcc, v3, v4
  v_mov_b32 v73, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v74, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_tru_f32 vcc, v3, v4
  v_mov_b32 v74, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v75, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_neq_f32 vcc, v3, v4
  v_mov_b32 v75, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v76, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_ne_i32 vcc, v1, v2
  v_mov_b32 v76, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v77, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_le_i32 vcc, v1, v2
  v_mov_b32 v77, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v78, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_gt_u32 vcc, v1, v2
  v_mov_b32 v78, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v79, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_t_u32 vcc, v1, v2
  v_mov_b32 v79, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v80, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_f_u32 vcc, v1, v2
  v_mov_b32 v80, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v81, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_eq_i64 vcc, v[1:2], v[12:13]
  v_mov_b32 v81, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v82, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_ne_u64 vcc, v[1:2], v[12:13]
  v_mov_b32 v82, 1
  s_mov_b64 exec, s[30:31]
  v_mov_b32 v83, 0
  s_mov_b64 s[30:31], exec
  v_cmpx_eq_u64 vcc, v[1:2], v[12:13]
  v_mov_b32 v83, 1
  s_mov_b64 exec, s[30:31]
  s_endpgm
