// With QM_DUMP_SHADERS set (by this test's environment) a generated walker
// leaves its listing beside the IR dumps: one Intel-syntax line per
// instruction, from the first push to the final ret.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "shader_ir/srt_walker_support.h"

namespace {

using namespace Shader;
using QmTest::SrtProgram;
using QmTest::Table;

TEST(SrtDump, WritesTheWalkerListing) {
    auto table = Table<16>(0x100);
    SrtProgram p;
    p.info().stage = HwStage::Cs;
    p.info().pgm_hash = 0x5CA1B0DD;
    p.Read(p.Child(p.Root(0), 4), 1);
    QmTest::StorePointer(&table[4], table.data());
    p.SetPointer(0, table.data());
    const auto path = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps" /
                      "cs_0x000000005ca1b0dd.srtprogram.txt";
    std::filesystem::remove(path);
    p.Flatten();

    std::ifstream in{path};
    ASSERT_TRUE(in.good()) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines.front(), "push rdi");
    EXPECT_EQ(lines.back(), "ret");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rep stosd"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "and rdi, r10"), lines.end());
}

} // namespace
