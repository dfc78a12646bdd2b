// One block that ends the program.
  s_nop 0              // 0x0
  s_endpgm             // 0x4
