/*
 * Decides which upscaler back ends can run here, and records the Vulkan one into the frame's
 * command buffer. The probes go through their checks in order, add a row per step and stop at the
 * first failure, whose stage string FsrSupportCode turns into a code. The provider package is
 * checked on a background thread or, failing that, on the thread that asks for the result. Each
 * frame then passes through Impl::Record, which frees an in-flight slot, prepares the inputs,
 * rebuilds the context if its configuration changed and dispatches; a failure there is final for
 * the object.
 */
#include "common/logging/log.h"
#include "platform/environment.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/qm_stats.h"
#include "platform/dynamic_library.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_compat.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_frame.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_input.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_post.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4vk_provider.h"

namespace {

constexpr u32 VENDOR_AMD = 0x1002;

} // namespace

// Maps the probe's stage string to a code, with ok taking precedence over the stage. A null stage
// reads as empty, and stages without a branch, such as "check" and "runtime", end as
// FSR_CHECK_FAILED.
u32 FsrSupportCode(const Fsr411Support& record) {
    if (record.ok) {
        return FSR_SUPPORTED;
    }
    const std::string_view stage{record.stage != nullptr ? record.stage : ""};
    if (stage == "files" || stage == "download") {
        return FSR_FILES_MISSING;
    }
    if (stage == "driver") {
        return FSR_DRIVER_MISSING;
    }
    if (stage == "interop" || stage == "adapter") {
        return FSR_SHARED_RESOURCES_UNAVAILABLE;
    }
    if (stage == "hardware") {
        // The wording of detail is matched here, so it must stay in step with its producers:
        // ProbeFsrDx12Interop writes "AMD GPU required", and other words would turn the result
        // into FSR_FEATURE_MISSING.
        const bool gpu = record.detail.find("AMD GPU required") != std::string::npos ||
                         record.detail.find("unsupported by selected GPU") != std::string::npos;
        return gpu ? FSR_GPU_NOT_SUPPORTED : FSR_FEATURE_MISSING;
    }
    if (stage == "provider") {
        return FSR_FEATURE_MISSING;
    }
    if (stage == "disabled") {
        return FSR_DISABLED;
    }
    if (stage == "checking") {
        return FSR_CHECKING;
    }
    return FSR_CHECK_FAILED;
}

