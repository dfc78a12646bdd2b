// The DLSS bridge loader over the fake bridge (a shared library of the test
// tree, loaded by the real loader from a folder of its own), with the Vulkan
// queries answered by fake dispatcher entries; and the program that brings
// the device up, with the fake beside it, on the installed driver.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/upscaling/dlss/dlss_bridge.h"
#include "gpu/upscaling/dlss/vk_dlss.h"
#include "platform/dynamic_library.h"
#include "renderer_vulkan/fake_entry.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "upscaling/fake_dlss_bridge.h"

namespace Vulkan {
namespace {

namespace fs = std::filesystem;
using FakeDlss::Slot;

// Vulkan entry points are plain function pointers with no room for a context argument, so what the
// fakes answer has to live in globals. DlssTest::SetUp refills them for each test, so a change
// made in one test does not leak into the next.
std::vector<VkExtensionProperties> offered_instance;
std::vector<VkExtensionProperties> offered_device;
// The fixture's default lets bring-up get past the vendor check; the "vendor" failure case swaps
// in another ID to be refused there.
u32 reported_vendor = 0x10DE;

// Zero-initialising the struct and copying at most one byte less than the array keeps the name
// terminated; a longer name would be cut off.
VkExtensionProperties Extension(const char* name, u32 spec) {
    VkExtensionProperties e{};
    std::strncpy(e.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE - 1);
    e.specVersion = spec;
    return e;
}

// Follows Vulkan's two-call enumeration: a null output pointer asks for the total, and a second
// call fills the caller's array. On input of the second call *count is the capacity, on return the
// number written.
VkResult Enumerate(const std::vector<VkExtensionProperties>& list, u32* count,
                   VkExtensionProperties* out) {
    if (out == nullptr) {
        *count = static_cast<u32>(list.size());
        return VK_SUCCESS;
    }
    // With two extensions offered and a capacity of 1, n is 1: one record is copied, *count
    // becomes 1 and the result is VK_INCOMPLETE. A capacity of 5 gives n = 2 and VK_SUCCESS.
    const u32 n = std::min<u32>(*count, static_cast<u32>(list.size()));
    std::copy_n(list.begin(), n, out);
    *count = n;
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// The layer name is ignored, so a query for a particular layer would get the same list as a query
// without one.
VKAPI_ATTR VkResult VKAPI_CALL EnumerateInstance(const char*, u32* count,
                                                 VkExtensionProperties* out) {
    return Enumerate(offered_instance, count, out);
}
VKAPI_ATTR VkResult VKAPI_CALL EnumerateDevice(VkPhysicalDevice, const char*, u32* count,
                                               VkExtensionProperties* out) {
    return Enumerate(offered_device, count, out);
}
// Everything except the vendor ID is zeroed, so code under test that starts to depend on another
// property, such as the API version, needs it set here.
VKAPI_ATTR void VKAPI_CALL DeviceProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* out) {
    *out = {};
    out->vendorID = reported_vendor;
}

// The handles are made-up non-null numbers that point at nothing. They may be passed along and
// compared, but a real Vulkan call on them would crash, so each Vulkan function the loader reaches
// in these tests needs a fake entry.
const vk::Instance FAKE_INSTANCE{reinterpret_cast<VkInstance>(uintptr_t{0x1100})};
const vk::PhysicalDevice FAKE_GPU{reinterpret_cast<VkPhysicalDevice>(uintptr_t{0x2200})};
const vk::Device FAKE_DEVICE{reinterpret_cast<VkDevice>(uintptr_t{0x3300})};
const vk::CommandBuffer FAKE_CMD{reinterpret_cast<VkCommandBuffer>(uintptr_t{0x4400})};

/// Sets or clears an environment variable for the scope of the object.
using QmTest::ScopedEnv;

// The test holds its own handle to the same bridge file that Dlss::Load opens. Both share one
// loaded image, so settings written through control steer the loader's calls, and the counters
// there record them.
class DlssTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The spec versions matter as much as the names: the extension tests require versions
        // equal to, below and above these to see which are accepted.
        offered_instance = {Extension("VK_KHR_surface", 25),
                            Extension("VK_KHR_get_physical_device_properties2", 2)};
        offered_device = {Extension("VK_KHR_push_descriptor", 2),
                          Extension("VK_NVX_binary_import", 1),
                          Extension("VK_NVX_image_view_handle", 2)};
        reported_vendor = 0x10DE;
        // A copy of its own per test: a separately loaded fake with fresh state.
        fs::copy_file(std::getenv("QM_FAKE_DLSS_BRIDGE"), dir / QM_DLSS_BRIDGE_FILE);
        // An empty file is enough, because the loader tests need the runtime to be present beside
        // the bridge and the fake does the answering.
        QmTest::WriteFile(dir / QM_DLSS_RUNTIME_FILE, "");
        // Opened before any Load so that control can be arranged first. Keeping the handle also
        // leaves the bridge mapped after dlss is destroyed, which the tests that count Shutdown
        // calls after a reset rely on.
        library = Platform::DynamicLibrary::Open(dir / QM_DLSS_BRIDGE_FILE);
        ASSERT_TRUE(library);
        control = library.Get<FakeDlss::ControlFn>(FakeDlss::CONTROL_EXPORT)();
        ASSERT_NE(control, nullptr);
    }

