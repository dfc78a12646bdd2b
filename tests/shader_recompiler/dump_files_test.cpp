// The text dumps of one translation, in a child process: the switch and the
// user folders are read once per process.

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "gcn_program.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace Shader;
namespace fs = std::filesystem;

// The DISABLED_ prefix keeps this out of a normal run; TranslateInChild starts it by name in a
// second process. It checks nothing itself: the tests below judge it by the exit code and by the
// files it leaves. The 0x1234 given to info returns in the dump names as cs_0x0000000000001234.
TEST(ShaderDumps, DISABLED_TranslateOnce) {
    Info info{HwStage::Cs, SwStage::Compute, 0x1234, {}, 0};
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    Profile profile;
    profile.support_float64 = 1;
    Pools pools;
    TranslateProgram(QmTest::ProgramWords("branches"), pools, info, runtime, profile);
}

// Starts this same test binary again with the filter narrowed to the one disabled test, so that
// the child reads its environment afresh. Both callers pass a new temporary folder, which keeps
// the dumps of one run out of the other.
QmTest::ProcessResult TranslateInChild(const fs::path& user_dir, bool dump) {
    QmTest::ProcessOptions options;
    options.set_env["QM_GPU_USER_DIR"] = user_dir.string();
    if (dump) {
        options.set_env["QM_DUMP_SHADERS"] = "1";
    } else {
        // Removed explicitly, so that a value set for the whole test run can't switch the dumps on
        // in the child.
        options.unset_env.push_back("QM_DUMP_SHADERS");
    }
    return QmTest::RunProcess({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_also_run_disabled_tests",
                               "--gtest_filter=ShaderDumps.DISABLED_TranslateOnce"},
                              options);
}

TEST(ShaderDumps, FourPairsOfFilesOnlyTheLastSyntaxListFilled) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult result = TranslateInChild(dir.path(), true);
    // Fatal on purpose: without a good run the dumps folder may not exist, and directory_iterator
    // would throw on it.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const fs::path dumps = dir / "shader" / "dumps";
    // The iterator gives names in no fixed order; the set sorts them, and comparing whole sets
    // also catches a file too many.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dumps)) {
        names.insert(entry.path().filename().string());
    }
    const std::string base = "cs_0x0000000000001234.";
    EXPECT_EQ(names, (std::set<std::string>{
                         base + "pre-res-discover.irprogram.txt", base + "pre-res-discover.asl.txt",
                         base + "pre-res-patch.irprogram.txt", base + "pre-res-patch.asl.txt",
                         base + "pre-lower-phi.irprogram.txt", base + "pre-lower-phi.asl.txt",
                         base + "irprogram.txt", base + "asl.txt"}));
    for (const char* point : {"pre-res-discover.", "pre-res-patch.", "pre-lower-phi."}) {
        EXPECT_EQ(QmTest::ReadFile(dumps / (base + point + "asl.txt")), "") << point;
        // Three blocks take the numbers 0 to 2: the first instruction is %3.
        const std::string ir = QmTest::ReadFile(dumps / (base + point + "irprogram.txt"));
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(ir.rfind("Block $0 predecessors []\n[", 0), 0u) << ir;
        EXPECT_NE(ir.find("] %3     = UndefU32 (uses: 1)\n"), std::string::npos) << ir;
        EXPECT_NE(ir.find("\nBlock $2 predecessors [$0, $1]\n"), std::string::npos) << ir;
    }
    // The final program has four blocks and its syntax list.
    const std::string ir = QmTest::ReadFile(dumps / (base + "irprogram.txt"));
    // With blocks 0 to 3 numbered first, the first instruction moves from %3 to %4.
    EXPECT_NE(ir.find("] %4     = UndefU32"), std::string::npos) << ir;
    EXPECT_NE(ir.find("\nBlock $3 predecessors [$2]\n"), std::string::npos) << ir;
    EXPECT_EQ(QmTest::ReadFile(dumps / (base + "asl.txt")), R"(Block: $0
If: cond = %9, body = $1, merge = $2
Block: $1
EndIf: merge = $2
Block: $2
Block: $3
Return
)");
}

TEST(ShaderDumps, SwitchedOffNothingIsWritten) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult result = TranslateInChild(dir.path(), false);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Not even the shader/dumps folders may be created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
