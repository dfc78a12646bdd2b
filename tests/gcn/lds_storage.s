// A workgroup with 48 KiB of LDS, more than the device offers: the memory
// moves to a storage buffer with one slice per workgroup. Two workgroups
// write their lanes' words near the top of the 48 KiB and read their
// neighbour's back after the barrier; each sees only its own group's words.
// stage: compute
// workgroup: 64 1 1
// groups: 2 1 1
// tgid_enable: 1 0 0
// lds: 49152
// outputs: v3 v5
// reference: LdsStorage
  s_mov_b32 vcc_hi, 0x5CA1D503
  s_mov_b32 m0, -1
  v_lshlrev_b32 v1, 2, v0
  v_add_i32 v1, vcc, 0xB000, v1
  s_lshl_b32 s1, s0, 16
  v_or_b32 v2, s1, v0
  ds_write_b32 v1, v2
  ds_write_b32 v1, v0 offset:0x400
  s_waitcnt lgkmcnt(0)
  s_barrier
  v_xor_b32 v4, 4, v1
  ds_read_b32 v3, v4
  ds_read_b32 v5, v4 offset:0x400
  s_waitcnt lgkmcnt(0)
  s_endpgm
