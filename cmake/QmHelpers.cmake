# Project-wide helpers: area discovery, libraries, executables, tests, benchmarks.

set(QM_SOURCE_ROOT ${CMAKE_SOURCE_DIR})
set(QM_INCLUDE_ROOTS
    ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_SOURCE_DIR}/src/gpu/larkspur
    ${CMAKE_SOURCE_DIR}/src/gpu/revuzada)

set(QM_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
    -Werror=return-type -Werror=missing-declarations)

# Unity builds: the sources of every target (libraries, programs, tests and
# benchmarks alike, whichever command made them) are compiled in batches of
# QM_UNITY_BATCH_SIZE, one translation unit per batch, so the headers that
# most sources share (the standard library, fmt, GoogleTest, Vulkan-Hpp, the
# schema's generated classes) are read and instantiated once per batch
# instead of once per file. A cold build takes about a third of the compile
# time of one file per unit; an edit of one source compiles its batch again.
# Batches of 16 take a quarter less time than batches of 8 for the targets
# of more than 8 sources (two batches of the co-op rules: 54 s of CPU as two,
# 40 s as one); a build folder keeps the size it was first configured with.
# The sources of a batch share one scope: names at file scope (anonymous
# namespaces, statics, macros, using-directives) must not clash across the
# files of a target. A test source keeps its helpers in a namespace named
# after the file inside its anonymous one; a source that cannot share the
# scope is listed in cmake/QmUnityExclusions.cmake (qm_unity_exclude) and
# compiled on its own. CMake also leaves out every source with compile
# options or definitions of its own; a whole target is left out with its
# UNITY_BUILD property OFF, the whole tree with -DQM_UNITY_BUILD=OFF.
option(QM_UNITY_BUILD "Compile the sources of each target in batches" ON)
set(QM_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")
set(CMAKE_UNITY_BUILD ${QM_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QM_UNITY_BATCH_SIZE})

# The compile options of test code, added to every target of the tests/
# folders (cmake/QmFlagDefaults.cmake); -DQM_TEST_COMPILE_OPTIONS=... sets
# others. Not for Debug builds.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(QM_TEST_COMPILE_OPTIONS_INIT)
endif()
if(NOT DEFINED QM_TEST_COMPILE_OPTIONS)
  set(QM_TEST_COMPILE_OPTIONS ${QM_TEST_COMPILE_OPTIONS_INIT})
endif()

# Adds every folder below ROOT that holds a CMakeLists.txt, in sorted order.
# Area folders do not add_subdirectory() each other. The folders under tests/
# get QM_TEST_COMPILE_OPTIONS.
function(qm_add_areas root)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${root})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS
       LIST_DIRECTORIES false
       ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  get_property(saved_options DIRECTORY PROPERTY COMPILE_OPTIONS)
  if(root STREQUAL "tests" AND QM_TEST_COMPILE_OPTIONS)
    set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS ${QM_TEST_COMPILE_OPTIONS})
  endif()
  # The targets made below take their launcher from these (a function's
  # variables reach the folders it adds): the test code's compiler.
  if(root STREQUAL "tests" AND QM_TEST_CXX_COMPILER)
    # Left out: clang's warnings of what g++ accepts as it is (struct and
    # class tags that differ between declarations, a C-linkage function that
    # returns a C++ type, the options only g++ knows).
    set(options -Wno-mismatched-tags -Wno-return-type-c-linkage -Wno-unknown-warning-option)
    qm_launcher(CMAKE_CXX_COMPILER_LAUNCHER ${QM_TEST_CXX_COMPILER} ${options})
    qm_launcher(CMAKE_C_COMPILER_LAUNCHER ${QM_TEST_C_COMPILER} ${options})
    set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env QM_USE_COMPILER=${QM_TEST_CXX_COMPILER}
        ${CMAKE_SOURCE_DIR}/cmake/qm_link_launcher.sh)
    set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env QM_USE_COMPILER=${QM_TEST_C_COMPILER}
        ${CMAKE_SOURCE_DIR}/cmake/qm_link_launcher.sh)
  endif()
  # Precompiled headers are shared within one root only (qm_precompile):
  # the flags differ between them.
  set(QM_AREA_ROOT ${root})
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(REPLACE "/" "_" bin ${rel})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
    set_property(GLOBAL APPEND PROPERTY QM_AREA_FOLDERS ${rel})
  endforeach()
  set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${saved_options}")
