// 64-bit buffer addition and subtraction by 64 lanes on one pair each:
// lane n adds (2^32 - 1) + n, so the low words carry into the high ones
// (the sum from 0 is 64 * (2^32 - 1) + 2016 = 0x40_000007A0), and takes
// 2^32 + n from 0x100_000007E0 (the low word borrows on the way; the end is
// 0xC0_00000000). VDATA is kept without GLC; the word after the pairs stays
// as it was.
// stage: compute
// array: cnt+8 0 0 2016 0x100 0xDEADBEEF
// array_expect: cnt 0x7A0 0x40 0 0xC0 0xDEADBEEF
// user_data: 0 0 0 0 @cnt @cnt.hi 64 0x27FAC
// workgroup: 64 1 1
// outputs: v2 v3 v4 v5
// reference: BufferAtomicAddSubX2
  s_mov_b32 vcc_hi, 0x5CA1B0B6
  v_add_i32 v2, vcc, -1, v0
  v_addc_u32 v3, vcc, 0, 0, vcc
  v_mov_b32 v4, v0
  v_mov_b32 v5, 1
  buffer_atomic_add_x2 v[2:3], off, s[4:7], 0
  buffer_atomic_sub_x2 v[4:5], off, s[4:7], 0 offset:8
  s_waitcnt vmcnt(0)
  s_endpgm
