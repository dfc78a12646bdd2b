// The FSR 4 provider package check and loader: the real built provider, and a
// stand-in provider in a package of its own whose loads are counted.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "../compute_runner.h"
#include "fsr4vk/fake_package.h"
#include "fsr4vk/fake_provider.h"
#include "renderer_vulkan/device_test_support.h"
#include "support/scoped_env.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_frame.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_package.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_post.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_provider.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

namespace Vulkan {
namespace {

namespace fs = std::filesystem;
using Fsr4VkTest::FakePackage;

// The package that the build places under QM_BUILD_DIR. With the variable unset the path is empty,
// and the tests that need the real provider fail at their first checks instead of being skipped.
fs::path BuiltPackage() {
    const char* build = std::getenv("QM_BUILD_DIR");
    return build != nullptr ? fs::path{build} / "bin" / "fsr4vk" : fs::path{};
}

// Changes one byte in place and keeps the file's size, so only the digest can tell. XOR with a
// non-zero value always yields a different byte. The offset must lie inside the file: past the end
// the read fails and nothing is written. The seekp between read and write is needed anyway, since
// a file stream must be repositioned when it turns from reading to writing.
void FlipByte(const fs::path& file, std::streamoff at) {
    std::fstream stream{file, std::ios::in | std::ios::out | std::ios::binary};
    stream.seekg(at);
    char c = 0;
    stream.read(&c, 1);
    stream.seekp(at);
    c = static_cast<char>(c ^ 0x5A);
    stream.write(&c, 1);
}

TEST(Fsr4VkPackage, BuiltProviderIsVerifiedAndOffersFsr411) {
    const fs::path folder = BuiltPackage();
    // A passing check also hands back the library already open, not just a verdict.
    const Fsr4VkPackage::CheckResult checked =
        Fsr4VkPackage::Check(folder, Fsr4VkPackage::BuiltTable());
    ASSERT_TRUE(checked.ok) << checked.reason;
    EXPECT_TRUE(checked.library.IsOpen());
    // Asserted before the rows are indexed. The library is the first row and the licence texts are
    // checked like it.
    ASSERT_EQ(Fsr4VkPackage::BuiltTable().size(), 4u);
    EXPECT_STREQ(Fsr4VkPackage::BuiltTable()[0].name, "libneuralsr-provider.so");
    EXPECT_STREQ(Fsr4VkPackage::BuiltTable()[1].name, "LICENSES/GPL-3.0.txt");

    Fsr4VkProvider provider;
    ASSERT_TRUE(provider.Load(folder, Fsr4VkPackage::BuiltTable())) << provider.Problem();
    std::string name;
    // The name comes back just as the provider spells it, leading blank included.
    EXPECT_EQ(provider.QueryVersion(&name), 0u);
    EXPECT_EQ(name, " 4.1.1 VK INT8");
    // Without a device the provider refuses the context.
    EXPECT_FALSE(provider.CreateContext(1920, 1080, false, {}));
    EXPECT_EQ(provider.Problem(), "context creation failed: invalid parameter (6); the provider "
                                  "may lack FSR 4.1.1 or a device feature");
    EXPECT_TRUE(provider.Failed());
}

// Runs the start-up check against the real package. Stdout is what the user sees and must stay
// empty; the confirmation goes to the log on stderr.
TEST(Fsr4VkPackage, StartUpReportsTheVerifiedPackageAndTheProvidersAnswer) {
    const QmTest::ScopedEnv dir{"QM_FSR4VK_DIR", BuiltPackage().c_str()};
    const QmTest::ScopedEnv on{"QM_FSR4VK", nullptr};
    EXPECT_TRUE(Fsr4Vk::FilesPresent());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Fsr4VkStartup startup = Fsr4Vk::CheckAtStartup();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(startup.files);
    EXPECT_EQ(startup.answer, "");
    EXPECT_NE(startup.provider, nullptr);
    // Nothing for the user to do: a log line at Info only.
    EXPECT_EQ(out, "");
    const std::string line =
        "fsr4vk: package " + (BuiltPackage() / "libneuralsr-provider.so").string() + " verified\n";
    // Compares two truths rather than demanding the line: it must be there exactly when Info
    // messages are logged, so the test holds at any log level.
    EXPECT_EQ(err.find(line) != std::string::npos,
              Common::Log::ShouldLog(Common::Log::Level::Info))
        << err;
}

// The folder named here holds the real package, so the negative answers can come only from the
// switch.
TEST(Fsr4VkPackage, SwitchedOffWithoutLookingAtTheFolder) {
    const QmTest::ScopedEnv dir{"QM_FSR4VK_DIR", BuiltPackage().c_str()};
    const QmTest::ScopedEnv off{"QM_FSR4VK", "0"};
    EXPECT_FALSE(Fsr4Vk::FilesPresent());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Fsr4Vk::CheckAtStartup().files);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The second Load succeeds without opening the library again; the count of 1 is the byte that its
// single load appended.
TEST(Fsr4VkPackage, StandInPackageLoadsOnce) {
    FakePackage package;
    EXPECT_EQ(package.Loads(), 0u);
    Fsr4VkProvider provider;
    ASSERT_TRUE(provider.Load(package.folder, FakeProviderTable())) << provider.Problem();
    EXPECT_TRUE(provider.Load(package.folder, FakeProviderTable()));
    EXPECT_EQ(package.Loads(), 1u);
    std::string name;
    EXPECT_EQ(provider.QueryVersion(&name), 0u);
    EXPECT_EQ(name, "  4.1.1 fake");
}

struct RefusalCase {
    const char* name;
    void (*spoil)(FakePackage& package);
    const char* reason;
};

class Fsr4VkRefusal : public testing::TestWithParam<RefusalCase> {};

// Check and Load must both refuse the package. The load count of 0 is the real point: a library
// that fails the check must not be opened at all, because opening it already runs its code.
TEST_P(Fsr4VkRefusal, IsRefusedWithItsReasonAndNeverLoaded) {
    const RefusalCase& c = GetParam();
    FakePackage package;
    c.spoil(package);
    EXPECT_FALSE(Fsr4VkPackage::Check(package.folder, FakeProviderTable()).ok);
    Fsr4VkProvider provider;
    EXPECT_FALSE(provider.Load(package.folder, FakeProviderTable()));
    if (c.reason != nullptr) {
        EXPECT_EQ(provider.Problem(), std::string{"package refused: "} + c.reason);
    } else {
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(provider.Problem().rfind("package refused: ", 0), 0u) << provider.Problem();
    }
    EXPECT_TRUE(provider.Failed());
    EXPECT_EQ(package.Loads(), 0u);
}

// Most cases leave the bytes intact and change only where a file lives or who may write to it, so
// the digests alone would accept them.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fsr4VkRefusal,
    testing::Values(
        RefusalCase{"changed_byte",
                    [](FakePackage& p) { FlipByte(p.Library(), fs::file_size(p.Library()) / 2); },
                    "libneuralsr-provider.so does not match its SHA-256"},
        RefusalCase{
            "truncated",
            [](FakePackage& p) { fs::resize_file(p.Library(), fs::file_size(p.Library()) - 1); },
            nullptr},
        RefusalCase{"licence_missing",
                    [](FakePackage& p) { fs::remove(p.folder / "LICENSES" / "Zstandard-BSD.txt"); },
                    "LICENSES/Zstandard-BSD.txt is missing"},
        RefusalCase{"licence_changed",
                    [](FakePackage& p) {
                        // The size stays the same, so the refusal has to come from the digest.
                        FlipByte(p.folder / "LICENSES" / "AMD-FidelityFX-SDK-MIT.md", 3);
                    },
                    "LICENSES/AMD-FidelityFX-SDK-MIT.md does not match its SHA-256"},
        RefusalCase{"symlinked_folder",
                    [](FakePackage& p) {
                        // The link takes the folder's old name, so each path still leads to the
                        // right bytes; only the link itself is wrong.
                        fs::rename(p.folder, p.root / "real");
                        fs::create_directory_symlink(p.root / "real", p.folder);
                    },
                    nullptr},
        RefusalCase{"symlinked_library",
                    [](FakePackage& p) {
                        // The same for a single file: its target is the genuine library, moved out
                        // of the folder.
                        fs::rename(p.Library(), p.root / "library.so");
                        fs::create_symlink(p.root / "library.so", p.Library());
                    },
                    "libneuralsr-provider.so is a symbolic link"},
        RefusalCase{"world_writable_library",
                    [](FakePackage& p) {
                        // Adds one permission bit and leaves the others, so nothing but that bit
                        // can cause the refusal.
                        fs::permissions(p.Library(), fs::perms::others_write,
                                        fs::perm_options::add);
                    },
                    "libneuralsr-provider.so is world-writable"},
        RefusalCase{"world_writable_folder",
                    [](FakePackage& p) {
                        fs::permissions(p.folder, fs::perms::others_write, fs::perm_options::add);
                    },
                    nullptr}),
    [](const auto& info) { return std::string{info.param.name}; });

// The reasons that name the folder or a size are built here, where the paths are known.
TEST(Fsr4VkRefusalText, NamesFolderAndSize) {
    {
        // Each block makes its own package, because each one spoils it. A truncated file also has
        // the wrong digest; the expected text shows that the size is reported first.
        FakePackage package;
        const auto size = fs::file_size(package.Library());
        fs::resize_file(package.Library(), size - 1);
        const auto checked = Fsr4VkPackage::Check(package.folder, FakeProviderTable());
        EXPECT_EQ(checked.reason, "libneuralsr-provider.so has " + std::to_string(size - 1) +
                                      " bytes, expected " + std::to_string(size));
    }
    {
        FakePackage package;
        // The message must name the path that was asked for, which is now the link, not the folder
        // it leads to.
        fs::rename(package.folder, package.root / "real");
        fs::create_directory_symlink(package.root / "real", package.folder);
        EXPECT_EQ(Fsr4VkPackage::Check(package.folder, FakeProviderTable()).reason,
                  "folder " + package.folder.string() + " is a symbolic link");
    }
    {
        FakePackage package;
        fs::permissions(package.folder, fs::perms::others_write, fs::perm_options::add);
        EXPECT_EQ(Fsr4VkPackage::Check(package.folder, FakeProviderTable()).reason,
                  "folder " + package.folder.string() + " is world-writable");
    }
}

/// The SHA-256 of a file by the system's sha256sum.
std::string Sha256Sum(const fs::path& file) {
    // The path is put in single quotes, so it may contain blanks but no single quote.
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char digest[65]{};
    // The digest is the first thing sha256sum prints, 64 hexadecimal digits; the file name after
    // it is not read.
    const size_t got = pipe != nullptr ? std::fread(digest, 1, 64, pipe) : 0;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    // Anything shorter, such as the empty output for a file that cannot be read, becomes an empty
    // string, which no digest equals.
    return got == 64 ? std::string{digest, 64} : std::string{};
}

// A package that passes its check but whose library is no provider: the
// table is made here from the files as they are.
TEST(Fsr4VkLoad, VerifiedFilesThatAreNoProviderAreReported) {
    // A null replacement stands for the math library. A null problem_end means that the message
    // goes on with the dynamic loader's own text, so only its beginning can be compared.
    const struct {
        const char* replacement;
        const char* problem_end;
    } cases[] = {
        {"LICENSES/GPL-3.0.txt", nullptr},  // not a shared library at all
        {nullptr, " is not an FFX API provider"},
    };
    for (const auto& c : cases) {
        FakePackage package;
        fs::remove(package.Library());
        if (c.replacement != nullptr) {
            fs::copy_file(package.folder / c.replacement, package.Library());
        } else {
            // A real shared library without the five exports: libc's math library.
            void* handle = ::dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
            // RTLD_NOLOAD yields a handle only if the math library is already in the process.
            // dladdr on one of its functions then gives the path it was loaded from, so no system
            // directory is assumed.
            Dl_info info{};
            ASSERT_NE(handle, nullptr);
            ASSERT_NE(::dladdr(::dlsym(handle, "cos"), &info), 0);
            ::dlclose(handle);
            // The path text belongs to the loaded library, and it stays valid after dlclose
            // because that only drops the extra reference taken above. canonical follows links to
            // the actual file.
            fs::copy_file(fs::canonical(info.dli_fname), package.Library());
        }
        // A copy takes over the mode of its source; a fixed owner-only mode keeps the permission
        // check from deciding the outcome.
        fs::permissions(package.Library(), fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);
        // All digests are gathered before the first c_str() is taken: a growing vector moves its
        // strings, and pointers taken earlier could dangle. After that the vector is left alone
        // for as long as the rows are used.
        std::vector<std::string> digests;
        std::vector<Fsr4VkPackage::Row> rows;
        for (const Fsr4VkPackage::Row& row : FakeProviderTable()) {
            digests.push_back(Sha256Sum(package.folder / row.name));
        }
        size_t i = 0;
        for (const Fsr4VkPackage::Row& row : FakeProviderTable()) {
            rows.push_back(
                {row.name, fs::file_size(package.folder / row.name), digests[i++].c_str()});
        }
        // The package has to pass here, otherwise the failure below would only repeat the refusal
        // tests instead of reaching the loading step.
        ASSERT_TRUE(Fsr4VkPackage::Check(package.folder, rows).ok);
        Fsr4VkProvider provider;
        EXPECT_FALSE(provider.Load(package.folder, rows));
        EXPECT_TRUE(provider.Failed());
        const std::string& problem = provider.Problem();
        if (c.problem_end != nullptr) {
            EXPECT_EQ(problem, package.Library().string() + c.problem_end);
        } else {
            EXPECT_EQ(problem.rfind("cannot load " + package.Library().string() + " (", 0), 0u)
                << problem;
        }
        EXPECT_FALSE(provider.CreateContext(1920, 1080, false, {}));
        EXPECT_EQ(package.Loads(), 0u);
    }
}

// Invented but distinct values, so that a mix-up between two fields is noticed. The handles are
// only recorded and compared. The address of this very function serves as a non-null
// vkGetDeviceProcAddr and must not be called as one.
Fsr4VkDeviceFacts FakeFacts() {
    Fsr4VkDeviceFacts facts;
    facts.device = reinterpret_cast<VkDevice>(std::uintptr_t{0x1000});
    facts.physical_device = reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x2000});
    facts.get_device_proc_addr = reinterpret_cast<PFN_vkGetDeviceProcAddr>(&FakeFacts);
    facts.robust_buffer_access = true;
    facts.queue_family_index = 2;
    return facts;
}

