// Shader dumps and debug names. The dump switch and the user folders are read
// once per process, so every case runs the compilation in a child process of
// this program (a disabled test the parent names) over a folder of its own:
// the files a permutation and a geometry copy shader leave, spirv-val over
// every dumped module, the debug names the modules get, a name the driver
// refuses, no folder with the switch off, and dumps that the file-size limit
// cuts off while compilation goes on.

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/fake_entry.h"
#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "support/process.h"
#include "support/spirv_tools.h"
#include "support/temp_dir.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace {

using namespace Vulkan;
namespace fs = std::filesystem;
using PipelineTest::Programs;
using Shader::HwStage;

// Given to Shader::Info by hand rather than computed from the program. It shows up zero-padded to
// 16 hex digits in the names that child and parent spell out, so those literals change along with
// it.
constexpr u64 kFragmentHash = 0xABCDEF;
constexpr size_t kCodeWords = 16;
// Register index that takes bits 8 to 39 of the program address; the index after it takes the bits
// from 40 up.
constexpr u32 kPgmLoVs = 0x2C48;

TEST(ShaderName, WithAndWithoutPermutation) {
    struct Case {
        HwStage stage;
        u64 hash;
        std::optional<u64> permutation;
        const char* name;
    };
    // The hash is padded to 16 lower-case digits. Permutation 0 still yields the suffix "_0"; a
    // missing permutation leaves the suffix out.
    const Case cases[] = {
        {HwStage::Fs, kFragmentHash, 3, "fs_0x0000000000abcdef_3"},
        {HwStage::Fs, kFragmentHash, std::nullopt, "fs_0x0000000000abcdef"},
        {HwStage::Vs, 0xE501, 0, "vs_0x000000000000e501_0"},
        {HwStage::Gs, 0xFFFFFFFFFFFFFFFF, 12, "gs_0xffffffffffffffff_12"},
        {HwStage::Es, 1, std::nullopt, "es_0x0000000000000001"},
        {HwStage::Hs, 0, 1, "hs_0x0000000000000000_1"},
        {HwStage::Ls, 0x10, std::nullopt, "ls_0x0000000000000010"},
        {HwStage::Cs, 0xFEFEBF9F, 0, "cs_0x00000000fefebf9f_0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PipelineCache::GetShaderName(c.stage, c.hash, c.permutation), c.name);
    }
}

// --- The child's side --------------------------------------------------------

std::mutex names_mutex;
// Guarded by names_mutex, for the writer in RecordName as well as for the test that compares the
// list.
std::vector<std::string> module_names;
/// The name the fake refuses with ErrorOutOfHostMemory (empty: none).
std::string refused_name;

// Takes the place of the driver's naming entry. Names of other object types are accepted without
// being noted, so the list holds shader modules alone. A name is noted before it is refused, which
// lets the child expect the same list whether or not the parent asks for a refusal.
VKAPI_ATTR VkResult VKAPI_CALL RecordName(VkDevice, const VkDebugUtilsObjectNameInfoEXT* info) {
    std::lock_guard lock{names_mutex};
    if (info->objectType == VK_OBJECT_TYPE_SHADER_MODULE) {
        module_names.emplace_back(info->pObjectName);
        if (refused_name == info->pObjectName) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
    }
    return VK_SUCCESS;
}

class DumpChild : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // code below would go on without a usable device.
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(programs.Loaded());
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Scheduler>(*instance, false);
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 16);
    }
    // Runs after a skipped SetUp too, where the resets find null pointers and do nothing. The
    // cache was built from the scheduler and the liverpool, so it goes first, and all three go
    // before the base fixture takes the device down.
    void TearDown() override {
        cache.reset();
        scheduler.reset();
        liverpool.reset();
        DeviceFixture::TearDown();
    }

    /// Permutation 3 of the empty fragment program under hash 0xABCDEF.
    vk::ShaderModule CompileFragment() {
        // A view straight into the program memory, not a copy, so programs has to outlive the
        // compilation.
        const std::span<const u32> code{
            reinterpret_cast<const u32*>(programs.Address(PipelineTest::kPsEmpty)), kCodeWords};
        Shader::Info info{HwStage::Fs, Shader::SwStage::Fragment, kFragmentHash, {},
                          programs.Address(PipelineTest::kPsEmpty)};
        Shader::RuntimeInfo runtime{Shader::SwStage::Fragment, HwStage::Fs};
        Shader::Backend::Bindings bindings{};
        // The 3 is the permutation that ends up as "_3" in the debug name and the dump names. The
        // caller owns the returned module and destroys it.
        return cache->CompileModule(info, runtime, code, 3, bindings);
    }

    /// A geometry runtime info over the empty vertex program as copy shader.
    void BuildGeometryInfo() {
        const u64 vs = programs.Address(PipelineTest::kVsEmpty);
        // The registers hold the address without its low 8 bits, which are zero because the
        // programs lie on 256-byte boundaries. For 0x7F1234560300 the cast keeps 0x12345603 here
        // and the next register gets 0x7F.
        liverpool->registers[kPgmLoVs] = static_cast<u32>(vs >> 8);
        liverpool->registers[kPgmLoVs + 1] = static_cast<u32>(vs >> 40);
        cache->BuildRuntimeInfo(cache->Selection(), HwStage::Gs, Shader::SwStage::Geometry);
    }

    Programs programs;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
};

