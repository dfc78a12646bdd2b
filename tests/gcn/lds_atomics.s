// LDS atomics of a 64-invocation workgroup, with and without return. Word 0
// starts 0: every lane adds 1 without return, so 64 after the barrier;
// word 1 is added to with return, the old values 0..63 in some order; the
// signed minimum and unsigned maximum of lane - 32 and lane in words 2 and
// 3; and, or, xor of lane bits in words 4-6. Word 7 (initially 5) takes
// DS_CMPST_B32's DATA1 (100 + lane) where it equals DATA0 (the lane): only
// lane 5 stores. Word 9 counts up with DS_INC_U32 and word 10 down with
// DS_DEC_U32 from 1000 (limit 0xFFFFFFFF: plain steps); words 12-13 sum
// lane + 2^32 with DS_ADD_U64. Each lane's own word at 64 + 4 * lane holds
// the lane when odd and 0 when even; DS_CMPST_RTN_B32 of (lane, 100 + lane)
// returns that word and stores where it equals the lane: the odd lanes' and
// lane 0's words.
// stage: compute
// workgroup: 64 1 1
// lds: 512
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35
// permutation: v20
// reference: LdsAtomics
  s_mov_b32 vcc_hi, 0x5CA1D501
  s_mov_b32 m0, -1
  v_mov_b32 v1, 0
  v_lshlrev_b32 v10, 2, v0
  v_and_b32 v11, 1, v0
  v_mul_lo_u32 v11, v11, v0
  ds_write_b32 v10, v11 offset:64
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  v_mov_b32 v2, 0
  v_mov_b32 v3, 0x7FFFFFFF
  ds_write2_b32 v1, v2, v2 offset0:0 offset1:1
  ds_write2_b32 v1, v3, v2 offset0:2 offset1:3
  v_mov_b32 v3, -1
  ds_write2_b32 v1, v3, v2 offset0:4 offset1:5
  v_mov_b32 v3, 5
  v_mov_b32 v4, 9
  ds_write2_b32 v1, v2, v3 offset0:6 offset1:7
  ds_write2_b32 v1, v4, v2 offset0:8 offset1:9
  v_mov_b32 v3, 1000
  ds_write2_b32 v1, v3, v2 offset0:10 offset1:11
  ds_write2_b32 v1, v2, v2 offset0:12 offset1:13
  s_mov_b64 exec, s[8:9]
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_mov_b32 v2, 1
  ds_add_u32 v1, v2
  ds_add_rtn_u32 v20, v1, v2 offset:4
  v_subrev_i32 v3, vcc, 32, v0
  ds_min_i32 v1, v3 offset:8
  ds_max_u32 v1, v0 offset:12
  v_lshlrev_b32 v4, v0, 1
  v_not_b32 v5, v4
  ds_and_b32 v1, v5 offset:16
  ds_or_b32 v1, v4 offset:20
  ds_xor_b32 v1, v4 offset:24
  v_add_i32 v6, vcc, 100, v0
  ds_cmpst_b32 v1, v0, v6 offset:28
  ds_cmpst_rtn_b32 v21, v10, v0, v6 offset:64
  v_mov_b32 v7, -1
  ds_inc_u32 v1, v7 offset:36
  ds_dec_u32 v1, v7 offset:40
  v_mov_b32 v8, v0
  v_mov_b32 v9, 1
  ds_add_u64 v1, v[8:9] offset:48
  s_waitcnt lgkmcnt(0)
  s_barrier
  ds_read2_b32 v[22:23], v1 offset0:0 offset1:1
  ds_read2_b32 v[24:25], v1 offset0:2 offset1:3
  ds_read2_b32 v[26:27], v1 offset0:4 offset1:5
  ds_read2_b32 v[28:29], v1 offset0:6 offset1:7
  ds_read2_b32 v[30:31], v1 offset0:8 offset1:9
  ds_read_b32 v32, v1 offset:40
  ds_read_b64 v[33:34], v1 offset:48
  ds_read_b32 v35, v10 offset:64
  s_waitcnt lgkmcnt(0)
  s_endpgm
