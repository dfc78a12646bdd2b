// The 64-bit LDS reverse subtraction, masked OR and exchanges. On contended
// qwords: qword 0 starts 0x5_00000005 and every lane's DS_RSUB_RTN_U64 with
// 0x7_00000007 makes it 7 - qword in both halves, so each lane gets back
// 0x5_00000005 or 0x2_00000002 (the first counted into word 6: 32 lanes),
// and after the 64 steps it is 0x5_00000005 again; qword 1 starts
// 0x55555555_55555555 and lane n flips bit n with DS_MSKOR_RTN_B64 (mask the
// bit, data the bit for odd lanes): the flipped bits of what a lane gets back
// count the lanes before it, the qword ends 0xAAAAAAAA_AAAAAAAA; qword 2
// starts (64, ~64) and lane n exchanges (n, ~n) into it with
// DS_WRXCHG_RTN_B64: the low words given back and the last one left are
// 0..64 once each, every high word the complement of its low word. On each
// lane's own qwords: DS_RSUB_U64 of 0x1_00000010 from 3n + 0x20 (a borrow
// out of the low word), DS_MSKOR_B64 of mask 0xFF00FF00_00FF00FF and data
// (n << 56) | n on 0x0000FFFF_FFFF0000, and the pair exchanges with qword
// and 64-qword steps, which give back the pairs written before.
// stage: compute
// workgroup: 64 1 1
// lds: 4096
// outputs: v50 v51 v52 v53 v54 v55 v56 v57 v58 v59 v60 v61 v62 v63 v64 v65 v66 v67 v68 v69 v70 v40 v41 v42 v43 v44 v45 v46 v47
// permutation: v51 v52
// reference: LdsExchangeFormsX2
  s_mov_b32 vcc_hi, 0x5CA1B0C3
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
  v_lshlrev_b32 v6, 3, v0
  v_mul_u32_u24 v2, 3, v0
  v_add_i32 v2, vcc, 0x20, v2
  v_mov_b32 v3, 0
  ds_write_b64 v6, v[2:3] offset:64
  v_mov_b32 v4, 0xFFFF0000
  v_mov_b32 v5, 0x0000FFFF
  ds_write_b64 v6, v[4:5] offset:1024
  v_lshlrev_b32 v7, 4, v0
  v_mov_b32 v10, v0
  v_add_i32 v11, vcc, 0x10000, v0
  v_add_i32 v12, vcc, 100, v0
  v_add_i32 v13, vcc, 0x20000, v0
  ds_write2_b64 v7, v[10:11], v[12:13] offset0:192 offset1:193
  ds_write2st64_b64 v6, v[10:11], v[12:13] offset0:5 offset1:6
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
  v_mov_b32 v28, 0x10
  v_mov_b32 v29, 1
  ds_rsub_u64 v6, v[28:29] offset:64
  v_mov_b32 v30, 0x00FF00FF
  v_mov_b32 v31, 0xFF00FF00
  v_mov_b32 v32, v0
  v_lshlrev_b32 v33, 24, v0
  ds_mskor_b64 v6, v[30:31], v[32:33] offset:1024
  v_add_i32 v34, vcc, 200, v0
  v_add_i32 v35, vcc, 0x30000, v0
  v_add_i32 v36, vcc, 300, v0
  v_add_i32 v37, vcc, 0x40000, v0
  ds_wrxchg2_rtn_b64 v[40:43], v7, v[34:35], v[36:37] offset0:192 offset1:193
  ds_wrxchg2st64_rtn_b64 v[44:47], v6, v[34:35], v[36:37] offset0:5 offset1:6
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_cmp_eq_u32 vcc, 5, v16
  v_cndmask_b32_e64 v2, 0, 1, vcc
  ds_add_u32 v1, v2 offset:24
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
  ds_read_b64 v[54:55], v1
  ds_read_b64 v[56:57], v1 offset:8
  ds_read_b32 v58, v1 offset:24
  ds_read_b64 v[59:60], v6 offset:64
  ds_read_b64 v[61:62], v6 offset:1024
  ds_read2_b64 v[63:66], v7 offset0:192 offset1:193
  ds_read2st64_b64 v[67:70], v6 offset0:5 offset1:6
  s_waitcnt lgkmcnt(0)
  s_endpgm
