// The compute pass of the scene with a lighting pass: each of the 64 threads
// of its one group writes its index into the dword of its own in the buffer
// whose V# is in s[0:3] (a small table the frame leaves to later passes).
  v_lshlrev_b32_e32 v1, 2, v0
  buffer_store_dword v0, v1, s[0:3], 0 offen
  s_waitcnt vmcnt(0)
  s_endpgm
