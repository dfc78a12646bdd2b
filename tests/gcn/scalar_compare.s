// Every scalar comparison, each taken through s_cselect_b32 into a word:
// s_cmp_{eq,lg,gt,ge,lt,le}_{i32,u32} on pairs of the user data that order
// differently as signed and unsigned, and equal ones, and
// s_cmpk_{eq,lg,gt,ge,lt,le}_{i32,u32} with sign- and zero-extended
// immediates. The last comparison is left in SCC.
// stage: compute
// user_data: 0xFFFFFFF0 0x00000025 0x00000025 0x00008000 0xFFFF8000
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31 s32 s33 s34 s35 s36 s37 s38 s39 s40 s41 s42 s43 s44 s45 scc
// reference: ScalarCompare
  s_mov_b32 vcc_hi, 0x5CA1B006
  s_cmp_eq_i32 s1, s2
  s_cselect_b32 s10, 1, 0
  s_cmp_lg_i32 s0, s1
  s_cselect_b32 s11, 1, 0
  s_cmp_gt_i32 s1, s0
  s_cselect_b32 s12, 1, 0
  s_cmp_ge_i32 s1, s2
  s_cselect_b32 s13, 1, 0
  s_cmp_lt_i32 s0, s1
  s_cselect_b32 s14, 1, 0
  s_cmp_le_i32 s1, s0
  s_cselect_b32 s15, 1, 0
  s_cmp_eq_u32 s0, s1
  s_cselect_b32 s16, 1, 0
  s_cmp_lg_u32 s1, s2
  s_cselect_b32 s17, 1, 0
  s_cmp_gt_u32 s0, s1
  s_cselect_b32 s18, 1, 0
  s_cmp_ge_u32 s1, s0
  s_cselect_b32 s19, 1, 0
  s_cmp_lt_u32 s0, s1
  s_cselect_b32 s20, 1, 0
  s_cmp_le_u32 s1, s2
  s_cselect_b32 s21, 1, 0
  s_cmp_gt_i32 s0, s1
  s_cselect_b32 s22, 1, 0
  s_cmp_lt_u32 s1, s0
  s_cselect_b32 s23, 1, 0
  s_cmpk_eq_i32 s4, 0x8000
  s_cselect_b32 s24, 1, 0
  s_cmpk_eq_u32 s3, 0x8000
  s_cselect_b32 s25, 1, 0
  s_cmpk_eq_u32 s4, 0x8000
  s_cselect_b32 s26, 1, 0
  s_cmpk_lg_i32 s1, 0x25
  s_cselect_b32 s27, 1, 0
  s_cmpk_lg_u32 s0, 0xfff0
  s_cselect_b32 s28, 1, 0
  s_cmpk_gt_i32 s1, 0xffff
  s_cselect_b32 s29, 1, 0
  s_cmpk_gt_u32 s0, 0xffff
  s_cselect_b32 s30, 1, 0
  s_cmpk_ge_i32 s0, 0xfff0
  s_cselect_b32 s31, 1, 0
  s_cmpk_ge_u32 s3, 0x8000
  s_cselect_b32 s32, 1, 0
  s_cmpk_lt_i32 s4, 0x8001
  s_cselect_b32 s33, 1, 0
  s_cmpk_lt_u32 s1, 0x26
  s_cselect_b32 s34, 1, 0
  s_cmpk_le_i32 s0, 0xffef
  s_cselect_b32 s35, 1, 0
  s_cmpk_le_u32 s3, 0x7fff
  s_cselect_b32 s36, 1, 0
  s_cmp_ge_i32 s0, s1
  s_cselect_b32 s37, 1, 0
  s_cmp_le_i32 s0, s0
  s_cselect_b32 s38, 1, 0
  s_cmp_gt_u32 s2, s1
  s_cselect_b32 s39, 1, 0
  s_cmp_ge_u32 s3, s4
  s_cselect_b32 s40, 1, 0
  s_cmp_le_u32 s4, s3
  s_cselect_b32 s41, 1, 0
  s_cmp_eq_i32 s3, s4
  s_cselect_b32 s42, 1, 0
  s_cmp_lt_i32 s4, s3
  s_cselect_b32 s43, 1, 0
  s_cmpk_gt_i32 s4, 0x8000
  s_cselect_b32 s44, 1, 0
  s_cmpk_le_u32 s4, 0xffff
  s_cselect_b32 s45, 1, 0
  s_cmpk_lt_u32 s0, 0xfff1
  s_endpgm
