// Support codes of the probes and the Vulkan provider's device requirements.

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "renderer_vulkan/device_test_support.h"

#include "video_core/renderer_vulkan/device/vk_compat.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

namespace {

// `ok`, `stage` and `detail` are the parts of a probe's record that the test fills in; `code` is
// the support code expected from them.
struct CodeCase {
    bool ok;
    const char* stage;
    const char* detail;
    u32 code;
};

class SupportCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SupportCode, FromRecord) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(FsrSupportCode(Fsr411Support{c.ok, c.stage, c.detail}), c.code) << c.stage;
}

// A record that is ok maps to FSR_SUPPORTED whatever its stage: "files" with true is supported,
// with false it is FSR_FILES_MISSING. For "hardware" the stage is not enough and the detail text
// decides: the two texts about the GPU or its driver give FSR_GPU_NOT_SUPPORTED, "no wave matrix"
// gives FSR_FEATURE_MISSING. Rewording a detail in a probe can therefore change its code.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportCode,
    ::testing::Values(CodeCase{true, "files", "", FSR_SUPPORTED},
                      CodeCase{false, "files", "", FSR_FILES_MISSING},
                      CodeCase{false, "download", "", FSR_FILES_MISSING},
                      CodeCase{false, "driver", "", FSR_DRIVER_MISSING},
                      CodeCase{false, "interop", "", FSR_SHARED_RESOURCES_UNAVAILABLE},
                      CodeCase{false, "adapter", "", FSR_SHARED_RESOURCES_UNAVAILABLE},
                      CodeCase{false, "hardware", "AMD GPU required", FSR_GPU_NOT_SUPPORTED},
                      CodeCase{false, "hardware", "the model is unsupported by selected GPU driver",
                               FSR_GPU_NOT_SUPPORTED},
                      CodeCase{false, "hardware", "no wave matrix", FSR_FEATURE_MISSING},
                      CodeCase{false, "provider", "", FSR_FEATURE_MISSING},
                      CodeCase{false, "disabled", "", FSR_DISABLED},
                      CodeCase{false, "checking", "", FSR_CHECKING},
                      CodeCase{false, "runtime", "", FSR_CHECK_FAILED}),
    [](const auto& info) {
        // GoogleTest needs unique names within a suite, and "hardware" occurs three times, so the
        // index is appended: hardware_6, hardware_7, hardware_8. Stages must stay plain words,
        // since a test name may hold only letters, digits and underscores.
        return std::string{info.param.ok ? "ok" : info.param.stage} + "_" +
               std::to_string(info.index);
    });

