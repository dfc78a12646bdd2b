// Buffer loads of bytes, shorts and dwords (x1 to x4) under every IDXEN/OFFEN
// combination, SOFFSET as an SGPR and as an inline constant, through a raw V#
// (s[4:7], stride 0, 64 bytes) and a strided one (s[8:11], stride 8) over the
// same array. By the instruction set: the address is base + SOFFSET + OFFSET +
// (IDXEN ? index * stride : 0) + (OFFEN ? voffset : 0); with both the index is
// VADDR and the offset VADDR+1. UBYTE/USHORT zero-extend, SBYTE/SSHORT
// sign-extend, so the byte 0x80 loads as 128 and as -128.
// stage: compute
// array: in 0x04030280 0x8001FF7F 0xA0B0C0D0 0x9ABC1234 0x404 0x505 0x606 0x707 0x808 0x909 0xA0A 0xB0B 0xC0C 0xD0D 0xE0E 0xF0F
// user_data: 0 0 0 0 @in @in.hi 64 0x27FAC @in @in.hi|0x80000 8 0x27FAC
// workgroup: 1 1 1
// outputs: v10 v11 v12 v13 v14 v15 v16 v17 v18 v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30
// expect: 0x80 0xFFFFFF80 0xFF7F 0xFFFF8001 0x8001FF7F 0xA0B0C0D0 0x9ABC1234 0x404 0xA0B0C0D0 0x404 0x505 0x9ABC1234 0x404 0x505 0x707 0x808 0x909 0xA0A 0xA0 0xFFFF9ABC
  s_mov_b32 vcc_hi, 0x5CA1A020
  v_mov_b32 v0, 1
  v_mov_b32 v1, 4
  s_mov_b32 s12, 16
  // byte 0
  buffer_load_ubyte v10, off, s[4:7], 0
  buffer_load_sbyte v11, off, s[4:7], 0
  // bytes 4-5 and 6-7
  buffer_load_ushort v12, off, s[4:7], 0 offset:4
  buffer_load_sshort v13, off, s[4:7], 0 offset:6
  // OFFEN: byte 4
  buffer_load_dword v14, v1, s[4:7], 0 offen
  // IDXEN: 1 * 8
  buffer_load_dword v15, v0, s[8:11], 0 idxen
  // IDXEN and OFFEN: 1 * 8 + 4
  buffer_load_dword v16, v[0:1], s[8:11], 0 idxen offen
  // SOFFSET in an SGPR: 16
  buffer_load_dword v17, off, s[4:7], s12
  // SOFFSET an inline constant: 8
  buffer_load_dword v18, off, s[4:7], 8
  // 1 * 8 + 4 + 4 = 16
  buffer_load_dwordx2 v[20:21], v0, s[8:11], 4 idxen offset:4
  // 4 + 8 = 12
  buffer_load_dwordx3 v[22:24], v1, s[4:7], 0 offen offset:8
  // 1 * 8 + 4 + 16 = 28
  buffer_load_dwordx4 v[25:28], v[0:1], s[8:11], s12 idxen offen
  // 1 * 8 + 3 = 11
  buffer_load_ubyte v29, v0, s[8:11], 0 idxen offset:3
  // 1 * 8 + 4 + 2 = 14
  buffer_load_sshort v30, v[0:1], s[8:11], 0 idxen offen offset:2
  s_waitcnt vmcnt(0)
  s_endpgm
