// A fetch shader whose load takes its V# from past s103 (ttmp0).
  buffer_load_format_xyzw v[4:7], v0, ttmp[0:3], 0 idxen
  s_setpc_b64 s[0:1]