    /// Loads from the test's folder; returns what loading printed.
    std::string Load() {
        ::testing::internal::CaptureStdout();
        // On a repeated call the new object is built before the assignment destroys the old one.
        // The old destructor can therefore still call the bridge after the new load, and those
        // calls land in the same counters.
        dlss = Dlss::Load(dir.path());
        return ::testing::internal::GetCapturedStdout();
    }

    /// Instance and device extensions, then initialisation, as device
    /// creation calls them; returns what was printed.
    std::string BringUp() {
        ::testing::internal::CaptureStdout();
        // The order is part of the contract: instance extensions are needed before an instance
        // exists, device extensions before a device does, and Initialize takes both finished
        // handles. A failure in one step must turn the later ones into no-ops.
        dlss->AppendInstanceExtensions(instance_list);
        dlss->AppendDeviceExtensions(FAKE_INSTANCE, FAKE_GPU, device_list);
        dlss->Initialize(FAKE_INSTANCE, FAKE_GPU, FAKE_DEVICE);
        return ::testing::internal::GetCapturedStdout();
    }

    // Overwrites the list from the start and sets count to match; records beyond count keep their
    // old contents. The array holds eight records, so names may have at most eight.
    void Require(VkExtensionProperties (&list)[8], u32& count,
                 std::initializer_list<VkExtensionProperties> names) {
        count = 0;
        for (const VkExtensionProperties& e : names) {
            list[count++] = e;
        }
    }

    // Members are destroyed in reverse order, so the declaration order matters: dlss goes before
    // library, which keeps the bridge loaded while the destructor calls into it, and the folder
    // goes last.
    QmTest::TempDir dir;
    Platform::DynamicLibrary library;
    FakeDlss::Control* control = nullptr;
    std::unique_ptr<Dlss> dlss;
    std::vector<const char*> instance_list;
    std::vector<const char*> device_list;
    // Clears the variable for the whole test, so a setting in the developer's shell cannot switch
    // DLSS off here. Tests that need a value put their own ScopedEnv on top.
    ScopedEnv no_switch{"QM_DLSS", nullptr};
    ScopedEnv no_user{"QM_GPU_USER_DIR", nullptr};
    // The three fake entries are members, so they are in place before SetUp and the test body run.
    FakeEntry<&vk::DispatchLoaderDynamic::vkEnumerateInstanceExtensionProperties,
              PFN_vkEnumerateInstanceExtensionProperties>
        instance_entry{&EnumerateInstance};
    FakeEntry<&vk::DispatchLoaderDynamic::vkEnumerateDeviceExtensionProperties,
              PFN_vkEnumerateDeviceExtensionProperties>
        device_entry{&EnumerateDevice};
    FakeEntry<&vk::DispatchLoaderDynamic::vkGetPhysicalDeviceProperties,
              PFN_vkGetPhysicalDeviceProperties>
        properties_entry{&DeviceProperties};
};

// Pins the steps of the scale-to-quality table from both sides where it matters: 2.9 gives 4 but
// 2.89 gives 3, and 1.02 gives 1 but 1.01 gives 0. Scales at or below 1 and NaN must also end at 0
// rather than at a high step.
TEST(DlssQuality, ForScale) {
    const struct {
        float scale;
        u32 quality;
    } cases[] = {{2.9f, 4},  {4.0f, 4},  {2.89f, 3}, {1.95f, 3},
                 {1.65f, 2}, {1.02f, 1}, {1.01f, 0}, {1.0f, 0},
                 {0.5f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Dlss::QualityForScale(c.scale), c.quality) << c.scale;
    }
}

