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
#
# The sources are compiled in batches, as the rest of the tree is
# (QmHelpers.cmake), once every target of the folder is known: the sources
# that the same targets compile with the same flags go in batches of up to
# QM_UNITY_BATCH_SIZE, so a batch's object serves every target that links it
# and holds no source one of them does not take (and so at most one entry of
# each). A source of the tree's exclusion list (cmake/QmUnityExclusions.cmake)
# and a source without such company are compiled on their own, as before.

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
  # Objects are named by source and flags, so targets compiling a source
  # the same way share one (the compile commands all live in one folder).
  # The folders are left out of the flags' name: a batch names its folder
  # when it names its sources, and it must be the same in every checkout
  # for its cache entry to be.
  string(REPLACE "${CMAKE_BINARY_DIR}/" "<build>/" flags_name "${compile_flags}")
  string(REPLACE "${CMAKE_SOURCE_DIR}/" "<source>/" flags_name "${flags_name}")
  string(MD5 flags_key "${flags_name}")
  string(SUBSTRING ${flags_key} 0 8 flags_key)
  set_property(GLOBAL PROPERTY QM_FUZZ_FLAGS_${flags_key} "${compile_flags}")
  set(sources)
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
    set_property(GLOBAL APPEND PROPERTY QM_FUZZ_USERS_${flags_key}_${abs} ${name})
    get_property(keys GLOBAL PROPERTY QM_FUZZ_SOURCES_${flags_key})
    if(NOT abs IN_LIST keys)
      set_property(GLOBAL APPEND PROPERTY QM_FUZZ_SOURCES_${flags_key} ${abs})
    endif()
  endforeach()
  get_property(keys GLOBAL PROPERTY QM_FUZZ_FLAG_KEYS)
  if(NOT flags_key IN_LIST keys)
    set_property(GLOBAL APPEND PROPERTY QM_FUZZ_FLAG_KEYS ${flags_key})
  endif()
  set(link_files)
  foreach(lib IN LISTS A_LINK_TARGETS)
    list(APPEND link_files $<TARGET_FILE:${lib}>)
  endforeach()
  set(out ${QM_FUZZ_BIN}/${name})
  set_property(GLOBAL APPEND PROPERTY QM_FUZZ_TARGETS ${name})
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_LINK_TARGETS ${A_LINK_TARGETS})
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_LINK_FILES ${link_files})
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_LIBS ${A_LIBS})
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_FLAGS ${flags})
  set_property(GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_KEY ${flags_key})
  # The compile and link commands are made at the end of the folder, when
  # the batches are known; the target is here for add_dependencies().
  add_custom_target(${name} ALL DEPENDS ${out})
  get_property(folder GLOBAL PROPERTY QM_FUZZ_FOLDER)
  if(NOT folder)
    set_property(GLOBAL PROPERTY QM_FUZZ_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_language(DEFER CALL qm_fuzz_objects)
  elseif(NOT folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "fuzz target ${name}: the fuzz targets are all made in ${folder}")
  endif()
endfunction()

# The compile command of OBJ from SOURCE (a source or a batch) and the
# sources it reads: the dependency file names the headers.
function(qm_fuzz_compile flags_key obj source comment)
  get_property(compile_flags GLOBAL PROPERTY QM_FUZZ_FLAGS_${flags_key})
  set(launcher)
  if(QM_CCACHE)
    set(launcher ${QM_CCACHE_LAUNCHER})
  endif()
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${launcher} ${QM_FUZZ_CXX} ${compile_flags} -MD -MF ${obj}.d -c ${source} -o ${obj}
    DEPENDS ${source} ${ARGN}
    DEPFILE ${obj}.d
    COMMENT "clang++-14 (fuzz) ${comment}"
    VERBATIM)
endfunction()

