// The packed sums of absolute differences on words whose bytes and halves
// borrow in some fields and not in others: a = lane * s0, b = lane * s1;
// bm = b with its low (lane & 3) bytes cleared, so the masked form skips
// fields of a zero reference byte; the operands swapped to show which source
// holds the mask; fixed words of mixed 0x00, 0x7F, 0x80 and 0xFF bytes with
// an accumulator of all ones (the sum wraps); equal words (no difference).
// stage: compute
// user_data: 0x9E3779B9 0x7F4A7C15 0x00FF7F80 0xFF0080FF
// workgroup: 64 1 1
// tgid_enable: 0 0 0
// outputs: v10 v11 v12 v13 v14 v15 v16 v17 v18 v19 v20
// reference: VectorSad
  s_mov_b32 vcc_hi, 0x5CA1B0B1
  v_mul_lo_u32 v1, v0, s0
  v_mul_lo_u32 v2, v0, s1
  v_and_b32 v3, 3, v0
  v_lshlrev_b32 v3, 3, v3
  v_lshlrev_b32_e64 v3, v3, -1
  v_and_b32 v4, v2, v3
  v_mov_b32 v5, s3
  v_sad_u8 v10, v1, v2, v0
  v_sad_hi_u8 v11, v1, v2, v0
  v_sad_u16 v12, v1, v2, v0
  v_msad_u8 v13, v1, v2, v0
  v_msad_u8 v14, v1, v4, v0
  v_msad_u8 v15, v4, v1, v0
  v_sad_u8 v16, s2, v5, -1
  v_sad_hi_u8 v17, s2, v5, v1
  v_sad_u16 v18, s2, v5, -1
  v_msad_u8 v19, s2, v5, v0
  v_sad_u8 v20, v1, v1, v0
  s_endpgm