TEST_F(DlssTest, SwitchAndFilesDecideWhetherThereIsAnObject) {
    // The first character decides: "00" and "0x" switch DLSS off just as "0" does, while an empty
    // value counts as on. Switching off yields no object and prints nothing.
    for (const char* off : {"0", "00", "0x"}) {
        const ScopedEnv setting{"QM_DLSS", off};
        EXPECT_EQ(Load(), "");
        EXPECT_EQ(dlss, nullptr) << off;
    }
    for (const char* on : {"", "1", "yes"}) {
        const ScopedEnv setting{"QM_DLSS", on};
        EXPECT_EQ(Load(), "");
        EXPECT_NE(dlss, nullptr) << '"' << on << '"';
    }
    // Both files have to be there. Without the runtime the result is the same silent null as with
    // the switch off, not an object that carries a reason.
    fs::remove(dir / QM_DLSS_RUNTIME_FILE);
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(dlss, nullptr);
}

TEST_F(DlssTest, AFolderNamedLikeTheBridgeCountsAsMissing) {
    QmTest::TempDir other;
    // A directory passes a bare existence check, so the loader has to ask for a regular file. If
    // it did not, opening the folder would fail and print the "missing or from another version"
    // line instead of staying silent.
    fs::create_directory(other / QM_DLSS_BRIDGE_FILE);
    QmTest::WriteFile(other / QM_DLSS_RUNTIME_FILE, "");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Dlss::Load(other.path()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(DlssTest, BridgeOfAnotherVersionOrNoBridgeIsReportedOnce) {
    const std::string line =
        "DLSS: unavailable (libqmport_dlss.so is missing or from another version)\n";
    // 0 and 3 lie on either side of the accepted versions 1 and 2. Unlike absent files, a refused
    // bridge still yields an object, so callers can read the reason from Problem().
    for (const u32 version : {0u, 3u}) {
        control->version = version;
        EXPECT_EQ(Load(), line) << version;
        ASSERT_NE(dlss, nullptr);
        EXPECT_FALSE(dlss->Available());
        EXPECT_EQ(dlss->Problem(), "libqmport_dlss.so is missing or from another version");
        // The reason was already printed by Load, so the whole bring-up sequence on an unavailable
        // object stays quiet.
        EXPECT_EQ(BringUp(), "");
    }
    control->version = 2;
    // The version is right this time but the bridge hands out no function table, which must be
    // caught before the table is used. The zero Configure count covers the earlier loads in this
    // test as well, since the counters are shared.
    control->null_table = true;
    EXPECT_EQ(Load(), line);
    EXPECT_EQ(control->calls[Slot::Configure], 0u);

    // A file that is no library at all.
    QmTest::TempDir other;
    QmTest::WriteFile(other / QM_DLSS_BRIDGE_FILE, "not a library");
    QmTest::WriteFile(other / QM_DLSS_RUNTIME_FILE, "");
    ::testing::internal::CaptureStdout();
    const auto broken = Dlss::Load(other.path());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->Available());
}

// The data folder is "dlss" under QM_GPU_USER_DIR when that is set, otherwise under the program
// folder. The loader creates it together with absent parents, which is why the second half uses a
// path two levels deep that does not exist yet.
TEST_F(DlssTest, ConfigureGetsTheFoldersAndMakesTheDataFolder) {
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(std::u16string{control->program_folder}, dir.path().u16string());
    EXPECT_EQ(std::u16string{control->data_folder}, (dir / "dlss").u16string());
    EXPECT_TRUE(fs::is_directory(dir / "dlss"));

    const fs::path user = dir / "user" / "deeper";
    const ScopedEnv setting{"QM_GPU_USER_DIR", user.c_str()};
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(std::u16string{control->data_folder}, (user / "dlss").u16string());
    EXPECT_TRUE(fs::is_directory(user / "dlss"));

    // The bridge's own messages.
    ::testing::internal::CaptureStdout();
    // log is the callback the loader handed over in Configure, called here as the bridge would.
    // Level 0 prints the text after the "DLSS: " prefix, and level 1 adds "warning: ".
    control->log(0, "hello");
    control->log(1, "careful");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DLSS: hello\nDLSS: warning: careful\n");
}

// Walks the start-up chain and breaks one link per case. Each row gives the exact output and the
// last bridge function that may have been reached, so a new step in the chain needs a row here.
TEST_F(DlssTest, EachFailureIsReportedOnceInItsStep) {
    Require(control->device_required, control->device_required_count,
            {Extension("VK_NVX_binary_import", 1)});
    // The arrange functions are captureless lambdas, as a plain function pointer requires; the
    // vendor case therefore changes the global instead of the control block.
    const struct {
        const char* what;
        void (*arrange)(FakeDlss::Control&);
        std::string printed;
        Slot last_call;
    } cases[] = {
        {"configure", [](FakeDlss::Control& c) { c.results[Slot::Configure] = 0; },
         "DLSS: unavailable (bridge configuration failed)\n", Slot::Configure},
        {"instance query", [](FakeDlss::Control& c) { c.results[Slot::InstanceExtensions] = 0; },
         "DLSS: unavailable (instance extension query failed)\n", Slot::InstanceExtensions},
        {"instance missing",
         [](FakeDlss::Control& c) {
             std::strcpy(c.instance_required[0].extensionName, "VK_KHR_not_there");
         },
         "DLSS: missing Vulkan extension VK_KHR_not_there\n"
         "DLSS: unavailable (required Vulkan instance extensions are missing)\n",
         Slot::InstanceExtensions},
        {"vendor", [](FakeDlss::Control&) { reported_vendor = 0x1002; },
         "DLSS: unavailable (not an NVIDIA GPU)\n", Slot::InstanceExtensions},
        {"device query", [](FakeDlss::Control& c) { c.results[Slot::DeviceExtensions] = 0; },
         "DLSS: unavailable (this GPU or driver does not support DLSS (GeForce RTX needed))\n",
         Slot::DeviceExtensions},
        {"device missing",
         [](FakeDlss::Control& c) { c.device_required[0].specVersion = 2; },
         "DLSS: missing Vulkan extension VK_NVX_binary_import\n"
         "DLSS: unavailable (required Vulkan device extensions are missing)\n",
         Slot::DeviceExtensions},
        {"initialize", [](FakeDlss::Control& c) { c.results[Slot::Initialize] = 0; },
         "DLSS: unavailable (NVIDIA NGX initialization failed (update the GPU driver))\n",
         Slot::Initialize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *control = FakeDlss::Defaults();
        Require(control->device_required, control->device_required_count,
                {Extension("VK_NVX_binary_import", 1)});
        reported_vendor = 0x10DE;
        c.arrange(*control);
        instance_list.clear();
        device_list.clear();
        // Output is gathered over loading and two bring-ups, so the comparison shows both that the
        // message appears, in whichever step, and that it is not repeated.
        std::string printed = Load();
        ASSERT_NE(dlss, nullptr);
        printed += BringUp();
        // Nothing more is said or asked once DLSS is off.
        printed += BringUp();
        dlss->Disable("later reason");
        EXPECT_EQ(printed, c.printed);
        EXPECT_FALSE(dlss->Available());
        EXPECT_EQ(dlss->FrameGenMaxCount(), 0u);
        // Relies on the slots being numbered in call order. For the vendor case it checks
        // everything from DeviceExtensions up to Initialize; for the initialize case the range is
        // empty.
        for (u32 slot = c.last_call + 1; slot <= Slot::Initialize; ++slot) {
            EXPECT_EQ(control->calls[slot], 0u) << slot;
        }
        // An unavailable object refuses by itself: the call returns false and the bridge's counter
        // stays at zero.
        EXPECT_FALSE(dlss->CreateFeature(FAKE_CMD, {}));
        EXPECT_EQ(control->calls[Slot::CreateFeature], 0u);
    }
}

TEST_F(DlssTest, DisableAfterDeviceFailureTellsTheCallersReason) {
    EXPECT_EQ(Load(), "");
    ::testing::internal::CaptureStdout();
    dlss->AppendInstanceExtensions(instance_list);
    dlss->AppendDeviceExtensions(FAKE_INSTANCE, FAKE_GPU, device_list);
    // Stands for device creation failing between the extension step and Initialize. DLSS was still
    // available at this point, so the caller's reason is the one printed and kept, and the later
    // Initialize must not reach the bridge.
    dlss->Disable("the Vulkan device failed");
    dlss->Initialize(FAKE_INSTANCE, FAKE_GPU, FAKE_DEVICE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "DLSS: unavailable (the Vulkan device failed)\n");
    EXPECT_EQ(dlss->Problem(), "the Vulkan device failed");
    EXPECT_EQ(control->calls[Slot::Initialize], 0u);
}

TEST_F(DlssTest, ExtensionsAreAddedOnceAndOlderSpecVersionsRefused) {
    // Covers three situations: surface needs exactly the offered version 25, the second extension
    // needs 1 where 2 is offered, and surface comes up again as a duplicate. Only the second is
    // new to instance_list, so the list grows from one entry to two.
    Require(control->instance_required, control->instance_required_count,
            {Extension("VK_KHR_surface", 25), Extension("VK_KHR_get_physical_device_properties2", 1),
             Extension("VK_KHR_surface", 1)});
    Require(control->device_required, control->device_required_count,
            {Extension("VK_NVX_binary_import", 1), Extension("VK_NVX_image_view_handle", 2),
             Extension("VK_NVX_binary_import", 1)});
    instance_list = {"VK_KHR_surface"};
    // A separate string with the same text has a different address, so this fails if duplicates
    // are found by comparing pointers instead of characters.
    const std::string own = "VK_NVX_image_view_handle";
    device_list = {own.c_str()};
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(), "DLSS: ready\n");
    ASSERT_EQ(instance_list.size(), 2u);
    EXPECT_STREQ(instance_list[1], "VK_KHR_get_physical_device_properties2");
    ASSERT_EQ(device_list.size(), 2u);
    EXPECT_STREQ(device_list[1], "VK_NVX_binary_import");

    // The driver offers spec version 2 of the view-handle extension only.
    Require(control->device_required, control->device_required_count,
            {Extension("VK_NVX_image_view_handle", 3)});
    instance_list.clear();
    device_list.clear();
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(), "DLSS: missing Vulkan extension VK_NVX_image_view_handle\n"
                         "DLSS: unavailable (required Vulkan device extensions are missing)\n");
    // A refused extension must not be left in the list, or device creation would ask the driver
    // for something it cannot provide.
    EXPECT_TRUE(device_list.empty());
}

