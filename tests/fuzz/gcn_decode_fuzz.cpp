// The GCN instruction decoder over the input as little-endian words, one
// instruction after another until the code ends or does not decode.
//
// Beyond "no crash" (the code is a heap copy of exactly its words, so a read
// past the end is caught): every instruction's length is the words it
// consumed, at least its encoding's length and at most two words, its
// operand counts fit its operand arrays, and the same words alone, copied to
// a buffer of exactly their length, decode again to the same instruction.
// An assertion of the decoder is a finding: hostile code must be refused as
// undecodable.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shader_recompiler/frontend/decode.h"

namespace {

using namespace Shader::Gcn;

[[noreturn]] void Finding(const char* what, std::size_t word) {
    std::fprintf(stderr, "gcn_decode_fuzz: %s (instruction at word %zu)\n", what, word);
    std::abort();
}

bool SameInstruction(const GcnInst& a, const GcnInst& b) {
    return a.opcode == b.opcode && a.encoding == b.encoding && a.length == b.length &&
           a.src_count == b.src_count && a.dst_count == b.dst_count &&
           std::memcmp(&a.control, &b.control, sizeof(a.control)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QM_GPU_LOG", "critical", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t count = size / 4;
    if (count == 0) {
        return 0;
    }
    std::unique_ptr<u32[]> code(new u32[count]);
    std::memcpy(code.get(), data, count * 4);
    GcnCodeSlice slice(code.get(), code.get() + count);
    GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        const std::size_t at = count - slice.remaining();
        GcnInst inst;
        try {
            inst = decoder.decodeInstruction(slice);
        } catch (const UndecodableShader&) {
            break;
        }
        const std::size_t used = count - slice.remaining() - at;
        if (used == 0 || used > 2 || inst.length != used * 4) {
            Finding("the length is not the words consumed", at);
        }
        if (inst.length < GcnDecodeContext::getEncodingLength(inst.encoding)) {
            Finding("shorter than its encoding", at);
        }
        if (inst.src_count > inst.src.size() || inst.dst_count > inst.dst.size()) {
            Finding("more operands than the instruction holds", at);
        }
        std::unique_ptr<u32[]> alone(new u32[used]);
        std::memcpy(alone.get(), code.get() + at, used * 4);
        GcnCodeSlice own(alone.get(), alone.get() + used);
        GcnDecodeContext again;
        try {
            if (!SameInstruction(again.decodeInstruction(own), inst) || !own.atEnd()) {
                Finding("its own words decode to another instruction", at);
            }
        } catch (const UndecodableShader&) {
            Finding("its own words do not decode", at);
        }
    }
    return 0;
}

// The process's stops: in the decoder, a finding.
[[noreturn]] void assert_fail_impl() {
    std::abort();
}
[[noreturn]] void unreachable_impl() {
    std::abort();
}
[[noreturn]] void assert_fail_debug_msg(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}
