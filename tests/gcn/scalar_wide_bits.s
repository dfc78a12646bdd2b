// The scalar pair operations of bits and signs over a table of 64-bit
// inputs (zero, all ones, the sign edges 0x80, 2^63 and 2^31, a bit of the
// high word, values between): s_ff0_i32_b64, s_flbit_i32_i64,
// s_bcnt0_i32_b64, s_brev_b64 and s_quadmask_b64 on each.
// stage: compute
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s14 s15 s16 s17 s18 s19 s20 s22 s23 s24 s25 s26 s27 s28 s30 s31 s32 s33 s34 s35 s36 s38 s39 s40 s41 s42 s43 s44 s46 s47 s48 s49 s50 s51 s52 s54 s55 s56 s57 s58 s59 s60 s62 s63 s64 s65 s66 s67 s68 s70 s71 s72 s73 s74 s75 s76 s78 s79 s80 s81
// reference: ScalarWideBits
  s_mov_b32 vcc_hi, 0x5CA1B0A2
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x0
  s_ff0_i32_b64 s10, s[4:5]
  s_flbit_i32_i64 s11, s[4:5]
  s_bcnt0_i32_b64 s12, s[4:5]
  s_brev_b64 s[14:15], s[4:5]
  s_quadmask_b64 s[16:17], s[4:5]
  s_mov_b32 s4, -1
  s_mov_b32 s5, -1
  s_ff0_i32_b64 s18, s[4:5]
  s_flbit_i32_i64 s19, s[4:5]
  s_bcnt0_i32_b64 s20, s[4:5]
  s_brev_b64 s[22:23], s[4:5]
  s_quadmask_b64 s[24:25], s[4:5]
  s_mov_b32 s4, 0x80
  s_mov_b32 s5, 0x0
  s_ff0_i32_b64 s26, s[4:5]
  s_flbit_i32_i64 s27, s[4:5]
  s_bcnt0_i32_b64 s28, s[4:5]
  s_brev_b64 s[30:31], s[4:5]
  s_quadmask_b64 s[32:33], s[4:5]
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x80000000
  s_ff0_i32_b64 s34, s[4:5]
  s_flbit_i32_i64 s35, s[4:5]
  s_bcnt0_i32_b64 s36, s[4:5]
  s_brev_b64 s[38:39], s[4:5]
  s_quadmask_b64 s[40:41], s[4:5]
  s_mov_b32 s4, 0x80000000
  s_mov_b32 s5, 0x0
  s_ff0_i32_b64 s42, s[4:5]
  s_flbit_i32_i64 s43, s[4:5]
  s_bcnt0_i32_b64 s44, s[4:5]
  s_brev_b64 s[46:47], s[4:5]
  s_quadmask_b64 s[48:49], s[4:5]
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x1
  s_ff0_i32_b64 s50, s[4:5]
  s_flbit_i32_i64 s51, s[4:5]
  s_bcnt0_i32_b64 s52, s[4:5]
  s_brev_b64 s[54:55], s[4:5]
  s_quadmask_b64 s[56:57], s[4:5]
  s_mov_b32 s4, -1
  s_mov_b32 s5, 0x7fffffff
  s_ff0_i32_b64 s58, s[4:5]
  s_flbit_i32_i64 s59, s[4:5]
  s_bcnt0_i32_b64 s60, s[4:5]
  s_brev_b64 s[62:63], s[4:5]
  s_quadmask_b64 s[64:65], s[4:5]
  s_mov_b32 s4, 0xfffffffe
  s_mov_b32 s5, -1
  s_ff0_i32_b64 s66, s[4:5]
  s_flbit_i32_i64 s67, s[4:5]
  s_bcnt0_i32_b64 s68, s[4:5]
  s_brev_b64 s[70:71], s[4:5]
  s_quadmask_b64 s[72:73], s[4:5]
  s_mov_b32 s4, 0x9abcdef0
  s_mov_b32 s5, 0x12345678
  s_ff0_i32_b64 s74, s[4:5]
  s_flbit_i32_i64 s75, s[4:5]
  s_bcnt0_i32_b64 s76, s[4:5]
  s_brev_b64 s[78:79], s[4:5]
  s_quadmask_b64 s[80:81], s[4:5]
  s_endpgm
