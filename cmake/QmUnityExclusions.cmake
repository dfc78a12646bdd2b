# Sources that are compiled on their own instead of in a unity batch
# (QmHelpers.cmake): names they define at file scope (in an anonymous
# namespace or static) are defined by another source of the same target too;
# or they pull a namespace in at file scope, or the macros of system headers
# (the window system's None and Bool); or a class of theirs with external
# linkage holds types of their anonymous namespace (which g++ takes for a
# header's fault, -Wsubobject-linkage, in a batch that includes them). Each
# is left out of the batches of every target that compiles it, in whichever
# folder (the test programs that compile library sources of their own among
# them, and the fuzz targets' batches).
#
#   qm_unity_exclude(FOLDER source...)
#
# FOLDER is relative to the source root, each source relative to it. The
# lists are read before any area is added; qm_unity_apply_exclusions()
# marks them once all are.

qm_unity_exclude(bench/coop_rules
  flag_changes_bench.cpp)
qm_unity_exclude(src/gpu/larkspur/common
  fs/path_util.cpp)
qm_unity_exclude(src/gpu/larkspur/core/libraries/gnmdriver
  gnmdriver_draw.cpp
  gnmdriver_shaders.cpp
  gnmdriver_state.cpp
  gnmdriver_submit.cpp)
qm_unity_exclude(src/gpu/larkspur/core/libraries/videoout
  video_out.cpp)
qm_unity_exclude(src/gpu/larkspur/shader_recompiler
  frontend/translate/vector_alu.cpp
  frontend/translate/vector_alu_float.cpp
  frontend/translate/vector_alu_integer.cpp
  frontend/translate/vector_memory.cpp)
qm_unity_exclude(src/gpu/larkspur/shader_recompiler/ir
  passes/gds_patching.cpp
  passes/hull_shader_transform.cpp
  passes/image_args_patching.cpp
  passes/inverse_ballot_elimination_pass.cpp
  passes/lower_hardware_intrinsics.cpp
  passes/phi_simplification_pass.cpp
  passes/readlane_elimination_pass.cpp
  passes/resource_tracking_pass.cpp
  passes/shader_info_collection_pass.cpp
  passes/shared_memory_barrier_pass.cpp
  passes/shared_memory_simplify_pass.cpp)
qm_unity_exclude(src/gpu/larkspur/video_core/renderer_vulkan
  device/vk_memory_allocator.cpp
  device/vk_platform.cpp
  rasterizer/vk_draw_prep.cpp
  rasterizer/vk_rasterizer_bind.cpp
  rasterizer/vk_rasterizer_pipe.cpp
  rasterizer/vk_rasterizer_record.cpp
  upscaler/vk_fsr4_input.cpp)
qm_unity_exclude(src/gpu/larkspur/video_core/texture_cache
  texture_cache_gc.cpp)
qm_unity_exclude(src/gpu/revuzada/emulator/core
  diagnostics/quillmoor_autoplay_play.cpp
  diagnostics/quillmoor_re_tracer.cpp
  install/quillmoor_game_state.cpp
  party/quillmoor_join.cpp
  party/quillmoor_join_lamps.cpp
  party/quillmoor_party_respawn.cpp
  party/quillmoor_trade.cpp
  session/quillmoor_boards.cpp
  session/quillmoor_server_stream.cpp
  world/quillmoor_flags_store.cpp
  world/quillmoor_presence.cpp
  world/quillmoor_world_log.cpp)
# Scripted play's verb units share their handlers' namespace and helper names.
qm_unity_exclude(src/gpu/revuzada/emulator/core
  diagnostics/quillmoor_autoplay_trade.cpp
  diagnostics/quillmoor_autoplay_world.cpp
  session/quillmoor_team_verbs.cpp)
qm_unity_exclude(src/gpu/revuzada/emulator/core/libraries/network
  net.cpp
  net_epoll.cpp
  net_inet.cpp
  net_resolver.cpp
  p2p_server_link.cpp
  p2p_sockets.cpp
  p2p_transport.cpp
  posix_sockets.cpp
  rpc_bridge.cpp
  sys_net.cpp
  unix_sockets.cpp)
qm_unity_exclude(src/gpu/revuzada/emulator/core/libraries/network/http
  http_response.cpp)