TEST_F(DlssTest, VersionTwoIsReadyWithItsFrameGenerationMaximum) {
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(), "DLSS: ready\n");
    EXPECT_TRUE(dlss->Available());
    EXPECT_EQ(dlss->Problem(), "");
    EXPECT_EQ(dlss->FrameGenMaxCount(), 3u);
    EXPECT_EQ(control->initialized_device, static_cast<VkDevice>(FAKE_DEVICE));
    // A second start does not reach the bridge again.
    dlss->Initialize(FAKE_INSTANCE, FAKE_GPU, FAKE_DEVICE);
    // Read before the next Load, because the counters keep adding up across loads within one test.
    EXPECT_EQ(control->calls[Slot::Initialize], 1u);

    // A negative maximum from the bridge must become 0. Converted straight to unsigned, -2 would
    // turn into 4294967294 and frame generation would look available.
    control->frame_gen_max = -2;
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(), "DLSS: ready\n");
    EXPECT_EQ(dlss->FrameGenMaxCount(), 0u);
    EXPECT_FALSE(dlss->CreateFrameGen(FAKE_CMD, {1920, 1080, vk::Format::eR8G8B8A8Unorm, 960, 540}));
}

// Version 1 is accepted for upscaling alone. The frame generation functions must not be called at
// all on such a bridge, which the zero counters check even for the release.
TEST_F(DlssTest, VersionOneHasNoFrameGeneration) {
    control->version = 1;
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(),
              "DLSS: libqmport_dlss.so predates Frame Generation (rebuild the bridge with it)\n"
              "DLSS: ready\n");
    EXPECT_TRUE(dlss->Available());
    EXPECT_EQ(dlss->FrameGenMaxCount(), 0u);
    EXPECT_EQ(control->calls[Slot::FrameGenMaxCount], 0u);
    EXPECT_FALSE(dlss->CreateFrameGen(FAKE_CMD, {1920, 1080, vk::Format::eR8G8B8A8Unorm, 960, 540}));
    dlss->ReleaseFrameGen();
    EXPECT_EQ(control->calls[Slot::CreateFrameGen], 0u);
    EXPECT_EQ(control->calls[Slot::ReleaseFrameGen], 0u);
    // Upscaling works as with version 2.
    EXPECT_TRUE(dlss->CreateFeature(FAKE_CMD, {960, 540, 1920, 1080, 3, true}));
}

