// Moves relative to M0 between scalar registers: s_movrels_b32/_b64 read
// s[src + M0] and s_movreld_b32/_b64 write s[dst + M0], with M0 at 0, inside
// the window, at the last register (s103) and past it (a read gives 0, a
// write changes nothing). Every other register of the window keeps its value.
// stage: compute
// user_data: 0x11 0x22 0x33 0x44
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s13 s14 s15 s16 s17 s20 s21 s22 s23 s24 s25 s100 s101 s102 s103
// reference: ScalarMovRel
  s_mov_b32 vcc_hi, 0x5CA1B0A5
  s_mov_b32 s20, 0x120
  s_mov_b32 s21, 0x121
  s_mov_b32 s22, 0x122
  s_mov_b32 s23, 0x123
  s_mov_b32 s24, 0x124
  s_mov_b32 s25, 0x125
  s_mov_b32 s100, 0x1100
  s_mov_b32 s101, 0x1101
  s_mov_b32 s102, 0x1102
  s_mov_b32 s103, 0x1103
  s_mov_b32 m0, 0
  s_movrels_b32 s10, s20
  s_mov_b32 m0, 2
  s_movrels_b64 s[12:13], s[20:21]
  s_mov_b32 m0, 83
  s_movrels_b32 s11, s20
  s_mov_b32 m0, 84
  s_movrels_b32 s14, s20
  s_mov_b32 m0, 82
  s_movrels_b64 s[16:17], s[20:21]
  s_mov_b32 m0, 0
  s_movreld_b32 s24, s0
  s_mov_b32 m0, 1
  s_movreld_b64 s[22:23], s[2:3]
  s_mov_b32 m0, 83
  s_movreld_b32 s20, s1
  s_mov_b32 m0, 80
  s_movreld_b64 s[20:21], s[0:1]
  s_mov_b32 m0, 84
  s_movreld_b32 s20, s3
  s_mov_b32 m0, 0x10000
  s_movreld_b32 s20, s3
  s_movrels_b32 s15, s20
  s_endpgm
