// The returning LDS forms of the signed minimum and maximum and of the
// steps, 64 lanes on one word each: word 0 starts 0x7FFFFFFF and takes the
// signed minimum of lane - 32 (the lowest, -32, wins over INT_MAX and the
// positive lanes); word 1 starts 0x80000000 (INT_MIN) and takes the signed
// maximum of 31 - lane; the old values each lane gets back are read again
// after the barrier only through the final words. Word 2 counts up from 0
// with DS_INC_RTN_U32 (old values 0..63 in some order) and word 3 down from
// 64 with DS_DEC_RTN_U32 (limit 0xFFFFFFFF: plain steps; 64 - old is 0..63).
// stage: compute
// workgroup: 64 1 1
// lds: 512
// outputs: v20 v21 v22 v23 v24 v25
// permutation: v20 v21
// reference: LdsSignedAtomics
  s_mov_b32 vcc_hi, 0x5CA1B0B3
  s_mov_b32 m0, -1
  v_mov_b32 v1, 0
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  v_mov_b32 v2, 0x7FFFFFFF
  v_bfrev_b32 v3, 1
  ds_write2_b32 v1, v2, v3 offset0:0 offset1:1
  v_mov_b32 v2, 0
  v_mov_b32 v3, 64
  ds_write2_b32 v1, v2, v3 offset0:2 offset1:3
  s_mov_b64 exec, s[8:9]
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_subrev_i32 v4, vcc, 32, v0
  v_sub_i32 v5, vcc, 31, v0
  v_mov_b32 v6, -1
  ds_min_rtn_i32 v10, v1, v4
  ds_max_rtn_i32 v11, v1, v5 offset:4
  ds_inc_rtn_u32 v20, v1, v6 offset:8
  ds_dec_rtn_u32 v12, v1, v6 offset:12
  s_waitcnt lgkmcnt(0)
  v_sub_i32 v21, vcc, 64, v12
  s_barrier
  ds_read2_b32 v[22:23], v1 offset0:0 offset1:1
  ds_read2_b32 v[24:25], v1 offset0:2 offset1:3
  s_waitcnt lgkmcnt(0)
  s_endpgm