class Fsr4VkStandIn : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(provider.Load(package.folder, FakeProviderTable())) << provider.Problem();
        // Only after Load, so that it reaches the library the provider is using. The record is
        // then reset, so nothing left from loading or from an earlier test counts.
        state = package.State();
        ASSERT_NE(state, nullptr);
        *state = FakeProviderState{};
    }

    // Declared before the provider and so destroyed after it: the files outlast the library loaded
    // from them.
    FakePackage package;
    Fsr4VkProvider provider;
    // Not owned; it points at the record inside the loaded library.
    FakeProviderState* state = nullptr;
};

TEST_F(Fsr4VkStandIn, ChainCarriesHostVersionAndDeviceCreationFacts) {
    ASSERT_TRUE(provider.CreateContext(1920, 1080, false, FakeFacts())) << provider.Problem();
    const Fsr4VkDeviceFacts facts = FakeFacts();
    // Asserted first, since the entries past the chain's length hold only zeros.
    ASSERT_EQ(state->chain_length, 5u);
    EXPECT_EQ(state->chain_types[0], 0x00010000u);
    EXPECT_EQ(state->chain_types[1], 5u);
    EXPECT_EQ(state->chain_types[2], 3u);
    EXPECT_EQ(state->chain_types[3], 0x46535234564B4150ull);
    EXPECT_EQ(state->chain_types[4], 0x4653523444455643ull);
    // 296 is 256 + 32 + 8. The test below passes true as the third argument and gets 41, which is
    // 32 + 8 + 1: two bits are common to both, and 256 gives way to 1.
    EXPECT_EQ(state->create_flags, 296u);
    // The largest render size equals the output size, so one context serves render sizes up to
    // full resolution.
    EXPECT_EQ(state->max_render[0], 1920u);
    EXPECT_EQ(state->max_render[1], 1080u);
    EXPECT_EQ(state->max_upscale[0], 1920u);
    EXPECT_EQ(state->max_upscale[1], 1080u);
    EXPECT_EQ(state->version_id, 0xF5A5CA1E01001001ull);
    EXPECT_EQ(state->device, facts.device);
    EXPECT_EQ(state->physical_device, facts.physical_device);
    EXPECT_EQ(state->get_device_proc_addr, facts.get_device_proc_addr);
    EXPECT_EQ(state->vkap_api, 0x00403000u);
    EXPECT_EQ(state->devc_flags, 1u);
    EXPECT_EQ(state->devc_api, 0x00403000u);
    // The family from FakeFacts; 0, the record's default, would mean that it was never passed on.
    EXPECT_EQ(state->devc_queue_family, 2u);
}