TEST_F(DlssTest, FeaturesAreRememberedAndShutDownRunsOnce) {
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(), "DLSS: ready\n");
    // Two descriptions match only if all fields agree; further down, flipping hdr_input alone is
    // enough for HasFeature to say no.
    const Dlss::FeatureDesc desc{960, 540, 1920, 1080, 3, true};
    EXPECT_FALSE(dlss->HasFeature(desc));
    EXPECT_FALSE(dlss->Evaluate(FAKE_CMD, {}));
    control->results[Slot::CreateFeature] = 0;
    EXPECT_FALSE(dlss->CreateFeature(FAKE_CMD, desc));
    EXPECT_FALSE(dlss->HasFeature(desc));
    // A failed feature creation is not fatal: nothing is remembered, but DLSS stays available and
    // the same description can be tried again, as the next lines do.
    EXPECT_TRUE(dlss->Available());
    control->results[Slot::CreateFeature] = 1;
    EXPECT_TRUE(dlss->CreateFeature(FAKE_CMD, desc));
    EXPECT_TRUE(dlss->HasFeature(desc));
    Dlss::FeatureDesc other = desc;
    other.hdr_input = false;
    EXPECT_FALSE(dlss->HasFeature(other));
    EXPECT_TRUE(dlss->Evaluate(FAKE_CMD, {}));
    control->results[Slot::Evaluate] = 0;
    EXPECT_FALSE(dlss->Evaluate(FAKE_CMD, {}));

    dlss->ReleaseFeature();
    EXPECT_FALSE(dlss->HasFeature(desc));
    // The release is passed to the bridge even when no feature is held, so the count is 2 and not
    // 1.
    dlss->ReleaseFeature();
    EXPECT_EQ(control->calls[Slot::ReleaseFeature], 2u);

    // Frame generation evaluates without consulting availability.
    const Dlss::FrameGenDesc fg{1920, 1080, vk::Format::eR8G8B8A8Unorm, 960, 540};
    EXPECT_TRUE(dlss->CreateFrameGen(FAKE_CMD, fg));
    EXPECT_TRUE(dlss->HasFrameGen(fg));

    dlss->Shutdown();
    dlss->Shutdown();
    EXPECT_EQ(control->calls[Slot::Shutdown], 1u);
    EXPECT_FALSE(dlss->Available());
    // Shutdown forgets the frame generation feature without calling the bridge's release for it,
    // so HasFrameGen is false while the release counter stays at 0.
    EXPECT_FALSE(dlss->HasFrameGen(fg));
    EXPECT_EQ(control->calls[Slot::ReleaseFrameGen], 0u);
    // The destructor also shuts down, so it has to notice the explicit Shutdown and leave the
    // count at 1. Reading control afterwards works because the fixture still holds the library
    // open.
    dlss.reset();
    EXPECT_EQ(control->calls[Slot::Shutdown], 1u);
}

