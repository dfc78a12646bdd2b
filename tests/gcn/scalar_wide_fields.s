// The scalar pair field operations: s_bfe_u64 and s_bfe_i64 over a table of
// (value, offset, width) cases (the sign bit alone, a field ending at bit
// 31 or 32, width 0, the whole pair, a 40-bit field, a width past 64),
// s_bfm_b64 over (width, offset) cases with the counts masked to six bits,
// s_lshr_b64 with the count masked to six bits, the SCC of a zero shift and
// of a signed extract, and s_cmov_b64 with SCC set and clear.
// stage: compute
// user_data: 0x25
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 s32 s33 s34 s35 s36 s37 s38 s39 s40 s41 s42 s43 s44 s45 s46 s47 s48 s49 s50 s51 s52 s53 s54 s55 s56 s57 s58 s59 s60 s61 s62 s63 s64 s65 s66 s67 s68 s69
// reference: ScalarWideFields
  s_mov_b32 vcc_hi, 0x5CA1B0A3
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x80000000
  s_mov_b32 s6, 0x1003f
  s_bfe_u64 s[10:11], s[4:5], s6
  s_bfe_i64 s[12:13], s[4:5], s6
  s_mov_b32 s4, 0x80000000
  s_mov_b32 s5, 0x0
  s_mov_b32 s6, 0x200000
  s_bfe_u64 s[14:15], s[4:5], s6
  s_bfe_i64 s[16:17], s[4:5], s6
  s_mov_b32 s4, 0x80000000
  s_mov_b32 s5, 0x0
  s_mov_b32 s6, 0x2001f
  s_bfe_u64 s[18:19], s[4:5], s6
  s_bfe_i64 s[20:21], s[4:5], s6
  s_mov_b32 s4, 0x9abcdef0
  s_mov_b32 s5, 0x12345678
  s_mov_b32 s6, 0x8
  s_bfe_u64 s[22:23], s[4:5], s6
  s_bfe_i64 s[24:25], s[4:5], s6
  s_mov_b32 s4, 0x1
  s_mov_b32 s5, 0x80000000
  s_mov_b32 s6, 0x400000
  s_bfe_u64 s[26:27], s[4:5], s6
  s_bfe_i64 s[28:29], s[4:5], s6
  s_mov_b32 s4, 0x9abcdef0
  s_mov_b32 s5, 0x12345678
  s_mov_b32 s6, 0x280004
  s_bfe_u64 s[30:31], s[4:5], s6
  s_bfe_i64 s[32:33], s[4:5], s6
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x80000000
  s_mov_b32 s6, 0x80038
  s_bfe_u64 s[34:35], s[4:5], s6
  s_bfe_i64 s[36:37], s[4:5], s6
  s_mov_b32 s4, 0x80ff
  s_mov_b32 s5, 0x0
  s_mov_b32 s6, 0x80008
  s_bfe_u64 s[38:39], s[4:5], s6
  s_bfe_i64 s[40:41], s[4:5], s6
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, -1
  s_mov_b32 s6, 0x640010
  s_bfe_u64 s[42:43], s[4:5], s6
  s_bfe_i64 s[44:45], s[4:5], s6
  s_mov_b32 s6, 0x0
  s_mov_b32 s7, 0x0
  s_bfm_b64 s[46:47], s6, s7
  s_mov_b32 s6, 0x20
  s_mov_b32 s7, 0x10
  s_bfm_b64 s[48:49], s6, s7
  s_mov_b32 s6, 0x3f
  s_mov_b32 s7, 0x1
  s_bfm_b64 s[50:51], s6, s7
  s_mov_b32 s6, 0x1
  s_mov_b32 s7, 0x3f
  s_bfm_b64 s[52:53], s6, s7
  s_mov_b32 s6, 0x45
  s_mov_b32 s7, 0x2
  s_bfm_b64 s[54:55], s6, s7
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x80000000
  s_mov_b32 s6, 0x3f
  s_lshr_b64 s[56:57], s[4:5], s6
  s_mov_b32 s4, 0x9abcdef0
  s_mov_b32 s5, 0x12345678
  s_mov_b32 s6, 0x4
  s_lshr_b64 s[58:59], s[4:5], s6
  s_mov_b32 s4, 0x9abcdef0
  s_mov_b32 s5, 0x12345678
  s_mov_b32 s6, 0x60
  s_lshr_b64 s[60:61], s[4:5], s6
  s_mov_b32 s4, 0x1
  s_mov_b32 s5, 0x0
  s_mov_b32 s6, 0x1
  s_lshr_b64 s[62:63], s[4:5], s6
  s_mov_b64 s[4:5], 0
  s_lshr_b64 s[6:7], s[4:5], 3
  s_cselect_b32 s64, 1, 0
  s_mov_b32 s4, 0
  s_mov_b32 s5, 0x80000000
  s_bfe_i64 s[6:7], s[4:5], 0x10003F
  s_cselect_b32 s65, 1, 0
  s_mov_b64 s[66:67], 5
  s_cmp_eq_u32 s0, s0
  s_cmov_b64 s[66:67], s[4:5]
  s_mov_b64 s[68:69], 5
  s_cmp_lg_u32 s0, s0
  s_cmov_b64 s[68:69], s[4:5]
  s_endpgm