namespace upscaler_support_test {

// Holds the texts as std::string, so that the defaulted comparison compares characters; `check`
// and `status` are C strings in the probe's record, where == would compare addresses.
struct Row {
    std::string check, status, detail;
    bool operator==(const Row&) const = default;
};

// Keeps the order and the number of the checks, so comparing the result with an expected list also
// catches a row that is extra, missing or out of place.
std::vector<Row> Rows(const std::vector<FsrSupportCheck>& list) {
    std::vector<Row> rows;
    for (const FsrSupportCheck& c : list) {
        rows.push_back({c.check, c.status, c.detail});
    }
    return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row;
// it makes a failed comparison print readable rows.
void PrintTo(const Row& row, std::ostream* os) {
    *os << "{" << row.check << ", " << row.status << ", " << row.detail << "}";
}

// A device for the interop probe, answered through its query table.
struct InteropDevice {
    // The defaults describe a device that passes the whole probe, so a case only has to spoil the
    // one property it is about.
    u32 vendor = 0x1002;
    bool luid_valid = true;
    bool extension_query_fails = false;
    std::vector<const char*> extensions{"VK_KHR_external_memory_win32",
                                        "VK_KHR_external_semaphore_win32"};
    bool fence_importable = true;
};
// Global because the Vulkan query signatures have no user pointer through which a case could hand
// its device to the functions below.
InteropDevice interop_device;

void VKAPI_CALL InteropProperties(VkPhysicalDevice, VkPhysicalDeviceProperties2* p) {
    p->properties.vendorID = interop_device.vendor;
    // Vulkan's extensible structures start with sType and pNext, which is what lets the chain be
    // walked through the base type. The LUID flag is written only if the caller chained the ID
    // properties; other structures are left as they came.
    for (auto* s = static_cast<VkBaseOutStructure*>(p->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES) {
            reinterpret_cast<VkPhysicalDeviceIDProperties*>(s)->deviceLUIDValid =
                interop_device.luid_valid;
        }
    }
}

VkResult VKAPI_CALL InteropExtensions(VkPhysicalDevice, const char*, u32* count,
                                      VkExtensionProperties* out) {
    if (interop_device.extension_query_fails) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Follows Vulkan's two-call pattern: a call with a null `out` only learns the count, a second
    // one gets the entries. The loop reads `*count` as the room in `out`, so the total may be
    // stored there only after it.
    if (out != nullptr) {
        for (u32 i = 0; i < *count && i < interop_device.extensions.size(); ++i) {
            out[i] = {};
            std::strcpy(out[i].extensionName, interop_device.extensions[i]);
        }
    }
    *count = static_cast<u32>(interop_device.extensions.size());
    return VK_SUCCESS;
}

void VKAPI_CALL InteropSemaphore(VkPhysicalDevice, const VkPhysicalDeviceExternalSemaphoreInfo* info,
                                 VkExternalSemaphoreProperties* out) {
    const auto* type = static_cast<const VkSemaphoreTypeCreateInfo*>(info->pNext);
    // Fence import is granted only to the exact question: a D3D12 fence handle together with a
    // timeline semaphore type at the head of the pNext chain. A probe that forgot the type
    // structure would be asking about a binary semaphore and gets 0 here. The sType test must come
    // before semaphoreType is read, as the cast alone proves nothing.
    const bool asked = info->handleType == VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE_BIT &&
                       type != nullptr &&
                       type->sType == VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO &&
                       type->semaphoreType == VK_SEMAPHORE_TYPE_TIMELINE;
    out->externalSemaphoreFeatures =
        asked && interop_device.fence_importable ? VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT : 0;
}

// These functions ignore their physical device argument, which is why the cases can pass
// VK_NULL_HANDLE.
constexpr FsrInteropQueries kInteropQueries{InteropProperties, InteropExtensions, InteropSemaphore};

// `change` is applied to a fresh default device, `stage` is the stage the probe should end with,
// and `rows` is the complete list expected, including the steps passed before the end.
struct InteropCase {
    const char* name;
    std::function<void(InteropDevice&)> change;
    const char* stage;
    std::vector<Row> rows;
};

TEST(InteropProbe, RowsInOrderUpToTheFailingStep) {
    const Row gpu{"gpu", "pass", "AMD"};
    const Row luid{"adapter", "pass", "Vulkan/DX12 LUID"};
    // The cases follow the order of the probe's steps, so the expected lists grow. With no valid
    // LUID, for example, the gpu row passes, the adapter row fails and nothing follows. pop_back()
    // drops the semaphore extension because it is last in the default list; the memory extension
    // stays, and the shared memory step still fails.
    const std::vector<InteropCase> cases{
        {"not AMD", [](auto& d) { d.vendor = 0x10005; }, "hardware",
         {{"gpu", "fail", "AMD GPU required"}}},
        {"no LUID (every Linux driver)", [](auto& d) { d.luid_valid = false; }, "adapter",
         {gpu, {"adapter", "fail", "Vulkan/DX12 adapter LUID"}}},
        {"extension query fails", [](auto& d) { d.extension_query_fails = true; }, "check",
         {gpu, luid, {"interop", "fail", "Vulkan extension query"}}},
        {"no Win32 semaphores", [](auto& d) { d.extensions.pop_back(); }, "interop",
         {gpu, luid, {"interop", "fail", "Vulkan/DX12 shared memory"}}},
        {"fence not importable", [](auto& d) { d.fence_importable = false; }, "interop",
         {gpu, luid, {"interop", "fail", "Vulkan/DX12 shared GPU fence"}}},
        {"everything there", [](auto&) {}, "ready",
         {gpu, luid, {"interop", "pass", "external memory + D3D12 fence import"},
          {"runtime_file", "pass", "D3D12Core.dll / system D3D12"}}},
    };
    for (const InteropCase& c : cases) {
        // Without this reset the changes would add up: the vendor set by the first case would make
        // the LUID case stop at the gpu row too.
        interop_device = {};
        c.change(interop_device);
        std::vector<FsrSupportCheck> list;
        const Fsr411Support got = ProbeFsrDx12Interop(VK_NULL_HANDLE, &list, &kInteropQueries);
        EXPECT_STREQ(got.stage, c.stage) << c.name;
        EXPECT_EQ(got.ok, std::string_view{c.stage} == "ready") << c.name;
        EXPECT_EQ(Rows(list), c.rows) << c.name;
        // Without a list the answer is the same.
        const Fsr411Support quiet = ProbeFsrDx12Interop(VK_NULL_HANDLE, nullptr, &kInteropQueries);
        EXPECT_EQ(quiet.detail, got.detail) << c.name;
    }
    // Relies on "everything there" being the last case: it changes nothing, so the device is still
    // the default one and passes. A case added after it would break this check.
    EXPECT_EQ(FsrSupportCode(ProbeFsrDx12Interop(VK_NULL_HANDLE, nullptr, &kInteropQueries)),
              FSR_SUPPORTED);
}

TEST(Dx12Probes, LinuxAnswers) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qm_probe_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<FsrSupportCheck> list;
    // The folder is still empty, so the search for the library is the first and only row. The row
    // is called "runtime_file" while the stage is "files"; the support code follows the stage.
    Fsr411Support got = ProbeFsr411Dx12In(folder, {}, &list);
    EXPECT_STREQ(got.stage, "files");
    EXPECT_EQ(got.detail, "amd_fidelityfx_upscaler_dx12.dll");
    EXPECT_EQ(FsrSupportCode(got), FSR_FILES_MISSING);
    EXPECT_EQ(Rows(list),
              (std::vector<Row>{{"runtime_file", "fail", "amd_fidelityfx_upscaler_dx12.dll"}}));

    // A file of that name is found, and then cannot be loaded.
    std::ofstream{folder / "amd_fidelityfx_upscaler_dx12.dll"} << "MZ";
    // Cleared so that the rows checked next can only come from the second call.
    list.clear();
    got = ProbeFsr411Dx12In(folder, {}, &list);
    EXPECT_STREQ(got.stage, "runtime");
    // An assertion rather than an expectation, because both rows are indexed below.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Rows(list)[0], (Row{"runtime_file", "pass", "amd_fidelityfx_upscaler_dx12.dll"}));
    EXPECT_STREQ(list[1].check, "runtime_load");
    EXPECT_STREQ(list[1].status, "fail");
    EXPECT_EQ(list[1].detail, got.detail);
    // rfind with position 0 can match only at the start, so this is a prefix test. What follows
    // the library name is left open, as that text is not fixed by the test.
    EXPECT_EQ(got.detail.rfind("amd_fidelityfx_upscaler_dx12.dll: ", 0), 0u);
    std::filesystem::remove_all(folder);

    list.clear();
    got = ProbeFsr412Dx12({1, 0, 0, 0, 0, 0, 0, 0}, &list);
    EXPECT_FALSE(got.ok);
    EXPECT_STREQ(got.stage, "driver");
    EXPECT_EQ(got.detail, "DXGI factory");
    EXPECT_EQ(FsrSupportCode(got), FSR_DRIVER_MISSING);
    // Here too the names differ: the failing row is "adapter", but the stage is "driver", which is
    // what gives FSR_DRIVER_MISSING.
    EXPECT_EQ(Rows(list), (std::vector<Row>{{"adapter", "fail", "DXGI factory"}}));
    EXPECT_EQ(ProbeFsr412Dx12({}).detail, "DXGI factory");

    EXPECT_FALSE(Fg401WindowsSupported());
    EXPECT_FALSE(Vulkan::Fsr4Vk::FilesPresent());
}

// The ML frame-generation library is a DX12 one: a file of its name beside
// the program does not make it available. Nothing else in this program looks
// for it, so the file can lie there while other cases run.
TEST(Dx12Probes, FrameGenerationLibraryBesideTheProgramChangesNothing) {
    const std::filesystem::path dll =
        Platform::ProgramFolder() / "amd_fidelityfx_framegeneration_dx12.dll";
    // Remembered so that a library already lying beside the program is neither overwritten nor
    // deleted by the test.
    const bool existed = std::filesystem::exists(dll);
    EXPECT_FALSE(NativeFg401::Available());
    if (!existed) {
        std::ofstream{dll} << "MZ";
    }
    // Makes sure the file really is there; otherwise the next check would repeat the first one and
    // prove nothing.
    ASSERT_TRUE(Platform::IsRegularFile(dll));
    EXPECT_FALSE(NativeFg401::Available());
    if (!existed) {
        std::filesystem::remove(dll);
    }
}

class Dx12ProbesOnDevice : public Vulkan::DeviceTest::DeviceFixture {};

TEST_F(Dx12ProbesOnDevice, TheInstalledDeviceStopsAtItsFirstShortfall) {
    std::vector<FsrSupportCheck> list;
    const auto gpu = static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice());
    // No query table is passed, so the installed driver answers instead of the functions above.
    const Fsr411Support got = ProbeFsrDx12Interop(gpu, &list);
    EXPECT_FALSE(got.ok);
    ASSERT_FALSE(list.empty());
    // The probe ends at its first failure, so the failing row is the last one and carries the same
    // detail as the returned record.
    EXPECT_STREQ(list.back().status, "fail");
    EXPECT_EQ(list.back().detail, got.detail);
    // Another vendor ends the probe at the first row, so the whole list is known. On an AMD device
    // only that first row is fixed; which later step fails is left to the driver.
    if (instance->GetProperties().vendorID != 0x1002) {
        EXPECT_EQ(Rows(list), (std::vector<Row>{{"gpu", "fail", "AMD GPU required"}}));
        EXPECT_EQ(FsrSupportCode(got), FSR_GPU_NOT_SUPPORTED);
    } else {
        EXPECT_EQ(Rows(list)[0], (Row{"gpu", "pass", "AMD"}));
    }
    // The instance made its device with the same answer: no Win32 interop.
    EXPECT_FALSE(instance->Flags().dx12_interop);
}

} // namespace upscaler_support_test

