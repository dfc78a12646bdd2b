// The LDS reads and writes of 16, 32 and 64 bits, the two-address forms in
// elements (OFFSET0 and OFFSET1 count dwords or qwords) and in 64-element
// steps (ST64). Each lane writes its own 64-byte area and the ST64 areas,
// then after the barrier reads its neighbour's (lane ^ 1). The 16-bit writes
// store only the low half of a register whose high half is not zero, and
// DS_READ_U16 zero-extends a half with its top bit set.
// stage: compute
// workgroup: 64 1 1
// lds: 12288
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35 v36 v37
// reference: LdsAccess
  s_mov_b32 vcc_hi, 0x5CA1D500
  s_mov_b32 m0, -1
  v_lshlrev_b32 v1, 6, v0
  v_add_i32 v2, vcc, 0x100, v0
  v_add_i32 v3, vcc, 0x200, v0
  v_add_i32 v4, vcc, 0x300, v0
  v_or_b32 v6, 0xABCD8000, v0
  v_xor_b32 v7, 0x1000, v6
  v_add_i32 v8, vcc, 0x400, v0
  v_add_i32 v9, vcc, 0x500, v0
  v_add_i32 v10, vcc, 0x600, v0
  v_add_i32 v11, vcc, 0x700, v0
  v_add_i32 v12, vcc, 0x800, v0
  v_add_i32 v13, vcc, 0x900, v0
  v_lshlrev_b32 v14, 2, v0
  v_add_i32 v14, vcc, 0xF00, v14
  v_lshlrev_b32 v15, 3, v0
  v_add_i32 v15, vcc, 0x1E00, v15
  ds_write_b32 v1, v2
  ds_write_b64 v1, v[3:4] offset:8
  ds_write_b16 v1, v6 offset:16
  ds_write_b16 v1, v7 offset:18
  ds_write2_b32 v1, v8, v9 offset0:6 offset1:7
  ds_write2_b64 v1, v[10:11], v[12:13] offset0:4 offset1:5
  ds_write2st64_b32 v14, v2, v3 offset0:1 offset1:2
  ds_write2st64_b64 v15, v[10:11], v[12:13] offset0:1 offset1:2
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_xor_b32 v17, 1, v0
  v_lshlrev_b32 v16, 6, v17
  v_lshlrev_b32 v18, 2, v17
  v_add_i32 v18, vcc, 0xF00, v18
  v_lshlrev_b32 v19, 3, v17
  v_add_i32 v19, vcc, 0x1E00, v19
  ds_read_b32 v20, v16
  ds_read_b64 v[21:22], v16 offset:8
  ds_read_u16 v23, v16 offset:16
  ds_read_u16 v24, v16 offset:18
  ds_read_b32 v25, v16 offset:16
  ds_read2_b32 v[26:27], v16 offset0:6 offset1:7
  ds_read2_b64 v[28:31], v16 offset0:4 offset1:5
  ds_read2st64_b32 v[32:33], v18 offset0:1 offset1:2
  ds_read2st64_b64 v[34:37], v19 offset0:1 offset1:2
  s_waitcnt lgkmcnt(0)
  s_endpgm
