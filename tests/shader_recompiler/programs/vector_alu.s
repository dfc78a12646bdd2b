// Vector instructions for the translator tests; the tests refer to them by position.
  v_nop                                  // 0
  v_cmp_class_f32_e64 vcc, v1, 3         // 1: the tests replace the mask
  v_cmp_class_f32 vcc, v1, v2            // 2: a mask in a register
  v_cvt_f16_f32 v0, v1                   // 3
  v_cubeid_f32 v0, v1, v2, v3            // 4
  v_sad_u32 v0, 0, v2, v3                // 5
  v_bfe_u32 v0, v1, 40, 8                // 6
  s_endpgm                               // 7
