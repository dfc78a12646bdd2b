// A V# whose base word is computed by the shader (user data plus 16) is no
// descriptor the draw can rebuild: the shader fails, nothing else.
// stage: compute
// user_data: 0 0 0 0 0 0 64 0x27FAC
// failure: A descriptor word is made by IAdd32
  s_mov_b32 vcc_hi, 0x5CA1A028
  s_add_u32 s4, s4, 16
  buffer_load_dword v1, off, s[4:7], 0
  s_endpgm
