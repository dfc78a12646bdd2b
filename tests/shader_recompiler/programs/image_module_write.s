// Image writes and atomics, for the whole-road module check: the mip
// fall-back without level access, the level operands with it.
  image_load v[0:3], v[4:7], s[0:7] dmask:0xf
  image_store v[0:3], v[4:7], s[0:7] dmask:0xf
  image_store_mip v[0:1], v[4:7], s[0:7] dmask:0x5
  image_atomic_add v0, v[4:7], s[0:7] dmask:0x1 unorm glc
  image_atomic_smax v0, v[4:7], s[0:7] dmask:0x1 unorm
  image_atomic_cmpswap v[0:1], v[4:7], s[0:7] dmask:0x3 unorm glc
  image_atomic_swap v0, v[4:7], s[0:7] dmask:0x1 unorm da
  s_endpgm
