// The LDS reverse subtraction, masked OR and exchanges. On contended words:
// word 0 starts 5 and every lane's DS_RSUB_RTN_U32 with 7 makes it 7 - word,
// so each lane gets back 5 or 2, half of them 5 (counted into word 1), and
// after the 64 steps it is 5 again; words 2 and 3 start 0x55555555 and lanes
// 0..31 on word 2, 32..63 on word 3 each flip their bit with DS_MSKOR_RTN_B32
// (mask the bit, data the bit for odd lanes): the flipped bits of what a lane
// gets back count the lanes before it, the words end 0xAAAAAAAA; word 4
// starts 64 and lane n exchanges n into it: the values given back and the
// last one left are 0..64 once each. On each lane's own words: DS_RSUB_U32
// of 1000 from 3n, DS_MSKOR_B32 of mask 0x00FF00FF and data n on 0xFFFF0000,
// and the pair exchanges with dword and 64-dword steps.
// stage: compute
// workgroup: 64 1 1
// lds: 2048
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35 v36
// permutation: v21 v22
// reference: LdsExchangeForms
  s_mov_b32 vcc_hi, 0x5CA1B0C0
  s_mov_b32 m0, -1
  v_mov_b32 v1, 0
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  v_mov_b32 v2, 5
  v_mov_b32 v3, 0
  ds_write2_b32 v1, v2, v3 offset0:0 offset1:1
  v_mov_b32 v2, 0x55555555
  ds_write2_b32 v1, v2, v2 offset0:2 offset1:3
  v_mov_b32 v2, 64
  ds_write_b32 v1, v2 offset:16
  s_mov_b64 exec, s[8:9]
  v_lshlrev_b32 v4, 2, v0
  v_mul_u32_u24 v5, 3, v0
  ds_write_b32 v4, v5 offset:64
  v_mov_b32 v6, 0xFFFF0000
  ds_write_b32 v4, v6 offset:320
  v_lshlrev_b32 v7, 3, v0
  v_add_i32 v8, vcc, 100, v0
  ds_write2_b32 v7, v0, v8 offset0:144 offset1:145
  ds_write2st64_b32 v4, v0, v8 offset0:5 offset1:6
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_mov_b32 v10, 7
  ds_rsub_rtn_u32 v11, v1, v10
  v_and_b32 v12, 31, v0
  v_lshlrev_b32 v13, v12, 1
  v_and_b32 v14, 1, v0
  v_cmp_ne_u32 vcc, 0, v14
  v_cndmask_b32_e64 v14, 0, v13, vcc
  v_lshrrev_b32 v15, 5, v0
  v_lshlrev_b32 v15, 2, v15
  ds_mskor_rtn_b32 v16, v15, v13, v14 offset:8
  ds_wrxchg_rtn_b32 v17, v1, v0 offset:16
  v_mov_b32 v18, 1000
  ds_rsub_u32 v4, v18 offset:64
  v_mov_b32 v19, 0x00FF00FF
  ds_mskor_b32 v4, v19, v0 offset:320
  v_add_i32 v9, vcc, 200, v0
  v_add_i32 v10, vcc, 300, v0
  ds_wrxchg2_rtn_b32 v[24:25], v7, v9, v10 offset0:144 offset1:145
  ds_wrxchg2st64_rtn_b32 v[26:27], v4, v9, v10 offset0:5 offset1:6
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_cmp_eq_u32 vcc, 5, v11
  v_cndmask_b32_e64 v2, 0, 1, vcc
  v_cmp_eq_u32 s[10:11], 2, v11
  s_or_b64 vcc, vcc, s[10:11]
  v_cndmask_b32_e64 v20, 0, 1, vcc
  ds_add_u32 v1, v2 offset:4
  v_xor_b32 v3, 0x55555555, v16
  v_and_b32 v5, 32, v0
  v_bcnt_u32_b32_e64 v21, v3, v5
  ds_read_b32 v6, v1 offset:16
  s_waitcnt lgkmcnt(0)
  v_cmp_eq_u32 vcc, 64, v17
  v_cndmask_b32_e64 v22, v17, v6, vcc
  s_barrier
  ds_read2_b32 v[28:29], v1 offset0:1 offset1:2
  ds_read_b32 v30, v1 offset:12
  ds_read_b32 v23, v1
  ds_read_b32 v31, v4 offset:64
  ds_read_b32 v32, v4 offset:320
  ds_read2_b32 v[33:34], v7 offset0:144 offset1:145
  ds_read2st64_b32 v[35:36], v4 offset0:5 offset1:6
  s_waitcnt lgkmcnt(0)
  s_endpgm
