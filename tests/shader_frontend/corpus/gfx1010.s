// VOP3 operations past the classic range, assembled with llvm-mc -mcpu=gfx1010.
// gfx1010 writes VOP3 under the prefix 0xD4 (bits 31-26) with the ten-bit
// opcode in bits 16-25; this generation uses the prefix 0xD0 with the opcode's
// low nine bits in 17-25 and its bit 9 in bit 16. The test repacks the first
// word as 0xD0000000 | (op & 0x1FF) << 17 | (op >> 9) << 16 | (word & 0xFFFF);
// the second word is the same in both.
v_add_nc_u16 v0, v1, v2
v_lshrrev_b16 v0, v1, v2
v_ashrrev_i16 v0, v1, v2
v_add_nc_i16 v0, v1, v2
v_sub_nc_i16 v0, v1, v2
v_lshlrev_b16 v0, v1, v2
v_lshl_add_u32 v0, v1, v2, v3
v_add_lshl_u32 v0, v1, v2, v3
v_min3_f16 v0, v1, v2, v3
v_add3_u32 v0, v1, v2, v3
v_lshl_or_b32 v0, v1, v2, v3
v_and_or_b32 v0, v1, v2, v3
v_or3_b32 v0, v1, v2, v3
