// The lane reads and writes within one 8-lane wave (through the wave64
// lowering on narrower subgroups): V_READFIRSTLANE (lane 0 of v1 = 5 * lane
// + 11), V_READLANE of lane 6 and of the lane an SGPR names (2), and
// V_WRITELANE of s6 into lane 3 of a copy, which every other lane keeps;
// reading lane 3 back gives s6.
// stage: compute
// workgroup: 8 1 1
// outputs: s4 s5 s7 s9 v2
// reference: LaneAccess
  s_mov_b32 vcc_hi, 0x5CA1D505
  v_mul_u32_u24 v1, 5, v0
  v_add_i32 v1, vcc, 11, v1
  v_readfirstlane_b32 s4, v1
  v_readlane_b32 s5, v1, 6
  s_mov_b32 s6, 0x1234
  v_mov_b32 v2, v1
  v_writelane_b32 v2, s6, 3
  v_readlane_b32 s7, v2, 3
  s_mov_b32 s8, 2
  v_readlane_b32 s9, v1, s8
  s_endpgm