// Returns the name of the first requirement the device lacks, or nullopt when all are met. The
// version and extension tests come first because the feature query below chains structures that
// only a device with Vulkan 1.3 and these extensions is sure to know.
std::optional<std::string> Fsr411VulkanRequirement(
    VkPhysicalDevice physical_device, PFN_vkGetPhysicalDeviceProperties get_properties,
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions,
    PFN_vkGetPhysicalDeviceFeatures2 get_features2) {
    VkPhysicalDeviceProperties properties{};
    get_properties(physical_device, &properties);
    if (properties.apiVersion < VK_API_VERSION_1_3) {
        return "Vulkan 1.3";
    }
    u32 count = 0;
    if (enumerate_extensions(physical_device, nullptr, &count, nullptr) != VK_SUCCESS) {
        return "Vulkan extension query";
    }
    std::vector<VkExtensionProperties> extensions(count);
    // VK_INCOMPLETE also lands here, so a list that grew between the two calls counts as a failed
    // query.
    if (enumerate_extensions(physical_device, nullptr, &count, extensions.data()) != VK_SUCCESS) {
        return "Vulkan extension query";
    }
    // The second call may report fewer entries than the first; the unused tail is cut off.
    extensions.resize(std::min<size_t>(count, extensions.size()));
    for (const char* wanted : {"VK_KHR_compute_shader_derivatives", "VK_EXT_mutable_descriptor_type",
                               "VK_EXT_descriptor_buffer"}) {
        bool found = false;
        for (const auto& extension : extensions) {
            found = found || std::strncmp(extension.extensionName, wanted,
                                          VK_MAX_EXTENSION_NAME_SIZE) == 0;
        }
        if (!found) {
            return wanted;
        }
    }

    // The pNext chain is built from its tail, as each structure needs the address of the next: f,
    // v12, v13, derivatives, mutable_type, descriptors. One get_features2 call then fills them
    // all.
    VkPhysicalDeviceDescriptorBufferFeaturesEXT descriptors{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT};
    VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_type{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT, &descriptors};
    Vulkan::Compat::ComputeShaderDerivativesFeatures derivatives{};
    derivatives.pNext = &mutable_type;
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                         &derivatives};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                         &v13};
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
    get_features2(physical_device, &f);

    // The table copies the flag values, so it has to be built after get_features2. Its order
    // decides which name is returned when several features are missing.
    const std::pair<VkBool32, const char*> members[] = {
        {f.features.shaderInt16, "f.features.shaderInt16"},
        {f.features.shaderStorageImageReadWithoutFormat,
         "f.features.shaderStorageImageReadWithoutFormat"},
        {f.features.shaderStorageImageWriteWithoutFormat,
         "f.features.shaderStorageImageWriteWithoutFormat"},
        {v12.shaderFloat16, "v12.shaderFloat16"},
        {v12.shaderInt8, "v12.shaderInt8"},
        {v12.storageBuffer8BitAccess, "v12.storageBuffer8BitAccess"},
        {v12.runtimeDescriptorArray, "v12.runtimeDescriptorArray"},
        {v12.descriptorBindingVariableDescriptorCount,
         "v12.descriptorBindingVariableDescriptorCount"},
        {v12.bufferDeviceAddress, "v12.bufferDeviceAddress"},
        {v13.synchronization2, "v13.synchronization2"},
        {v13.shaderIntegerDotProduct, "v13.shaderIntegerDotProduct"},
        {derivatives.computeDerivativeGroupLinear, "derivatives.computeDerivativeGroupLinear"},
        {mutable_type.mutableDescriptorType, "mutable_type.mutableDescriptorType"},
        {descriptors.descriptorBuffer, "descriptors.descriptorBuffer"},
    };
    for (const auto& [value, name] : members) {
        if (value != VK_TRUE) {
            return name;
        }
    }
    return std::nullopt;
}

void FsrCheck(std::vector<FsrSupportCheck>* list, const char* check, const char* status,
              std::string detail) {
    // A null list means the caller wants the answer without the rows.
    if (list != nullptr) {
        list->push_back({check, status, std::move(detail)});
    }
}

namespace {

constexpr const char* kFsr411Dx12Library = "amd_fidelityfx_upscaler_dx12.dll";

/// The failing step: its "fail" row and the probe's answer.
Fsr411Support ProbeRefusal(std::vector<FsrSupportCheck>* list, const char* check, const char* stage,
                     std::string text) {
    // The row gets a copy of text first, because the next line moves it into the answer.
    FsrCheck(list, check, "fail", text);
    return {false, stage, std::move(text)};
}

} // namespace