// With the device query answered by 0 the context is still created, only with one link fewer in
// the chain.
TEST_F(Fsr4VkStandIn, NoDeviceFactsForAProviderThatDoesNotAskForThem) {
    state->device_query_answer = 0;
    ASSERT_TRUE(provider.CreateContext(1920, 1080, true, FakeFacts()));
    EXPECT_EQ(state->chain_length, 4u);
    EXPECT_EQ(state->create_flags, 41u);
}

struct SizeCase {
    u32 width;
    u32 height;
    bool accepted;
};

class Fsr4VkOutputSize : public Fsr4VkStandIn, public testing::WithParamInterface<SizeCase> {};

// Both ends of the range are allowed. A size outside it is refused before the provider is asked,
// which the count of 0 contexts shows, and the provider then counts as failed.
TEST_P(Fsr4VkOutputSize, RangeIsThatOfTheProvider) {
    const SizeCase& c = GetParam();
    testing::internal::CaptureStdout();
    EXPECT_EQ(provider.CreateContext(c.width, c.height, false, FakeFacts()), c.accepted);
    const std::string out = testing::internal::GetCapturedStdout();
    // One odd side is enough: 1921 x 1080 has a last bit of 1 in its width and prints the notice,
    // 3840 x 2160 prints nothing. The notice does not stop the context from being made.
    const bool odd = (c.width & 1) != 0 || (c.height & 1) != 0;
    if (c.accepted) {
        EXPECT_EQ(state->contexts_created, 1u);
        EXPECT_EQ(out, odd ? "Upscaler: fsr4vk leaves the last row or column of an odd output "
                             "size unwritten (a known 4.1.1 limitation)\n"
                           : "");
    } else {
        EXPECT_EQ(state->contexts_created, 0u);
        EXPECT_EQ(provider.Problem(), "output size " + std::to_string(c.width) + "x" +
                                          std::to_string(c.height) +
                                          " is outside 64x64 to 3840x2160");
        EXPECT_TRUE(provider.Failed());
    }
}

