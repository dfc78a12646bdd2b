// One-generation corpus: assembled with llvm-mc -mcpu=bonaire.
// SOP2
s_add_u32 s0, s1, s2
s_and_b64 s[2:3], exec, vcc
s_lshl_b32 s5, s6, 3
s_mul_i32 s7, s8, 0x12345
s_bfe_u32 s1, s2, -4
s_cselect_b32 vcc_hi, m0, 0.5
// SOPK
s_movk_i32 s3, 0x1234
s_cmpk_eq_i32 s4, 0x7fff
s_addk_i32 s9, 0xfff0
s_getreg_b32 s2, hwreg(HW_REG_MODE, 0, 32)
s_setreg_imm32_b32 hwreg(HW_REG_MODE, 0, 32), 0xaabb
// SOP1
s_mov_b32 vcc_hi, 0x11223344
s_mov_b64 s[4:5], exec
s_not_b32 s1, s2
s_bcnt1_i32_b64 s3, s[4:5]
s_and_saveexec_b64 s[6:7], vcc
s_getpc_b64 s[8:9]
s_setpc_b64 s[10:11]
s_swappc_b64 s[12:13], s[14:15]
s_sext_i32_i16 s1, s1
s_movrels_b32 s0, s4
// SOPC
s_cmp_eq_i32 s0, s1
s_cmp_lt_u32 s2, 64
s_bitcmp1_b64 s[2:3], 5
// SOPP
s_nop 3
s_endpgm
s_branch 2
s_cbranch_scc0 -1
s_cbranch_vccnz 7
s_cbranch_execz 100
s_barrier
s_waitcnt vmcnt(0) lgkmcnt(0)
s_sendmsg sendmsg(MSG_GS_DONE, GS_OP_NOP)
s_sleep 2
// SMRD
s_load_dword s4, s[2:3], 0x10
s_load_dwordx4 s[8:11], s[4:5], s2
s_load_dwordx16 s[16:31], s[6:7], 0x0
s_buffer_load_dword s1, s[8:11], 0x4
s_buffer_load_dwordx8 s[0:7], s[12:15], s3
s_memtime s[4:5]
// VINTRP
v_interp_p1_f32 v2, v0, attr3.y
v_interp_p2_f32 v3, v1, attr0.w
v_interp_mov_f32 v4, p10, attr1.x
// VOP2
v_cndmask_b32 v0, v1, v2, vcc
v_add_f32 v1, v2, v3
v_sub_f32 v1, s2, v3
v_mul_f32 v5, 0x41200000, v6
v_mac_f32 v7, -1.0, v8
v_madmk_f32 v0, v1, 0x3f000000, v2
v_madak_f32 v0, v1, v2, 0x40400000
v_readlane_b32 s4, v3, s5
v_writelane_b32 v3, s4, 7
v_add_i32 v0, vcc, v1, v2
v_addc_u32 v3, vcc, v4, v5, vcc
v_subrev_i32 v6, vcc, 17, v7
v_lshlrev_b32 v2, 4, v3
v_and_b32 v2, exec_lo, v3
v_cvt_pkrtz_f16_f32 v0, v1, v2
v_mbcnt_lo_u32_b32 v0, -1, 0
// VOP1
v_nop
v_mov_b32 v0, v1
v_mov_b32 v255, 0x12345678
v_mov_b32 v1, s103
v_readfirstlane_b32 s2, v3
v_cvt_f32_i32 v4, v5
v_cvt_f64_f32 v[2:3], v4
v_rcp_f32 v1, 2.0
v_sqrt_f64 v[0:1], v[2:3]
v_ffbh_u32 v9, v10
v_frexp_mant_f32 v1, 4.0
v_cvt_f32_ubyte2 v1, v2
v_movrels_b32 v1, v2
// VOPC
v_cmp_lt_f32 vcc, v1, v2
v_cmp_eq_f32 vcc, 0.5, v2
v_cmpx_gt_f32 vcc, s4, v5
v_cmp_ne_i32 vcc, -1, v3
v_cmpx_eq_u64 vcc, s[4:5], v[6:7]
v_cmp_class_f32 vcc, v1, v2
v_cmps_nlt_f64 vcc, v[0:1], v[2:3]
v_cmpsx_tru_f32 vcc, v0, v1
// VOP3
v_mad_f32 v0, v1, v2, v3
v_mad_f32 v0, -v1, |v2|, v3 clamp mul:2
v_fma_f32 v4, v5, -v6, -|v7| div:2
v_add_f32_e64 v1, v2, s3 mul:4
v_cmp_lt_f32_e64 s[2:3], v1, v2
v_cmp_eq_u32_e64 vcc, s1, v2
v_cmpx_le_i32_e64 s[0:1], v1, 5
v_add_i32_e64 v0, s[4:5], v1, v2
v_addc_u32_e64 v0, s[4:5], v1, v2, s[6:7]
v_div_scale_f32 v0, vcc, v1, v2, v3
v_mad_u64_u32 v[0:1], s[2:3], v2, v3, v[4:5]
v_mad_i64_i32 v[0:1], s[2:3], v2, v3, v[4:5]
v_readlane_b32 s1, v2, s3
v_mul_lo_u32 v1, v2, v3
v_bfe_u32 v1, v2, 8, 4
v_cubeid_f32 v0, v1, v2, v3
v_med3_i32 v0, s1, v2, -3
v_lshl_b64 v[0:1], v[2:3], 5
v_add_f64 v[0:1], v[2:3], -v[4:5]
v_rcp_f32_e64 v1, |v2| clamp
v_mov_b32_e64 v1, 0.5
v_mqsad_u32_u8 v[0:3], v[4:5], v6, v[8:11]
v_trig_preop_f64 v[0:1], v[2:3], v4
v_cndmask_b32_e64 v0, v1, v2, s[4:5]
v_div_fmas_f32 v0, v1, v2, v3
// DS
ds_add_u32 v1, v2
ds_write_b32 v1, v2 offset:16
ds_write2_b32 v1, v2, v3 offset0:4 offset1:8
ds_write2st64_b64 v1, v[2:3], v[4:5] offset1:1
ds_read_b32 v0, v1 offset:65535
ds_read2_b32 v[0:1], v2 offset1:1
ds_read2st64_b32 v[0:1], v2 offset0:1 offset1:2
ds_read_i8 v0, v1
ds_read_u16 v0, v1
ds_write_b8 v1, v2
ds_write_b16 v1, v2 offset:2
ds_max_rtn_i32 v0, v1, v2
ds_add_rtn_u64 v[0:1], v2, v[3:4]
ds_min_src2_u32 v1 offset:8
ds_append v0
ds_swizzle_b32 v0, v1 offset:0x8000
ds_read_b64 v[0:1], v2 gds
// MUBUF
buffer_load_format_xyzw v[0:3], v4, s[8:11], 0 idxen
buffer_load_dword v0, v1, s[4:7], s2 offen offset:4
buffer_load_dwordx2 v[0:1], off, s[8:11], s3 offset:4095 glc slc
buffer_load_dwordx3 v[0:2], v[4:5], s[12:15], 0 idxen offen
buffer_load_ubyte v0, off, s[4:7], 0
buffer_load_sshort v0, off, s[4:7], 0
buffer_store_dword v0, v1, s[4:7], 0 offen
buffer_store_dwordx4 v[0:3], off, s[4:7], m0
buffer_store_byte v0, off, s[4:7], 0
buffer_store_short v0, off, s[4:7], 0
buffer_store_format_xy v[0:1], v2, s[8:11], 0 idxen
buffer_atomic_add v0, v1, s[4:7], 0 offen glc
buffer_atomic_cmpswap_x2 v[0:3], off, s[4:7], 0
buffer_atomic_fmax v0, off, s[4:7], 0
buffer_load_dword v0, v[0:1], s[4:7], 0 addr64
// MTBUF
tbuffer_load_format_x v0, off, s[4:7], dfmt:4, nfmt:7, 0
tbuffer_load_format_xyzw v[0:3], v4, s[8:11], dfmt:14, nfmt:4, s0 idxen offset:16
tbuffer_store_format_xy v[0:1], v2, s[4:7], dfmt:11, nfmt:7, 0 offen
// MIMG
image_load v[0:3], v[4:7], s[8:15] dmask:0xf unorm
image_store v[0:1], v[4:7], s[8:15] dmask:0x3 unorm glc
image_get_resinfo v[0:3], v4, s[8:15] dmask:0xf
image_sample v[0:3], v[4:5], s[8:15], s[16:19] dmask:0xf
image_sample_l v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf
image_sample_c_d_cl_o v[0:3], v[4:11], s[8:15], s[16:19] dmask:0xf
image_sample_lz_o v0, v[4:5], s[8:15], s[16:19] dmask:0x1 da
image_gather4_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x1
image_gather4_b_cl v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x2
image_get_lod v[0:1], v[4:5], s[8:15], s[16:19] dmask:0x3
image_atomic_add v0, v[4:5], s[8:15] dmask:0x1 unorm glc
image_atomic_smax v0, v[4:5], s[8:15] dmask:0x1 unorm
// EXP
exp mrt0 v0, v1, v2, v3 done vm
exp pos0 v4, v5, v6, v7
exp param3 v1, off, v2, off
