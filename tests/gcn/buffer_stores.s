// Buffer stores of bytes, shorts and dwords (x1 to x4) under every IDXEN/OFFEN
// combination, SOFFSET as an SGPR and as an inline constant, through a raw V#
// (s[4:7]) and a strided one (s[8:11], stride 8) over the same array. The
// address is formed as for loads; a byte store writes the low byte of VDATA,
// a short store its low half, and the other bytes of the word stay.
// stage: compute
// array: out 16*0
// array_expect: out 0x77880044 0x99AABBCC 0x11223344 0x55667788 0x55667788 0x99AABBCC 0xDDEEFF00 0x11223344 0x55667788 0x99AABBCC 0xDDEEFF00 0 0 0xCC 0x33440000 0
// user_data: 0 0 0 0 @out @out.hi 64 0x27FAC @out @out.hi|0x80000 8 0x27FAC
// workgroup: 1 1 1
// outputs: v0
// expect: 1
  s_mov_b32 vcc_hi, 0x5CA1A021
  v_mov_b32 v0, 1
  v_mov_b32 v1, 4
  v_mov_b32 v2, 0x11223344
  v_mov_b32 v3, 0x55667788
  v_mov_b32 v4, 0x99AABBCC
  v_mov_b32 v5, 0xDDEEFF00
  s_mov_b32 s12, 4
  // byte 0, bytes 2-3
  buffer_store_byte v2, off, s[4:7], 0
  buffer_store_short v3, off, s[4:7], 0 offset:2
  // OFFEN: byte 4
  buffer_store_dword v4, v1, s[4:7], 0 offen
  // IDXEN: 1 * 8
  buffer_store_dwordx2 v[2:3], v0, s[8:11], 0 idxen
  // both, SOFFSET 4 in s12: 1 * 8 + 4 + 4 = 16
  buffer_store_dwordx3 v[3:5], v[0:1], s[8:11], s12 idxen offen
  // SOFFSET an inline constant: 16 + 12 = 28
  buffer_store_dwordx4 v[2:5], off, s[4:7], 16 offset:12
  // 1 * 8 + 44 = 52
  buffer_store_byte v4, v0, s[8:11], 0 idxen offset:44
  // 4 + 54 = 58
  buffer_store_short v2, v1, s[4:7], 0 offen offset:54
  s_waitcnt vmcnt(0)
  s_endpgm