// Tests vendor, adapter LUID, the shared memory and semaphore extensions, then D3D12 fence import.
// A row is added for each step passed, and the first refusal ends the list, so later steps have no
// row.
Fsr411Support ProbeFsrDx12Interop(VkPhysicalDevice physical_device,
                                  std::vector<FsrSupportCheck>* list,
                                  const FsrInteropQueries* queries) {
    const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    // Each query falls back to the dispatcher on its own, so a caller may replace just one of the
    // three.
    const FsrInteropQueries given = queries != nullptr ? *queries : FsrInteropQueries{};
    const PFN_vkGetPhysicalDeviceProperties2 get_properties2 =
        given.get_properties2 != nullptr ? given.get_properties2 : d.vkGetPhysicalDeviceProperties2;
    const PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions =
        given.enumerate_extensions != nullptr ? given.enumerate_extensions
                                              : d.vkEnumerateDeviceExtensionProperties;
    const PFN_vkGetPhysicalDeviceExternalSemaphoreProperties get_semaphore_properties =
        given.get_semaphore_properties != nullptr ? given.get_semaphore_properties
                                                  : d.vkGetPhysicalDeviceExternalSemaphoreProperties;
    if (get_properties2 == nullptr || enumerate_extensions == nullptr ||
        get_semaphore_properties == nullptr) {
        return ProbeRefusal(list, "gpu", "check", "Vulkan device query");
    }

    VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    // The ID structure is chained in, so one query yields both the vendor and the LUID.
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
    get_properties2(physical_device, &properties);
    if (properties.properties.vendorID != VENDOR_AMD) {
        return ProbeRefusal(list, "gpu", "hardware", "AMD GPU required");
    }
    FsrCheck(list, "gpu", "pass", "AMD");
    // Vulkan drivers on Linux leave the LUID invalid: it names a Windows adapter.
    if (id.deviceLUIDValid != VK_TRUE) {
        return ProbeRefusal(list, "adapter", "adapter", "Vulkan/DX12 adapter LUID");
    }
    FsrCheck(list, "adapter", "pass", "Vulkan/DX12 LUID");

    u32 count = 0;
    std::vector<VkExtensionProperties> extensions;
    if (enumerate_extensions(physical_device, nullptr, &count, nullptr) != VK_SUCCESS) {
        return ProbeRefusal(list, "interop", "check", "Vulkan extension query");
    }
    extensions.resize(count);
    if (enumerate_extensions(physical_device, nullptr, &count, extensions.data()) != VK_SUCCESS) {
        return ProbeRefusal(list, "interop", "check", "Vulkan extension query");
    }
    extensions.resize(std::min<size_t>(count, extensions.size()));
    const auto offered = [&extensions](const char* name) {
        return std::any_of(extensions.begin(), extensions.end(), [name](const auto& e) {
            return std::strncmp(e.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE) == 0;
        });
    };
    // Both extensions are needed: one shares the images' memory, the other the synchronization
    // between the two APIs.
    if (!offered("VK_KHR_external_memory_win32") || !offered("VK_KHR_external_semaphore_win32")) {
        return ProbeRefusal(list, "interop", "interop", "Vulkan/DX12 shared memory");
    }

    // The semaphore type is chained into the query because Vulkan assumes a binary semaphore
    // without it, while a D3D12 fence carries a counter like a timeline semaphore.
    VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    timeline.initialValue = 0;
    VkPhysicalDeviceExternalSemaphoreInfo wanted{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO, &timeline};
    wanted.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE_BIT;
    VkExternalSemaphoreProperties answer{VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
    get_semaphore_properties(physical_device, &wanted, &answer);
    // Only import is required; whether the driver could export such a fence is not looked at.
    if ((answer.externalSemaphoreFeatures & VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT) == 0) {
        return ProbeRefusal(list, "interop", "interop", "Vulkan/DX12 shared GPU fence");
    }
    FsrCheck(list, "interop", "pass", "external memory + D3D12 fence import");
    // The program exports no D3D12SDKVersion (it has no agile D3D12 runtime of
    // its own), so D3D12Core.dll is not looked for.
    FsrCheck(list, "runtime_file", "pass", "D3D12Core.dll / system D3D12");
    return {true, "ready", "Vulkan/DX12 shared resources"};
}

// Both paths refuse, but with different stages: a missing library gives "files", which becomes
// FSR_FILES_MISSING, and a present one gives "runtime", which becomes FSR_CHECK_FAILED.
Fsr411Support ProbeFsr411Dx12In(const std::filesystem::path& program_folder,
                                const std::array<u8, 8>& adapter_luid,
                                std::vector<FsrSupportCheck>* list) {
    if (!Platform::IsRegularFile(program_folder / kFsr411Dx12Library)) {
        return ProbeRefusal(list, "runtime_file", "files", kFsr411Dx12Library);
    }
    FsrCheck(list, "runtime_file", "pass", kFsr411Dx12Library);
    // The file is there, but it is a Windows DX12 library: this process
    // cannot load it, which is the loading step's failure.
    return ProbeRefusal(list, "runtime_load", "runtime",
                        fmt::format("{}: a Windows DX12 library does not load on Linux; check "
                                    "runtime dependencies",
                                    kFsr411Dx12Library));
}

Fsr411Support ProbeFsr411Dx12(const std::array<u8, 8>& adapter_luid,
                              std::vector<FsrSupportCheck>* list) {
    return ProbeFsr411Dx12In(Platform::ProgramFolder(), adapter_luid, list);
}

// The "driver" stage makes FsrSupportCode answer FSR_DRIVER_MISSING.
Fsr411Support ProbeFsr412Dx12(const std::array<u8, 8>&, std::vector<FsrSupportCheck>* list) {
    // The first step creates a DXGI factory; Linux has no DXGI.
    return ProbeRefusal(list, "adapter", "driver", "DXGI factory");
}

bool Fg401WindowsSupported() {
    return false;
}

namespace NativeFg401 {
bool Available() {
    return false;
}
} // namespace NativeFg401

namespace Vulkan {

// An empty QM_FSR4VK_DIR counts as unset, so the fsr4vk folder beside the program is used instead
// of an empty path.
std::filesystem::path Fsr4Vk::Directory() {
    const char* dir = std::getenv("QM_FSR4VK_DIR");
    return dir != nullptr && dir[0] != '\0' ? std::filesystem::path{dir}
                                             : Platform::ProgramFolder() / "fsr4vk";
}

std::string Fsr4Vk::LibraryPathUtf8() {
    // The first row of the built table must name the provider library; front() also needs the
    // table to be non-empty.
    return (Directory() / Fsr4VkPackage::BuiltTable().front().name).string();
}

bool Fsr4Vk::DisabledByUser() {
    return !Platform::Environment::Bit("QM_FSR4VK", true);
}

bool Fsr4Vk::FilesPresent() {
    // The user's switch is tested first, so a disabled provider costs no file check.
    return !DisabledByUser() && Fsr4VkPackage::Verified(Directory());
}

namespace {

// Has four outcomes. Disabled leaves everything at its default, a refused package sets only said,
// a provider that fails to load or answer sets files and answer, and success sets files and
// provider. It may run on a worker thread, so it prints nothing and leaves that to CheckAtStartup.
Fsr4VkStartup CheckPackage() {
    Fsr4VkStartup startup;
    if (Fsr4Vk::DisabledByUser()) {
        return startup;
    }
    const std::filesystem::path folder = Fsr4Vk::Directory();
    const Fsr4VkPackage::CheckResult checked =
        Fsr4VkPackage::Check(folder, Fsr4VkPackage::BuiltTable());
    if (!checked.ok) {
        startup.said = fmt::format("fsr4vk: package in {} refused: {}\n", folder.string(),
                                   checked.reason);
        return startup;
    }
    // From here on the files are known to be good, so later problems go to answer and files stays
    // true.
    startup.files = true;
    auto provider = std::make_shared<Fsr4VkProvider>();
    if (!provider->Load(folder, Fsr4VkPackage::BuiltTable())) {
        startup.answer = provider->Problem();
        return startup;
    }
    std::string name;
    // Two replies count as refusal: a non-zero result, and a zero result with no version name.
    if (const u32 answer = provider->QueryVersion(&name); answer != 0) {
        startup.answer =
            fmt::format("the provider answered {} ({})", FfxResultName(answer), answer);
    } else if (name.empty()) {
        startup.answer = "the provider does not offer FSR 4.1.1";
    } else {
        startup.provider = std::move(provider);
    }
    return startup;
}

std::mutex started_lock;
// Valid from StartCheck until CheckAtStartup takes the result; guarded by started_lock.
std::future<Fsr4VkStartup> started;

} // namespace

void Fsr4Vk::StartCheck() {
    const std::lock_guard lock(started_lock);
    // A second call while a check is pending does nothing. Once the result has been taken the
    // future is invalid again, and a further call starts a new check.
    if (!started.valid()) {
        started = std::async(std::launch::async, CheckPackage);
    }
}

Fsr4VkStartup Fsr4Vk::CheckAtStartup() {
    std::future<Fsr4VkStartup> begun;
    {
        // The future is moved out under the lock but waited on outside it, so a long check does
        // not block StartCheck. Moving also empties started.
        const std::lock_guard lock(started_lock);
        begun = std::move(started);
    }
    // Without a pending check the work runs on this thread. That covers a missing StartCheck and a
    // repeated call, which checks the package again.
    Fsr4VkStartup startup = begun.valid() ? begun.get() : CheckPackage();
    if (!startup.said.empty()) {
        std::fputs(startup.said.c_str(), stdout);
        std::fflush(stdout);
    }
    if (startup.files) {
        LOG_INFO("Render.Vulkan", "fsr4vk: package {} verified", Fsr4Vk::LibraryPathUtf8());
    }
    return startup;
}

namespace {

/// The FidelityFX API resource of a dispatch: the image, its description and state.
struct FfxResource {
    void* resource = nullptr;
    u32 type = 0;
    u32 format = 0;
    u32 width = 0;
    u32 height = 0;
    u32 depth = 0;
    u32 mip_count = 0;
    u32 flags = 0;
    u32 usage = 0;
    u32 state = 0;
};
// One 8-byte pointer and nine u32 make 44 bytes, padded to 48 for the pointer's alignment. The
// provider reads this memory directly, so fields must not be added or reordered.
static_assert(sizeof(FfxResource) == 48);

/// ffxDispatchDescUpscale.
struct DispatchUpscale {
    u64 type = 0x00010001;
    const void* next = nullptr;
    void* command_list = nullptr;
    FfxResource color;
    FfxResource depth;
    FfxResource motion_vectors;
    FfxResource exposure;
    FfxResource reactive;
    FfxResource transparency_and_composition;
    FfxResource output;
    float jitter_offset[2]{};
    float motion_vector_scale[2]{};
    u32 render_size[2]{};
    u32 upscale_size[2]{};
    bool enable_sharpening = false;
    float sharpness = 0;
    float frame_time_delta = 0;
    float pre_exposure = 0;
    bool reset = false;
    float camera_near = 0;
    float camera_far = 0;
    float camera_fov_vertical = 0;
    float view_space_to_meters = 0;
    u32 flags = 0;
};
// The layout is the provider's ABI. Color starts at 24, and seven 48-byte resources bring
// jitter_offset to 24 + 336 = 360. Each bool is followed by three bytes of padding, which is why
// sharpness sits at 396 and camera_near at 412.
static_assert(sizeof(DispatchUpscale) == 432 && offsetof(DispatchUpscale, color) == 24 &&
              offsetof(DispatchUpscale, jitter_offset) == 360 &&
              offsetof(DispatchUpscale, enable_sharpening) == 392 &&
              offsetof(DispatchUpscale, reset) == 408 && offsetof(DispatchUpscale, flags) == 428);

constexpr u32 kFfxTexture2D = 2;
constexpr u32 kFfxRgba16Float = 4;
constexpr u32 kFfxR32Float = 28;
constexpr u32 kFfxRg16Float = 18;
constexpr u32 kFfxUsageUav = 2;
constexpr u32 kFfxStateUav = 2;
constexpr u32 kFfxStateComputeRead = 4;
// Upper bound on dispatches whose completion has not been confirmed; RetireSlot makes room before
// another is recorded.
constexpr size_t kMaxInFlight = 8;

FfxResource FfxImage(VkImage image, u32 format, u32 width, u32 height, u32 usage, u32 state) {
    FfxResource r;
    r.resource = reinterpret_cast<void*>(image);
    r.type = kFfxTexture2D;
    r.format = format;
    r.width = width;
    r.height = height;
    r.depth = 1;
    r.mip_count = 1;
    r.usage = usage;
    r.state = state;
    return r;
}

bool FullWaitMode() {
    // Read once per process, so changing the variable later has no effect.
    static const bool full = Platform::Environment::Bit("QM_FSR4VK_WAIT_ALL", false);
    return full;
}

bool PostPatchOn() {
    static const bool on = Platform::Environment::Bit("QM_FSR4VK_POST", true);
    return on;
}

u64 NowNs() {
    // The steady clock keeps measured waits unaffected by changes to the system time.
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

} // namespace

// Holds one provider context, tied to output size and HDR mode, and one input pass, tied to the
// render size. The two are replaced independently, and the GPU must be done with either before
// that happens.
struct Fsr4Vk::Impl {
    const Instance& instance;
    Scheduler& scheduler;
    std::span<const Fsr4VkPackage::Row> table;
    Fsr4VkProvider provider;
    // The patch eligibility the current context was created under; Record rebuilds the context
    // when it changes.
    bool context_post = false;
    Fsr4InputPass input;
    // Scheduler ticks of the recorded dispatches, oldest at the front.
    std::deque<u64> in_flight;
    std::string problem;
    // Set by Fail and not reset afterwards, so every later Record returns false at once.
    bool failed = false;
    // True once the patch was attempted for the current context and preset; losing either one
    // clears it.
    bool post_done = false;
    bool post_noted = false;
    u64 frames = 0;
    u64 full_finishes = 0;
    u64 slot_waits = 0;
    u64 full_wait_ns = 0;
    u64 slot_wait_ns = 0;

    Impl(const Instance& instance_, Scheduler& scheduler_,
         std::span<const Fsr4VkPackage::Row> table_)
        : instance{instance_}, scheduler{scheduler_}, table{table_}, input{instance_, scheduler_} {}

    ~Impl() {
        // The input pass can hold images even when no context exists, for example after context
        // creation failed, so either one is reason to wait for the GPU.
        if (provider.HasContext() || input.Width() != 0) {
            scheduler.Finish();
        }
        DestroyContextNow(true);
    }

    // Returns false so that callers can report and leave in a single return statement.
    bool Fail(std::string text) {
        problem = std::move(text);
        failed = true;
        return false;
    }

    // Runs on every Record but loads just once, so constructing the object does not touch the
    // library.
    bool Load() {
        if (provider.Loaded()) {
            return true;
        }
        if (!provider.Load(Directory(), table)) {
            return Fail(provider.Problem());
        }
        return true;
    }

    // Pass true when Finish has already been called. Record then has fresh input commands in the
    // current command buffer, and another Finish would submit them and leave the prepared frame
    // with an old handle.
    void DestroyContextNow(bool submitted_only) {
        if (!provider.HasContext()) {
            return;
        }
        if (submitted_only) {
            scheduler.WaitSubmitted();
        } else {
            scheduler.Finish();
        }
        provider.DestroyContext();
        // The old ticks belong to dispatches of the destroyed context, and the work has been
        // waited for.
        in_flight.clear();
        post_done = false;
    }

    bool CreateContextNow(u32 width, u32 height, bool hdr) {
        Fsr4VkDeviceFacts facts;
        facts.device = static_cast<VkDevice>(instance.GetDevice());
        facts.physical_device = static_cast<VkPhysicalDevice>(instance.GetPhysicalDevice());
        // The provider makes its shader modules through this one, which the
        // post patch answers for vkCreateShaderModule.
        facts.get_device_proc_addr =
            Fsr4VkPost::WrapDeviceProcAddr(VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr);
        facts.robust_buffer_access = instance.Reported().features.robustBufferAccess == VK_TRUE;
        facts.queue_family_index = instance.GetQueueFamilyIndex();
        if (!provider.CreateContext(width, height, hdr, facts)) {
            return Fail(provider.Problem());
        }
        return true;
    }

    bool SelectPreset(s32 index) {
        const s32 before = provider.Preset();
        if (!provider.SelectPreset(index)) {
            return Fail(provider.Problem());
        }
        // A different preset needs the patch to be tried again at the next dispatch; selecting the
        // same one keeps it.
        if (provider.Preset() != before) {
            post_done = false;
        }
        return true;
    }

    // Makes room for one more dispatch. With eight ticks queued, the ninth dispatch has to wait
    // until the first has completed. The frame is taken by reference because a wait can change the
    // command buffer to record into.
    void RetireSlot(Fsr4Frame& frame) {
        if (in_flight.size() < kMaxInFlight) {
            return;
        }
        if (FullWaitMode()) {
            const u64 start = NowNs();
            scheduler.Finish();
            full_wait_ns += NowNs() - start;
            ++full_finishes;
            // Finish submits what was recorded so far, so the handle in the frame is stale and
            // must be fetched again.
            frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
            in_flight.clear();
            return;
        }
        Semaphore* const semaphore = scheduler.GetMasterSemaphore();
        // The known tick is a cached value, so it is refreshed only when it is behind. With 40 at
        // the front and 38 known, a refresh that yields 41 frees the slot without any wait.
        if (semaphore->KnownGpuTick() < in_flight.front()) {
            semaphore->Refresh();
        }
        if (semaphore->KnownGpuTick() < in_flight.front()) {
            const u64 start = NowNs();
            scheduler.Wait(in_flight.front());
            slot_wait_ns += NowNs() - start;
            ++slot_waits;
            // Waiting can submit the current commands as well, so the handle is fetched again here
            // too.
            frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
        }
        in_flight.pop_front();
    }

    // Records one upscale into the frame's command buffer. Steps that may submit and replace that
    // buffer, RetireSlot and the Finish below, come before Prepare, because everything from there
    // on must land in the same buffer.
    bool Record(Fsr4Frame& frame) {
        if (failed || !Load()) {
            return false;
        }
        const u32 rw = frame.render_width;
        const u32 rh = frame.render_height;
        // Larger images are accepted at this point; the exact sizes are tested after Prepare.
        for (const Fsr4Image* image : {&frame.color, &frame.depth, &frame.motion}) {
            if (image->width < rw || image->height < rh) {
                return Fail("input image is smaller than the render extent");
            }
        }
        RetireSlot(frame);
        const u32 ow = frame.output.width;
        const u32 oh = frame.output.height;
        const auto& properties = instance.GetProperties();
        const bool eligible = PostPatchOn() &&
                              Fsr4VkPost::Eligible(properties.vendorID, properties.deviceID, ow,
                                                   oh, rw, rh, frame.preset, frame.hdr);
        if (!eligible && !post_noted) {
            post_noted = true;
            std::printf("Upscaler: fsr4vk post patch not applied (%s)\n",
                        PostPatchOn() ? "not its device and configuration" : "QM_FSR4VK_POST=0");
            std::fflush(stdout);
        }
        // Output size, HDR mode and patch eligibility are fixed when a context is created, so a
        // change in any of them calls for a new one.
        const bool recreate = provider.HasContext() &&
                              (provider.Width() != ow || provider.Height() != oh ||
                               provider.Hdr() != frame.hdr || context_post != eligible);
        // The GPU is also drained when only the render size changes, since Prepare then has to
        // replace images still in use. Going from 1920 x 1080 to 2560 x 1440 at the same output
        // size keeps the context, unless eligibility changes too.
        if (recreate || (input.Width() != 0 && (input.Width() != rw || input.Height() != rh))) {
            scheduler.Finish();
            frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
        }
        const Fsr4Frame prepared = input.Prepare(frame);
        // Color and depth are tested as the input pass returns them, but motion vectors go to the
        // provider straight from the frame, so the original image must match the render size
        // itself.
        if (prepared.color.width != rw || prepared.color.height != rh ||
            prepared.depth.width != rw || prepared.depth.height != rh ||
            frame.motion.width != rw || frame.motion.height != rh) {
            return Fail("the scene targets are larger than the render size (fixed render "
                        "resolution mode)");
        }
        if (recreate || !provider.HasContext()) {
            // For a rebuild, Finish has run above; without a context this call returns at once.
            DestroyContextNow(true);
            if (!CreateContextNow(ow, oh, frame.hdr)) {
                return false;
            }
            context_post = eligible;
        }
        // Presets outside 0 to 4 are pulled to the nearest end: 7 becomes 4 and -1 becomes 0.
        if (!SelectPreset(std::clamp<s32>(frame.preset, 0, 4))) {
            return false;
        }

        // Exposure, reactive and transparency_and_composition keep their defaults, a null
        // resource, so the provider gets no image for them.
        DispatchUpscale desc;
        desc.command_list = reinterpret_cast<void*>(prepared.command_buffer);
        desc.color =
            FfxImage(prepared.color.image, kFfxRgba16Float, rw, rh, 0, kFfxStateComputeRead);
        desc.depth = FfxImage(prepared.depth.image, kFfxR32Float, rw, rh, 0, kFfxStateComputeRead);
        desc.motion_vectors =
            FfxImage(frame.motion.image, kFfxRg16Float, rw, rh, 0, kFfxStateComputeRead);
        desc.output = FfxImage(frame.output.image, kFfxRgba16Float, ow, oh, kFfxUsageUav,
                               kFfxStateUav);
        desc.jitter_offset[0] = frame.jitter[0];
        desc.jitter_offset[1] = frame.jitter[1];
        desc.motion_vector_scale[0] = desc.motion_vector_scale[1] = 1.0f;
        desc.render_size[0] = rw;
        desc.render_size[1] = rh;
        desc.upscale_size[0] = ow;
        desc.upscale_size[1] = oh;
        desc.frame_time_delta = frame.frame_time;
        desc.pre_exposure = 1.0f;
        desc.reset = frame.reset;
        desc.camera_near = frame.camera_near;
        desc.camera_far = frame.camera_far;
        desc.camera_fov_vertical = frame.vertical_fov;
        desc.view_space_to_meters = 1.0f;
        desc.flags = frame.hdr ? 0u : 2u;

        // This call and its counterpart after the dispatch form a pair around the provider's work.
        // The second runs before the result is tested, so the image states are restored on failure
        // too.
        Fsr4InputPass::Transition(prepared.command_buffer, prepared, true);
        bool dispatched = false;
        {
            // The block limits the patch and the rewrite scope to this one dispatch. They end in
            // reverse order, the scope before the patch.
            std::optional<Fsr4VkPost::ProviderShaderPatch> patch;
            if (eligible && !post_done) {
                patch.emplace(Fsr4VkPost::ProviderPostModule());
                // Set even if the patch does not engage, so it is tried once per context and
                // preset rather than every frame.
                post_done = true;
            }
            const Fsr4VkPost::RewriteScope scope{patch && patch->Engaged()};
            dispatched = provider.Dispatch(&desc);
        }
        Fsr4InputPass::Transition(prepared.command_buffer, prepared, false);
        if (!dispatched) {
            return Fail(provider.Problem());
        }
        // The dispatch is part of the commands still being recorded, so it completes with the
        // current tick. A failed dispatch adds no entry.
        in_flight.push_back(scheduler.GetMasterSemaphore()->CurrentTick());
        // Frames are counted only while statistics are enabled, because the increment sits behind
        // the first test.
        if (QmStats::Enabled() && ++frames % 300 == 0) {
            std::printf("fsr4vk retirement: frames=%llu mode=%s full_finishes=%llu "
                        "slot_waits=%llu full_wait_ms=%.3f slot_wait_ms=%.3f\n",
                        static_cast<unsigned long long>(frames), FullWaitMode() ? "full" : "ring",
                        static_cast<unsigned long long>(full_finishes),
                        static_cast<unsigned long long>(slot_waits), full_wait_ns / 1e6,
                        slot_wait_ns / 1e6);
            std::fflush(stdout);
        }
        problem.clear();
        return true;
    }
};

Fsr4Vk::Fsr4Vk(const Instance& instance, Scheduler& scheduler,
               std::span<const Fsr4VkPackage::Row> table)
    : impl{std::make_unique<Impl>(instance, scheduler, table)} {}

// Defined where Impl is a complete type, which the unique_ptr needs to delete it.
Fsr4Vk::~Fsr4Vk() = default;

bool Fsr4Vk::Record(Fsr4Frame& frame) {
    return impl->Record(frame);
}

// The pointer refers to the stored string, so it is valid only until a later Record changes it or
// the object is destroyed.
const char* Fsr4Vk::Problem() const {
    return impl->problem.empty() ? nullptr : impl->problem.c_str();
}

// Once true it stays true; trying again takes a new Fsr4Vk.
bool Fsr4Vk::Fatal() const {
    return impl->failed;
}

std::string Fsr4Vk::Describe() const {
    return impl->provider.Description();
}

} // namespace Vulkan