// The refused sizes each break a single limit by one pixel, and the two even accepted ones sit
// exactly on the limits.
INSTANTIATE_TEST_SUITE_P(Cases, Fsr4VkOutputSize,
                         testing::Values(SizeCase{63, 64, false}, SizeCase{3841, 2160, false},
                                         SizeCase{3840, 2161, false}, SizeCase{64, 64, true},
                                         SizeCase{3840, 2160, true}, SizeCase{1921, 1080, true}));

// Selecting a preset succeeds either way. Without the capability nothing is sent to the provider
// and the user is told once; with it the provider is configured.
TEST_F(Fsr4VkStandIn, PresetsForcedWhenOfferedElseChosenByScale) {
    ASSERT_TRUE(provider.CreateContext(1920, 1080, false, FakeFacts()));
    // Without capabilities: one line per change of preset.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(provider.SelectPreset(1));
    EXPECT_TRUE(provider.SelectPreset(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Upscaler: fsr4vk cannot force the quality model; it picks the model by scale\n");
    EXPECT_EQ(provider.Description(),
              "FSR 4.1.1 fake, automatic (by scale) model, output 1920x1080");
    // Still the record's default, so no configure call has set a preset.
    EXPECT_EQ(state->configured_preset, 0xFFFFFFFFu);

    provider.DestroyContext();
    // Set between the two contexts, so the second one is created with the new capabilities in
    // place.
    state->capability_mask = 1u << 5;
    ASSERT_TRUE(provider.CreateContext(1920, 1080, false, FakeFacts()));
    EXPECT_TRUE(provider.SelectPreset(4));
    // The program's preset 4 reaches the provider as 5, the same number as the bit set in the mask
    // above.
    EXPECT_EQ(state->configured_preset, 5u);
    EXPECT_EQ(provider.Description(), "FSR 4.1.1 fake, ultra performance model, output 1920x1080");
    // Only the first context has been destroyed; the second is still alive here.
    EXPECT_EQ(state->contexts_destroyed, 1u);
}

// Device creation with a provider beside the program: the instance asks it
// to prepare the device. On lavapipe, which has no descriptor buffers, the
// built provider refuses once, the device is made from the instance's own
// plan, and the problem text names the first requirement the device does
// not meet, in the program's own order ("Vulkan (fsr4vk): GPU/driver lacks
// ..."); the one line carries that text, not the provider's long list. A
// package that fails the built table's check (the stand-in's) is never asked.
TEST(Fsr4VkDevicePreparation, RefusalIsPrintedOnceAndBecomesTheProblem) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // Used only for its folder; nothing in this test loads its library.
    FakePackage stand_in;
    const struct {
        fs::path folder;
        bool refuses;
    } cases[] = {{BuiltPackage(), true}, {stand_in.folder, false}};
    for (const auto& c : cases) {
        // The folder must be set before the instance is made, since the provider is consulted
        // during device creation. Both variables are restored at the end of each turn.
        const QmTest::ScopedEnv dir{"QM_FSR4VK_DIR", c.folder.c_str()};
        const QmTest::ScopedEnv on{"QM_FSR4VK", nullptr};
        testing::internal::CaptureStdout();
        std::unique_ptr<DeviceTest::TestInstance> made = std::make_unique<DeviceTest::TestInstance>();
        const std::string out = testing::internal::GetCapturedStdout();
        const Instance& instance = *made->instance;
        // A refusal must not cost the program its device.
        ASSERT_TRUE(instance.HasDevice()) << out;
        const std::string refusal = "Upscaler: FSR 4.1.1 unavailable: Vulkan (fsr4vk): ";
        const size_t first = out.find(refusal);
        if (!c.refuses) {
            EXPECT_EQ(first, std::string::npos) << out;
            continue;
        }
        ASSERT_NE(first, std::string::npos) << out;
        // Searching again from one character past the first hit finds a second copy, if there is
        // one.
        EXPECT_EQ(out.find(refusal, first + 1), std::string::npos) << "printed twice:\n" << out;
        // The marker of the provider's own error text, which must not reach the user.
        EXPECT_EQ(out.find("FSR4VK_ERROR"), std::string::npos) << out;
        EXPECT_FALSE(instance.Flags().fsr4vk_usable);
        EXPECT_EQ(instance.Upscaler().fsr4vk_status, FSR_FEATURE_MISSING);
        const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        // Works out the missing requirement separately, from the same physical device, so the
        // expected text follows the machine the test runs on instead of being fixed.
        const std::optional<std::string> lacks = Fsr411VulkanRequirement(
            static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice()),
            d.vkGetPhysicalDeviceProperties, d.vkEnumerateDeviceExtensionProperties,
            d.vkGetPhysicalDeviceFeatures2);
        ASSERT_TRUE(lacks.has_value()) << "the provider refused a device that meets its needs";
        const std::string& problem = instance.Upscaler().fsr4vk_problem;
        EXPECT_EQ(problem, "Vulkan (fsr4vk): GPU/driver lacks " + *lacks);
        // The line carries the same text as the settings' problem.
        EXPECT_NE(out.find("Upscaler: FSR 4.1.1 unavailable: " + problem +
                           "; previous method remains active\n"),
                  std::string::npos)
            << out;
    }
}

