// An instruction the translator has no handler for: the translation of this
// shader fails, nothing else does.
// stage: compute
// workgroup: 64 1 1
// failure: Shader translation has failed
  s_mov_b32 vcc_hi, 0x5CA1A00B
  s_sethalt 0
  s_endpgm