// A fake device for the requirement test, set up by each case.
struct FakeDevice {
    // As with InteropDevice, the defaults meet the whole requirement and a case takes something
    // away.
    u32 api = VK_API_VERSION_1_3;
    bool extension_query_fails = false;
    std::vector<const char*> extensions{"VK_KHR_compute_shader_derivatives",
                                        "VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer"};
    // Null means that nothing is missing. FakeFeatures compares this with two names only, so a new
    // name has no effect until a comparison for it is added there.
    const char* missing_feature = nullptr;
};
FakeDevice fake;

void VKAPI_CALL FakeProperties(VkPhysicalDevice, VkPhysicalDeviceProperties* p) {
    *p = {};
    p->apiVersion = fake.api;
}

VkResult VKAPI_CALL FakeExtensions(VkPhysicalDevice, const char*, u32* count,
                                   VkExtensionProperties* out) {
    if (fake.extension_query_fails) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (out != nullptr) {
        for (u32 i = 0; i < *count && i < fake.extensions.size(); ++i) {
            out[i] = {};
            std::strcpy(out[i].extensionName, fake.extensions[i]);
        }
    }
    *count = static_cast<u32>(fake.extensions.size());
    return VK_SUCCESS;
}

void VKAPI_CALL FakeFeatures(VkPhysicalDevice, VkPhysicalDeviceFeatures2* f) {
    // Every member asked about is reported, except the one the case names.
    f->features.shaderInt16 = VK_TRUE;
    f->features.shaderStorageImageReadWithoutFormat = VK_TRUE;
    // strcmp gives 0 for equal texts, so naming this feature makes the result false and any other
    // name leaves it true. The null test is needed because strcmp must not be given a null
    // pointer.
    f->features.shaderStorageImageWriteWithoutFormat =
        std::strcmp(fake.missing_feature ? fake.missing_feature : "",
                    "f.features.shaderStorageImageWriteWithoutFormat") != 0;
    // Features beyond the core ones are reported only through structures the caller chained; one
    // left out of the chain gets no answer.
    for (auto* s = static_cast<VkBaseOutStructure*>(f->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES) {
            auto* v12 = reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(s);
            v12->shaderFloat16 = v12->shaderInt8 = v12->storageBuffer8BitAccess = VK_TRUE;
            v12->runtimeDescriptorArray = v12->descriptorBindingVariableDescriptorCount = VK_TRUE;
            v12->bufferDeviceAddress = VK_TRUE;
        } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES) {
            auto* v13 = reinterpret_cast<VkPhysicalDeviceVulkan13Features*>(s);
            v13->synchronization2 = v13->shaderIntegerDotProduct = VK_TRUE;
        } else if (s->sType == Vulkan::Compat::STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES) {
            reinterpret_cast<Vulkan::Compat::ComputeShaderDerivativesFeatures*>(s)
                ->computeDerivativeGroupLinear = VK_TRUE;
        } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT) {
            reinterpret_cast<VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT*>(s)
                ->mutableDescriptorType = VK_TRUE;
        } else if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT) {
            reinterpret_cast<VkPhysicalDeviceDescriptorBufferFeaturesEXT*>(s)->descriptorBuffer =
                std::strcmp(fake.missing_feature ? fake.missing_feature : "",
                            "descriptors.descriptorBuffer") != 0;
        }
    }
}