# Groups each flag set's sources by the targets that compile them, writes
# the batches, and makes the compile and link commands.
function(qm_fuzz_objects)
  set(batch_size ${QM_UNITY_BATCH_SIZE})
  if(NOT batch_size OR NOT QM_UNITY_BUILD)
    set(batch_size 1)
  endif()
  get_property(keys GLOBAL PROPERTY QM_FUZZ_FLAG_KEYS)
  foreach(flags_key IN LISTS keys)
    set(obj_dir ${CMAKE_BINARY_DIR}/fuzz/obj/${flags_key})
    file(MAKE_DIRECTORY ${obj_dir} ${QM_FUZZ_BIN})
    get_property(sources GLOBAL PROPERTY QM_FUZZ_SOURCES_${flags_key})
    # Sources with the same users, in the order the targets name them.
    set(groups)
    foreach(abs IN LISTS sources)
      get_property(users GLOBAL PROPERTY QM_FUZZ_USERS_${flags_key}_${abs})
      list(REMOVE_DUPLICATES users)
      qm_unity_excluded(alone ${abs})
      if(alone OR batch_size LESS 2)
        set(group alone_${abs})
      else()
        list(JOIN users "+" group)
      endif()
      string(MD5 group_id "${group}")
      if(NOT group_id IN_LIST groups)
        list(APPEND groups ${group_id})
        set(group_${group_id}_users ${users})
        set(group_${group_id}_sources)
      endif()
      list(APPEND group_${group_id}_sources ${abs})
    endforeach()
    set(written)
    foreach(group_id IN LISTS groups)
      set(members ${group_${group_id}_sources})
      list(LENGTH members count)
      if(count EQUAL 1)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${members})
        string(MAKE_C_IDENTIFIER ${rel} id)
        set(obj ${obj_dir}/${id}.o)
        qm_fuzz_compile(${flags_key} ${obj} ${members} ${rel})
        set(objects_${flags_key}_${members} ${obj})
        continue()
      endif()
      # Batches of about the same size, named after their users.
      math(EXPR batches "(${count} + ${batch_size} - 1) / ${batch_size}")
      set(users ${group_${group_id}_users})
      list(TRANSFORM users REPLACE "_fuzz$" "")
      list(JOIN users "-" stem)
      string(LENGTH "${stem}" length)
      if(length GREATER 60)
        string(SUBSTRING ${group_id} 0 8 stem)
      endif()
      set(first 0)
      foreach(batch RANGE 1 ${batches})
        math(EXPR last "${count} * ${batch} / ${batches}")
        math(EXPR size "${last} - ${first}")
        list(SUBLIST members ${first} ${size} part)
        set(first ${last})
        # The batch names its sources relative to itself, so that the file,
        # and so its cache entry, is the same in every checkout.
        set(file ${obj_dir}/batch_${stem}_${batch}.cpp)
        set(content)
        foreach(abs IN LISTS part)
          file(RELATIVE_PATH up ${obj_dir} ${abs})
          string(APPEND content "#include \"${up}\"\n")
        endforeach()
        file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
        list(APPEND written ${file})
        set(obj ${obj_dir}/batch_${stem}_${batch}.o)
        list(LENGTH part size)
        qm_fuzz_compile(${flags_key} ${obj} ${file}
                        "batch of ${size} (${stem}_${batch})" ${part})
        foreach(abs IN LISTS part)
          set(objects_${flags_key}_${abs} ${obj})
        endforeach()
      endforeach()
    endforeach()
    # Batches of an earlier configuration go.
    file(GLOB old_batches ${obj_dir}/batch_*.cpp)
    foreach(file IN LISTS old_batches)
      if(NOT file IN_LIST written)
        file(REMOVE ${file})
      endif()
    endforeach()
  endforeach()

  get_property(targets GLOBAL PROPERTY QM_FUZZ_TARGETS)
  foreach(name IN LISTS targets)
    get_property(sources GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_SOURCES)
    get_property(link_targets GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_LINK_TARGETS)
    get_property(link_files GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_LINK_FILES)
    get_property(libs GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_LIBS)
    get_property(flags GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_FLAGS)
    get_property(flags_key GLOBAL PROPERTY QM_FUZZ_TARGET_${name}_KEY)
    set(objects)
    foreach(abs IN LISTS sources)
      list(APPEND objects ${objects_${flags_key}_${abs}})
    endforeach()
    list(REMOVE_DUPLICATES objects)
    set(out ${QM_FUZZ_BIN}/${name})
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${QM_FUZZ_CXX} ${flags} ${objects} ${link_files} -o ${out} ${libs}
      DEPENDS ${objects} ${link_targets}
      COMMENT "Linking fuzz target ${name}"
      VERBATIM)
  endforeach()
endfunction()