// The whole record through the loader on the test device, with the stand-in.
class Fsr4VkRecord : public DeviceTest::DeviceFixture {};

// Drives the loader from a frame to the bytes of the provider's dispatch, then repeats it past the
// limit of dispatches in flight, and last tries output sizes that are out of range.
TEST_F(Fsr4VkRecord, DispatchesPreparedInputsAndRefusesOutputSizes) {
    FakePackage package;
    const QmTest::ScopedEnv dir{"QM_FSR4VK_DIR", package.folder.c_str()};
    ComputeTest::ComputeRunner runner{*instance};
    const auto image = [&](vk::Format format, u32 w, u32 h, vk::ImageUsageFlags usage) {
        ComputeTest::ImageShape shape;
        shape.format = format;
        // RGBA16F takes 8 bytes a texel; the three other formats used below all take 4.
        shape.texel_bytes = format == vk::Format::eR16G16B16A16Sfloat ? 8 : 4;
        shape.extent = vk::Extent3D{w, h, 1};
        shape.usage = usage;
        return std::make_unique<ComputeTest::DeviceImage>(*instance, runner, shape);
    };
    const auto sampled = vk::ImageUsageFlagBits::eSampled;
    auto color = image(vk::Format::eR8G8B8A8Srgb, 64, 64, sampled);
    auto depth = image(vk::Format::eR32Sfloat, 64, 64, sampled);
    auto motion = image(vk::Format::eR16G16Sfloat, 64, 64, sampled);
    auto output =
        image(vk::Format::eR16G16B16A16Sfloat, 128, 128, vk::ImageUsageFlagBits::eStorage);
    // Size and view come from the image itself, but the format is given by the caller, since the
    // frame may state a different one.
    const auto as_image = [](ComputeTest::DeviceImage& i, VkFormat format) {
        const vk::Extent3D e = i.LevelExtent(0);
        return Fsr4Image{static_cast<VkImage>(i.Handle()),
                         static_cast<VkImageView>(i.View(vk::ImageViewType::e2D)), e.width,
                         e.height, format, VK_IMAGE_ASPECT_COLOR_BIT};
    };

    Scheduler scheduler{*instance};
    Fsr4Frame frame;
    frame.color = as_image(*color, VK_FORMAT_R8G8B8A8_SRGB);
    frame.depth = as_image(*depth, VK_FORMAT_R32_SFLOAT);
    // The format is left undefined on purpose or not, the dispatch must still describe the motion
    // image as RG16F, which is checked below.
    frame.motion = as_image(*motion, VK_FORMAT_UNDEFINED);
    frame.output = as_image(*output, VK_FORMAT_R16G16B16A16_SFLOAT);
    // Half the output size in each direction.
    frame.render_width = frame.render_height = 64;
    frame.preset = 1;
    frame.jitter[0] = 0.25f;
    frame.camera_far = 3000.0f;
    {
        // The loader lives in this block only; the Finish at its end lets the recorded work
        // complete before the destructor runs.
        Fsr4Vk fsr4{*instance, scheduler, FakeProviderTable()};
        frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(fsr4.Record(frame)) << (fsr4.Problem() ? fsr4.Problem() : "");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Upscaler: fsr4vk post patch not applied (not its device and "
                           "configuration)\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(fsr4.Problem(), nullptr);
        EXPECT_FALSE(fsr4.Fatal());
        FakeProviderState* const state = package.State();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->dispatches, 1u);
        EXPECT_EQ(state->devc_queue_family, instance->GetQueueFamilyIndex());
        EXPECT_EQ(state->device, static_cast<VkDevice>(instance->GetDevice()));
        // The provider makes its modules through the patch's vkCreateShaderModule.
        ASSERT_NE(state->get_device_proc_addr, nullptr);
        // Asks the function the provider was handed, as the provider would. The two sides have
        // different function pointer types, hence the casts.
        EXPECT_EQ(reinterpret_cast<void*>(
                      state->get_device_proc_addr(state->device, "vkCreateShaderModule")),
                  reinterpret_cast<void*>(&Fsr4VkPost::CreateProviderShaderModule));
        const unsigned char* d = state->last_dispatch;
        // memcpy reads a value from the raw bytes without alignment or aliasing trouble. The last
        // read, at 428, ends exactly at the record's 432 bytes.
        const auto u32_at = [d](size_t offset) {
            u32 v;
            std::memcpy(&v, d + offset, 4);
            return v;
        };
        const auto u64_at = [d](size_t offset) {
            u64 v;
            std::memcpy(&v, d + offset, 8);
            return v;
        };
        // The offsets follow a pattern: image entries start at 24 and are 48 bytes apart, so
        // colour is at 24, depth at 72, motion at 120 and the output, the seventh, at 24 + 6 * 48
        // = 312. An entry begins with the image handle; its description starts 8 bytes in, with
        // the format 4 bytes further.
        EXPECT_EQ(u64_at(0), 0x00010001u);
        EXPECT_EQ(u64_at(16), reinterpret_cast<u64>(frame.command_buffer));
        EXPECT_EQ(u32_at(24 + 8 + 4), 4u);     // colour: RGBA16F
        EXPECT_EQ(u32_at(72 + 8 + 4), 28u);    // depth: R32F
        EXPECT_EQ(u32_at(120 + 8 + 4), 18u);   // motion: RG16F
        EXPECT_EQ(u64_at(312), reinterpret_cast<u64>(frame.output.image));
        EXPECT_EQ(u32_at(312 + 8 + 28), 2u);   // output usage: unordered access
        EXPECT_EQ(u32_at(376), 64u);           // render size
        EXPECT_EQ(u32_at(388), 128u);          // upscale height
        EXPECT_EQ(u32_at(428), 2u);            // non-linear sRGB colour
        EXPECT_EQ(fsr4.Describe(), "FSR 4.1.1 fake, automatic (by scale) model, output 128x128");
        // At most eight dispatches in flight: later records wait for the
        // oldest (the ring) and go on in the command buffer they are handed.
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(fsr4.Record(frame)) << i;
            // True for i = 2, 5 and 8. After a flush the old command buffer is submitted, so the
            // frame has to take the scheduler's new one before the next record.
            if (i % 3 == 2) {
                scheduler.Flush();
                frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
            }
        }
        // The first record plus the ten of the loop, all through one context, as the output size
        // never changed.
        EXPECT_EQ(state->dispatches, 11u);
        EXPECT_EQ(state->contexts_created, 1u);
        scheduler.Finish();
    }
    for (const auto& [w, h] : {std::pair<u32, u32>{63, 64}, std::pair<u32, u32>{3841, 2160}}) {
        // A new loader for each size, because a refused size is final for the one that met it.
        Fsr4Vk fsr4{*instance, scheduler, FakeProviderTable()};
        Fsr4Frame small = frame;
        // Only the stated size changes; the image stays 128 x 128, which is harmless as the
        // refusal comes before any dispatch.
        small.output.width = w;
        small.output.height = h;
        small.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
        EXPECT_FALSE(fsr4.Record(small));
        // Asserted because building a std::string from a null pointer is undefined.
        ASSERT_NE(fsr4.Problem(), nullptr);
        EXPECT_EQ(std::string{fsr4.Problem()}, "output size " + std::to_string(w) + "x" +
                                                   std::to_string(h) +
                                                   " is outside 64x64 to 3840x2160");
        EXPECT_TRUE(fsr4.Fatal());
        // A fatal problem sticks: the same frame is refused again.
        EXPECT_FALSE(fsr4.Record(small));
        scheduler.Finish();
    }
    // Several loaders were made from this package and each may open the library anew, so only a
    // lower bound is fixed.
    EXPECT_GE(package.Loads(), 1u);
}

// Runs the device tests named by the filter again under validation. The filter matches three
// Fsr4Input cases, one Fsr4InputSize test and one Fsr4VkRecord test, the 5 given beside it; adding
// a test to one of these suites changes that number.
TEST(Fsr4VkValidation, InputPassAndRecordAreClean) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The read-back of the input test copies from the general layout on purpose.
    DeviceTest::ExpectCleanValidationRun(
        "Cases/Fsr4Input.*:Fsr4InputSize.*:Fsr4VkRecord.*", 5, {},
        {"layout should be VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL instead of GENERAL"});
}

} // namespace
} // namespace Vulkan
