// Vector integer operations on words that differ in every lane: a = lane *
// s0, b = a ^ s1. Carries travel through VCC lane by lane; the selection reads
// the comparison's lane bit.
// stage: compute
// user_data: 0x9E3779B9 0x7F4A7C15
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2 v3 v4 v5 v6 v7 v8 v9 v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20 v21 v22 v23 v24 v25
// reference: VectorInteger
  s_mov_b32 vcc_hi, 0x5CA1A002
  v_mul_lo_u32 v1, v0, s0
  v_xor_b32 v2, s1, v1
  v_add_i32 v3, vcc, v1, v2
  v_addc_u32 v4, vcc, 0, v0, vcc
  v_sub_i32 v5, vcc, v1, v2
  v_mul_hi_u32 v6, v1, v2
  v_mul_u32_u24 v7, v1, v2
  v_mad_u32_u24 v8, v1, v2, v0
  v_bfe_u32 v9, v1, 5, 11
  v_bfe_i32 v10, v2, 3, 9
  v_bfi_b32 v11, v1, v2, s1
  v_alignbit_b32 v12, v1, v2, 7
  v_lshlrev_b32 v13, v0, v1
  v_ashrrev_i32 v14, v0, v2
  v_min_i32 v15, v1, v2
  v_max_u32 v16, v1, v2
  v_med3_i32 v17, v1, v2, v0
  v_ffbh_u32 v18, v1
  v_ffbl_b32 v19, v2
  v_bcnt_u32_b32 v20, v1, v0
  v_cmp_gt_u32 vcc, v1, v2
  v_cndmask_b32 v21, v0, v1, vcc
  v_bfrev_b32 v22, v1
  v_mul_hi_i32 v23, v1, v2
  v_sad_u32 v24, v1, v2, v0
  v_not_b32 v25, v2
  s_endpgm
