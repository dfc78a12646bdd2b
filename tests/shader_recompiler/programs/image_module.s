// Image reads a compute shader can hold (no implicit level of detail), for
// the whole-road module check: T# in s[0:7], S# in s[8:11].
  image_load v[0:3], v[4:7], s[0:7] dmask:0xf
  image_load_mip v[0:3], v[4:7], s[0:7] dmask:0xf
  image_get_resinfo v[0:3], v4, s[0:7] dmask:0xf
  image_sample_lz v[0:3], v[4:5], s[0:7], s[8:11] dmask:0xf
  image_sample_l v[0:1], v[4:6], s[0:7], s[8:11] dmask:0xa
  image_sample_c_lz v[0:3], v[4:7], s[0:7], s[8:11] dmask:0xf
  image_sample_d v[0:3], v[4:11], s[0:7], s[8:11] dmask:0xf
  image_sample_lz_o v[0:3], v[4:7], s[0:7], s[8:11] dmask:0xf
  s_endpgm
