// The fetch-shader call of a vertex shader: the address in s[4:5].
  s_swappc_b64 s[0:1], s[4:5]
  s_endpgm
