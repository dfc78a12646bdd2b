// V_FRACT_F32 and V_FRACT_F64: x - floor(x), which the hardware keeps below
// 1. Where x is a tiny negative number the difference rounds to 1.0, and the
// instruction gives the largest value below it instead (0x3F7FFFFF,
// 0x3FEFFFFFFFFFFFFF): -1e-9, -2^-25 (half way: to even, 1.0), -FLT_MIN and,
// as doubles, -1e-18, -2^-54 and -2^-60. Beside them: -3e-8 and -2^-24 (their
// differences are the largest float below 1 themselves), 0, 1e-9, -1.5,
// 2.75, -123.25, +-1e20 (integers: 0), +-0.99999994 and, as doubles, -2^-53,
// -1e-9, 2.5, -2.25 and 1e300. The inputs go through a register of zeros,
// so that no constant folds.
// stage: compute
// workgroup: 1 1 1
// outputs: v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v40 v41 v42 v43 v44 v45 v46 v47 v48 v49 v50 v51 v52 v53 v54 v55
// reference: FloatFract
  s_mov_b32 vcc_hi, 0x5CA1E202
  v_lshrrev_b32 v3, 16, v0
  v_or_b32 v1, 0xB089705F, v3
  v_fract_f32 v20, v1
  v_or_b32 v1, 0xB300D959, v3
  v_fract_f32 v21, v1
  v_or_b32 v1, 0xB3000000, v3
  v_fract_f32 v22, v1
  v_or_b32 v1, 0xB3800000, v3
  v_fract_f32 v23, v1
  v_or_b32 v1, 0x0, v3
  v_fract_f32 v24, v1
  v_or_b32 v1, 0x3089705F, v3
  v_fract_f32 v25, v1
  v_or_b32 v1, 0xBFC00000, v3
  v_fract_f32 v26, v1
  v_or_b32 v1, 0x40300000, v3
  v_fract_f32 v27, v1
  v_or_b32 v1, 0xC2F68000, v3
  v_fract_f32 v28, v1
  v_or_b32 v1, 0x60AD78EC, v3
  v_fract_f32 v29, v1
  v_or_b32 v1, 0xE0AD78EC, v3
  v_fract_f32 v30, v1
  v_or_b32 v1, 0x80800000, v3
  v_fract_f32 v31, v1
  v_or_b32 v1, 0x3F7FFFFF, v3
  v_fract_f32 v32, v1
  v_or_b32 v1, 0xBF7FFFFF, v3
  v_fract_f32 v33, v1
  v_or_b32 v4, 0xD1D243AC, v3
  v_or_b32 v5, 0xBC32725D, v3
  v_fract_f64 v[40:41], v[4:5]
  v_mov_b32 v4, v3
  v_or_b32 v5, 0xBC900000, v3
  v_fract_f64 v[42:43], v[4:5]
  v_mov_b32 v4, v3
  v_or_b32 v5, 0xBCA00000, v3
  v_fract_f64 v[44:45], v[4:5]
  v_or_b32 v4, 0xE826D695, v3
  v_or_b32 v5, 0xBE112E0B, v3
  v_fract_f64 v[46:47], v[4:5]
  v_mov_b32 v4, v3
  v_or_b32 v5, 0x40040000, v3
  v_fract_f64 v[48:49], v[4:5]
  v_mov_b32 v4, v3
  v_or_b32 v5, 0xC0020000, v3
  v_fract_f64 v[50:51], v[4:5]
  v_or_b32 v4, 0x8800759C, v3
  v_or_b32 v5, 0x7E37E43C, v3
  v_fract_f64 v[52:53], v[4:5]
  v_mov_b32 v4, v3
  v_or_b32 v5, 0xBC300000, v3
  v_fract_f64 v[54:55], v[4:5]
  s_endpgm
