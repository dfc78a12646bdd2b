// Gathers, for the whole-road module check of 2D, array and cube images.
  image_gather4_lz v[0:3], v[4:5], s[0:7], s[8:11] dmask:0x2
  image_gather4_c_lz v[0:3], v[4:7], s[0:7], s[8:11] dmask:0x1
  s_endpgm
