# The sanitizer tree (-DQM_SANITIZER_TREE=ON, build-asan/ of test.sh): the
# libraries that need no console address range, and their unit tests, built
# with AddressSanitizer and UndefinedBehaviorSanitizer at -O0 without debug
# information. Only these folders are added, so the tree never builds the
# rest of the system.
#
# Left out, because AddressSanitizer cannot run beside them:
# - the runtime (src/runtime) and everything that links it: start-up reserves
#   the console range at fixed addresses (0x1000000000 to 0xFC00000000), which
#   lies inside the gap AddressSanitizer keeps reserved and inaccessible
#   between its shadow regions (0x8fff7000 to 0x2008fff6fff on x86-64);
# - the command processor (qm_amdgpu) and the rest of the GPU stack, which
#   link the runtime; the shader IR takes only the pixel-format, descriptor
#   and tiling definitions (qm_amdgpu_types) from there;
# - the tests of the resource-table walkers and of flattening (tests/shader_ir,
#   shader_srt_*): they run with the runtime's fault handler installed;
# - the recompiler's translator (qm_shader_recompiler) and its tests: not
#   yet brought in, for build time.
# The GCN decoder is also covered by gcn_decode_fuzz (tests/fuzz).

set(QM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(${QM_SANITIZER_FLAGS})
add_link_options(${QM_SANITIZER_FLAGS})

set(QM_SANITIZER_AREAS
    # common helpers
    src/platform
    src/gpu/larkspur/common
    src/gpu/larkspur/common/ffmpeg
    src/gpu/larkspur/common/logging/protobuf
    tests/support
    tests/common
    tests/platform/file_io
    # file formats
    src/gpu/revuzada/emulator/core/file_format
    tests/file_format
    # co-op rules and model
    src/gpu/revuzada/model/coop
    src/gpu/revuzada/model/rules
    tests/coop_model
    tests/coop_rules
    # co-op wire
    src/gpu/revuzada/model/wire/schema
    src/gpu/revuzada/model/wire
    tests/coop_wire
    # network link, and the bounds of the Http exchange
    src/gpu/revuzada/emulator/core/libraries/network/http
    src/gpu/revuzada/emulator/core/libraries/network
    tests/network_link
    tests/network_http
    # larknet
    src/gpu/revuzada/emulator/larknet/schema
    src/gpu/revuzada/emulator/larknet
    tests/larknet
    # GCN decoder and SPIR-V builder
    src/gpu/larkspur/shader_recompiler/frontend
    src/gpu/larkspur/shader_recompiler/backend/spirv/builder
    tests/shader_frontend
    tests/spirv_builder
    # the shader IR and its passes, with what it links: the records of the
    # recompiler, the pixel-format and descriptor definitions, the host
    # decoder and the thread's fault recovery point used by the walkers
    src/gpu/larkspur/video_core/amdgpu
    src/gpu/larkspur/core/decoder
    src/gpu/larkspur/core/signal_dispatch
    src/runtime/fault
    src/gpu/larkspur/shader_recompiler
    src/gpu/larkspur/shader_recompiler/ir
    tests/shader_ir
    # the movie player over FFmpeg, on plain host threads
    src/gpu/larkspur/core/libraries/avplayer
    tests/avplayer
    # the FSR 4 provider library, its pieces and its exports loaded by dlopen
    provider/neuralsr
    tests/provider)

function(qm_add_sanitizer_areas)
  foreach(rel IN LISTS QM_SANITIZER_AREAS)
    # Test folders get the test code's options, as in the main tree.
    get_property(saved_options DIRECTORY PROPERTY COMPILE_OPTIONS)
    if(rel MATCHES "^tests/" AND QM_TEST_COMPILE_OPTIONS)
      set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS ${QM_TEST_COMPILE_OPTIONS})
    endif()
    add_subdirectory(${CMAKE_SOURCE_DIR}/${rel} ${CMAKE_BINARY_DIR}/${rel})
    set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${saved_options}")
    set_property(GLOBAL APPEND PROPERTY QM_AREA_FOLDERS ${rel})
  endforeach()
endfunction()
