// A full walker code area: the next shader with a walker fails to compile and
// cached code is refused. Fills the process's area, so it runs in a process
// of its own (each test case is its own CTest run).

#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/srt_walker_support.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/srt_walker.h"

namespace {

using namespace Shader;
using QmTest::SrtProgram;
using QmTest::Table;

TEST(SrtCodeArea, WhenFullShadersFailAndCachedCodeIsRefused) {
    auto table = Table<16>(0x100);
    SrtProgram first;
    IR::Inst* const read = first.Read(first.Root(0), 1);
    first.SetPointer(0, table.data());
    first.Flatten();
    const PersistentSrtInfo srt = first.info().srt_info;
    const std::vector<u8> code(srt.walker_entry, srt.walker_entry + srt.walker_size);

    for (const size_t chunk : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
        const std::vector<u8> filler(chunk, 0xC3);
        while (AppendWalkerCode(filler) != nullptr) {
        }
    }
    EXPECT_EQ(WalkerCodeAreaUsed(), kSrtCodeAreaSize);
    EXPECT_EQ(RegisterWalkerCode(code.data(), code.size(), srt.flat_size_dw), nullptr);

    SrtProgram second;
    second.Read(second.Root(0), 1);
    second.SetPointer(0, table.data());
    EXPECT_THROW(second.Flatten(), Gcn::UndecodableShader);

    // What was registered before still runs.
    table[1] = 0x77;
    first.Refresh();
    EXPECT_EQ(first.Flat(read), 0x77u);
}

} // namespace
