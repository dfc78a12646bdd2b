// Operands for the operand-access tests, one instruction each; the tests
// refer to them by position.
  v_add_f32 v0, 64, v1                   // 0: integer inline constant 64
  v_add_f32 v0, 1.0, v1                  // 1: float inline constant 1.0
  v_add_f32 v0, -4, v1                   // 2: integer inline constant -4
  v_add_f32_e64 v0, -|v1|, v2            // 3: absolute value, then negation
  v_add_f64 v[0:1], s[2:3], v[4:5]       // 4: a scalar register pair
  v_add_f64 v[0:1], 1.0, v[4:5]          // 5: a double inline constant
  v_add_f64 v[0:1], -2, v[4:5]           // 6: a negative integer constant as a double
  v_cvt_f32_f64 v0, 1.5                  // 7: a double literal (its high word)
  v_add_f32_e64 v0, v1, v2 clamp mul:2   // 8: clamp and multiplier
  v_mov_b32 v0, exec_lo                  // 9: the low word of EXEC
  v_mov_b32 v0, 0.15915494               // 10: a literal (no 1/(2pi) constant here)
  s_mov_b64 s[4:5], s[6:7]               // 11: a scalar pair destination
  s_mov_b64 vcc, exec                    // 12: VCC and EXEC as 64-bit operands
  v_mov_b32 v0, m0                       // 13: M0
  .long 0xd2c80000, 0x000209ff           // 14: v_add_f64 v[0:1], v[255:256], v[4:5]
  .long 0xbe840467                       // 15: s_mov_b64 s[4:5], s[103:104]
  .long 0x7e0002fd                       // 16: v_mov_b32 v0, scc
  .long 0x7e0002fb                       // 17: v_mov_b32 v0, vccz
  v_add_f32 v0, 0.5, v1                  // 18: float inline constant 0.5
  v_mov_b32 v0, 1                        // 19: integer inline constant 1
