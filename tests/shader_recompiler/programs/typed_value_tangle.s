// A loop entered from its middle and left into another loop's body: the
// condition left by the goto variables is read as a value of another type.
a:
  s_nop 0
  s_cbranch_scc1 b
b:
  s_nop 0
  s_cbranch_scc1 a
  s_nop 0
  s_cbranch_scc1 d
c:
  s_nop 0
  s_cbranch_vccnz d
d:
  s_nop 0
  s_branch b
e:
  s_nop 0
  s_cbranch_vccz e
  s_nop 0
  s_cbranch_vccnz c
  s_endpgm
