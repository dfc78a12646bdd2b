# qm_guest_program(NAME SOURCE src OUTPUT var [ENTRY symbol] [INCLUDES dir...]
#                  [DEPENDS file...] [DEFINES name=value...]):
# compiles a freestanding x86-64 guest program into a shared object whose
# segments each start on their own 4 KiB page, its entry at the symbol
# guest_main (or ENTRY, for a program of several entries that the boot tool
# picks from) and its imports reached through the GOT (no PLT). The path of the
# object is stored in var. INCLUDES adds header folders (such as generated
# ones) and DEPENDS the files they hold; DEFINES are passed as -D options.
function(qm_guest_program name)
  cmake_parse_arguments(A "" "SOURCE;OUTPUT;ENTRY" "INCLUDES;DEPENDS;DEFINES" ${ARGN})
  if(NOT A_ENTRY)
    set(A_ENTRY guest_main)
  endif()
  set(includes)
  foreach(dir IN LISTS A_INCLUDES)
    list(APPEND includes -I${dir})
  endforeach()
  foreach(define IN LISTS A_DEFINES)
    list(APPEND includes -D${define})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.so)
  # The shared guest headers are read by every guest program.
  file(GLOB guest_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/boot_tool/guest/*.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_C_COMPILER} -O2 -fPIC -shared -nostdlib -ffreestanding -fno-builtin
            -fno-stack-protector -fno-plt -fvisibility=hidden -fcf-protection=none
            -fno-asynchronous-unwind-tables
            -Wl,-e,${A_ENTRY} -Wl,-z,max-page-size=4096 -Wl,-z,common-page-size=4096
            -Wl,-z,separate-code -Wl,-z,now -Wl,-z,norelro -Wl,--hash-style=gnu
            -I${CMAKE_SOURCE_DIR}/tests/boot_tool/guest ${includes} -o ${out} ${A_SOURCE}
    DEPENDS ${A_SOURCE} ${A_DEPENDS} ${guest_headers}
    COMMENT "Compiling guest program ${name}"
    VERBATIM)
  set(${A_OUTPUT} ${out} PARENT_SCOPE)
endfunction()

# qm_guest_boot_file(TARGET SO so BOOT file [ARGS argument...]): writes the
# boot file of a compiled guest program with the boot-file tool (ARGS are its
# options: --library, --entry, --data ...) and a target TARGET that makes it.
function(qm_guest_boot_file target)
  cmake_parse_arguments(A "" "SO;BOOT" "ARGS" ${ARGN})
  get_filename_component(name ${A_BOOT} NAME)
  add_custom_command(
    OUTPUT ${A_BOOT}
    COMMAND qm-bootmaker ${A_SO} ${A_BOOT} ${A_ARGS}
    DEPENDS qm-bootmaker ${A_SO}
    COMMENT "Writing the boot file ${name}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${A_BOOT})
endfunction()

# qm_guest_imports(VAR CODES symbol...): appends to VAR the boot tool's
# arguments that import each symbol from the library and module CODES (such
# as p#J for the kernel).
function(qm_guest_imports var codes)
  set(arguments ${${var}})
  foreach(symbol IN LISTS ARGN)
    list(APPEND arguments --library "${symbol}=${codes}")
  endforeach()
  set(${var} ${arguments} PARENT_SCOPE)
endfunction()

# qm_guest_shader_headers(VAR DIR program...): assembles each program.s of the
# calling folder (or, for a program named with its folder, such as
# samples/gpu_paths/paths_vs, that one of the checkout) at build time
# (llvm-mc-14 -mcpu=bonaire) and writes its code as a C header DIR/program.h
# (the name without its folder) laid out as the console's shader toolchain
# lays a program out (samples/triangle/ShaderHeader.cmake); the headers are
# appended to VAR. QmGcn must be included and the assembler found.
function(qm_guest_shader_headers var gen)
  if(NOT QM_LLVM_MC OR NOT QM_LLVM_OBJCOPY)
    message(FATAL_ERROR "The samples need llvm-mc-14 and llvm-objcopy-14 (package llvm-14)")
  endif()
  set(script ${CMAKE_SOURCE_DIR}/samples/triangle/ShaderHeader.cmake)
  set(headers ${${var}})
  foreach(program IN LISTS ARGN)
    # A name with a folder is another sample's program, from the checkout's top.
    if(program MATCHES "/")
      set(source ${CMAKE_SOURCE_DIR}/${program}.s)
      get_filename_component(program ${program} NAME)
    else()
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${program}.s)
    endif()
    add_custom_command(
      OUTPUT ${gen}/${program}.h
      COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
      COMMAND ${QM_LLVM_MC} -arch=amdgcn -mcpu=bonaire -filetype=obj ${source}
              -o ${gen}/${program}.o
      COMMAND ${QM_LLVM_OBJCOPY} -O binary --only-section=.text ${gen}/${program}.o
              ${gen}/${program}.bin
      COMMAND ${CMAKE_COMMAND} -DCODE=${gen}/${program}.bin -DNAME=${program}
              -DOUTPUT=${gen}/${program}.h -P ${script}
      DEPENDS ${source} ${script}
      COMMENT "Assembling the GCN program ${program}"
      VERBATIM)
    list(APPEND headers ${gen}/${program}.h)
  endforeach()
  set(${var} ${headers} PARENT_SCOPE)
endfunction()

# qm_sample_boot(NAME SO library-arguments...): writes the boot file
# samples/NAME.bin of the guest program SO with those imports (qm-bootmaker)
# and appends it to the caller's list `boots`.
function(qm_sample_boot name so)
  set(boot ${CMAKE_BINARY_DIR}/samples/${name}.bin)
  add_custom_command(
    OUTPUT ${boot}
    COMMAND qm-bootmaker ${so} ${boot} ${ARGN}
    DEPENDS qm-bootmaker ${so}
    COMMENT "Writing the boot file of ${name}"
    VERBATIM)
  set(boots ${boots} ${boot} PARENT_SCOPE)
endfunction()
