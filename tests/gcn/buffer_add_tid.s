// Add-thread-id addressing (V# word 3 bit 23) in a 64-invocation workgroup:
// the instruction set adds the lane's index in its 64-lane wave to the
// index, so with stride 4 lane l stores its id to word l and loads word l of
// the source, whatever the device's subgroup size.
// stage: compute
// array: src 7 10 13 16 19 22 25 28 31 34 37 40 43 46 49 52 55 58 61 64 67 70 73 76 79 82 85 88 91 94 97 100 103 106 109 112 115 118 121 124 127 130 133 136 139 142 145 148 151 154 157 160 163 166 169 172 175 178 181 184 187 190 193 196
// array: dst 64*0xFFFFFFFF
// array_expect: dst 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63
// user_data: 0 0 0 0 @src @src.hi|0x40000 64 0x827FAC @dst @dst.hi|0x40000 64 0x827FAC
// workgroup: 64 1 1
// outputs: v1
// reference: AddThreadId
  s_mov_b32 vcc_hi, 0x5CA1A023
  buffer_load_dword v1, off, s[4:7], 0
  buffer_store_dword v0, off, s[8:11], 0
  s_waitcnt vmcnt(0)
  s_endpgm