qm_unity_exclude(src/gpu/revuzada/emulator/larknet
  login.cpp
  notifications.cpp
  server_probe.cpp)
# qmcoop_install.cpp: programs that link the co-op overlay but not the co-op
# layer's start-up (the window probe) keep the shim's weak defaults of its entries;
# in a batch its member would come along with the view entries.
qm_unity_exclude(src/gpu/revuzada/qmcoop
  qmcoop_install.cpp)
qm_unity_exclude(src/gpu/revuzada/model/party
  spectate.cpp)
# coop_sites_table.cpp: a test program may link a table of its own in place
# of it (tests/coop_game's qm_coop_complete_sites), so the library's archive
# member must hold the table alone.
qm_unity_exclude(src/gpu/revuzada/model/rules
  coop_sites_table.cpp
  downed_bodies.cpp
  enemy_targets.cpp
  lamps.cpp
  save_backups.cpp
  visit_kills.cpp)
qm_unity_exclude(src/gpu/revuzada/qmcoop
  qmcoop_views.cpp)
# The game menu and the PC pages each keep a file-scope State, S() and game
# function types of their own.
qm_unity_exclude(src/gpu/revuzada/qmcoop
  coop_game_menu.cpp
  pc_settings_pages.cpp)
qm_unity_exclude(src/gpu/shim
  net_threads.cpp
  shim.cpp
  window_thread.cpp)
qm_unity_exclude(src/gpu/upscaling/fsr3
  portable_frame_generation.cpp
  portable_upscale.cpp
  portable_validation.cpp)
# The bridge keeps a file-scope SPIRV_MAGIC and D() of its own, as the
# reflection and the frame-generation context do (their library compiles
# them alone; the test programs' sanitizer copies batch the rest).
qm_unity_exclude(src/gpu/upscaling/fsr3
  fsr3_bridge.cpp)
# The map source's reader and the geometry's both keep a kMaxName in
# QmMapArt's anonymous namespace (where the sanitizer copies and the fuzz
# targets batch the game-art readers).
qm_unity_exclude(src/gpu/ui
  map_source.cpp)
qm_unity_exclude(src/platform
  page_access.cpp)
# The X11 platform header's macros (None, Bool, Status) stay in the unit
# that handles the window system's errors.
qm_unity_exclude(src/platform
  window/x11_errors.cpp)
qm_unity_exclude(src/runtime
  app_content/app_content.cpp
  audio/ajm.cpp
  audio/audio_out.cpp
  fs/file_library.cpp
  fs/mounts.cpp
  kernel/rwlock.cpp
  kernel/semaphore.cpp
  libc/exit_handlers.cpp
  memory/address_range.cpp
  memory/memory_services.cpp
  pad/input_config.cpp
  pad/pad.cpp
  save_data/save_data.cpp
  services/user_system.cpp
  thread/thread.cpp)
# Test sources whose file-scope names meet a sibling's under the same
# namespace (through a using-directive or the same anonymous namespace).
qm_unity_exclude(tests
  shader_ir/emitter_harness.cpp
  shader_ir/inst_test.cpp
  shader_ir/syntax_list_check.cpp
  shader_ir/ir_emitter_death_test.cpp
  shader_recompiler/alu_tables/vector_lane_tables.cpp
  shader_recompiler/structurizer_corpus_test.cpp)

# Fuzz entries that pull the namespace they examine in at file scope (in
# their anonymous one, which reaches the rest of a batch).
qm_unity_exclude(tests/fuzz
  gcn_decode_fuzz.cpp
  larknet_packet_fuzz.cpp
  world_log_fuzz.cpp)

# host_call_gate.cpp declares the C library's calls it stands in for in its
# own way, which clashes with the system headers a sibling includes.
qm_unity_exclude(tests/runtime_fs
  host_call_gate.cpp)

# Libraries whose archive members test programs pick from one by one: a test
# that defines one of the library's functions itself (a fake) links only
# the members it needs, and a batch would bring the fake's twin along (the
# audio tests take the runtime's ATRAC9 reader; in a batch it brought the
# whole runtime and the shim's audio switch with it).
qm_unity_exclude_targets(qm_runtime qm_gpu_shim)

# Linked on its own, compiled with the thread sanitizer, by a test program.
qm_unity_exclude(src/gpu/revuzada/emulator/core/libraries/np
  np_tus.cpp)
