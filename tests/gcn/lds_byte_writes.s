// Byte writes to LDS by 64 lanes at once, four lanes in each word: lane n
// stores the low byte of n * 0x12345625 (the bits above it must not reach
// memory) at byte n of words that start all ones; a second round has lane n
// store the byte n | 0x80 at byte 64 + (n ^ 3) through the offset field.
// After the barrier lane n reads word n & 31: every byte is its own lane's.
// stage: compute
// workgroup: 64 1 1
// lds: 512
// outputs: v10 v11
// reference: LdsByteWrites
  s_mov_b32 vcc_hi, 0x5CA1B0B5
  s_mov_b32 m0, -1
  v_lshlrev_b32 v1, 2, v0
  v_mov_b32 v2, -1
  ds_write_b32 v1, v2
  s_waitcnt lgkmcnt(0)
  s_barrier
  s_mov_b32 s10, 0x12345625
  v_mul_lo_u32 v3, v0, s10
  ds_write_b8 v0, v3
  v_xor_b32 v4, 3, v0
  v_or_b32 v5, 0x80, v0
  ds_write_b8 v4, v5 offset:64
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_and_b32 v6, 31, v0
  v_lshlrev_b32 v6, 2, v6
  ds_read_b32 v10, v6
  ds_read_b32 v11, v6 offset:128
  s_waitcnt lgkmcnt(0)
  s_endpgm
