// An image atomic whose T# the test gives a float format: T# in s[0:7].
  image_atomic_add v0, v[4:7], s[0:7] dmask:0x1 unorm glc
  s_endpgm
