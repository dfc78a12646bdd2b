// Lanes store neighbouring 16-bit halves of the same LDS words at the same
// time (lane n the half at byte 2n); after the barrier every lane reads the
// word that holds its half and its neighbour's: both halves must be there,
// whether the device stores halves itself or the recompiler merges them
// into words.
// stage: compute
// workgroup: 64 1 1
// lds: 512
// outputs: v3 v4
// reference: LdsHalves
  s_mov_b32 vcc_hi, 0x5CA1D502
  s_mov_b32 m0, -1
  v_lshlrev_b32 v1, 1, v0
  v_or_b32 v2, 0x5A00, v0
  ds_write_b16 v1, v2
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_and_b32 v5, -4, v1
  ds_read_b32 v3, v5
  ds_read_u16 v4, v1
  s_waitcnt lgkmcnt(0)
  s_endpgm
