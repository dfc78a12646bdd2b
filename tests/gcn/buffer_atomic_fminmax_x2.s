// The 64-bit float minimum and maximum. Lane n takes a = T[n & 7] and
// b = T[n >> 3] from a table of doubles (-NaN, -inf, -1 - ulp, -0.0, +0.0,
// 1 + ulp, +inf, +NaN, the NaNs with payload 1), stores a to two qwords of
// its own and applies BUFFER_ATOMIC_FMIN_X2 and _FMAX_X2 of b with GLC: each
// gives back a, and the qwords hold the minimum and the maximum in an
// ordering where -0.0 is below +0.0 and a NaN is beyond the infinity of its
// sign; the lane reads them back and clears them. On contended qwords every
// lane's b: the maximum from +0.0 ends +NaN, the minimum -NaN; lanes give
// +0.0 (even) and -0.0 (odd): the maximum from -0.0 ends +0.0 and the
// minimum from +0.0 ends -0.0; the maximum of n from -1.0 ends 63.0 and the
// minimum of -n from 1.0 ends -63.0.
// stage: compute
// array: t+8 1 0xFFF80000 0 0xFFF00000 1 0xBFF00000 0 0x80000000 0 0 1 0x3FF00000 0 0x7FF00000 1 0x7FF80000 0 0 0 0 0 0x80000000 0 0 0 0xBFF00000 0 0x3FF00000 256*0
// array_expect: t 1 0xFFF80000 0 0xFFF00000 1 0xBFF00000 0 0x80000000 0 0 1 0x3FF00000 0 0x7FF00000 1 0x7FF80000 1 0x7FF80000 1 0xFFF80000 0 0 0 0x80000000 0 0x404F8000 0 0xC04F8000 256*0
// user_data: 0 0 0 0 @t @t.hi 1136 0x27FAC
// workgroup: 64 1 1
// outputs: v8 v9 v18 v19 v10 v11 v20 v21
// reference: BufferAtomicFMinMaxX2
  s_mov_b32 vcc_hi, 0x5CA1B0C4
  v_and_b32 v1, 7, v0
  v_lshlrev_b32 v1, 3, v1
  v_lshrrev_b32 v2, 3, v0
  v_lshlrev_b32 v2, 3, v2
  buffer_load_dwordx2 v[4:5], v1, s[4:7], 0 offen
  buffer_load_dwordx2 v[6:7], v2, s[4:7], 0 offen
  v_lshlrev_b32 v3, 4, v0
  s_waitcnt vmcnt(0)
  buffer_store_dwordx2 v[4:5], v3, s[4:7], 0 offen offset:112
  buffer_store_dwordx2 v[4:5], v3, s[4:7], 0 offen offset:120
  s_waitcnt vmcnt(0)
  v_mov_b32 v8, v6
  v_mov_b32 v9, v7
  v_mov_b32 v10, v6
  v_mov_b32 v11, v7
  buffer_atomic_fmin_x2 v[8:9], v3, s[4:7], 0 offen offset:112 glc
  buffer_atomic_fmax_x2 v[10:11], v3, s[4:7], 0 offen offset:120 glc
  buffer_atomic_fmax_x2 v[6:7], off, s[4:7], 0 offset:64
  buffer_atomic_fmin_x2 v[6:7], off, s[4:7], 0 offset:72
  v_and_b32 v12, 1, v0
  v_lshlrev_b32 v13, 31, v12
  v_mov_b32 v12, 0
  buffer_atomic_fmax_x2 v[12:13], off, s[4:7], 0 offset:80
  buffer_atomic_fmin_x2 v[12:13], off, s[4:7], 0 offset:88
  v_cvt_f64_u32 v[14:15], v0
  buffer_atomic_fmax_x2 v[14:15], off, s[4:7], 0 offset:96
  v_sub_i32 v16, vcc, 0, v0
  v_cvt_f64_i32 v[16:17], v16
  buffer_atomic_fmin_x2 v[16:17], off, s[4:7], 0 offset:104
  s_waitcnt vmcnt(0)
  buffer_load_dwordx2 v[18:19], v3, s[4:7], 0 offen offset:112
  buffer_load_dwordx2 v[20:21], v3, s[4:7], 0 offen offset:120
  s_waitcnt vmcnt(0)
  v_mov_b32 v22, 0
  v_mov_b32 v23, 0
  buffer_store_dwordx2 v[22:23], v3, s[4:7], 0 offen offset:112
  buffer_store_dwordx2 v[22:23], v3, s[4:7], 0 offen offset:120
  s_waitcnt vmcnt(0)
  s_endpgm
