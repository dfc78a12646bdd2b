// Scalar and buffer memory instructions, one each, for the handler tests.
  s_load_dwordx4 s[8:11], s[2:3], 0x4
  s_buffer_load_dword s12, s[4:7], s10
  s_buffer_load_dwordx2 s[14:15], s[4:7], 0x103
  s_memtime s[16:17]
  buffer_atomic_sub v1, off, s[4:7], 0
  buffer_load_dword v1, off, s[4:7], s9
  buffer_load_format_xyz v[1:3], v0, s[4:7], 0 idxen
  tbuffer_load_format_xyz v[1:3], v0, s[4:7], dfmt:10, nfmt:0, 0 idxen
  buffer_store_format_xy v[1:2], v0, s[4:7], 0 idxen
  buffer_atomic_add v1, off, s[4:7], 0
  buffer_atomic_add v1, off, s[4:7], 0 glc
  buffer_atomic_cmpswap v[1:2], off, s[4:7], 0
  buffer_atomic_smin_x2 v[2:3], off, s[4:7], 0
  buffer_atomic_smin_x2 v[2:3], off, s[4:7], 0 glc
  buffer_load_sbyte v1, v[4:5], s[4:7], 0 idxen offen offset:7
  s_endpgm