// Gives nullopt when nothing is missing, otherwise the name of the first requirement not met.
std::optional<std::string> Requirement() {
    return Fsr411VulkanRequirement(VK_NULL_HANDLE, FakeProperties, FakeExtensions, FakeFeatures);
}

TEST(ProviderRequirement, FirstUnmetInOrder) {
    fake = {};
    EXPECT_EQ(Requirement(), std::nullopt);

    fake = {};
    // Both the version and the extension query are bad here; getting "Vulkan 1.3" shows that the
    // version is tested first.
    fake.api = VK_API_VERSION_1_2;
    fake.extension_query_fails = true;  // never reached
    EXPECT_EQ(Requirement(), "Vulkan 1.3");

    fake = {};
    fake.extension_query_fails = true;
    EXPECT_EQ(Requirement(), "Vulkan extension query");

    fake = {};
    // Two extensions are missing from this list, the mutable descriptor type and the descriptor
    // buffer; only the first of them is reported.
    fake.extensions = {"VK_KHR_compute_shader_derivatives"};
    EXPECT_EQ(Requirement(), "VK_EXT_mutable_descriptor_type");

    fake = {};
    // The same text does two jobs: FakeFeatures matches it to withhold the feature, and the
    // requirement returns it as its answer. The spelling has to agree in both places.
    fake.missing_feature = "descriptors.descriptorBuffer";
    EXPECT_EQ(Requirement(), "descriptors.descriptorBuffer");

    fake = {};
    fake.missing_feature = "f.features.shaderStorageImageWriteWithoutFormat";
    EXPECT_EQ(Requirement(), "f.features.shaderStorageImageWriteWithoutFormat");
}

} // namespace
