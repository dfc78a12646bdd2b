// Workgroup ids and a two-dimensional workgroup: three by two workgroups of
// 16 x 2, the x and y workgroup ids in s2 and s3 behind the two user-data
// words, the local ids in v0 and v1.
// stage: compute
// user_data: 0x100 0x10000
// workgroup: 16 2 1
// groups: 3 2 1
// tgid_enable: 1 1 0
// outputs: v0 v1 s2 s3 v3
// reference: WorkgroupIds
  s_mov_b32 vcc_hi, 0x5CA1A00A
  v_mul_u32_u24 v3, s0, v1
  v_add_i32 v3, vcc, v0, v3
  v_mov_b32 v4, s2
  v_mad_u32_u24 v3, s1, v4, v3
  v_lshlrev_b32 v5, 20, s3
  v_or_b32 v3, v3, v5
  s_endpgm
