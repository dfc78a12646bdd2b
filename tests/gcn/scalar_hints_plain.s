// The work of scalar_hints.s without its cache invalidations, sleep and MODE
// reads: the reference both share.
// stage: compute
// user_data: 0x100 0x5A5A
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v2 v3 v4 v5 s4 s5 s6 s7
// reference: ScalarHints
  s_mov_b32 vcc_hi, 0x5CA1B0A7
  v_mul_u32_u24 v1, 3, v0
  s_add_u32 s4, s0, 5
  v_add_i32 v2, vcc, s4, v1
  s_mov_b32 s5, s1
  v_xor_b32 v3, s5, v2
  s_lshl_b32 s6, s4, 2
  s_mov_b32 s7, 0x77
  v_mov_b32 v4, s6
  v_mov_b32 v5, s7
  s_endpgm
