// libFuzzer entry for the shader recompiler: byte 0 picks the stage and the
// pixel inputs' parameters (see shader_translate_bridge.h), the rest is GCN
// code as little-endian words.
// The code goes through the front end and the SPIR-V back end as a guest's
// draw or dispatch hands it over, and every module that comes out must pass
// spirv-val. A shader that cannot be expressed must fail cleanly (the
// recompiler's failure of one shader, such as "Shader translation has
// failed"); a stop of the process (exit 23), a module spirv-val refuses or any
// other exception is a finding.
//
// The recompiler comes linked as the main build compiled it, without
// coverage counters: the mutations are guided only by this file's branches,
// so long runs by hand are where this target finds things.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shader_translate_bridge.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QM_GPU_LOG", "critical", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::size_t count = (size - 1) / 4;
    // A heap copy of exactly the words: a read past the end is caught.
    std::unique_ptr<std::uint32_t[]> code(new std::uint32_t[count]);
    std::memcpy(code.get(), data + 1, count * 4);
    char message[2048] = {};
    const int result = QmShaderFuzzTranslate(code.get(), count, data[0], message,
                                             sizeof(message));
    if (result == kQmShaderFuzzFinding) {
        std::fprintf(stderr, "shader_translate_fuzz: %s\n", message);
        std::abort();
    }
    return 0;
}
