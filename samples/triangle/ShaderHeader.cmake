# cmake -DCODE=file.bin -DNAME=symbol -DOUTPUT=file.h -P ShaderHeader.cmake
# Writes the assembled code of a GCN program as a C array the way the
# console's shader toolchain lays a program out: a literal move into vcc_hi
# whose value locates the trailer, the code (padded with s_nop to an even
# number of dwords), then the trailer: "OrbShdr", version 7, the length in
# bytes in bits 8-31, a reserved word, a 64-bit hash of the code and a
# checksum (the sum of the code's dwords).
file(READ ${CODE} hex HEX)
string(LENGTH "${hex}" chars)
math(EXPR remainder "${chars} % 8")
if(chars EQUAL 0 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "${CODE} does not hold whole dwords")
endif()
set(words)
math(EXPR last "${chars} - 8")
foreach(at RANGE 0 ${last} 8)
  string(SUBSTRING "${hex}" ${at} 8 w)
  # Little-endian bytes into one dword.
  string(SUBSTRING "${w}" 0 2 b0)
  string(SUBSTRING "${w}" 2 2 b1)
  string(SUBSTRING "${w}" 4 2 b2)
  string(SUBSTRING "${w}" 6 2 b3)
  list(APPEND words "0x${b3}${b2}${b1}${b0}")
endforeach()
list(LENGTH words count)
# The literal move takes two dwords; the whole program is even.
math(EXPR odd "${count} % 2")
if(odd)
  list(APPEND words "0xBF800000")
  math(EXPR count "${count} + 1")
endif()
math(EXPR pairs "${count} / 2")
math(EXPR total "${count} + 2")
math(EXPR bytes "${total} * 4")
set(sum 0)
foreach(w IN LISTS words)
  math(EXPR sum "(${sum} + ${w}) & 0xFFFFFFFF")
endforeach()
math(EXPR length_word "(${bytes} << 8) & 0xFFFFFFFF" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR sum "${sum}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR pairs "${pairs}" OUTPUT_FORMAT HEXADECIMAL)
string(SHA1 digest "${hex}")
string(SUBSTRING "${digest}" 0 8 hash_lo)
string(SUBSTRING "${digest}" 8 8 hash_hi)
list(JOIN words ", " body)
file(WRITE ${OUTPUT}
  "/* Written by the build from ${CODE}. */\n"
  "#define ${NAME}_DWORDS ${total}\n"
  "static const unsigned ${NAME}[${total} + 7] __attribute__((aligned(256))) = {\n"
  "    0xBEEB03FF, ${pairs}, /* s_mov_b32 vcc_hi, literal */\n"
  "    ${body},\n"
  "    0x5362724F, 0x07726468, ${length_word}, 0, 0x${hash_lo}, 0x${hash_hi}, ${sum},\n"
  "};\n")
