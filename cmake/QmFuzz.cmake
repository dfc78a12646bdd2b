# libFuzzer targets, built with clang-14 beside the main build's compiler.
#
# qm_fuzz_target(name SOURCES f... [INCLUDES dir...] [DEFINES d...] [LIBS -lx...])
# Compiles the sources with clang++-14 at -O1 without debug information (the
# symbol table still names the functions of a finding), AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer into build/fuzz/bin/NAME. The sources must hold one
# LLVMFuzzerTestOneInput. Nothing happens when clang++-14 is not installed.
# The target is part of the default build so that it keeps compiling; running
# it is left to tests/fuzz/run.sh.

find_program(QM_FUZZ_CXX NAMES clang++-14)
set(QM_FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz/bin)

function(qm_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEFINES;LIBS" ${ARGN})
  if(NOT QM_FUZZ_CXX)
    message(STATUS "clang++-14 not found: fuzz target ${name} is not built")
    return()
  endif()
  set(flags -std=c++20 -g0 -O1 -fno-omit-frame-pointer
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  set(compile_flags ${flags} -D_FILE_OFFSET_BITS=64)
  foreach(dir IN LISTS QM_INCLUDE_ROOTS A_INCLUDES)
    list(APPEND compile_flags -I${dir})
  endforeach()
  foreach(def IN LISTS A_DEFINES)
    list(APPEND compile_flags -D${def})
  endforeach()
  set(launcher)
  if(QM_CCACHE)
    set(launcher ${QM_CCACHE_LAUNCHER})
  endif()
  set(obj_dir ${CMAKE_BINARY_DIR}/fuzz/obj/${name})
  file(MAKE_DIRECTORY ${obj_dir} ${QM_FUZZ_BIN})
  set(objects)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    string(MAKE_C_IDENTIFIER ${rel} id)
    set(obj ${obj_dir}/${id}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${launcher} ${QM_FUZZ_CXX} ${compile_flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "clang++-14 (fuzz) ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(out ${QM_FUZZ_BIN}/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${QM_FUZZ_CXX} ${flags} ${objects} -o ${out} ${A_LIBS}
    DEPENDS ${objects}
    COMMENT "Linking fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
