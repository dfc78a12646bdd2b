// SCC of the 64-bit scalar operations is the whole result not zero: one
// answer for the wave, the same in each of its lanes, however the device's
// subgroups divide it. A workgroup of 160 invocations is three waves, the
// last of 32 lanes (its lanes 32 to 63 do not exist: their EXEC and compare
// bits are clear). On a pair of constants with bit 40 alone set; on masks of
// lane 45 of each wave (none in the short wave) and of invocation 130 alone
// (lane 2 of wave 2); andn2 of EXEC by an all-lanes mask, xor of a mask with
// itself and not of it (set in the short wave, whose missing lanes it sets);
// nand and nor of the lanes below 40 with EXEC (nor is set in the short wave
// only), xnor and orn2. The whole pair read as a value: s_bcnt1_i32_b64 of
// the lanes below 40 and of EXEC, s_ff1_i32_b64 and s_flbit_i32_b64 of lane
// 45's mask (-1 where it is empty); v_readlane_b32 of 3 * invocation + 7 at
// the lane s_ff1_i32_b64 finds in lane 29's mask. A branch on SCC of
// invocation 130's mask is taken by all of wave 2 and no other, and
// s_and_saveexec_b64 sets SCC where the new EXEC has any lane.
// stage: compute
// workgroup: 160 1 1
// outputs: s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 s32 s33 s34 s35 s40 s41
// reference: WaveScc
  s_mov_b32 vcc_hi, 0x5CA1E203
  v_and_b32 v1, 63, v0
  s_mov_b32 s4, 0
  s_mov_b32 s5, 0x100
  s_and_b64 s[6:7], s[4:5], -1
  s_cselect_b32 s20, 1, 0
  v_cmp_eq_u32 vcc, 45, v1
  s_and_b64 s[8:9], vcc, exec
  s_cselect_b32 s21, 1, 0
  v_cmp_eq_u32 vcc, 0x82, v0
  s_or_b64 s[10:11], vcc, 0
  s_cselect_b32 s22, 1, 0
  v_cmp_le_u32 vcc, 0, v1
  s_andn2_b64 s[12:13], exec, vcc
  s_cselect_b32 s23, 1, 0
  s_xor_b64 s[14:15], vcc, vcc
  s_cselect_b32 s24, 1, 0
  s_not_b64 s[14:15], vcc
  s_cselect_b32 s25, 1, 0
  v_cmp_gt_u32 vcc, 40, v1
  s_nand_b64 s[16:17], vcc, exec
  s_cselect_b32 s26, 1, 0
  s_nor_b64 s[16:17], vcc, exec
  s_cselect_b32 s27, 1, 0
  s_xnor_b64 s[16:17], vcc, vcc
  s_cselect_b32 s28, 1, 0
  s_orn2_b64 s[16:17], vcc, exec
  s_cselect_b32 s29, 1, 0
  s_bcnt1_i32_b64 s30, vcc
  s_bcnt1_i32_b64 s31, exec
  v_cmp_eq_u32 s[18:19], 45, v1
  s_ff1_i32_b64 s32, s[18:19]
  s_flbit_i32_b64 s33, s[18:19]
  s_bcnt1_i32_b64 s34, s[18:19]
  v_cmp_eq_u32 s[18:19], 29, v1
  s_ff1_i32_b64 s42, s[18:19]
  v_mad_u32_u24 v2, v0, 3, 7
  v_readlane_b32 s41, v2, s42
  v_cmp_eq_u32 vcc, 0x82, v0
  s_and_b64 s[36:37], vcc, exec
  s_mov_b32 s35, 0
  s_cbranch_scc0 skip
  s_mov_b32 s35, 1
skip:
  v_cmp_eq_u32 vcc, 45, v1
  s_and_saveexec_b64 s[38:39], vcc
  s_cselect_b32 s40, 1, 0
  s_mov_b64 exec, s[38:39]
  s_endpgm
