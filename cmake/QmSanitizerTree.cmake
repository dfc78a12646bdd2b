# The sanitizer tree (-DQM_SANITIZER_TREE=ON, build-asan/ of test.sh): the
# libraries that need no console address range, and their unit tests, built
# with AddressSanitizer and UndefinedBehaviorSanitizer at -O1 without debug
# information. Only these folders are added, so the tree never builds the
# rest of the system.
#
# Left out, because AddressSanitizer cannot run beside them:
# - the runtime (src/runtime) and everything that links it: start-up reserves
#   the console range at fixed addresses (0x1000000000 to 0xFC00000000), which
#   lies inside the gap AddressSanitizer keeps reserved and inaccessible
#   between its shadow regions (0x8fff7000 to 0x2008fff6fff on x86-64);
# - the shader IR (shader_recompiler/ir) and the recompiler: the IR library
#   links qm_amdgpu, which reaches the runtime and the whole GPU stack.
#   The decoder and the SPIR-V builder it builds on are here.
# The GCN decoder is also covered by gcn_decode_fuzz (tests/fuzz).

set(QM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
add_compile_options(${QM_SANITIZER_FLAGS})
add_link_options(${QM_SANITIZER_FLAGS})

set(QM_SANITIZER_AREAS
    # common helpers
    src/platform
    src/gpu/larkspur/common
    src/gpu/larkspur/common/logging/protobuf
    tests/support
    tests/common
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
    # network link
    src/gpu/revuzada/emulator/core/libraries/network/http
    src/gpu/revuzada/emulator/core/libraries/network
    tests/network_link
    # larknet
    src/gpu/revuzada/emulator/larknet/schema
    src/gpu/revuzada/emulator/larknet
    tests/larknet
    # GCN decoder and SPIR-V builder
    src/gpu/larkspur/shader_recompiler/frontend
    src/gpu/larkspur/shader_recompiler/backend/spirv/builder
    tests/shader_frontend
    tests/spirv_builder)

function(qm_add_sanitizer_areas)
  foreach(rel IN LISTS QM_SANITIZER_AREAS)
    add_subdirectory(${CMAKE_SOURCE_DIR}/${rel} ${CMAKE_BINARY_DIR}/${rel})
  endforeach()
endfunction()
