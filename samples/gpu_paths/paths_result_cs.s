// The indirect dispatch's program: result[i] = table[i & 63] * 3 + i for the
// global thread i, the table's V# in s[0:3], the result's in s[4:7], the
// group of 64 in s8.
  s_lshl_b32 s9, s8, 6
  v_add_i32_e32 v1, vcc, s9, v0
  v_and_b32_e32 v2, 63, v1
  v_lshlrev_b32_e32 v2, 2, v2
  buffer_load_dword v3, v2, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  v_mul_lo_i32 v3, v3, 3
  v_add_i32_e32 v3, vcc, v3, v1
  v_lshlrev_b32_e32 v4, 2, v1
  buffer_store_dword v3, v4, s[4:7], 0 offen
  s_waitcnt vmcnt(0)
  s_endpgm
