// V_MBCNT_HI_U32_B32 without V_MBCNT_LO: the lanes below this one in the
// high half of the wave (lanes 32 to 63) whose bit the mask sets, plus the
// addend. The module reads only the high word of the subgroup's lanes-below
// mask, and declares what that built-in needs. A workgroup of 4 lanes is one
// wave within the low half on every subgroup size, so each count is 0:
// v1 and v3 are the lane's index, v2 is 9.
// stage: compute
// workgroup: 4 1 1
// outputs: v1 v2 v3
// reference: LanesBelowHigh
  s_mov_b32 vcc_hi, 0x5CA1D520
  v_mbcnt_hi_u32_b32 v1, -1, v0
  s_mov_b32 s4, 0xAAAAAAAA
  v_mbcnt_hi_u32_b32 v2, s4, 9
  v_mbcnt_hi_u32_b32 v3, s4, v1
  s_endpgm