TEST_F(DumpChild, DISABLED_CompileAndName) {
    // Has to be in place before the first compilation, or the module's name would not reach
    // RecordName.
    const FakeEntry<&vk::DispatchLoaderDynamic::vkSetDebugUtilsObjectNameEXT,
                    PFN_vkSetDebugUtilsObjectNameEXT>
        fake{RecordName};
    if (const char* refuse = std::getenv("QM_TEST_REFUSE_NAME")) {
        refused_name = refuse;
    }
    const vk::ShaderModule module = CompileFragment();
    ASSERT_TRUE(module);
    device.destroyShaderModule(module);
    // The copy shader is dumped at every geometry runtime info: the second
    // build writes the file the parent's marker asks to remove again.
    BuildGeometryInfo();
    if (const char* remove = std::getenv("QM_TEST_REMOVE_BETWEEN")) {
        std::error_code error;
        fs::remove(remove, error);
        EXPECT_FALSE(error) << error.message();
    }
    BuildGeometryInfo();
    // The list must hold exactly one name, so the two geometry builds may not add a named module.
    // Without debug utils the line printed below tells the parent that no name could be recorded.
    if (DebugUtilsEnabled()) {
        std::lock_guard lock{names_mutex};
        EXPECT_EQ(module_names, std::vector<std::string>{"fs_0x0000000000abcdef_3"});
    } else {
        std::printf("debug utils missing\n");
    }
}

TEST_F(DumpChild, DISABLED_CompileUnderFileSizeLimit) {
    // Writes past 16 bytes of any regular file fail with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 16 bytes and stay for the rest of the process, one more reason
    // for a child. The .bin dump needs 64 bytes and a SPIR-V header alone takes 20, so neither
    // file fits.
    const rlimit limit{16, 16};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The second round fails its dumps again, which gives a repeated warning the chance to show up
    // in the parent's check.
    for (int round = 0; round < 2; ++round) {
        const vk::ShaderModule module = CompileFragment();
        ASSERT_TRUE(module) << round;
        device.destroyShaderModule(module);
    }
}

// --- The parent's side -------------------------------------------------------

