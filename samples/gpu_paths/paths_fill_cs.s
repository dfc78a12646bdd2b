// The compute ring's program: every thread copies one dword of the source
// (V# in s[0:3]) to the destination (V# in s[4:7]); s8 is the group of 64.
  s_lshl_b32 s9, s8, 8
  v_lshlrev_b32_e32 v1, 2, v0
  v_add_i32_e32 v1, vcc, s9, v1
  buffer_load_dword v2, v1, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  buffer_store_dword v2, v1, s[4:7], 0 offen
  s_waitcnt vmcnt(0)
  s_endpgm
