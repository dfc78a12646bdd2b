// The contended 64-bit LDS reverse subtraction, masked OR and exchange of
// lds_exchange_forms_x2 in a program whose LDS accesses are all 64-bit, so
// that the LDS stays workgroup memory (no 32-bit view to alias): qword 0
// alternates between 0x5_00000005 and 0x2_00000002 and ends 0x5_00000005,
// the lanes that got the first counted into qword 3 with DS_ADD_U64 (32);
// qword 1 ends 0xAAAAAAAA_AAAAAAAA, the flipped bits given back counting the
// lanes before; qword 2 gives back 0..64 but for the one left, each high
// word the complement of its low word.
// stage: compute
// workgroup: 64 1 1
// lds: 512
// outputs: v50 v51 v52 v53 v54 v55 v56 v57 v58 v59
// permutation: v51 v52
// reference: LdsExchangeWideOnly
  s_mov_b32 vcc_hi, 0x5CA1B0C6
  s_mov_b32 m0, -1
  v_mov_b32 v1, 0
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  v_mov_b32 v2, 5
  v_mov_b32 v3, 5
  v_mov_b32 v4, 0x55555555
  v_mov_b32 v5, 0x55555555
  ds_write2_b64 v1, v[2:3], v[4:5] offset0:0 offset1:1
  v_mov_b32 v2, 64
  v_not_b32 v3, v2
  v_mov_b32 v4, 0
  v_mov_b32 v5, 0
  ds_write2_b64 v1, v[2:3], v[4:5] offset0:2 offset1:3
  s_mov_b64 exec, s[8:9]
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_mov_b32 v14, 7
  v_mov_b32 v15, 7
  ds_rsub_rtn_u64 v[16:17], v1, v[14:15]
  v_lshl_b64 v[18:19], 1, v0
  v_and_b32 v20, 1, v0
  v_cmp_ne_u32 vcc, 0, v20
  v_cndmask_b32_e64 v20, 0, v18, vcc
  v_cndmask_b32_e64 v21, 0, v19, vcc
  ds_mskor_rtn_b64 v[22:23], v1, v[18:19], v[20:21] offset:8
  v_mov_b32 v24, v0
  v_not_b32 v25, v0
  ds_wrxchg_rtn_b64 v[26:27], v1, v[24:25] offset:16
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_cmp_eq_u32 vcc, 5, v16
  v_cndmask_b32_e64 v2, 0, 1, vcc
  v_mov_b32 v3, 0
  ds_add_u64 v1, v[2:3] offset:24
  v_cmp_eq_u32 s[10:11], 2, v16
  s_or_b64 vcc, vcc, s[10:11]
  v_cmp_eq_u32 s[12:13], v16, v17
  s_and_b64 vcc, vcc, s[12:13]
  v_cndmask_b32_e64 v50, 0, 1, vcc
  v_xor_b32 v3, 0x55555555, v22
  v_xor_b32 v4, 0x55555555, v23
  v_bcnt_u32_b32_e64 v5, v3, 0
  v_bcnt_u32_b32_e64 v51, v4, v5
  ds_read_b64 v[2:3], v1 offset:16
  s_waitcnt lgkmcnt(0)
  v_cmp_eq_u32 vcc, 64, v26
  v_cndmask_b32_e64 v52, v26, v2, vcc
  v_cndmask_b32_e64 v53, v27, v3, vcc
  v_xor_b32 v53, v53, v52
  s_barrier
  ds_read2_b64 v[54:57], v1 offset0:0 offset1:1
  ds_read_b64 v[58:59], v1 offset:24
  s_waitcnt lgkmcnt(0)
  s_endpgm