endfunction()

# qm_unity_exclude(folder source...): the sources, relative to FOLDER (itself
# relative to the source root), are compiled on their own by every target
# that compiles them, in whichever folder (cmake/QmUnityExclusions.cmake).
# The list is read before the areas are added, so that the fuzz targets'
# batches (cmake/QmFuzz.cmake) leave the same sources out, and marked in the
# folders once they all are (qm_unity_apply_exclusions).
function(qm_unity_exclude folder)
  foreach(f IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} NORMALIZE
               OUTPUT_VARIABLE whole)
    set_property(GLOBAL APPEND PROPERTY QM_UNITY_EXCLUDED ${whole})
  endforeach()
endfunction()

# qm_unity_exclude_targets(target...): the whole targets, where they exist,
# are compiled one source per unit.
function(qm_unity_exclude_targets)
  set_property(GLOBAL APPEND PROPERTY QM_UNITY_EXCLUDED_TARGETS ${ARGN})
endfunction()

# Whether the source (a whole path) is left out of the batches: VAR is set
# to TRUE or FALSE.
function(qm_unity_excluded var source)
  get_property(files GLOBAL PROPERTY QM_UNITY_EXCLUDED)
  if(source IN_LIST files)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Marks the listed sources and targets in every folder added, and the
# sources shared between a library and another target. Called once all
# areas are added.
function(qm_unity_apply_exclusions)
  get_property(known GLOBAL PROPERTY QM_AREA_FOLDERS)
  get_property(files GLOBAL PROPERTY QM_UNITY_EXCLUDED)
  list(TRANSFORM known PREPEND ${CMAKE_SOURCE_DIR}/)
  if(files AND known)
    set_source_files_properties(${files} DIRECTORY ${known}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  get_property(targets GLOBAL PROPERTY QM_UNITY_EXCLUDED_TARGETS)
  foreach(target IN LISTS targets)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  qm_unity_exclude_shared_sources()
endfunction()

# A source that a library compiles and another target compiles again (a test
# program that builds a library's sources with a sanitizer, say) is compiled
# on its own in the library: the program takes its own copy, and the
# library's archive member must hold that source alone, or the member pulled
# in for another symbol would define the copy's symbols a second time.
# Called once all areas are added.
function(qm_unity_exclude_shared_sources)
  get_property(folders GLOBAL PROPERTY QM_AREA_FOLDERS)
  set(all)
  foreach(folder IN LISTS folders)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(base ${target} SOURCE_DIR)
      foreach(src IN LISTS sources)
        if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(cpp|cc|c|cxx)$")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE whole)
        string(MD5 key "${whole}")
        get_property(seen GLOBAL PROPERTY QM_SOURCE_USERS_${key})
        if(NOT seen)
          list(APPEND all ${whole})
        endif()
        set_property(GLOBAL APPEND PROPERTY QM_SOURCE_USERS_${key} ${target})
        # A program's sanitizer copies (qm_sanitizer_copies, or a library of
        # them marked QM_SANITIZER_COPIES that no program links beside the
        # library it copies) take the library's place whole: no program
        # picks their members one by one.
        get_target_property(copies ${target} QM_SANITIZER_COPIES)
        if(type MATCHES "LIBRARY" AND NOT copies)
          set_property(GLOBAL APPEND PROPERTY QM_SOURCE_LIBRARY_FOLDERS_${key} ${folder})
        endif()
      endforeach()
    endforeach()
  endforeach()
  foreach(whole IN LISTS all)
    string(MD5 key "${whole}")
    get_property(users GLOBAL PROPERTY QM_SOURCE_USERS_${key})
    get_property(library_folders GLOBAL PROPERTY QM_SOURCE_LIBRARY_FOLDERS_${key})
    list(LENGTH users count)
    if(count GREATER 1 AND library_folders)
      list(REMOVE_DUPLICATES library_folders)
      list(TRANSFORM library_folders PREPEND ${CMAKE_SOURCE_DIR}/)
      set_source_files_properties(${whole} DIRECTORY ${library_folders}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# qm_sanitizer_copies(program [OPTIONS option...] SOURCES file...)
# Library sources that a test program compiles again with its sanitizer, in
# place of the library's objects of the same sources: an object library of
# their own, PROGRAM_copies, so that they are compiled in unity batches (a
# source with options of its own is compiled alone, and pays the headers it
# shares with its siblings again). The copies take the program's compile
# options, definitions, include folders, libraries and compiler as they are
# when this is called (after the program's own set-up), and OPTIONS after
# them (-O1 for the library code, which runs as it is built; the test code
# stays at the tests' -O0). Their objects are linked into the program ahead
# of every archive, so they are the ones used. A generated header that only
# the copies include belongs to PROGRAM_copies (qm_glsl_shaders).
function(qm_sanitizer_copies program)
  cmake_parse_arguments(A "" "" "OPTIONS;SOURCES" ${ARGN})
  set(copies ${program}_copies)
  add_library(${copies} OBJECT ${A_SOURCES})
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES LINK_LIBRARIES)
    get_target_property(values ${program} ${property})
    if(NOT values)
      set(values)
    endif()
    set_property(TARGET ${copies} PROPERTY ${property} ${values})
  endforeach()
  target_compile_options(${copies} PRIVATE ${A_OPTIONS})
  foreach(property C_COMPILER_LAUNCHER CXX_COMPILER_LAUNCHER)
    get_target_property(launcher ${program} ${property})
    if(launcher)
      set_target_properties(${copies} PROPERTIES ${property} "${launcher}")
    endif()
  endforeach()
  # Code for the program itself: -fPIE as its own sources have, not the
  # -fPIC of a library.
  get_target_property(pic ${program} POSITION_INDEPENDENT_CODE)
  if(pic)
    set_target_properties(${copies} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${copies} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  set_target_properties(${copies} PROPERTIES QM_SANITIZER_COPIES ON)
  target_link_libraries(${program} PRIVATE ${copies})
endfunction()

function(qm_apply_defaults target)
  target_include_directories(${target} PUBLIC ${QM_INCLUDE_ROOTS})
  target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:${QM_WARNINGS}>)
  target_compile_definitions(${target} PUBLIC _FILE_OFFSET_BITS=64)
endfunction()

# Gathers the .cpp/.c files of the current folder and of the listed sub-folders.
function(qm_collect_sources out)
  set(dirs . ${ARGN})
  set(result)
  if(QM_COLLECT_RECURSE)
    file(GLOB_RECURSE result CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  foreach(d IN LISTS dirs)
    # Paths without "/./" so that EXCLUDE entries match them.
    cmake_path(APPEND CMAKE_CURRENT_SOURCE_DIR ${d} OUTPUT_VARIABLE base)
    cmake_path(NORMAL_PATH base)
    string(REGEX REPLACE "/$" "" base "${base}")
    file(GLOB found CONFIGURE_DEPENDS ${base}/*.cpp ${base}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# qm_configured_compiler(target...): test targets compiled with the
# configured compiler instead of the test code's (QM_TEST_CXX_COMPILER):
# those that call functions with a parameter of a function type that has a
# calling-convention attribute (the guest ABI), which g++ and clang name
# differently in the symbol.
function(qm_configured_compiler)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES C_COMPILER_LAUNCHER "${QM_CCACHE_LAUNCHER}"
                          CXX_COMPILER_LAUNCHER "${QM_CCACHE_LAUNCHER}"
                          C_LINKER_LAUNCHER "" CXX_LINKER_LAUNCHER "")
  endforeach()
endfunction()

# qm_precompile(target header...): the target's precompiled headers. Targets
# naming the same headers share one precompiled file, one for libraries and
# one for executables (the two differ in -fPIC and -fPIE), and one for the
# test folders (their own flags) and the rest each: the first target
# to name a set builds it, later ones reuse it. A file that a later target
# cannot use (other settings) is reported by -Winvalid-pch and the headers are
# read as text instead.
function(qm_precompile target)
  # clang checks a precompiled header against the times of the headers it
  # read, which differ in every checkout, so one from the compiler cache
  # would be refused; its compiles are fast without one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR (QM_AREA_ROOT STREQUAL "tests" AND QM_TEST_CXX_COMPILER))
    return()
  endif()
  set(headers ${ARGN})
  # "vk_common.h" is short for the rooted form: the two are one header.
  list(TRANSFORM headers REPLACE "^vk_common.h$" "<video_core/renderer_vulkan/device/vk_common.h>")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(kind exe)
  else()
    set(kind lib)
  endif()
  string(MD5 key "${kind};${QM_AREA_ROOT};${headers}")
  get_property(owner GLOBAL PROPERTY QM_PCH_OWNER_${key})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
    set_property(GLOBAL PROPERTY QM_PCH_OWNER_${key} ${target})
  endif()
endfunction()

# qm_library(name [RECURSE] [SUBDIRS d...] [EXCLUDE f...] [DEPS lib...] [PRIVATE_DEPS lib...] [PCH h...])
# A static library of the .cpp files of this folder (and SUBDIRS, or with
# RECURSE every folder below it).
function(qm_library name)
  cmake_parse_arguments(A "RECURSE" "" "SUBDIRS;EXCLUDE;DEPS;PRIVATE_DEPS;PCH;SOURCES" ${ARGN})
  set(QM_COLLECT_RECURSE ${A_RECURSE})
  qm_collect_sources(srcs ${A_SUBDIRS})
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  list(APPEND srcs ${A_SOURCES})
  add_library(${name} STATIC ${srcs})
  qm_apply_defaults(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_PCH)
    qm_precompile(${name} ${A_PCH})
  endif()
endfunction()

# qm_executable(name SOURCES f... [DEPS lib...])
function(qm_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  qm_apply_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(A_PCH)
    qm_precompile(${name} ${A_PCH})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# qm_test(name SOURCES f... [DEPS lib...] [LABELS l...] [ENV k=v...] [TIMEOUT s] [NO_MAIN]
#         [ISOLATED] [DRAW_PIPE_TOO [DRAW_PIPE_FILTER f]])
# One GoogleTest executable. Its cases run in one process, one CTest test
# named after the program; a program that takes long runs in several
# processes instead, through GoogleTest's sharding (name.1-of-3 and so on;
# the counts are in cmake/QmTestShards.cmake), so that the runs share the
# cores. Starting the device (loading the Vulkan driver and its compiler) is
# much of a short case's time, and is paid once per process. ISOLATED gives
# every case a process and a CTest test of its own (name.Suite.Case): for
# programs whose cases leave process-wide state behind for the next one.
# DRAW_PIPE_TOO runs the program a second time with the draw pipe on
# (QM_DRAW_PIPE=1, as on a machine of 8 processors or more), in as many
# processes as the first (name.pipe-on, or name.pipe-on.1-of-3 and so on;
# an ISOLATED program's cases then share one process); DRAW_PIPE_FILTER is
# the GoogleTest filter of that run, for leaving out cases that choose the
# pipe themselves.
function(qm_test name)
  cmake_parse_arguments(A "NO_MAIN;ISOLATED;DRAW_PIPE_TOO" "TIMEOUT;DRAW_PIPE_FILTER"
                        "SOURCES;DEPS;LABELS;ENV;PCH" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  qm_apply_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock qm_test_support)
  if(NOT A_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(A_PCH)
    qm_precompile(${name} ${A_PCH})
  endif()
  if(QM_SANITIZER_TREE)
    # LeakSanitizer's scan at exit and the Vulkan driver the tests run on.
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/keep_vulkan_driver.cpp)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/keep_vulkan_driver.cpp
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  get_property(limits_deferred DIRECTORY PROPERTY QM_TEST_LIMITS_DEFERRED)
  if(NOT limits_deferred)
    set_property(DIRECTORY PROPERTY QM_TEST_LIMITS_DEFERRED ON)
    cmake_language(DEFER CALL qm_test_limits_here)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(label_props)
  if(A_LABELS)
    set(label_props LABELS "${A_LABELS}")
  endif()
  # The limit goes into the test's environment too: the program's waits and
  # the children it starts give up shortly before it (tests/support/test_time.h).
  set(props TIMEOUT ${A_TIMEOUT} ${label_props} ENVIRONMENT QM_TEST_TIMEOUT=${A_TIMEOUT})
  # The staging pool of every device case would zero-fill 128 MiB first.
  set(env QM_BUILD_DIR=${CMAKE_BINARY_DIR} QM_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      QM_RUNNER=${CMAKE_BINARY_DIR}/bin/qm-runner QM_STAGING_ZERO_FILL=0 ${A_ENV})
  # The test's environment is compiled into it: a ctest ENVIRONMENT list does
  # not survive gtest discovery whole. Values already set by the caller win.
  # Paths in the build and source folders are written relative to the
  # program's folder and made whole when it starts, so that the file is the
  # same in every checkout and the compiler cache serves it to all of them.
  set(env_source "#include <cstdlib>\n#include <filesystem>\n#include <string>\n#include <climits>\n#include <unistd.h>\n")
  string(APPEND env_source "#include <gtest/gtest.h>\n#include \"support/test_time.h\"\n")
  string(APPEND env_source "namespace {\n")
  # GoogleTest picks the cases of a shard before the environments are set up;
  # the shard's variables go then, so that the programs the cases start
  # (often this program again, for one case) run whole.
  string(APPEND env_source "struct QmShardVariables : testing::Environment {\n")
  string(APPEND env_source "  void SetUp() override {\n    unsetenv(\"GTEST_TOTAL_SHARDS\");\n    unsetenv(\"GTEST_SHARD_INDEX\");\n  }\n};\n")
  string(APPEND env_source "std::string QmTestFolder(const char* relative) {\n")
  string(APPEND env_source "  char program[PATH_MAX];\n")
  string(APPEND env_source "  const ssize_t length = readlink(\"/proc/self/exe\", program, sizeof(program) - 1);\n")
  string(APPEND env_source "  if (length <= 0) {\n    return {};\n  }\n")
  string(APPEND env_source "  std::string folder(program, static_cast<size_t>(length));\n")
  string(APPEND env_source "  folder.resize(folder.rfind('/'));\n")
  string(APPEND env_source "  char whole[PATH_MAX];\n")
  string(APPEND env_source "  return realpath((folder + '/' + relative).c_str(), whole) ? std::string(whole) : std::string();\n}\n")
  if(A_ISOLATED)
    # The cases of an isolated program run side by side, each in a process of
    # its own: each gets a user folder of its own below the program's, so
    # that no case reads or removes the files another writes. The programs a
    # case starts inherit the case's folder; the process that chose it removes
    # it when its cases end (some programs end without exit handlers).
    string(APPEND env_source "struct QmCaseFolder : testing::Environment {\n")
    string(APPEND env_source "  explicit QmCaseFolder(std::filesystem::path f) : folder(std::move(f)) {}\n")
    string(APPEND env_source "  void TearDown() override {\n    std::error_code ec;\n    std::filesystem::remove_all(folder, ec);\n  }\n")
    string(APPEND env_source "  std::filesystem::path folder;\n};\n")
  endif()
  string(APPEND env_source "struct QmTestEnvironment {\n  QmTestEnvironment() {\n")
  string(APPEND env_source "    const std::string build = QmTestFolder(R\"qm($<PATH:RELATIVE_PATH,${CMAKE_BINARY_DIR},$<TARGET_FILE_DIR:${name}>>)qm\");\n")
  string(APPEND env_source "    const std::string source = QmTestFolder(R\"qm($<PATH:RELATIVE_PATH,${CMAKE_SOURCE_DIR},$<TARGET_FILE_DIR:${name}>>)qm\");\n")
  foreach(entry IN LISTS env)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} key)
    math(EXPR value_start "${eq} + 1")
    string(SUBSTRING "${entry}" ${value_start} -1 value)
    # The build folder may lie inside the source folder: it is tried first.
    set(value_code "std::string(R\"qm(${value})qm\")")
    string(FIND "${value}" "$<" genex)
    if(genex EQUAL 0)
      # A target's file is known when the build is generated.
      set(value_code "$<IF:$<PATH:IS_PREFIX,${CMAKE_BINARY_DIR},${value}>,build + R\"qm(/$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>)qm\",${value_code}>")
    endif()
    foreach(root IN ITEMS build source)
      if(root STREQUAL "build")
        set(root_dir ${CMAKE_BINARY_DIR})
      else()
        set(root_dir ${CMAKE_SOURCE_DIR})
      endif()
      string(FIND "${value}/" "${root_dir}/" at)
      if(at EQUAL 0)
        string(LENGTH "${root_dir}" root_length)
        string(SUBSTRING "${value}" ${root_length} -1 rest)
        set(value_code "${root} + R\"qm(${rest})qm\"")
        break()
      endif()
    endforeach()
    string(APPEND env_source "    setenv(R\"qm(${key})qm\", (${value_code}).c_str(), 0);\n")
  endforeach()
  if(A_ISOLATED)
    string(APPEND env_source "    if (std::getenv(\"QM_CASE_USER_DIR\") == nullptr) {\n")
    string(APPEND env_source "      const char* base = std::getenv(\"QM_GPU_USER_DIR\");\n")
    string(APPEND env_source "      std::error_code ec;\n")
    string(APPEND env_source "      const std::filesystem::path root = base != nullptr && *base != '\\0' ? std::filesystem::path(base) : std::filesystem::current_path(ec) / \"user\";\n")
    string(APPEND env_source "      const std::filesystem::path folder = root / (\"case-\" + std::to_string(getpid()));\n")
    string(APPEND env_source "      std::filesystem::remove_all(folder, ec);\n")
    string(APPEND env_source "      setenv(\"QM_GPU_USER_DIR\", folder.c_str(), 1);\n")
    string(APPEND env_source "      setenv(\"QM_CASE_USER_DIR\", \"1\", 1);\n")
    string(APPEND env_source "      testing::AddGlobalTestEnvironment(new QmCaseFolder(folder));\n")
    string(APPEND env_source "    }\n")
  endif()
  string(APPEND env_source "    testing::AddGlobalTestEnvironment(new QmShardVariables);\n")
  string(APPEND env_source "    QmTest::StartTestClock();\n")
  string(APPEND env_source "  }\n} const qm_test_environment;\n}\n")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp CONTENT "${env_source}")
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp)
  # A whole program takes as long as its cases together: its limit is the
  # case limit times the cases a process runs, within reason.
  set(shards 1)
  if(DEFINED QM_TEST_SHARDS_${name})
    set(shards ${QM_TEST_SHARDS_${name}})
  endif()
  math(EXPR group_timeout "${A_TIMEOUT} * 4")
  if(group_timeout LESS 1200)
    set(group_timeout 1200)
  endif()
  set(group_props TIMEOUT ${group_timeout} ${label_props})
  if(DEFINED QM_TEST_COST_${name})
    list(APPEND group_props COST ${QM_TEST_COST_${name}})
  endif()
  if(A_DRAW_PIPE_TOO)
    # The environment of the run is the test's, so that it wins over the
    # program's compiled-in QM_DRAW_PIPE.
    set(pipe_env "QM_DRAW_PIPE=1;QM_TEST_TIMEOUT=${group_timeout}")
    if(A_DRAW_PIPE_FILTER)
      string(APPEND pipe_env ";GTEST_FILTER=${A_DRAW_PIPE_FILTER}")
    endif()
    qm_test_processes(${name} ${name}.pipe-on ${shards} "${pipe_env}" ${group_props})
  endif()
  if(A_ISOLATED)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        TEST_PREFIX "${name}."
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ${props})
    return()
  endif()
  qm_test_processes(${name} ${name} ${shards} "QM_TEST_TIMEOUT=${group_timeout}" ${group_props})
endfunction()

# Every test of the calling folder gets the limit test.sh gives (300 s)
# where it names none, and its limit in its environment as QM_TEST_TIMEOUT,
# as qm_test's own tests have it: a program's waits and children give up
# shortly before CTest ends it. qm_test has it run once the folder is read.
function(qm_test_limits_here)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT limit)
    if(NOT limit)
      set(limit 300)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${limit})
    endif()
    get_test_property(${test} ENVIRONMENT env)
    if(NOT "${env}" MATCHES "QM_TEST_TIMEOUT=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QM_TEST_TIMEOUT=${limit})
    endif()
  endforeach()
endfunction()

# The CTest tests running program `name` whole in `shards` processes: `test`,
# or test.1-of-n and so on, with the environment entries `env` (a list) and
# the properties after them.
function(qm_test_processes name test shards env)
  if(shards EQUAL 1)
    add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES ${ARGN})
    if(env)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
    endif()
  else()
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(test_name ${test}.${number}-of-${shards})
      set(shard_env ${env} GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
      add_test(NAME ${test_name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${test_name} PROPERTIES ${ARGN} ENVIRONMENT "${shard_env}")
    endforeach()
  endif()
endfunction()

# Compile definitions of one source of a target, for definitions that hold
# paths of the checkout or the build folder: on the target they would change
# every source's command line in another checkout, so the compiler cache
# could serve none of them there; on the one source that reads them, only it
# is compiled again.
function(qm_source_definitions target source)
  set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
               ${ARGN})
endfunction()

# qm_bench(name SOURCES f... [DEPS lib...]): built by test.sh, not run by it.
function(qm_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  qm_apply_defaults(${name})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/bin)
endfunction()

# qm_glsl_shaders(target SOURCES file...)
# Built-in GLSL shaders: each file is compiled to SPIR-V for Vulkan 1.3 with
# glslangValidator at build time, checked with spirv-val, and becomes a header
# "host_shaders/<file>.h" with the dots of the file name as underscores
# (fs_tri.vert -> host_shaders/fs_tri_vert.h) holding the words as
# `const uint32_t <NAME>[]`, NAME being that stem in capitals (FS_TRI_VERT).
# The header needs <cstdint> before it; its array has internal linkage. The
# headers belong to the target's folder, so targets of other folders may
# compile the same shader.
function(qm_glsl_shaders target)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  foreach(src IN LISTS A_SOURCES)
    get_filename_component(file ${src} NAME)
    string(REPLACE "." "_" stem ${file})
    qm_glsl_variant(${target} SOURCE ${src} STEM ${stem})
  endforeach()
endfunction()

# qm_glsl_variant(target SOURCE file STEM stem [DEFINES NAME[=VALUE]...] [DEPENDS file...]
#                 [SCALAR_LAYOUT])
# One variant of a GLSL source compiled as qm_glsl_shaders does, with the
# preprocessor names given, into "host_shaders/<stem>.h" holding
# `<STEM in capitals>[]`. DEPENDS lists the files the source includes
# (#include needs GL_GOOGLE_include_directive; paths are relative to the
# source's folder). SCALAR_LAYOUT has spirv-val accept scalar block layout,
# a device feature the shader's user checks for.
function(qm_glsl_variant target)
  cmake_parse_arguments(A "SCALAR_LAYOUT" "SOURCE;STEM" "DEFINES;DEPENDS" ${ARGN})
  set(out_root ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(out_dir ${out_root}/host_shaders)
  set(spv_dir ${CMAKE_CURRENT_BINARY_DIR}/host_shaders)
  file(MAKE_DIRECTORY ${out_dir} ${spv_dir})
  get_filename_component(path ${A_SOURCE} ABSOLUTE)
  get_filename_component(file ${A_SOURCE} NAME)
  string(TOUPPER ${A_STEM} array)
  set(header ${out_dir}/${A_STEM}.h)
  set(spv ${spv_dir}/${A_STEM}.spv)
  set(defines)
  foreach(define IN LISTS A_DEFINES)
    list(APPEND defines -D${define})
  endforeach()
  set(depends)
  foreach(dep IN LISTS A_DEPENDS)
    get_filename_component(dep_path ${dep} ABSOLUTE)
    list(APPEND depends ${dep_path})
  endforeach()
  set(check)
  set(layout)
  if(A_SCALAR_LAYOUT)
    set(layout --scalar-block-layout)
  endif()
  if(QM_SPIRV_VAL)
    set(check COMMAND ${QM_SPIRV_VAL} --target-env vulkan1.3 ${layout} ${spv})
  endif()
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${QM_GLSLANG} -V --target-env vulkan1.3 --quiet ${defines} -o ${spv} ${path}
    ${check}
    COMMAND ${QM_GLSLANG} -V --target-env vulkan1.3 --quiet ${defines} --vn ${array} -o ${header} ${path}
    DEPENDS ${path} ${depends}
    COMMENT "glslang ${file} -> ${A_STEM}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${out_root})
endfunction()

# qm_proto_library(name PROTO file PREFIX dir [DESCRIPTOR_OUT var] [SOURCES extra...])
# Compiles one .proto with protoc for the lite runtime into a static library.
# The generated files land under build/generated/PREFIX, so code includes
# "PREFIX/<stem>.pb.h". With DESCRIPTOR_OUT the descriptor set is written too
# and its path stored in var; SOURCES adds further generated sources.
function(qm_proto_library name)
  cmake_parse_arguments(A "" "PROTO;PREFIX;DESCRIPTOR_OUT" "SOURCES" ${ARGN})
  get_filename_component(stem ${A_PROTO} NAME_WE)
  get_filename_component(proto_dir ${A_PROTO} DIRECTORY)
  set(gen_root ${CMAKE_BINARY_DIR}/generated)
  set(gen_dir ${gen_root}/${A_PREFIX})
  file(MAKE_DIRECTORY ${gen_dir})
  set(outputs ${gen_dir}/${stem}.pb.cc ${gen_dir}/${stem}.pb.h)
  set(extra_args)
  if(A_DESCRIPTOR_OUT)
    list(APPEND outputs ${gen_dir}/${stem}.desc)
    set(extra_args --descriptor_set_out=${gen_dir}/${stem}.desc)
    set(${A_DESCRIPTOR_OUT} ${gen_dir}/${stem}.desc PARENT_SCOPE)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${QM_PROTOC} --proto_path=${proto_dir} --cpp_out=${gen_dir} ${extra_args} ${A_PROTO}
    DEPENDS ${A_PROTO}
    COMMENT "protoc ${stem}.proto"
    VERBATIM)
  add_library(${name} STATIC ${gen_dir}/${stem}.pb.cc ${A_SOURCES})
  # Generated sources, one large unit each.
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(${name} PUBLIC ${gen_root} ${QM_INCLUDE_ROOTS})
  target_compile_options(${name} PRIVATE -w)
  if(QM_SANITIZER_TREE)
    # protoc's generated code is not what the sanitizer tree checks: it is
    # compiled without the sanitizers' instrumentation, which would triple
    # its compile time (the code that calls it keeps them).
    set_source_files_properties(${gen_dir}/${stem}.pb.cc PROPERTIES
                                COMPILE_OPTIONS -fno-sanitize=all)
  endif()
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf-lite)
endfunction()
