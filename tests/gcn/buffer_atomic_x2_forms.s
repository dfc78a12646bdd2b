// The other 64-bit buffer atomics, 64 lanes on each pair: lane n clears bit
// n of an all-ones pair (AND), sets it in a zero pair (OR) and flips it in
// 0x12345678_9ABCDEF0 (XOR, which ends as its complement); the steps with
// the largest limit (VDATA all ones, so they never wrap) count up from
// 0xFFFFFFF0 (INC: the low word carries, 0x1_00000030) and down from
// 0x1_00000010 (DEC: it borrows, 0xFFFFFFD0); every lane swaps in
// 0x0BADF00D_CAFEF00D; every lane's compare-swap on 0x22222222_11111111 with
// that value as comparator stores 0x55555555_44444444, and with a comparator
// differing only in its high word stores nothing; the float compare-swap
// matches the pattern of 1.5 and stores 2.5. Lane 0 alone takes 1 from 2^32
// with the reverse subtraction (0xFFFFFFFF, borrowed). VDATA is kept without
// GLC. The assembler has no name for the reverse subtraction (opcode 84):
// its words are those of buffer_atomic_sub_x2 with the opcode one higher.
// stage: compute
// array: cnt+8 0xFFFFFFFF 0xFFFFFFFF 0 0 0x9ABCDEF0 0x12345678 0xFFFFFFF0 0 0x10 1 1 2 0x11111111 0x22222222 0x11111111 0x22222222 0 0x3FF80000 1 0 0xDEADBEEF
// array_expect: cnt 0 0 0xFFFFFFFF 0xFFFFFFFF 0x6543210F 0xEDCBA987 0x30 1 0xFFFFFFD0 0 0xCAFEF00D 0x0BADF00D 0x44444444 0x55555555 0x11111111 0x22222222 0 0x40040000 0xFFFFFFFF 0 0xDEADBEEF
// user_data: 0 0 0 0 @cnt @cnt.hi 96 0x27FAC
// workgroup: 64 1 1
// outputs: v2 v3 v4 v5
// reference: BufferAtomicX2Forms
  s_mov_b32 vcc_hi, 0x5CA1B0C2
  v_lshl_b64 v[2:3], 1, v0
  v_not_b32 v4, v2
  v_not_b32 v5, v3
  buffer_atomic_and_x2 v[4:5], off, s[4:7], 0
  buffer_atomic_or_x2 v[2:3], off, s[4:7], 0 offset:8
  buffer_atomic_xor_x2 v[2:3], off, s[4:7], 0 offset:16
  v_mov_b32 v6, -1
  v_mov_b32 v7, -1
  buffer_atomic_inc_x2 v[6:7], off, s[4:7], 0 offset:24
  buffer_atomic_dec_x2 v[6:7], off, s[4:7], 0 offset:32
  v_mov_b32 v8, 0xCAFEF00D
  v_mov_b32 v9, 0x0BADF00D
  buffer_atomic_swap_x2 v[8:9], off, s[4:7], 0 offset:40
  v_mov_b32 v10, 0x44444444
  v_mov_b32 v11, 0x55555555
  v_mov_b32 v12, 0x11111111
  v_mov_b32 v13, 0x22222222
  buffer_atomic_cmpswap_x2 v[10:13], off, s[4:7], 0 offset:48
  v_mov_b32 v14, 0x44444444
  v_mov_b32 v15, 0x55555555
  v_mov_b32 v16, 0x11111111
  v_mov_b32 v17, 0x99999999
  buffer_atomic_cmpswap_x2 v[14:17], off, s[4:7], 0 offset:56
  v_mov_b32 v18, 0
  v_mov_b32 v19, 0x40040000
  v_mov_b32 v20, 0
  v_mov_b32 v21, 0x3FF80000
  buffer_atomic_fcmpswap_x2 v[18:21], off, s[4:7], 0 offset:64
  v_mov_b32 v24, 0
  v_mov_b32 v25, 1
  v_cmp_eq_u32 vcc, 0, v0
  s_and_saveexec_b64 s[8:9], vcc
  .long 0xE1500048, 0x80011800 // buffer_atomic_rsub_x2 v[24:25], off, s[4:7], 0 offset:72
  s_mov_b64 exec, s[8:9]
  s_waitcnt vmcnt(0)
  s_endpgm
