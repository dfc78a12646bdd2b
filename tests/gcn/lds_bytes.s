// Byte and signed half reads of LDS: lane n stores n * 0x9E3779B9 at word n,
// lane 0 also 0x7F80FF00 and 0x80007FFF at words 64 and 65 (bytes 0x00,
// 0xFF, 0x80, 0x7F; halves 0xFF00, 0x7F80, 0x7FFF, 0x8000). After the
// barrier lane n reads the byte at (5n) & 0xFF zero- and sign-extended, the
// half at (6n) & 0xFE sign-extended, the edge bytes at 256 + (n & 7) both
// ways, the edge half at 256 + 2 (n & 3), and one byte through the offset
// field alone.
// stage: compute
// workgroup: 64 1 1
// lds: 512
// outputs: v10 v11 v12 v13 v14 v15 v16 v17
// reference: LdsBytes
  s_mov_b32 vcc_hi, 0x5CA1B0B4
  s_mov_b32 m0, -1
  v_mov_b32 v1, 0
  v_lshlrev_b32 v2, 2, v0
  s_mov_b32 s10, 0x9E3779B9
  v_mul_lo_u32 v3, v0, s10
  ds_write_b32 v2, v3
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  v_mov_b32 v4, 0x7F80FF00
  v_mov_b32 v5, 0x80007FFF
  ds_write2_b32 v1, v4, v5 offset0:64 offset1:65
  s_mov_b64 exec, s[8:9]
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_mul_u32_u24 v6, 5, v0
  v_and_b32 v6, 0xFF, v6
  v_mul_u32_u24 v7, 6, v0
  v_and_b32 v7, 0xFE, v7
  v_and_b32 v8, 7, v0
  v_and_b32 v9, 3, v0
  v_lshlrev_b32 v9, 1, v9
  ds_read_u8 v10, v6
  ds_read_i8 v11, v6
  ds_read_i16 v12, v7
  ds_read_u8 v13, v8 offset:256
  ds_read_i8 v14, v8 offset:256
  ds_read_i16 v15, v9 offset:256
  ds_read_i8 v16, v1 offset:258
  ds_read_u8 v17, v1 offset:261
  s_waitcnt lgkmcnt(0)
  s_endpgm
