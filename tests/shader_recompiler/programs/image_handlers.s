// Image instructions, one each, for the handler tests. The gather with two
// DMASK bits is refused by the assembler and stands as its words.
  image_sample v[0:1], v[4:7], s[8:15], s[16:19] dmask:0xa
  image_sample_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0xf
  image_sample_c_d_o v[0:3], v[4:19], s[8:15], s[16:19] dmask:0xf
  image_sample_lz v0, v[4:5], s[8:15], s[16:19] dmask:0x1
  image_store v[0:1], v[4:7], s[8:15] dmask:0x5 unorm
  image_get_resinfo v0, v4, s[8:15] dmask:0x8
  image_gather4 v[0:3], v[4:5], s[8:15], s[16:19] dmask:0x4
  .long 0xf1000300, 0x00820004
  image_gather4_c v[0:3], v[4:7], s[8:15], s[16:19] dmask:0x2
  image_load v[0:3], v[4:7], s[8:15] dmask:0xf r128
  image_atomic_swap v0, v[4:7], s[8:15] dmask:0x1 unorm da
  image_atomic_add v0, v[4:7], s[8:15] dmask:0x1 unorm
  image_sample_cd v[0:3], v[4:11], s[8:15], s[16:19] dmask:0xf
  image_get_lod v[0:1], v[4:5], s[8:15], s[16:19] dmask:0x3
  image_atomic_cmpswap v[0:1], v[4:7], s[8:15] dmask:0x3 unorm glc
  image_load_mip v[0:3], v[4:7], s[8:15] dmask:0xf
  s_endpgm
