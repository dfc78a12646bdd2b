# libFuzzer targets, built with clang-14 beside the main build's compiler.
#
# qm_fuzz_target(name SOURCES f... [INCLUDES dir...] [DEFINES d...] [LIBS -lx...]
#                [LINK_TARGETS lib...])
# Compiles the sources with clang++-14 at -O1 without debug information (the
# symbol table still names the functions of a finding), AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer into build/fuzz/bin/NAME. The sources must hold one
# LLVMFuzzerTestOneInput. Nothing happens when clang++-14 is not installed.
# The target is part of the default build so that it keeps compiling; running
# it is left to tests/fuzz/run.sh.
# A source that several targets compile with the same flags is compiled
# once. LINK_TARGETS are static libraries of the main build linked as they
# are, without the sanitizers: for generated code that is not what the
# target examines (the schema's classes), which would otherwise be compiled
# again.

find_program(QM_FUZZ_CXX NAMES clang++-14)
set(QM_FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz/bin)

function(qm_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEFINES;LIBS;LINK_TARGETS" ${ARGN})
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
  # Objects are named by source and flags, so targets compiling a source
  # the same way share one (the compile commands all live in this folder).
  string(MD5 flags_key "${compile_flags}")
  string(SUBSTRING ${flags_key} 0 8 flags_key)
  set(obj_dir ${CMAKE_BINARY_DIR}/fuzz/obj/${flags_key})
  file(MAKE_DIRECTORY ${obj_dir} ${QM_FUZZ_BIN})
  set(objects)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    string(MAKE_C_IDENTIFIER ${rel} id)
    set(obj ${obj_dir}/${id}.o)
    get_property(known GLOBAL PROPERTY QM_FUZZ_OBJECT_${flags_key}_${id})
    if(NOT known)
      set_property(GLOBAL PROPERTY QM_FUZZ_OBJECT_${flags_key}_${id} ON)
      add_custom_command(
        OUTPUT ${obj}
        COMMAND ${launcher} ${QM_FUZZ_CXX} ${compile_flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs}
        DEPFILE ${obj}.d
        COMMENT "clang++-14 (fuzz) ${rel}"
        VERBATIM)
    endif()
    list(APPEND objects ${obj})
  endforeach()
  set(link_files)
  foreach(lib IN LISTS A_LINK_TARGETS)
    list(APPEND link_files $<TARGET_FILE:${lib}>)
  endforeach()
  set(out ${QM_FUZZ_BIN}/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${QM_FUZZ_CXX} ${flags} ${objects} ${link_files} -o ${out} ${A_LIBS}
    DEPENDS ${objects} ${A_LINK_TARGETS}
    COMMENT "Linking fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