// A failed Initialize may leave the bridge partly started, so the destructor must call Shutdown
// even though DLSS never became available.
TEST_F(DlssTest, FailedInitialisationStillShutsTheBridgeDown) {
    control->results[Slot::Initialize] = 0;
    EXPECT_EQ(Load(), "");
    BringUp();
    dlss.reset();
    EXPECT_EQ(control->calls[Slot::Shutdown], 1u);
}

// Hand-packed records: little-endian words at their offsets.
class Bytes {
public:
    explicit Bytes(size_t size) : bytes(size, 0) {}
    // memcpy writes at any offset regardless of alignment, in the byte order of the host. Bytes
    // that are not written stay 0, so the comparisons also demand zeros in every gap.
    void U32(size_t offset, u32 value) { std::memcpy(&bytes[offset], &value, 4); }
    void U64(size_t offset, u64 value) { std::memcpy(&bytes[offset], &value, 8); }
    void F32(size_t offset, float value) { std::memcpy(&bytes[offset], &value, 4); }
    // Packs one 48-byte image record: two 64-bit handles, the aspect with the rest of a
    // subresource range (first mip and layer 0, one of each), then format, width and height. The
    // next record can start right at offset 48.
    void Resource(size_t at, u64 image, u64 view, u32 aspect, u32 format, u32 width, u32 height) {
        U64(at, image);
        U64(at + 8, view);
        U32(at + 16, aspect);
        U32(at + 20, 0);
        U32(at + 24, 1);
        U32(at + 28, 0);
        U32(at + 32, 1);
        U32(at + 36, format);
        U32(at + 40, width);
        U32(at + 44, height);
    }
    std::vector<u8> bytes;
};

Dlss::Resource MakeResource(u64 image, u64 view, vk::Format format, bool depth, u32 w, u32 h) {
    return {vk::Image{reinterpret_cast<VkImage>(image)},
            vk::ImageView{reinterpret_cast<VkImageView>(view)}, format,
            depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor, w, h};
}

