# Third-party packages, all from Debian 12's archive (see scripts/packages.txt).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(Vulkan REQUIRED)
find_package(SDL2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Protobuf REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# The HTTP client of the console's Http library and of the NP core's own
# requests (libcurl over OpenSSL), and cpp-httplib for the tests' servers.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Cached SPIR-V is validated in process before the driver sees it.
pkg_check_modules(SPIRV_TOOLS REQUIRED IMPORTED_TARGET SPIRV-Tools)

find_program(QM_PROTOC protoc REQUIRED)
find_program(QM_LLVM_MC NAMES llvm-mc-14 llvm-mc)
find_program(QM_SPIRV_VAL spirv-val)
find_program(QM_GLSLANG glslangValidator REQUIRED)
find_program(QM_SPIRV_DIS spirv-dis)

# The system's interpreter, found once here: a version manager's shim first in
# PATH (pyenv) starts a shell for every run, seconds each on a loaded machine,
# and the configure step and the generators run it dozens of times.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python 3 interpreter of the build and the tests")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