QmTest::ProcessResult RunChild(const std::string& test, const fs::path& user_dir, bool dump,
                               std::map<std::string, std::string> extra = {}) {
    QmTest::ProcessOptions options;
    // Goes in first, so the assignments below win if a test passes one of the same keys.
    options.set_env = std::move(extra);
    options.set_env["QM_GPU_USER_DIR"] = user_dir.string();
    options.set_env["QM_GPU_LOG"] = "debug";
    if (dump) {
        options.set_env["QM_DUMP_SHADERS"] = "1";
    } else {
        // Removes a value inherited from the shell that runs the tests, which would otherwise
        // switch dumps on in the child.
        options.unset_env.push_back("QM_DUMP_SHADERS");
    }
    // The link is resolved here, in the parent, so that the path names this test binary whichever
    // process opens it. The filter selects a single test, which is why callers look for "1 test"
    // in the output.
    return QmTest::RunProcess({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_also_run_disabled_tests", "--gtest_filter=DumpChild." + test},
                              options);
}

// Throws if the folder does not exist, which gtest reports as a failure of the calling test.
std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Whole words only: 64 bytes give 16 words, and an empty file gives an empty vector, so callers
// check for that before they index. The copy through memcpy avoids reading the string's bytes
// through a u32 pointer.
std::vector<u32> ReadWords(const fs::path& path) {
    const std::string bytes = QmTest::ReadFile(path);
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

class ShaderDumps : public ::testing::Test {
protected:
    void SetUp() override {
        // Checks for a device without opening one, since the child creates its own.
        if (!DeviceTest::VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        ASSERT_TRUE(programs.Loaded());
    }
    std::vector<u32> ProgramWords(u32 offset) const {
        const u32* at = reinterpret_cast<const u32*>(programs.Address(offset));
        return {at, at + kCodeWords};
    }
    Programs programs;
};

TEST_F(ShaderDumps, PermutationAndCopyShaderFilesHoldTheWords) {
    QmTest::TempDir dir;
    const fs::path dumps = dir / "shader" / "dumps";
    const fs::path copy = dumps / "vs_0x000000000000e501_0.copy.bin";
    // The child deletes the copy dump between its two geometry builds, so finding the file
    // afterwards shows that the second build wrote it.
    const QmTest::ProcessResult result =
        RunChild("DISABLED_CompileAndName", dir.path(), true,
                 {{"QM_TEST_REMOVE_BETWEEN", copy.string()}});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // An exit code of 0 is not enough: gtest also returns it when the test was skipped or the
    // filter matched nothing.
    ASSERT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    const std::set<std::string> names = FileNames(dumps);
    for (const char* name : {"fs_0x0000000000abcdef_3.bin", "fs_0x0000000000abcdef_3.spv",
                             "vs_0x000000000000e501_0.copy.bin"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    // The words as they lie in memory, nothing else.
    EXPECT_EQ(ReadWords(dumps / "fs_0x0000000000abcdef_3.bin"), ProgramWords(PipelineTest::kPsEmpty));
    const std::vector<u32> copy_words = ReadWords(copy);
    ASSERT_FALSE(copy_words.empty());
    const std::vector<u32> vs = ProgramWords(PipelineTest::kVsEmpty);
    // The copy dump's length is not fixed here, so only the common start is compared. The minimum
    // keeps both ranges in bounds: a dump of 5 words compares 5, one of 40 compares 16.
    EXPECT_TRUE(std::equal(copy_words.begin(), copy_words.begin() + std::min(copy_words.size(), vs.size()),
                           vs.begin()));
    // Every module dumped passes spirv-val and starts with the magic number.
    size_t modules = 0;
    for (const std::string& name : names) {
        if (!name.ends_with(".spv")) {
            continue;
        }
        ++modules;
        const std::vector<u32> words = ReadWords(dumps / name);
        ASSERT_FALSE(words.empty()) << name;
        EXPECT_EQ(words[0], 0x07230203u) << name;
        const SpirvTest::ToolResult check = SpirvTest::Validate(words);
        EXPECT_EQ(check.exit_code, 0) << name << ": " << check.output;
    }
    // Keeps the loop from passing without having looked at a module.
    EXPECT_NE(modules, 0u);
}

TEST_F(ShaderDumps, SwitchOffMakesNoFolder) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult result = RunChild("DISABLED_CompileAndName", dir.path(), false);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(dir / "shader" / "dumps"));
}

TEST_F(ShaderDumps, RefusedDebugNameLogsAtDebugOnly) {
    QmTest::TempDir dir;
    // Dumps stay off, as only the log matters. The child asserts a valid module, so its success
    // also shows that a refused name does not fail the compilation.
    const QmTest::ProcessResult result =
        RunChild("DISABLED_CompileAndName", dir.path(), false,
                 {{"QM_TEST_REFUSE_NAME", "fs_0x0000000000abcdef_3"}});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    if (result.out.find("debug utils missing") != std::string::npos) {
        GTEST_SKIP() << "the instance has no VK_EXT_debug_utils";
    }
    EXPECT_NE(result.err.find("GPU [Render.Vulkan] <Debug> "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Could not set object debug name: ErrorOutOfHostMemory\n"),
              std::string::npos)
        << result.err;
    // Only at Debug: no louder line says so.
    for (const char* level : {"<Info>", "<Warning>", "<Error>", "<Critical>"}) {
        const size_t at = result.err.find("Could not set object debug name");
        ASSERT_NE(at, std::string::npos);
        // Cuts out the text before the message on its line, where the level stands. With the
        // newline at 9 and the message at 40, that is 30 characters from 10. On the first line
        // rfind gives npos, which wraps to 0 when 1 is added, so the cut starts at the beginning.
        const size_t line_start = result.err.rfind('\n', at);
        const std::string line = result.err.substr(line_start + 1, at - line_start - 1);
        EXPECT_EQ(line.find(level), std::string::npos) << line;
    }
}

TEST_F(ShaderDumps, DumpCutOffByTheFileSizeLimitIsSkipped) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult result = RunChild("DISABLED_CompileUnderFileSizeLimit", dir.path(), true);
    // Compilation went on: both rounds made their module and the child ended well.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    ASSERT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    const std::string warning = "could not be written; dumps that fail are skipped";
    const size_t first = result.err.find(warning);
    EXPECT_NE(first, std::string::npos) << result.err;
    // Said once, not for every dump.
    EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << result.err;
    // No cut-off file stays behind.
    const fs::path dumps = dir / "shader" / "dumps";
    for (const char* name : {"fs_0x0000000000abcdef_3.bin", "fs_0x0000000000abcdef_3.spv"}) {
        EXPECT_FALSE(fs::exists(dumps / name)) << name;
    }
}

} // namespace
