// An export-stage program that writes its vertex to the ES-to-GS ring: the
// position's four components at ring offsets 0 to 12 and one parameter
// component at 20; a store without slc is an ordinary buffer store.
  s_mov_b32 vcc_hi, 0xE5E5E501
  v_mov_b32 v1, 1.0
  buffer_store_dword v1, off, s[8:11], 0 glc slc
  buffer_store_dword v1, off, s[8:11], 0 offset:4 glc slc
  buffer_store_dword v1, off, s[8:11], 0 offset:8 glc slc
  buffer_store_dword v1, off, s[8:11], 0 offset:12 glc slc
  buffer_store_dword v0, off, s[8:11], 0 offset:20 glc slc
  buffer_store_dword v0, off, s[12:15], 0 offset:20 glc
  s_endpgm
