// Scalar branches that enter each other's loops from several sides: the
// structurizer's goto variables leave a phi that reads only itself.
a:
  s_nop 0
  s_cbranch_scc1 c
b:
  s_nop 0
  s_cbranch_vccnz a
  s_nop 0
  s_cbranch_scc1 d
c:
  s_nop 0
  s_cbranch_scc1 end
d:
  s_nop 0
  s_cbranch_scc0 a
e:
  s_nop 0
  s_cbranch_scc0 c
  s_nop 0
  s_cbranch_scc0 e
  s_nop 0
  s_cbranch_vccz b
  s_nop 0
  s_cbranch_scc0 b
end:
  s_endpgm
