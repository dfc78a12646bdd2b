// A 64-bit buffer atomic with GLC asks for the old 64-bit value, which the
// recompiler cannot return: the shader fails, nothing else.
// stage: compute
// user_data: 0 0 0 0 0 0 64 0x27FAC
// failure: returning 64-bit buffer atomics are not supported
  s_mov_b32 vcc_hi, 0x5CA1A027
  buffer_atomic_smin_x2 v[4:5], off, s[4:7], 0 glc
  s_endpgm
