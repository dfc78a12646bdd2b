# GCN code for tests, assembled by LLVM's AMDGPU assembler (QM_LLVM_MC, found with
# the other dependencies).

find_program(QM_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy)
set(QM_GCN_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QmGcnCheck.cmake)
option(QM_GCN_UPDATE "Rewrite committed GCN program code that the assembler no longer matches" OFF)

# qm_gcn_assemble(SOURCE file.s MCPU cpu OUTPUT file [LISTING])
# One assembler run: the listing with every instruction's encoding
# (-show-encoding) with LISTING, else an object file.
function(qm_gcn_assemble)
  cmake_parse_arguments(A "LISTING" "SOURCE;MCPU;OUTPUT" "" ${ARGN})
  get_filename_component(dir ${A_OUTPUT} DIRECTORY)
  if(A_LISTING)
    set(mode -show-encoding)
  else()
    set(mode -filetype=obj)
  endif()
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${QM_LLVM_MC} -arch=amdgcn -mcpu=${A_MCPU} ${mode} ${A_SOURCE} -o ${A_OUTPUT}
    DEPENDS ${A_SOURCE}
    COMMENT "Assembling ${A_SOURCE} for ${A_MCPU}")
endfunction()

# The commands that assemble source (for cpu) and compare its code with the
# committed file; appends the stamp they make to the list named by stamps_var.
function(_qm_gcn_check source mcpu committed stamps_var)
  get_filename_component(name ${source} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/gcn/${name})
  qm_gcn_assemble(SOURCE ${source} MCPU ${mcpu} OUTPUT ${out}.o)
  set(depends ${out}.o)
  if(EXISTS ${committed})
    list(APPEND depends ${committed})
  endif()
  add_custom_command(
    OUTPUT ${out}.checked
    COMMAND ${QM_LLVM_OBJCOPY} -O binary --only-section=.text ${out}.o ${out}.bin
    COMMAND ${CMAKE_COMMAND} -DBUILT=${out}.bin -DCOMMITTED=${committed}
            -DUPDATE=${QM_GCN_UPDATE} -DSTAMP=${out}.checked -P ${QM_GCN_CHECK_SCRIPT}
    DEPENDS ${depends} ${QM_GCN_CHECK_SCRIPT}
    COMMENT "Comparing ${name}.bin with the assembler's code")
  set(${stamps_var} ${${stamps_var}} ${out}.checked PARENT_SCOPE)
endfunction()

# qm_gcn_programs(TARGET name MCPU cpu SOURCES a.s ...)
# Programs whose code is committed beside them (a.bin, the .text section).
# Tests read the committed code, so they run without the assembler. When the
# assembler is present, the target assembles every program again and fails
# when the committed code differs; with QM_GCN_UPDATE it rewrites it instead.
function(qm_gcn_programs)
  cmake_parse_arguments(A "" "TARGET;MCPU" "SOURCES" ${ARGN})
  set(stamps)
  if(QM_LLVM_MC AND QM_LLVM_OBJCOPY)
    foreach(source IN LISTS A_SOURCES)
      get_filename_component(source ${source} ABSOLUTE)
      get_filename_component(name ${source} NAME_WE)
      get_filename_component(source_dir ${source} DIRECTORY)
      _qm_gcn_check(${source} ${A_MCPU} ${source_dir}/${name}.bin stamps)
    endforeach()
  else()
    message(STATUS "llvm-mc or llvm-objcopy not found: committed GCN programs are not re-checked")
  endif()
  add_custom_target(${A_TARGET} ALL DEPENDS ${stamps})
endfunction()

# qm_gcn_generated_programs(TARGET name WRITER exe COMMITTED_DIR dir PROGRAMS a cpu b cpu ...)
# Programs whose source a program of the build writes (`exe a out.s`), with
# their code committed as dir/a.bin and checked as qm_gcn_programs does.
function(qm_gcn_generated_programs)
  cmake_parse_arguments(A "" "TARGET;WRITER;COMMITTED_DIR" "PROGRAMS" ${ARGN})
  set(stamps)
  if(QM_LLVM_MC AND QM_LLVM_OBJCOPY)
    set(programs ${A_PROGRAMS})
    while(programs)
      list(POP_FRONT programs name mcpu)
      set(source ${CMAKE_CURRENT_BINARY_DIR}/gcn_source/${name}.s)
      add_custom_command(
        OUTPUT ${source}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gcn_source
        COMMAND ${A_WRITER} ${name} ${source}
        DEPENDS ${A_WRITER}
        COMMENT "Writing the GCN source of ${name}")
      _qm_gcn_check(${source} ${mcpu} ${A_COMMITTED_DIR}/${name}.bin stamps)
    endwhile()
  else()
    message(STATUS "llvm-mc or llvm-objcopy not found: committed GCN programs are not re-checked")
  endif()
  add_custom_target(${A_TARGET} ALL DEPENDS ${stamps})
endfunction()