// The bridge is a separate binary, so the layout of these records is its interface. The expected
// bytes are written out by hand instead of through the project's structs, so that a reordered or
// resized field makes the test fail.
TEST_F(DlssTest, RecordsReachTheBridgeByteForByte) {
    EXPECT_EQ(Load(), "");
    EXPECT_EQ(BringUp(), "DLSS: ready\n");

    ASSERT_TRUE(dlss->CreateFeature(FAKE_CMD, {960, 540, 1920, 1080, 3, true}));
    // The words at 20 and 24 are not set and so must arrive as zero; the flag given as true lands
    // at 28 as a full 32-bit 1.
    Bytes feature{32};
    feature.U32(0, 960);
    feature.U32(4, 540);
    feature.U32(8, 1920);
    feature.U32(12, 1080);
    feature.U32(16, 3);
    feature.U32(28, 1);
    EXPECT_EQ(std::vector<u8>(control->feature_desc, control->feature_desc + 32), feature.bytes);

    Dlss::Frame frame;
    frame.color = MakeResource(0xA1, 0xB1, vk::Format::eR16G16B16A16Sfloat, false, 960, 540);
    frame.depth = MakeResource(0xA2, 0xB2, vk::Format::eD32Sfloat, true, 960, 540);
    frame.motion_vectors = MakeResource(0xA3, 0xB3, vk::Format::eR16G16Sfloat, false, 960, 540);
    frame.output = MakeResource(0xA4, 0xB4, vk::Format::eR16G16B16A16Sfloat, false, 1920, 1080);
    frame.jitter_x = 0.25f;
    frame.jitter_y = -0.125f;
    frame.reset = true;
    frame.frame_time_ms = 16.5f;
    frame.sharpness = 0.75f;
    ASSERT_TRUE(dlss->Evaluate(FAKE_CMD, frame));
    // Four image records take 4 * 48 = 192 bytes, followed by five 32-bit fields, which makes 212.
    // Formats appear as raw VkFormat numbers, for example 97 for R16G16B16A16_SFLOAT and 126 for
    // D32_SFLOAT.
    Bytes evaluated{212};
    evaluated.Resource(0, 0xA1, 0xB1, 1, 97, 960, 540);
    evaluated.Resource(48, 0xA2, 0xB2, 2, 126, 960, 540);
    evaluated.Resource(96, 0xA3, 0xB3, 1, 83, 960, 540);
    evaluated.Resource(144, 0xA4, 0xB4, 1, 97, 1920, 1080);
    evaluated.F32(192, 0.25f);
    evaluated.F32(196, -0.125f);
    evaluated.U32(200, 1);
    evaluated.F32(204, 16.5f);
    evaluated.F32(208, 0.75f);
    EXPECT_EQ(std::vector<u8>(control->frame, control->frame + 212), evaluated.bytes);

    ASSERT_TRUE(dlss->CreateFrameGen(FAKE_CMD, {1920, 1080, vk::Format::eR8G8B8A8Unorm, 960, 540}));
    Bytes fg_desc{20};
    fg_desc.U32(0, 1920);
    fg_desc.U32(4, 1080);
    fg_desc.U32(8, 37);
    fg_desc.U32(12, 960);
    fg_desc.U32(16, 540);
    EXPECT_EQ(std::vector<u8>(control->frame_gen_desc, control->frame_gen_desc + 20),
              fg_desc.bytes);

    Dlss::FrameGenFrame fg;
    fg.real_frame = MakeResource(0xC1, 0xD1, vk::Format::eR8G8B8A8Unorm, false, 1920, 1080);
    // A colour format marked as depth: the record is expected to carry aspect 2 with format 100,
    // so the aspect comes from the resource and is not worked out from its format.
    fg.depth = MakeResource(0xC2, 0xD2, vk::Format::eR32Sfloat, true, 960, 540);
    fg.motion_vectors = MakeResource(0xC3, 0xD3, vk::Format::eR16G16Sfloat, false, 960, 540);
    fg.output = MakeResource(0xC4, 0xD4, vk::Format::eR8G8B8A8Unorm, false, 1920, 1080);
    // The image handle is null while view, format and size are set. The null image alone must
    // decide, and the entire record has to arrive as zeros.
    fg.hudless = MakeResource(0, 0xD5, vk::Format::eR8G8B8A8Unorm, false, 1920, 1080);
    fg.jitter_x = 0.5f;
    fg.jitter_y = -0.5f;
    fg.camera_near = 0.1f;
    fg.camera_far = 1000.0f;
    fg.vertical_fov = 1.2f;
    fg.depth_inverted = true;
    fg.camera_valid = true;
    // The three matrices use separate number ranges, so a swapped matrix or a transposed element
    // shows up. Element 5, for example, is 5 at offset 300, 105 at 364 and 205 at 428.
    for (int i = 0; i < 16; ++i) {
        fg.projection[i] = static_cast<float>(i);
        fg.clip_to_prev_clip[i] = static_cast<float>(100 + i);
        fg.prev_clip_to_clip[i] = static_cast<float>(200 + i);
    }
    fg.reset = false;
    fg.generated_count = 2;
    fg.generated_index = 1;
    ASSERT_TRUE(dlss->EvaluateFrameGen(FAKE_CMD, fg));
    // Five image records fill 240 bytes, ten 32-bit fields reach 280, and three matrices of 64
    // bytes each end at 472.
    Bytes generated{472};
    generated.Resource(0, 0xC1, 0xD1, 1, 37, 1920, 1080);
    generated.Resource(48, 0xC2, 0xD2, 2, 100, 960, 540);
    generated.Resource(96, 0xC3, 0xD3, 1, 83, 960, 540);
    generated.Resource(144, 0xC4, 0xD4, 1, 37, 1920, 1080);
    // 192: no HUD-less image, 48 zero bytes.
    generated.F32(240, 0.5f);
    generated.F32(244, -0.5f);
    generated.F32(248, 0.1f);
    generated.F32(252, 1000.0f);
    generated.F32(256, 1.2f);
    generated.U32(260, 1);
    generated.U32(264, 0);
    generated.U32(268, 2);
    generated.U32(272, 1);
    generated.U32(276, 1);
    for (int i = 0; i < 16; ++i) {
        generated.F32(280 + 4 * i, static_cast<float>(i));
        generated.F32(344 + 4 * i, static_cast<float>(100 + i));
        generated.F32(408 + 4 * i, static_cast<float>(200 + i));
    }
    EXPECT_EQ(std::vector<u8>(control->frame_gen_frame, control->frame_gen_frame + 472),
              generated.bytes);
}

