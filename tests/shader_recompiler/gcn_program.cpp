/*
 * Loads a shader program by its short name from the folder in QM_GCN_PROGRAM_DIR, or the current
 * folder if unset, as little-endian words, and decodes such words into instructions until none are
 * left. A bad file is recorded as a non-fatal test failure and the words are still returned: 10
 * bytes give two words.
 */
#include "gcn_program.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"

namespace QmTest {

std::vector<u32> ProgramWords(const std::string& name) {
    const char* dir = std::getenv("QM_GCN_PROGRAM_DIR");
    const std::string path = std::string{dir ? dir : "."} + "/" + name + ".bin";
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) {
        ADD_FAILURE() << "cannot read " << path;
    }
    if (bytes.empty() || bytes.size() % 4 != 0) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes, not whole words";
    }
    std::vector<u32> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        // Going through u8 keeps a byte such as 0x80 from being sign-extended where char is
        // signed.
        words[i] = u32{static_cast<u8>(bytes[4 * i])} | u32{static_cast<u8>(bytes[4 * i + 1])} << 8 |
                   u32{static_cast<u8>(bytes[4 * i + 2])} << 16 |
                   u32{static_cast<u8>(bytes[4 * i + 3])} << 24;
    }
    return words;
}

std::vector<Shader::Gcn::GcnInst> DecodeProgram(const std::vector<u32>& words) {
    std::vector<Shader::Gcn::GcnInst> insts;
    Shader::Gcn::GcnDecodeContext decoder;
    Shader::Gcn::GcnCodeSlice slice{words};
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
    return insts;
}

} // namespace QmTest
