// A computed jump: s_getpc_b64, an offset added to the low word and
// s_setpc_b64 over code that never runs.
// stage: compute
// user_data: 0
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v1 v2
// reference: ComputedJump
  s_mov_b32 vcc_hi, 0x5CA1A009
  v_mov_b32 v1, 1
  s_getpc_b64 s[4:5]
after_getpc:
  s_add_u32 s4, s4, target - after_getpc
  s_addc_u32 s5, s5, 0
  s_setpc_b64 s[4:5]
  v_mov_b32 v1, 0xBAD
  v_mov_b32 v2, 0xBAD
target:
  v_add_i32 v2, vcc, 0x600, v0
  s_endpgm
