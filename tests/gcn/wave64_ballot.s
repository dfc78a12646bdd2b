// A 64-invocation workgroup is one GCN wave: lane masks cover all 64 lanes
// and V_READLANE reads any of them, on a device whose subgroups are smaller
// (lavapipe's are as wide as its vectors, 4 to 16 lanes) through the wave64
// lowering's exchange in shared memory. Lanes below 40 set VCC (all of the low word, 8 bits of the
// high); lanes 1, 5, 9, ... set s[6:7]; v2 = 3 * lane + 7 is read at lanes
// 40 and 5.
// stage: compute
// workgroup: 64 1 1
// outputs: s4 s5 s6 s7 s8 s9
// expect: 0xFFFFFFFF 0xFF 0x22222222 0x22222222 127 22
  s_mov_b32 vcc_hi, 0x5CA1D504
  v_cmp_gt_u32 vcc, 40, v0
  s_mov_b32 s4, vcc_lo
  s_mov_b32 s5, vcc_hi
  v_and_b32 v1, 3, v0
  v_cmp_eq_u32 s[6:7], 1, v1
  v_mul_u32_u24 v2, 3, v0
  v_add_i32 v2, vcc, 7, v2
  v_readlane_b32 s8, v2, 40
  v_readlane_b32 s9, v2, 5
  s_endpgm
