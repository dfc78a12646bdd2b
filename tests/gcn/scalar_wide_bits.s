// The scalar pair operations of bits and signs over a table of 64-bit
// inputs (zero, all ones, the sign edges 0x80, 2^63 and 2^31, a bit of the
// high word, values between): s_ff0_i32_b64, s_flbit_i32_i64,
// s_bcnt0_i32_b64, s_brev_b64 and s_quadmask_b64 on each; then, into VGPRs,
// s_ff1_i32_b64 (the lowest set bit of all 64, -1 only for 0: 32 for 2^32),
// s_flbit_i32_b64, s_bcnt1_i32_b64 and its SCC (the count not zero).
// stage: compute
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: s10 s11 s12 s14 s15 s16 s17 s18 s19 s20 s22 s23 s24 s25 s26 s27 s28 s30 s31 s32 s33 s34 s35 s36 s38 s39 s40 s41 s42 s43 s44 s46 s47 s48 s49 s50 s51 s52 s54 s55 s56 s57 s58 s59 s60 s62 s63 s64 s65 s66 s67 s68 s70 s71 s72 s73 s74 s75 s76 s78 s79 s80 s81 v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20 v21 v22 v23 v24 v25 v26 v27 v28 v29 v30 v31 v32 v33 v34 v35 v36 v37 v38 v39 v40 v41 v42 v43 v44 v45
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
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x0
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v10, s82
  v_mov_b32 v11, s83
  v_mov_b32 v12, s84
  v_mov_b32 v13, s85
  s_mov_b32 s4, -1
  s_mov_b32 s5, -1
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v14, s82
  v_mov_b32 v15, s83
  v_mov_b32 v16, s84
  v_mov_b32 v17, s85
  s_mov_b32 s4, 0x80
  s_mov_b32 s5, 0x0
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v18, s82
  v_mov_b32 v19, s83
  v_mov_b32 v20, s84
  v_mov_b32 v21, s85
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x80000000
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v22, s82
  v_mov_b32 v23, s83
  v_mov_b32 v24, s84
  v_mov_b32 v25, s85
  s_mov_b32 s4, 0x80000000
  s_mov_b32 s5, 0x0
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v26, s82
  v_mov_b32 v27, s83
  v_mov_b32 v28, s84
  v_mov_b32 v29, s85
  s_mov_b32 s4, 0x0
  s_mov_b32 s5, 0x1
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v30, s82
  v_mov_b32 v31, s83
  v_mov_b32 v32, s84
  v_mov_b32 v33, s85
  s_mov_b32 s4, -1
  s_mov_b32 s5, 0x7fffffff
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v34, s82
  v_mov_b32 v35, s83
  v_mov_b32 v36, s84
  v_mov_b32 v37, s85
  s_mov_b32 s4, 0xfffffffe
  s_mov_b32 s5, -1
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v38, s82
  v_mov_b32 v39, s83
  v_mov_b32 v40, s84
  v_mov_b32 v41, s85
  s_mov_b32 s4, 0x9abcdef0
  s_mov_b32 s5, 0x12345678
  s_ff1_i32_b64 s82, s[4:5]
  s_flbit_i32_b64 s83, s[4:5]
  s_bcnt1_i32_b64 s84, s[4:5]
  s_cselect_b32 s85, 1, 0
  v_mov_b32 v42, s82
  v_mov_b32 v43, s83
  v_mov_b32 v44, s84
  v_mov_b32 v45, s85
  s_endpgm
