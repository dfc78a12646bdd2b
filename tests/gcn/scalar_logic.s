// Scalar logic and bit operations the other scalar programs leave out, with
// SCC (result not zero) taken through s_cselect: s_nand, s_and, s_or,
// s_andn2 on words (scalar_bits.s has s_nor_b32, s_xnor_b32 and
// s_orn2_b32); s_nand, s_nor, s_xnor, s_or, s_xor,
// s_orn2, s_not on pairs; s_bitcmp0/1 on a word and a pair (the position masked to
// 5 and 6 bits), s_bitset0/1 on a pair, s_cselect_b64, s_lshr_b32, s_max_i32
// and s_min_u32, and bit-field extracts of width 0 and of whole high fields
// (signed: a positive and a negative one). The SCC of pairs of mixed bits,
// and of lane masks, is wave_scc.s's.
// stage: compute
// user_data: 0xF0F0A5A5 0x0FF0C3C3 0x12345678 0x9ABCDEF0 0x00000025 0x00000047
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 s32 s33 s34 s35 s36 s37 s38 s39 s40 s41 s42 s43 s44 s45 s46 s47 s48 s49 s50 s51 s52 s53 s54 s55 s56 s57 s58 s59 s60 s61 s62 s63 scc
// reference: ScalarLogic
  s_mov_b32 vcc_hi, 0x5CA1B005
  s_nand_b32 s10, s0, s1
  s_cselect_b32 s11, 1, 0
  s_andn2_b32 s12, s1, s0
  s_nand_b32 s13, s0, -1
  s_and_b32 s14, s0, s1
  s_or_b32 s15, s0, s1
  s_andn2_b32 s16, s0, s1
  s_cselect_b32 s17, 1, 0
  s_nand_b64 s[18:19], s[0:1], s[2:3]
  s_nor_b64 s[20:21], s[0:1], s[2:3]
  s_xnor_b64 s[22:23], s[0:1], s[2:3]
  s_or_b64 s[24:25], s[0:1], s[2:3]
  s_xor_b64 s[26:27], s[0:1], s[2:3]
  s_orn2_b64 s[28:29], s[0:1], s[2:3]
  s_not_b64 s[30:31], s[2:3]
  s_bitcmp0_b32 s0, s4
  s_cselect_b32 s32, 1, 0
  s_bitcmp1_b32 s0, s4
  s_cselect_b32 s33, 1, 0
  s_bitcmp1_b32 s1, 31
  s_cselect_b32 s34, 1, 0
  s_bitcmp0_b64 s[0:1], s4
  s_cselect_b32 s35, 1, 0
  s_bitcmp1_b64 s[2:3], s5
  s_cselect_b32 s36, 1, 0
  s_bitcmp1_b64 s[2:3], 63
  s_cselect_b32 s37, 1, 0
  s_mov_b64 s[38:39], s[0:1]
  s_bitset0_b64 s[38:39], s4
  s_mov_b64 s[40:41], s[2:3]
  s_bitset1_b64 s[40:41], s5
  s_mov_b64 s[42:43], s[2:3]
  s_bitset1_b64 s[42:43], 3
  s_cmp_lt_u32 s0, s1
  s_cselect_b64 s[44:45], s[0:1], s[2:3]
  s_cmp_gt_u32 s0, s1
  s_cselect_b64 s[46:47], s[0:1], s[2:3]
  s_lshr_b32 s48, s3, s4
  s_cselect_b32 s49, 1, 0
  s_max_i32 s50, s0, s2
  s_min_u32 s51, s0, s2
  s_nand_b32 s52, s0, 0
  s_cselect_b32 s53, 1, 0
  s_xnor_b64 s[54:55], s[0:1], s[0:1]
  s_cselect_b32 s56, 1, 0
  s_nand_b64 s[58:59], -1, -1
  s_cselect_b32 s57, 1, 0
  s_bfe_u32 s60, s3, 0x100000
  s_bfe_u32 s61, s3, 8
  s_bfe_i32 s62, s2, 0x100010
  s_bfe_i32 s63, s3, 0x80018
  s_and_b32 s64, s0, 0
  s_endpgm