/// The device bring-up program, linked into a folder of its own with the fake
/// bridge and an empty runtime beside it.
class DlssProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test: ctest runs the cases side by side.
        folder = fs::path{std::getenv("QM_BUILD_DIR")} / "tests" /
                 (std::string{"dlss_program_"} +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left, since TearDown would not have run
        // then and the copies below fail on existing files.
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path built = QmTest::BuiltProgram("qm-vk-info");
        std::error_code ec;
        // A link avoids copying the program for each test but can fail, for example across file
        // systems. The error_code overload reports that without throwing, and a copy takes its
        // place.
        fs::create_hard_link(built, folder / "qm-vk-info", ec);
        if (ec) {
            fs::copy_file(built, folder / "qm-vk-info");
        }
        fs::copy_file(std::getenv("QM_FAKE_DLSS_BRIDGE"), folder / QM_DLSS_BRIDGE_FILE);
        QmTest::WriteFile(folder / QM_DLSS_RUNTIME_FILE, "");
    }
    void TearDown() override { fs::remove_all(folder); }

    QmTest::ProcessResult Run(std::map<std::string, std::string> env) {
        QmTest::ProcessOptions options;
        options.set_env = std::move(env);
        // Set after the case's own variables, so these values win if a test passes the same names.
        // The user folder lies inside the test folder, so TearDown removes what the program writes
        // there.
        options.set_env["QM_GPU_USER_DIR"] = (folder / "user").string();
        options.set_env["QM_GPU_LOG"] = "info";
        // Variables inherited from the surrounding shell could change the run, so these two are
        // removed from the child's environment.
        options.unset_env = {"QM_GPU_ID", "QM_VK_VALIDATION"};
        return QmTest::RunProcess({(folder / "qm-vk-info").string()}, options);
    }

    fs::path folder;
};

// Runs against the real driver with no fake dispatcher entries, so it needs a machine whose
// selected GPU is not from NVIDIA. Exit code 0 shows that unavailable DLSS does not stop the
// device from coming up.
TEST_F(DlssProgramTest, TheInstalledDriverIsNoNvidiaGpu) {
    const auto result = Run({});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("DLSS: unavailable (not an NVIDIA GPU)\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("DLSS: ready"), std::string::npos);
    EXPECT_NE(result.out.find("GPU: "), std::string::npos) << result.out;
    // The bridge's instance extension joined the instance.
    EXPECT_NE(result.err.find("VK_KHR_get_physical_device_properties2"), std::string::npos);
    // The data folder exists even though DLSS ended up unavailable, because the bridge is
    // configured before the vendor is looked at.
    EXPECT_TRUE(fs::is_directory(folder / "user" / "dlss"));
}

TEST_F(DlssProgramTest, SwitchedOffThereIsNoDlssLine) {
    const auto result = Run({{"QM_DLSS", "0"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Looks for the bare word, so any mention of DLSS on standard output fails the test, not just
    // the "unavailable" line.
    EXPECT_EQ(result.out.find("DLSS"), std::string::npos) << result.out;
}

} // namespace
} // namespace Vulkan
